#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qrtcore/node.h"
#include "qrtcore/states.h"

namespace QRTcore {

class Map;

/// What a step did to its target graph, appended step after step. Removed
/// nodes are freed: their addresses (also in removed edges) are for
/// comparison only and may be reused by later additions. The edges of a
/// removed node are logged as removed edges before it goes. A node added
/// and then removed within one log is taken out of `added_nodes`, so every
/// node listed there is alive when the log is read.
struct ChangeLog {
    std::vector<Node*> added_nodes;
    std::vector<Node*> removed_nodes;
    std::vector<std::pair<Node*, Node*>> added_edges;    // tail, head
    std::vector<std::pair<Node*, Node*>> removed_edges;  // tail, head
    std::vector<Node*> changed_states;

    void clear();
    bool empty() const;
};

/// Whether a step did its work or was refused, leaving the graph as it was
/// (an image missing, a bond node that a third component shares, a state its
/// node's type does not accept, an edge that is not there).
enum class StepStatus : std::uint8_t { applied, refused };

/// One rewriting step of a rule. Its node references point into a pattern
/// graph; `transform` applies it to the target graph of a map whose source is
/// that pattern. The base step does nothing and is concrete.
///
/// A node reference may be null (set so by `remap`) or have no image in the
/// map: no step ever dereferences such a reference or writes a null pointer
/// into a graph; `print` writes "NULL" where it would read such a node.
class Transformation {
public:
    Transformation() = default;
    Transformation(Transformation const&) = default;
    Transformation& operator=(Transformation const&) = delete;
    /// Releases what the step owns (its own copies only).
    virtual ~Transformation();

    /// A copy of the same class on the heap; the caller owns it.
    virtual Transformation* clone() const;
    /// A copy whose node references are translated through `map`; the caller owns it.
    virtual Transformation* clone_and_remap(Map& map) const;
    /// Applies the step to `map`'s target graph, translating nodes through `map`.
    virtual void transform(Map& map) const;
    /// As `transform`, saying whether the step was refused and, given a log,
    /// appending what it changed. The base class runs `transform` and reports
    /// it applied without logging, so a step class of a caller's own that
    /// only overrides `transform` still runs through this entry.
    virtual StepStatus apply(Map& map, ChangeLog* log) const;
    /// Replaces each node reference by its image under `map` (null without one).
    virtual void remap(Map& map);
    /// Writes one line "> Transformation(<class>)..." to standard output.
    virtual void print() const;
    /// Appends the nodes the step changes (its center references, in order) to
    /// `center`. A null reference is appended too, so that the appended
    /// positions always correspond to the step's references; callers that
    /// follow the nodes must skip null entries.
    virtual void get_center(std::vector<Node*>& center) const;
};

/// Adds a copy of a template node.
class AddNode : public Transformation {
public:
    /// Keeps a clone of `node` (no edges) as the template; `node` stays the caller's.
    explicit AddNode(Node const& node);
    /// Owns a fresh clone of `other`'s template.
    AddNode(AddNode const& other);
    ~AddNode() override;

    /// A copy owning its own template clone; the caller owns it.
    Transformation* clone() const override;
    /// A copy; also maps this step's template to the copy's template in `map`.
    Transformation* clone_and_remap(Map& map) const override;
    /// Adds a clone of the template and maps the template to it (an existing entry wins).
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Nothing: the template is the step's own node, not a pattern node.
    void remap(Map& map) override;
    /// "> Transformation(AddNode): <template address> [<template label>]".
    void print() const override;
    /// Appends the template.
    void get_center(std::vector<Node*>& center) const override;

    /// The template node, owned by the step and never part of a graph.
    Node* get_pointer() const { return node.get(); }

private:
    std::unique_ptr<Node> node;
};

/// Deletes a node with its edges.
class DeleteNode : public Transformation {
public:
    /// Refers to pattern node `node` without owning it.
    explicit DeleteNode(Node* node) : node(node) {}
    /// Copies the reference.
    DeleteNode(DeleteNode const& other) = default;
    ~DeleteNode() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes the image of `node` (if it is a node of the graph) and erases `node`'s entry.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node`.
    void remap(Map& map) override;
    /// "> Transformation(DeleteNode): <node address>".
    void print() const override;
    /// Appends `node`, null too.
    void get_center(std::vector<Node*>& center) const override;

    /// The node to delete; not owned.
    Node* get_node() const { return node; }

private:
    Node* node;
};

/// Adds the edge `node1` -> `node2` (a parallel edge if one exists).
class AddEdge : public Transformation {
public:
    /// Refers to both endpoints without owning them.
    AddEdge(Node* node1, Node* node2) : node1(node1), node2(node2) {}
    /// Copies the references.
    AddEdge(AddEdge const& other) = default;
    ~AddEdge() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Adds the edge between the images; nothing when either has no image.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node1`, then `node2`.
    void remap(Map& map) override;
    /// "> Transformation(AddEdge): <node1 address> -> <node2 address>".
    void print() const override;
    /// Appends `node1`, then `node2`, null ones too.
    void get_center(std::vector<Node*>& center) const override;

    /// The tail of the edge; not owned.
    Node* get_node1() const { return node1; }
    /// The head of the edge; not owned.
    Node* get_node2() const { return node2; }

private:
    Node* node1;
    Node* node2;
};

/// Deletes one edge `node1` -> `node2` if there is one.
class DeleteEdge : public Transformation {
public:
    /// Refers to both endpoints without owning them.
    DeleteEdge(Node* node1, Node* node2) : node1(node1), node2(node2) {}
    /// Copies the references.
    DeleteEdge(DeleteEdge const& other) = default;
    ~DeleteEdge() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes one edge between the images; nothing when either has no image.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node1`, then `node2`.
    void remap(Map& map) override;
    /// "> Transformation(DeleteEdge): <node1 address> -> <node2 address>".
    void print() const override;
    /// Appends `node1`, then `node2`, null ones too.
    void get_center(std::vector<Node*>& center) const override;

    /// The tail of the edge; not owned.
    Node* get_node1() const { return node1; }
    /// The head of the edge; not owned.
    Node* get_node2() const { return node2; }

private:
    Node* node1;
    Node* node2;
};

/// Bonds two unbound sites: their bond nodes give way to one bound bond node.
class AddBond : public Transformation {
public:
    /// Refers to the two components and their bond nodes without owning them.
    AddBond(Node* node1, Node* bond1, Node* node2, Node* bond2)
        : node1(node1), bond1(bond1), node2(node2), bond2(bond2) {}
    /// Copies the references.
    AddBond(AddBond const& other) = default;
    ~AddBond() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes both bond images, adds a bound bond node and links both components to it.
    /// Refused (nothing changes) when a bond image of the graph that it would
    /// delete has an in-neighbour other than the two components: that third
    /// component would lose its bond.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node1`, `bond1`, `node2`, `bond2`.
    void remap(Map& map) override;
    /// "> Transformation(AddBond): <node1 type> ! <bond1 address> -> <node2 type> ! <bond2 address>".
    void print() const override;
    /// Appends the components `node1`, then `node2`, null ones too.
    void get_center(std::vector<Node*>& center) const override;

    /// The first component; not owned.
    Node* get_node1() const { return node1; }
    /// The first component's bond node; not owned.
    Node* get_bond1() const { return bond1; }
    /// The second component; not owned.
    Node* get_node2() const { return node2; }
    /// The second component's bond node; not owned.
    Node* get_bond2() const { return bond2; }

private:
    Node* node1;
    Node* bond1;
    Node* node2;
    Node* bond2;
};

/// Breaks a bond: the shared bond node gives way to one unbound node per component.
class DeleteBond : public Transformation {
public:
    /// Refers to the two components and their shared bond node without owning them.
    DeleteBond(Node* node1, Node* bond, Node* node2) : node1(node1), bond(bond), node2(node2) {}
    /// Copies the references.
    DeleteBond(DeleteBond const& other) = default;
    ~DeleteBond() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes the bond image and gives each component a new unbound bond node.
    /// Refused (nothing changes) when the bond image has an in-neighbour other
    /// than the two components: that third component would lose its bond.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node1`, `bond`, `node2`.
    void remap(Map& map) override;
    /// "> Transformation(DeleteBond): <node1> ! <bond> -> <node2> ! <bond>", as addresses.
    void print() const override;
    /// Appends the components `node1`, then `node2`, null ones too.
    void get_center(std::vector<Node*>& center) const override;

    /// The first component; not owned.
    Node* get_node1() const { return node1; }
    /// The shared bond node; not owned.
    Node* get_bond() const { return bond; }
    /// The second component; not owned.
    Node* get_node2() const { return node2; }

private:
    Node* node1;
    Node* bond;
    Node* node2;
};

/// Gives a node a new state.
class ChangeState : public Transformation {
public:
    /// Refers to `node` without owning it; keeps a clone of `state`.
    ChangeState(Node* node, State const& state);
    /// Copies the reference and owns a fresh clone of `other`'s state.
    ChangeState(ChangeState const& other);
    ~ChangeState() override;

    /// A copy owning its own state clone; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Gives the image of `node` a clone of the state if its type accepts it.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node`.
    void remap(Map& map) override;
    /// "> Transformation(ChangeState): <node address> : <node label> -> <state address> : <state label>".
    void print() const override;
    /// Appends `node`, null too.
    void get_center(std::vector<Node*>& center) const override;

    /// The node whose state changes; not owned.
    Node* get_node() const { return node; }
    /// The new state, owned by the step.
    State const* get_state() const { return state.get(); }

private:
    Node* node;
    std::unique_ptr<State> state;
};

}  // namespace QRTcore
