// The QRT2 notation of a graph and its diagnostic dump.

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

namespace {

// Nodes of equal type name and equivalent states, which Node::less_strict
// orders by index alone.
struct NodeClass {
    Node* representative;
    std::vector<Node*> members;
};

bool same_class(Node const* a, Node const* b) {
    if (a->get_type() != b->get_type() && !(*a->get_type() == *b->get_type())) return false;
    return !a->get_state()->less(*b->get_state()) && !b->get_state()->less(*a->get_state());
}

// `nodes` in the order that a stable sort with Node::less_strict gives. A
// species has a handful of classes, so the full comparison runs between class
// representatives only and each class is ordered by index, which keeps the
// text linear in practice; a graph of many classes is sorted directly.
std::vector<Node*> sorted_for_text(std::vector<Node*> const& nodes) {
    constexpr std::size_t max_classes = 16;
    // Below this size, sorting costs less than gathering the classes.
    constexpr std::size_t small_graph = 32;
    if (nodes.size() <= small_graph) {
        std::vector<Node*> sorted(nodes);
        std::stable_sort(sorted.begin(), sorted.end(), Node::less_strict);
        return sorted;
    }
    std::vector<NodeClass> classes;
    std::size_t last = 0;  // the class of the previous node: runs are common
    for (Node* node : nodes) {
        if (last >= classes.size() || !same_class(classes[last].representative, node)) {
            auto const found =
                std::find_if(classes.begin(), classes.end(), [node](NodeClass const& c) {
                    return same_class(c.representative, node);
                });
            if (found == classes.end() && classes.size() == max_classes) {
                std::vector<Node*> sorted(nodes);
                std::stable_sort(sorted.begin(), sorted.end(), Node::less_strict);
                return sorted;
            }
            last = static_cast<std::size_t>(found - classes.begin());
            if (found == classes.end()) classes.push_back(NodeClass{node, {}});
        }
        classes[last].members.push_back(node);
    }
    // Representatives of two classes differ in type or state, so the index
    // never decides between them.
    std::sort(classes.begin(), classes.end(), [](NodeClass const& a, NodeClass const& b) {
        return Node::less_strict(a.representative, b.representative);
    });
    std::vector<Node*> sorted;
    sorted.reserve(nodes.size());
    for (NodeClass& c : classes) {
        std::stable_sort(c.members.begin(), c.members.end(), Node::less_by_index);
        sorted.insert(sorted.end(), c.members.begin(), c.members.end());
    }
    return sorted;
}

// Whether nodes of a type are links or entities, found once per type object:
// both walk the type's ancestry by name.
class Kinds {
public:
    bool is_link(Node const* node) { return of(node).link; }
    bool is_entity(Node const* node) { return of(node).entity; }

private:
    struct Kind {
        NodeType const* type;
        bool link;
        bool entity;
    };
    Kind const& of(Node const* node) {
        auto const found = std::find_if(kinds.begin(), kinds.end(), [node](Kind const& kind) {
            return kind.type == node->get_type();
        });
        if (found != kinds.end()) return *found;
        kinds.push_back(Kind{node->get_type(), node->is_link(), node->is_entity()});
        return kinds.back();
    }
    std::vector<Kind> kinds;
};

}  // namespace

std::string PatternGraph::get_QRT2_string() const {
    if (nodes.empty()) return std::string();
    std::vector<Node*> const sorted = sorted_for_text(nodes);
    Kinds kinds;

    // Links are numbered in the sorted order; the numbers go into the map in
    // address order, each at its end. A link with one site is marked
    // unpaired instead: the reader pairs every number, so it writes its state.
    // It keeps its place in the count, so the other numbers are as they were.
    auto const site_count = [&kinds](Node const* link) {
        auto const& tails = link->get_edges_in();
        return std::count_if(tails.begin(), tails.end(),
                             [&kinds](Node const* tail) { return kinds.is_entity(tail); });
    };
    std::vector<std::pair<Node const*, int>> numbered;
    for (Node const* node : sorted) {
        if (!kinds.is_link(node)) continue;
        int const number = static_cast<int>(numbered.size());
        numbered.emplace_back(node, site_count(node) == 1 ? UNPAIRED_BOND : number);
    }
    std::sort(numbered.begin(), numbered.end(), [](auto const& a, auto const& b) {
        if (a.first != b.first) return std::less<Node const*>()(a.first, b.first);
        return a.second < b.second;
    });
    BondNumbers bond_numbers;
    for (auto const& [node, number] : numbered) {
        // A node listed twice keeps its first number, as a plain insert would.
        if (bond_numbers.empty() || bond_numbers.rbegin()->first != node)
            bond_numbers.emplace_hint(bond_numbers.end(), node, number);
    }

    std::string text;
    bool first_molecule = true;
    for (Node const* node : sorted) {
        if (!kinds.is_entity(node)) continue;
        auto const& tails = node->get_edges_in();
        bool const is_component = std::any_of(
            tails.begin(), tails.end(), [&kinds](Node const* tail) { return kinds.is_entity(tail); });
        if (is_component) continue;
        if (!first_molecule) text += '.';
        first_molecule = false;
        text += node->get_QRT2_string(bond_numbers);
    }
    return text;
}

void PatternGraph::print() const {
    std::cout << "/// PatternGraph::print_graph : " << static_cast<void const*>(this) << " ///"
              << std::endl;
    std::cout << "number of nodes: " << nodes.size() << std::endl;
    std::cout << "canonical? " << (canonical ? 1 : 0) << std::endl;
    if (canonical) std::cout << "Canonical string:\n" << label << std::endl;
    std::cout << "QRT2 string:  " << get_QRT2_string() << std::endl;
    std::cout << "// detailed graph spec //" << std::endl;
    for (Node const* node : nodes) {
        std::cout << node->get_label() << " : " << static_cast<void const*>(node) << " -> ";
        for (Node const* head : node->get_edges_out()) {
            std::cout << head->get_label() << " : " << static_cast<void const*>(head) << ", ";
        }
        std::cout << std::endl;
    }
    std::cout << std::endl;
}

}  // namespace QRTcore
