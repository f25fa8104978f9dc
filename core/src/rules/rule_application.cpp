// Rule application: copy the matched reactants into one graph, let the
// rule's steps rewrite the copy through a map from the patterns, and cut the
// result into its connected components, the products.
//
// Copies go by the reactants' canonical node indices, so a copy needs no
// lookup table; the map through which the steps work holds only the
// patterns' nodes, a handful per rule.

#include "rules/rule_application.h"

#include <algorithm>
#include <utility>

#include "qrtcore/ullmann.h"

namespace QRTcore {

void append_indexed_copy(PatternGraph const& graph, PatternGraph& into, std::vector<Node*>& copies) {
    copies.assign(graph.size(), nullptr);
    for (Node* node : graph) {
        Node* copy = node->clone();
        copy->reserve_edges(node->in_degree(), node->out_degree());
        copies[static_cast<std::size_t>(node->get_index())] = copy;
        into.add_node(copy);  // `into` owns it from here
    }
    for (Node* node : graph) {
        Node* tail = copies[static_cast<std::size_t>(node->get_index())];
        for (Node* head : node->get_edges_out()) {
            into.add_edge(tail, copies[static_cast<std::size_t>(head->get_index())]);
        }
    }
}

bool is_molecule_root(Node const* node) {
    if (!node->is_entity()) return false;
    for (Node const* tail : node->get_edges_in()) {
        if (tail->is_entity()) return false;
    }
    return true;
}

bool is_connected(PatternGraph const& graph) {
    if (graph.size() <= 1) return true;
    std::vector<Node*> found;
    found.reserve(graph.size());
    graph.gather_connected(*graph.begin(), found);
    return found.size() == graph.size();
}

std::vector<std::unique_ptr<PatternGraph>> take_components(std::unique_ptr<PatternGraph> graph) {
    std::vector<std::unique_ptr<PatternGraph>> components;
    if (graph->size() == 0) return components;
    if (is_connected(*graph)) {
        components.push_back(std::move(graph));
        return components;
    }
    Vector<PatternGraph> parts;
    graph->split_connected(parts);
    components.resize(parts.size());
    for (std::size_t i = parts.size(); i-- > 0;) components[i].reset(parts.withdraw_back());
    return components;
}

void OutcomeCollector::add(std::vector<std::unique_ptr<PatternGraph>> products) {
    std::vector<std::string> labels;
    labels.reserve(products.size());
    for (auto const& product : products) labels.push_back(product->get_label());
    auto const [entry, is_new] = index_of.try_emplace(std::move(labels), outcomes.size());
    if (is_new) {
        outcomes.push_back(RuleOutcome{std::move(products), 0});
    }
    ++outcomes[entry->second].embeddings;
}

std::vector<std::unique_ptr<PatternGraph>> RuleApplier::apply_once(
    std::vector<PatternGraph const*> const& reactants, std::vector<Map const*> const& maps) {
    auto work = std::make_unique<PatternGraph>();
    Map through(nullptr, work.get());
    for (std::size_t i = 0; i < reactants.size(); ++i) {
        append_indexed_copy(*reactants[i], *work, copies);
        for (auto const& [pattern_node, image] : *maps[i]) {
            through.insert(pattern_node, copies[static_cast<std::size_t>(image->get_index())]);
        }
    }
    for (auto const& step : rule.get_steps()) step->transform(through);
    std::vector<std::unique_ptr<PatternGraph>> products;
    if (rule.makes_one_complex()) {
        products.push_back(std::move(work));  // connected by construction
    } else {
        products = take_components(std::move(work));
    }
    for (auto const& product : products) product->get_label();
    std::sort(products.begin(), products.end(), [](auto const& a, auto const& b) {
        return a->get_label() < b->get_label();
    });
    return products;
}

void RuleApplier::apply_all(std::vector<PatternGraph const*> const& reactants,
                            std::vector<List<Map> const*> const& embeddings,
                            OutcomeCollector& collector) {
    std::size_t const k = embeddings.size();
    std::vector<List<Map>::const_iterator> at(k);
    for (std::size_t i = 0; i < k; ++i) {
        if (embeddings[i]->empty()) return;
        at[i] = embeddings[i]->begin();
    }
    std::vector<Map const*> maps(k);
    // An odometer over one map of each list; the last position turns fastest.
    while (true) {
        for (std::size_t i = 0; i < k; ++i) maps[i] = *at[i];
        collector.add(apply_once(reactants, maps));
        std::size_t i = k;
        while (i > 0) {
            --i;
            if (++at[i] != embeddings[i]->end()) break;
            at[i] = embeddings[i]->begin();
            if (i == 0) return;
        }
        if (k == 0) return;
    }
}

std::vector<RuleOutcome> apply_rule(Rule const& rule,
                                    std::vector<PatternGraph const*> const& reactants) {
    auto const& patterns = rule.get_reactants();
    if (reactants.size() != patterns.size()) return {};
    std::vector<std::unique_ptr<List<Map>>> found;
    std::vector<List<Map> const*> embeddings;
    for (std::size_t i = 0; i < reactants.size(); ++i) {
        reactants[i]->get_label();  // the copies go by canonical index
        found.push_back(std::make_unique<List<Map>>());
        UllmannSGIso search(*patterns[i], *reactants[i]);
        search.find_maps(*found.back());
        embeddings.push_back(found.back().get());
    }
    OutcomeCollector collector;
    RuleApplier(rule).apply_all(reactants, embeddings, collector);
    return collector.take();
}

}  // namespace QRTcore
