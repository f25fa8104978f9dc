/*
 * Implements a graph node, which pairs a shared type with a state of its own, and covers copying,
 * edge lookup, ordering and printing. The two orderings compare type, then state, then index, and
 * the QRT2 writer sorts neighbours with the strict one. Printing recurses along out-edges,
 * carrying the path from the starting node so that cycles end.
 */
#include "qrtcore/node.h"

#include <algorithm>
#include <charconv>

#include "qrtcore/builtins.h"

namespace QRTcore {

Node::Node(NodeType const& type)
    : type(&type), state(type.get_state_type()->get_state_object()) {}

// The state is cloned, so changing the copy leaves the original alone. Type pointer and index are
// carried over, but the edges are not.
Node::Node(Node const& other) : type(other.type), state(other.state->clone()), index(other.index) {}

Node::~Node() = default;

Node* Node::clone() const { return new Node(*this); }

bool Node::set_state(State const& s) {
    if (!type->check_state(s)) return false;
    // Cloned before the old state goes: `s` may be that state.
    state.reset(s.clone());
    return true;
}

// Fills the gap with the last element instead of shifting, so the list order is not kept: removing
// b from [a, b, c, d] leaves [a, d, c]. If n occurs more than once, one occurrence goes per call.
bool Node::remove_first(EdgeList& list, Node* n) {
    auto const found = std::find(list.begin(), list.end(), n);
    if (found == list.end()) return false;
    *found = list.back();
    list.pop_back();
    return true;
}

Node::edge_iterator Node::find_in_edge(Node* n) const {
    return std::find(edges_in.begin(), edges_in.end(), n);
}

Node::edge_iterator Node::find_out_edge(Node* n) const {
    return std::find(edges_out.begin(), edges_out.end(), n);
}

bool Node::operator==(Node const& other) const {
    if (*type != *other.type) return false;
    if (*state != *other.state) return false;
    return true;
}

bool Node::less(Node const* a, Node const* b) {
    if (*a->type == *b->type) {
        if (*a->state == *b->state) return a->index < b->index;
        return a->state->less(*b->state);
    }
    return a->type->less(*b->type);
}

// States that differ while neither is less than the other fall through to the index here, whereas
// less reports such a pair as unordered.
bool Node::less_strict(Node const* a, Node const* b) {
    if (*a->type != *b->type) return a->type->less(*b->type);
    if (a->state->less(*b->state)) return true;
    if (b->state->less(*a->state)) return false;
    return a->index < b->index;
}

bool Node::is_entity() const { return *type < ENTITY_NODE_TYPE; }

bool Node::is_link() const { return *type < LINK_NODE_TYPE; }

void Node::append_label(std::string& out) const {
    char digits[16];
    // to_chars writes no terminating zero, so the returned end pointer delimits the digits.
    auto const end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    out.append(digits, end);
    out += ':';
    out += type->get_type_name();
    out += state->get_label();
}

std::string Node::get_label() const {
    std::string out;
    append_label(out);
    return out;
}

std::string Node::get_QRT2_string(BondNumbers const& bond_numbers) const {
    std::string out;
    std::vector<Node const*> path;
    write_QRT2(bond_numbers, path, out);
    return out;
}

void Node::write_QRT2(BondNumbers const& bond_numbers, std::vector<Node const*>& path,
                      std::string& out) const {
    // A link node adds text only when it is bound and has an entry in bond_numbers; otherwise it
    // leaves no trace in the output.
    if (is_link()) {
        if (!(*state == BOUND_STATE)) return;
        auto const number = bond_numbers.find(this);
        if (number == bond_numbers.end()) return;
        out += '!';
        out += std::to_string(number->second);
        return;
    }
    out += type->get_QRT2_string(true);
    out += state->get_QRT2_string();

    // Sorted as a copy, so the edge list itself stays untouched and the text follows the node
    // order, with edge order deciding only ties.
    std::vector<Node*> neighbours(edges_out);
    std::stable_sort(neighbours.begin(), neighbours.end(), Node::less_strict);
    path.push_back(this);
    // Components are collected apart while bonds go straight to out, so bonds precede the
    // parenthesis however the neighbours sort: a node printing as A with bond 3 and components b
    // and c gives A!3(b,c).
    std::string components;
    bool first_component = true;
    for (Node const* neighbour : neighbours) {
        if (neighbour->is_link()) {
            neighbour->write_QRT2(bond_numbers, path, out);
        } else if (neighbour->is_entity()) {
            // Only ancestors on the current path are skipped, so an entity reached through two
            // separate branches is written in both.
            if (std::find(path.begin(), path.end(), neighbour) != path.end()) continue;
            if (!first_component) components += ',';
            first_component = false;
            neighbour->write_QRT2(bond_numbers, path, components);
        }
    }
    path.pop_back();
    if (!first_component) {
        out += '(';
        out += components;
        out += ')';
    }
}

}  // namespace QRTcore
