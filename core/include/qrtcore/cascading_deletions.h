#pragma once

#include <vector>

#include "qrtcore/transformations.h"

namespace QRTcore {

class Map;
class Node;

/// Deletes a molecule or component with every entity node below it, and
/// repairs the bonds it took part in: a bond node left with one partner
/// becomes that partner's unbound site, one left with none is deleted.
class DeleteSubtree : public Transformation {
public:
    /// Refers to pattern node `node`, the root of the subtree, without owning it.
    explicit DeleteSubtree(Node* node) : node(node) {}
    /// Copies the reference.
    DeleteSubtree(DeleteSubtree const& other) = default;
    ~DeleteSubtree() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes the subtree of `node`'s image and repairs its bond nodes; nothing
    /// when `node` has no image. Every pair of the map whose image was deleted
    /// is erased (the root's among them), as the other deleting steps erase
    /// theirs, so later steps through the map find no image there.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node`.
    void remap(Map& map) override;
    /// "> Transformation(DeleteSubtree): <node address> : <node label>".
    void print() const override;
    /// Appends `node`, null too, as every step appends its references.
    void get_center(std::vector<Node*>& center) const override;

    /// The root of the subtree to delete; not owned.
    Node* get_node() const { return node; }

private:
    Node* node;
};

/// Deletes the whole connected component (complex) of a node, bonds included.
class DeleteConnected : public Transformation {
public:
    /// Refers to pattern node `node`, any node of the component, without owning it.
    explicit DeleteConnected(Node* node) : node(node) {}
    /// Copies the reference.
    DeleteConnected(DeleteConnected const& other) = default;
    ~DeleteConnected() override;

    /// A copy on the heap; the caller owns it.
    Transformation* clone() const override;
    /// A remapped copy on the heap; the caller owns it.
    Transformation* clone_and_remap(Map& map) const override;
    /// Deletes every node connected to `node`'s image; nothing when `node` has
    /// no image. Every pair of the map whose image was deleted is erased, as
    /// the other deleting steps erase theirs, so later steps through the map
    /// find no image there.
    void transform(Map& map) const override;
    /// As `transform`, reporting and logging (see `Transformation::apply`).
    StepStatus apply(Map& map, ChangeLog* log) const override;
    /// Translates `node`.
    void remap(Map& map) override;
    /// "> Transformation(DeleteConnected): <node address> : <node label>".
    void print() const override;
    /// Appends `node`, null too, as every step appends its references.
    void get_center(std::vector<Node*>& center) const override;

    /// A node of the component to delete; not owned.
    Node* get_node() const { return node; }

private:
    Node* node;
};

}  // namespace QRTcore
