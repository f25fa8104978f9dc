#include "qrtcore/node_types.h"

#include <utility>

#include "qrtcore/builtins.h"
#include "qrtcore/states.h"
#include "typing/type_lifetimes.h"

namespace QRTcore {

// ---- Typing functions -----------------------------------------------------

NodeFunction* NodeFunction::clone() const { return new NodeFunction(*this); }
NodeFunction::~NodeFunction() = default;
int NodeFunction::map(Node const&) const { return 0; }
int NodeFunction::map(Node const&, Node const&) const { return 0; }

NodeFunction* ConstantNodeFunction::clone() const { return new ConstantNodeFunction(*this); }
ConstantNodeFunction::~ConstantNodeFunction() = default;
int ConstantNodeFunction::map(Node const&) const { return value; }
int ConstantNodeFunction::map(Node const&, Node const&) const { return value; }

NodeFunction* BondNodeFunction::clone() const { return new BondNodeFunction(*this); }
BondNodeFunction::~BondNodeFunction() = default;

// The bond typing function reads a node's state, so its `map` members are
// defined with the nodes (graphs/node.cpp); this layer sees nodes only by
// name.

// ---- NodeType -------------------------------------------------------------

namespace {

// See `NodeType::get_name_key`. Bytes compare unsigned, as std::string's do.
std::uint64_t name_key_of(std::string const& name) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        unsigned char const byte = k < name.size() ? static_cast<unsigned char>(name[k]) : 0;
        key = key << 8 | byte;
    }
    return key;
}

}  // namespace

NodeType::NodeType(std::string name, StateType const& state_type)
    : type_name(std::move(name)),
      name_key(name_key_of(type_name)),
      parent(nullptr),
      state_type(&state_type) {}

NodeType::NodeType(std::string name, NodeType const& parent, StateType const& state_type)
    : type_name(std::move(name)),
      name_key(name_key_of(type_name)),
      parent(&parent),
      state_type(&state_type) {}

NodeType::~NodeType() {
    count_destroyed_type();
    for (auto& entry : edges_in) delete entry.second;
    for (auto& entry : edges_out) delete entry.second;
}

bool NodeType::check_state(State const& state) const {
    return *state_type == *state.get_type();
}

std::string NodeType::get_QRT2_string(bool) const { return type_name; }

bool NodeType::operator<(NodeType const& other) const {
    for (NodeType const* t = this; t != nullptr; t = t->parent) {
        if (t->type_name == other.type_name) return true;
    }
    return false;
}

namespace {

// The first declaration for a key wins; the function is made only when stored,
// and the table owns it from then on.
template <typename MakeFunction>
bool declare_edge(NodeType::EdgeTable& table, NodeType const& key, MakeFunction make) {
    if (table.count(&key) != 0) return false;
    table.emplace(&key, make());
    return true;
}

}  // namespace

bool NodeType::add_edges_in(NodeType const& source, int count) {
    return declare_edge(edges_in, source, [count] { return new ConstantNodeFunction(count); });
}

bool NodeType::add_edges_in(NodeType const& source, NodeFunction const& f) {
    return declare_edge(edges_in, source, [&f] { return f.clone(); });
}

bool NodeType::add_edges_out(NodeType const& target, int count) {
    return declare_edge(edges_out, target, [count] { return new ConstantNodeFunction(count); });
}

bool NodeType::add_edges_out(NodeType const& target, NodeFunction const& f) {
    return declare_edge(edges_out, target, [&f] { return f.clone(); });
}

// ---- Subclasses -----------------------------------------------------------

EntityType::EntityType(std::string name, NodeType const& parent, StateType const& state_type)
    : NodeType(std::move(name), parent, state_type) {}

EntityType::~EntityType() = default;

std::string EntityType::get_QRT2_string(bool) const { return get_type_name(); }

// Runs during static initialisation for the built-in bond type: the three
// built-ins it names are defined before it, so they are already constructed.
BondType::BondType(BondNodeFunction const& f) : NodeType("Bond", LINK_NODE_TYPE, BOND_STATE_TYPE) {
    add_edges_in(ENTITY_NODE_TYPE, f);
}

BondType::~BondType() = default;

std::string BondType::get_QRT2_string(bool) const { return std::string(); }

}  // namespace QRTcore
