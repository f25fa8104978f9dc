#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qrtcore/state_types.h"

namespace QRTcore {

class Node;
class State;

/// A typing function: how many edges of one kind a node has.
class NodeFunction {
public:
    NodeFunction() = default;
    NodeFunction(NodeFunction const&) = default;
    NodeFunction& operator=(NodeFunction const&) = delete;

    /// A new copy of the same class; the caller owns it.
    virtual NodeFunction* clone() const;
    virtual ~NodeFunction();
    /// The count for `node` (0 here).
    virtual int map(Node const& node) const;
    /// The count for the pair `a`, `b` (0 here).
    virtual int map(Node const& a, Node const& b) const;
};

/// A typing function that always gives the same count.
class ConstantNodeFunction : public NodeFunction {
public:
    explicit ConstantNodeFunction(int value) : value(value) {}
    ConstantNodeFunction(ConstantNodeFunction const&) = default;

    NodeFunction* clone() const override;
    ~ConstantNodeFunction() override;
    int map(Node const& node) const override;
    int map(Node const& a, Node const& b) const override;

    /// The count.
    int get_value() const { return value; }

private:
    int value;
};

/// The in-edge count of a bond node: two when bound (or wildcard), else one.
class BondNodeFunction : public NodeFunction {
public:
    BondNodeFunction() = default;
    BondNodeFunction(BondNodeFunction const&) = default;

    NodeFunction* clone() const override;
    ~BondNodeFunction() override;
    int map(Node const& node) const override;
    int map(Node const& a, Node const& b) const override;
};

/// A node type: its name, parent, state type and the edges its nodes may have.
/// Identified by name everywhere except as a key of the edge tables, which
/// go by object address; hence node types are neither copied nor moved.
class NodeType {
public:
    /// Edge table: allowed neighbour type (not owned) to typing function (owned).
    using EdgeTable = std::map<NodeType const*, NodeFunction*>;
    using const_iterator = EdgeTable::const_iterator;

    /// A root node type; refers to `state_type`, which must outlive it.
    NodeType(std::string name, StateType const& state_type);
    /// A node type below `parent`; refers to both arguments without owning them.
    NodeType(std::string name, NodeType const& parent, StateType const& state_type);
    virtual ~NodeType();

    NodeType(NodeType const&) = delete;
    NodeType& operator=(NodeType const&) = delete;

    /// Whether a node of this type may hold `state` (same state type name).
    virtual bool check_state(State const& state) const;
    /// This type's text in the QRT2 notation; the flag is ignored.
    virtual std::string get_QRT2_string(bool full) const;

    /// The name, as a copy.
    std::string get_label() const { return type_name; }
    /// The name.
    std::string const& get_type_name() const { return type_name; }
    /// The parent, or null for a root; not owned.
    NodeType const* get_parent() const { return parent; }
    /// The state type of this type's nodes; not owned.
    StateType const* get_state_type() const { return state_type; }
    /// Marks instance types; nothing in the library sets it.
    bool get_instance_flag() const { return instance_flag; }

    /// Same name (one object is trivially so: matching compares the types of
    /// pattern and target nodes, mostly of one object).
    bool operator==(NodeType const& other) const {
        return this == &other || type_name == other.type_name;
    }
    /// Subtype test: this type is `other` or descends from it (by name).
    bool operator<(NodeType const& other) const;
    /// Byte-wise order of the names.
    bool less(NodeType const& other) const { return type_name < other.type_name; }
    /// The first eight bytes of the name, big-endian, zero-padded: where two
    /// types' keys differ they order as `less` does, so sorting by name mostly
    /// compares one integer; equal keys say nothing about the rest.
    std::uint64_t get_name_key() const { return name_key; }

    /// Declares `count` in-edges from `source`; false if `source` is declared already.
    bool add_edges_in(NodeType const& source, int count);
    /// Declares in-edges from `source` counted by a clone of `f`; `f` stays the caller's.
    bool add_edges_in(NodeType const& source, NodeFunction const& f);
    /// Declares `count` out-edges to `target`; false if `target` is declared already.
    bool add_edges_out(NodeType const& target, int count);
    /// Declares out-edges to `target` counted by a clone of `f`.
    bool add_edges_out(NodeType const& target, NodeFunction const& f);

    const_iterator edges_in_begin() const { return edges_in.begin(); }
    const_iterator edges_in_end() const { return edges_in.end(); }
    const_iterator edges_out_begin() const { return edges_out.begin(); }
    const_iterator edges_out_end() const { return edges_out.end(); }

private:
    std::string type_name;
    std::uint64_t name_key;  // set once: the name never changes
    NodeType const* parent;
    StateType const* state_type;
    bool instance_flag = false;
    EdgeTable edges_in;
    EdgeTable edges_out;
};

/// The type of molecules and components.
class EntityType : public NodeType {
public:
    EntityType(std::string name, NodeType const& parent, StateType const& state_type);
    ~EntityType() override;
    std::string get_QRT2_string(bool full) const override;
};

/// The type of bond nodes; prints nothing in the QRT2 notation.
class BondType : public NodeType {
public:
    /// Name "Bond", parent "Link", bond states; in-edges from entities counted
    /// by a clone of `f`.
    explicit BondType(BondNodeFunction const& f);
    ~BondType() override;
    std::string get_QRT2_string(bool full) const override;
};

}  // namespace QRTcore
