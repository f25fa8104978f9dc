// Rules of a few rewriting steps, cascading deletions among them, built on a
// pattern and applied to a copy of a target through an embedding.

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz_checks.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/transformations.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

// A node for a step to refer to: a pattern node, the template of an
// earlier AddNode of the rule, or null.
Node* Session::step_node(PatternGraph const& pattern, Nodes const& templates) {
    std::size_t const choice = in.below(8);
    if (choice == 0) return nullptr;
    if (choice == 1 && !templates.empty()) return templates[in.below(templates.size())];
    return pick_node(pattern);
}

std::unique_ptr<Transformation> Session::make_step(Step kind, PatternGraph const& pattern,
                                                   Nodes& templates) {
    auto const node = [&] { return step_node(pattern, templates); };
    switch (kind) {
        case Step::add_node: {
            Node const* source = pick_node(pattern);
            Node local(pick_type());
            auto step = std::make_unique<AddNode>(source != nullptr && in.flag() ? *source : local);
            templates.push_back(step->get_pointer());
            return step;
        }
        case Step::delete_node:
            return std::make_unique<DeleteNode>(node());
        case Step::add_edge: {
            Node* tail = node();
            return std::make_unique<AddEdge>(tail, node());
        }
        case Step::delete_edge: {
            Node* tail = node();
            return std::make_unique<DeleteEdge>(tail, node());
        }
        case Step::add_bond: {
            Node* node1 = node();
            Node* bond1 = node();
            Node* node2 = node();
            return std::make_unique<AddBond>(node1, bond1, node2, node());
        }
        case Step::delete_bond: {
            Node* node1 = node();
            Node* bond = node();
            return std::make_unique<DeleteBond>(node1, bond, node());
        }
        case Step::change_state: {
            Node* changed = node();
            return std::make_unique<ChangeState>(changed, pick_state());
        }
        case Step::delete_subtree:
            return std::make_unique<DeleteSubtree>(node());
        case Step::delete_connected:
            return std::make_unique<DeleteConnected>(node());
        case Step::plain:
        case Step::count:
            break;
    }
    return std::make_unique<Transformation>();
}

// Applies a rule of one to three steps, built on a pattern graph, to a
// copy of a target graph through an embedding of the pattern (or a map
// without pairs when there is none), then keeps the rewritten copy.
void Session::transform() {
    std::size_t const pattern_slot = pick_slot();
    std::size_t const target_slot = pick_slot();
    PatternGraph& pattern = *graphs[pattern_slot];
    PatternGraph& target = *graphs[target_slot];
    if (target.size() + 8 > max_nodes) return;
    List<Map> found;
    if (!search(pattern, target, found)) return;
    Map const* chosen = nullptr;
    Map no_pairs(&pattern, &target);
    if (found.empty()) {
        chosen = &no_pairs;
    } else {
        auto at = found.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
        chosen = *at;
    }
    auto const [map_pointer, copy_pointer] = chosen->copy_map_and_target();
    std::unique_ptr<Map> map(map_pointer);
    std::unique_ptr<PatternGraph> copy(copy_pointer);
    QRTCORE_FUZZ_CHECK(map->size() == chosen->size());

    Nodes templates;
    std::vector<std::unique_ptr<Transformation>> rule;
    std::size_t steps = 1 + in.below(3);
    for (std::size_t k = 0; k < steps; ++k) {
        auto const kind = static_cast<Step>(in.below(static_cast<std::size_t>(Step::count)));
        rule.push_back(make_step(kind, pattern, templates));
        check_step_copies(*rule.back());
        // A cascading deletion is followed by at least one further step,
        // which goes through the map that the deletion has pruned. Four
        // steps at most add eight nodes, which the size bound above allows.
        bool const cascading = kind == Step::delete_subtree || kind == Step::delete_connected;
        if (cascading && k + 1 == steps && steps < 4) ++steps;
    }
    // Either through the embedding, or translated into the copy first
    // and applied through the copy's identity map.
    std::unique_ptr<Map> identity;
    Map* through = map.get();
    if (in.flag()) {
        for (auto& step : rule) step.reset(step->clone_and_remap(*map));
        identity = std::make_unique<Map>(*copy);
        through = identity.get();
    }
    for (std::size_t i = 0; i < rule.size(); ++i) {
        bool const was_canonical = copy->is_canonical();
        Fingerprint const before = fingerprint(*copy);
        rule[i]->transform(*through);
        check_structure(*copy);
        check_label_cache(*copy);
        if (fingerprint(*copy) != before) QRTCORE_FUZZ_CHECK(!copy->is_canonical());
        if (!was_canonical) QRTCORE_FUZZ_CHECK(!copy->is_canonical());
        check_images_alive(*through, *copy);
    }
    if (in.flag()) copy->get_label();
    replace_graph(pick_slot(), std::move(copy));
}

}  // namespace qrtcore_fuzz::graph_operations
