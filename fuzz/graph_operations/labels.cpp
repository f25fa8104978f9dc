// Operations on labels and text (canonical order, QRT2 strings, printing,
// indices set by hand) and on the list of species kept under their labels.

#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

void Session::label() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    switch (in.below(4)) {
        case 0: {
            // A cached label may have been made with kept indices; only
            // a fresh one is the graph's label up to isomorphism.
            bool const fresh = !graph.is_canonical();
            std::string const text = graph.get_label();
            check_label_cache(graph);
            check_label_properties(graph, text, fresh);
            break;
        }
        case 1:
            graph.get_label(true);
            check_label_cache(graph);
            break;
        case 2: {
            bool const keep = in.flag();
            bool const was_canonical = graph.is_canonical();
            std::vector<int> const indices = indices_of(graph);
            graph.find_canonical_order(keep);
            QRTCORE_FUZZ_CHECK(graph.is_canonical() == (keep && was_canonical));
            if (graph.size() > 0)
                QRTCORE_FUZZ_CHECK(is_permutation_of_positions(indices_of(graph)));
            // Kept indices that are already canonical stay as they are.
            if (keep && was_canonical) QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
            break;
        }
        default:
            graph.reset_index();
            QRTCORE_FUZZ_CHECK(!graph.is_canonical());
            break;
    }
}

// What a freshly computed label promises: stable, the same for copies,
// and, where labels are invariant under isomorphism, the same for the
// graph rebuilt in any order.
void Session::check_label_properties(PatternGraph const& graph, std::string const& text,
                                     bool fresh) {
    std::vector<int> const indices = indices_of(graph);
    QRTCORE_FUZZ_CHECK(graph.is_canonical());
    QRTCORE_FUZZ_CHECK(graph.get_label() == text);
    QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
    QRTCORE_FUZZ_CHECK((graph.size() == 0) == text.empty());

    PatternGraph copy(graph);
    QRTCORE_FUZZ_CHECK(copy.is_canonical() && copy.get_label() == text);
    QRTCORE_FUZZ_CHECK(indices_of(copy) == indices);
    if (!fresh || !label_is_isomorphism_invariant(graph)) return;
    copy.reset_index();
    QRTCORE_FUZZ_CHECK(copy.get_label() == text);
    QRTCORE_FUZZ_CHECK(label_of_shuffled_rebuild(graph, in.word()) == text);
}

void Session::qrt2_string() {
    PatternGraph const& graph = *graphs[pick_slot()];
    bool const was_canonical = graph.is_canonical();
    std::vector<int> const indices = indices_of(graph);
    std::string const text = graph.get_QRT2_string();
    QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
    QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
    if (graph.size() == 0) QRTCORE_FUZZ_CHECK(text.empty());
    if (!was_canonical) return;
    // Graphs with equal labels print equal strings once labelled.
    for (auto const& other : graphs) {
        if (other->is_canonical() && other->get_label() == graph.get_label()) {
            QRTCORE_FUZZ_CHECK(other->get_QRT2_string() == text);
        }
    }
}

void Session::print_graph() {
    PatternGraph const& graph = *graphs[pick_slot()];
    bool const was_canonical = graph.is_canonical();
    {
        DiscardedOutput discarded;
        graph.print();
    }
    QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
}

void Session::deposit_species() {
    PatternGraph const& graph = *graphs[pick_slot()];
    if (species.size() >= max_species) return;
    auto copy = std::make_unique<PatternGraph>(graph);
    std::string const text = copy->get_label();
    bool const known = species.find(text) != nullptr;
    std::size_t const size_before = species.size();
    bool const admitted = species.deposit_back(copy.get());
    QRTCORE_FUZZ_CHECK(admitted == !known);
    if (admitted) {
        PatternGraph* const held = copy.release();  // the list owns it now
        QRTCORE_FUZZ_CHECK(species.find(text) == held);
        QRTCORE_FUZZ_CHECK(species.size() == size_before + 1);
    } else {
        QRTCORE_FUZZ_CHECK(species.size() == size_before);
        QRTCORE_FUZZ_CHECK(copy->is_canonical() && copy->get_label() == text);
    }
    // Every species is found under its label, in order of admission.
    std::size_t count = 0;
    for (auto it = species.begin(); it != species.end(); ++it, ++count) {
        QRTCORE_FUZZ_CHECK(species.find(it->get_label()) == &*it);
    }
    QRTCORE_FUZZ_CHECK(count == species.size());
}

// Indices set by hand (any value, repeated or not) only break ties when a
// caller keeps them; the graph's cache is cleared first, as a caller
// that still means to label must do.
void Session::set_indices() {
    PatternGraph& graph = *graphs[pick_slot()];
    if (graph.size() == 0) return;
    graph.reset_index();
    static constexpr int values[] = {
        -1, 0, 1, 2, 7, -5, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    for (std::size_t k = 1 + in.below(3); k > 0; --k) {
        pick_node(graph)->set_index(values[in.below(std::size(values))]);
    }
    if (in.flag()) {
        graph.find_canonical_order(true);
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
        QRTCORE_FUZZ_CHECK(is_permutation_of_positions(indices_of(graph)));
    } else {
        graph.get_label(true);
        check_label_cache(graph);
    }
}

}  // namespace qrtcore_fuzz::graph_operations
