#include "qrtcore/node.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "qrtcore/builtins.h"

namespace QRTcore {

Node::Node(NodeType const& type)
    : type(&type), state(type.get_state_type()->get_state_object()) {}

Node::Node(Node const& other) : type(other.type), state(other.state->clone()), index(other.index) {}

Node::~Node() = default;

Node* Node::clone() const { return new Node(*this); }

bool Node::set_state(State const& s) {
    if (!type->check_state(s)) return false;
    // Cloned before the old state goes: `s` may be that state.
    state.reset(s.clone());
    return true;
}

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

namespace {

// The entity nodes already written in one text. Most molecules have a few
// components, so a short list is scanned; a long one is hashed.
class WrittenEntities {
public:
    /// Records `node`; false if it was written before.
    bool insert(Node const* node) {
        if (hashed.empty()) {
            if (std::find(listed.begin(), listed.end(), node) != listed.end()) return false;
            listed.push_back(node);
            if (listed.size() > scan_limit) hashed.insert(listed.begin(), listed.end());
            return true;
        }
        return hashed.insert(node).second;
    }

private:
    static constexpr std::size_t scan_limit = 32;
    std::vector<Node const*> listed;
    std::unordered_set<Node const*> hashed;
};

// An entity node whose component list is being written: its out-neighbours
// in the node order and how far through them the writing has come.
struct OpenEntity {
    std::vector<Node*> neighbours;
    std::size_t next = 0;
    bool has_component = false;
};

// The bond suffix of a link node: "!" and its number when it is bound and
// numbered, "!+" or "!?" when it is marked unpaired, nothing otherwise.
void append_bond_suffix(Node const& link, BondNumbers const& bond_numbers, std::string& out) {
    State const& state = *link.get_state();
    // A wildcard of the bond state type equals BOUND_STATE; one of another
    // state type does not, and has no number form, but can stand unpaired.
    bool const bound = state == BOUND_STATE;
    if (!bound && !state.is_wildcard()) return;
    auto const number = bond_numbers.find(&link);
    if (number == bond_numbers.end()) return;
    if (number->second == UNPAIRED_BOND) {
        out += state.is_wildcard() ? "!?" : "!+";
        return;
    }
    if (!bound) return;
    out += '!';
    out += std::to_string(number->second);
}

// Writes an entity node's own text (type, state, bond suffixes) and opens
// its component list.
void open_entity(Node const& node, BondNumbers const& bond_numbers, std::string& out,
                 std::vector<OpenEntity>& open) {
    out += node.get_type()->get_QRT2_string(true);
    out += node.get_state()->get_QRT2_string();
    OpenEntity entity;
    entity.neighbours.assign(node.get_edges_out().begin(), node.get_edges_out().end());
    std::stable_sort(entity.neighbours.begin(), entity.neighbours.end(), Node::less_strict);
    // Suffixes stand before the component list, in the node order.
    for (Node const* neighbour : entity.neighbours) {
        if (neighbour->is_link()) append_bond_suffix(*neighbour, bond_numbers, out);
    }
    open.push_back(std::move(entity));
}

}  // namespace

// Depth first with an explicit stack, so that a long chain of entity nodes
// cannot exhaust the call stack. An entity node is written at most once: a
// second way to it (a parallel edge, a second parent, a cycle) adds nothing,
// which keeps the text linear in the size of the graph.
std::string Node::get_QRT2_string(BondNumbers const& bond_numbers) const {
    std::string out;
    if (is_link()) {
        append_bond_suffix(*this, bond_numbers, out);
        return out;
    }
    WrittenEntities written;
    written.insert(this);
    std::vector<OpenEntity> open;
    open_entity(*this, bond_numbers, out, open);
    while (!open.empty()) {
        OpenEntity& top = open.back();
        Node const* component = nullptr;
        while (component == nullptr && top.next < top.neighbours.size()) {
            Node const* candidate = top.neighbours[top.next++];
            if (!candidate->is_link() && candidate->is_entity() && written.insert(candidate)) {
                component = candidate;
            }
        }
        if (component == nullptr) {
            if (top.has_component) out += ')';
            open.pop_back();
            continue;
        }
        out += top.has_component ? ',' : '(';
        top.has_component = true;
        open_entity(*component, bond_numbers, out, open);  // `top` is stale from here
    }
    return out;
}

// ---- The bond typing function (declared with the node types) -------------

int BondNodeFunction::map(Node const& node) const {
    return *node.get_state() == BOUND_STATE ? 2 : 1;
}

int BondNodeFunction::map(Node const& a, Node const& b) const {
    if (*a.get_state() == UNBOUND_STATE) return 1;
    if (*b.get_state() == UNBOUND_STATE) return 1;
    return 2;
}

}  // namespace QRTcore
