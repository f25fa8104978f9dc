#include "qrtcore/transformations.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "qrtcore/builtins.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "rewriting/change_logging.h"

namespace QRTcore {

using rewriting_detail::logged_add_edge;
using rewriting_detail::logged_add_node;
using rewriting_detail::logged_delete_edge;
using rewriting_detail::logged_delete_node;
using rewriting_detail::logged_set_state;

namespace {

// A node reference that has no image (or was nulled by `remap`) is never
// dereferenced: steps that would link, delete or restate it skip their work,
// and `print` writes this text where it would read such a node.
char const* const MISSING = "NULL";

void const* address(void const* p) { return p; }

Node* translate(Map const& map, Node* node) { return map.mapf(node); }

std::string type_name_of(Node const* node) {
    return node == nullptr ? MISSING : node->get_type()->get_type_name();
}

std::string label_of(Node const* node) { return node == nullptr ? MISSING : node->get_label(); }

// Deletes `image` from `graph` when it is one of its nodes and, if it went,
// erases `key`'s entry so that the map never hands out the freed node.
bool delete_and_forget(PatternGraph& graph, Map& map, Node* key, Node* image, ChangeLog* log) {
    if (image == nullptr || !logged_delete_node(graph, image, log)) return false;
    map.erase(key);
    return true;
}

// The bond image a bonding step may delete: not a component image, since the
// components receive the new edges (a rule or map that names one node for
// both would otherwise link a freed node). Kept like a missing image.
Node* deletable_bond(Node* bond_image, Node* component1, Node* component2) {
    return bond_image == component1 || bond_image == component2 ? nullptr : bond_image;
}

// Whether `bond`, a bond image that a bonding step would delete, also links a
// node other than the two components (a third component bound through it).
bool shared_with_third(PatternGraph const& graph, Node const* bond, Node const* component1,
                       Node const* component2) {
    if (!graph.contains(bond)) return false;
    auto const& tails = bond->get_edges_in();
    return std::any_of(tails.begin(), tails.end(), [&](Node const* tail) {
        return tail != component1 && tail != component2;
    });
}

// A new bond node in `state`, adopted by `graph`.
Node* add_bond_node(PatternGraph& graph, State const& state, ChangeLog* log) {
    auto bond = std::make_unique<Node>(BOND_NODE_TYPE);
    bond->set_state(state);
    Node* adopted = bond.release();
    logged_add_node(graph, adopted, log);
    return adopted;
}

template <typename Step>
Transformation* clone_remapped(Step const& step, Map& map) {
    auto* copy = new Step(step);
    copy->remap(map);
    return copy;
}

}  // namespace

// ---- Transformation -------------------------------------------------------

Transformation::~Transformation() = default;

Transformation* Transformation::clone() const { return new Transformation(*this); }

Transformation* Transformation::clone_and_remap(Map&) const { return new Transformation(*this); }

void Transformation::transform(Map&) const {}

StepStatus Transformation::apply(Map& map, ChangeLog*) const {
    transform(map);
    return StepStatus::applied;
}

void ChangeLog::clear() {
    added_nodes.clear();
    removed_nodes.clear();
    added_edges.clear();
    removed_edges.clear();
    changed_states.clear();
}

bool ChangeLog::empty() const {
    return added_nodes.empty() && removed_nodes.empty() && added_edges.empty() &&
           removed_edges.empty() && changed_states.empty();
}

void Transformation::remap(Map&) {}

void Transformation::print() const { std::cout << "> Transformation(Transformation)" << std::endl; }

void Transformation::get_center(std::vector<Node*>&) const {}

// ---- AddNode ----------------------------------------------------------------

AddNode::AddNode(Node const& node) : node(node.clone()) {}

AddNode::AddNode(AddNode const& other) : Transformation(other), node(other.node->clone()) {}

AddNode::~AddNode() = default;

Transformation* AddNode::clone() const { return new AddNode(*this); }

Transformation* AddNode::clone_and_remap(Map& map) const {
    auto* copy = new AddNode(*this);
    // Entered before any later step is translated, so references to this
    // template in those steps reach the copy's template.
    map.insert(node.get(), copy->get_pointer());
    copy->remap(map);
    return copy;
}

void AddNode::transform(Map& map) const { apply(map, nullptr); }

StepStatus AddNode::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    if (graph == nullptr) return StepStatus::refused;
    Node* added = node->clone();
    logged_add_node(*graph, added, log);
    map.insert(node.get(), added);
    return StepStatus::applied;
}

void AddNode::remap(Map&) {}

void AddNode::print() const {
    std::cout << "> Transformation(AddNode): " << address(node.get()) << " [" << node->get_label()
              << "]" << std::endl;
}

void AddNode::get_center(std::vector<Node*>& center) const { center.push_back(node.get()); }

// ---- DeleteNode -------------------------------------------------------------

DeleteNode::~DeleteNode() = default;

Transformation* DeleteNode::clone() const { return new DeleteNode(*this); }

Transformation* DeleteNode::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void DeleteNode::transform(Map& map) const { apply(map, nullptr); }

StepStatus DeleteNode::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* image = translate(map, node);
    bool const deleted = graph != nullptr && image != nullptr && logged_delete_node(*graph, image, log);
    map.erase(node);
    return deleted ? StepStatus::applied : StepStatus::refused;
}

void DeleteNode::remap(Map& map) { node = translate(map, node); }

void DeleteNode::print() const {
    std::cout << "> Transformation(DeleteNode): " << address(node) << std::endl;
}

void DeleteNode::get_center(std::vector<Node*>& center) const { center.push_back(node); }

// ---- AddEdge ----------------------------------------------------------------

AddEdge::~AddEdge() = default;

Transformation* AddEdge::clone() const { return new AddEdge(*this); }

Transformation* AddEdge::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void AddEdge::transform(Map& map) const { apply(map, nullptr); }

StepStatus AddEdge::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* tail = translate(map, node1);
    Node* head = translate(map, node2);
    if (graph == nullptr || tail == nullptr || head == nullptr) return StepStatus::refused;
    logged_add_edge(*graph, tail, head, log);
    return StepStatus::applied;
}

void AddEdge::remap(Map& map) {
    node1 = translate(map, node1);
    node2 = translate(map, node2);
}

void AddEdge::print() const {
    std::cout << "> Transformation(AddEdge): " << address(node1) << " -> " << address(node2)
              << std::endl;
}

void AddEdge::get_center(std::vector<Node*>& center) const {
    center.push_back(node1);
    center.push_back(node2);
}

// ---- DeleteEdge -------------------------------------------------------------

DeleteEdge::~DeleteEdge() = default;

Transformation* DeleteEdge::clone() const { return new DeleteEdge(*this); }

Transformation* DeleteEdge::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void DeleteEdge::transform(Map& map) const { apply(map, nullptr); }

StepStatus DeleteEdge::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* tail = translate(map, node1);
    Node* head = translate(map, node2);
    if (graph == nullptr || tail == nullptr || head == nullptr) return StepStatus::refused;
    return logged_delete_edge(*graph, tail, head, log) ? StepStatus::applied : StepStatus::refused;
}

void DeleteEdge::remap(Map& map) {
    node1 = translate(map, node1);
    node2 = translate(map, node2);
}

void DeleteEdge::print() const {
    std::cout << "> Transformation(DeleteEdge): " << address(node1) << " -> " << address(node2)
              << std::endl;
}

void DeleteEdge::get_center(std::vector<Node*>& center) const {
    center.push_back(node1);
    center.push_back(node2);
}

// ---- AddBond ----------------------------------------------------------------

AddBond::~AddBond() = default;

Transformation* AddBond::clone() const { return new AddBond(*this); }

Transformation* AddBond::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void AddBond::transform(Map& map) const { apply(map, nullptr); }

StepStatus AddBond::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* component1 = translate(map, node1);
    Node* component2 = translate(map, node2);
    // Without both components the bound bond node could not be linked as a
    // bond; the step then leaves the graph untouched rather than half done.
    if (graph == nullptr || component1 == nullptr || component2 == nullptr) {
        return StepStatus::refused;
    }
    Node* old1 = deletable_bond(translate(map, bond1), component1, component2);
    Node* old2 = deletable_bond(translate(map, bond2), component1, component2);
    // Deleting a bond that a third component shares would leave that
    // component without its bond node: the step is refused, as a step
    // without both components is.
    if (shared_with_third(*graph, old1, component1, component2) ||
        shared_with_third(*graph, old2, component1, component2)) {
        return StepStatus::refused;
    }
    // The entries of deleted bond nodes are erased, so the map never names a
    // freed node. A shared image is deleted once; both its entries go.
    bool const deleted1 = delete_and_forget(*graph, map, bond1, old1, log);
    if (old2 == old1) {
        if (deleted1) map.erase(bond2);
    } else {
        delete_and_forget(*graph, map, bond2, old2, log);
    }
    Node* bound = add_bond_node(*graph, BOUND_STATE, log);
    logged_add_edge(*graph, component1, bound, log);
    logged_add_edge(*graph, component2, bound, log);
    return StepStatus::applied;
}

void AddBond::remap(Map& map) {
    node1 = translate(map, node1);
    bond1 = translate(map, bond1);
    node2 = translate(map, node2);
    bond2 = translate(map, bond2);
}

void AddBond::print() const {
    std::cout << "> Transformation(AddBond): " << type_name_of(node1) << " ! " << address(bond1)
              << " -> " << type_name_of(node2) << " ! " << address(bond2) << std::endl;
}

void AddBond::get_center(std::vector<Node*>& center) const {
    center.push_back(node1);
    center.push_back(node2);
}

// ---- DeleteBond -------------------------------------------------------------

DeleteBond::~DeleteBond() = default;

Transformation* DeleteBond::clone() const { return new DeleteBond(*this); }

Transformation* DeleteBond::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void DeleteBond::transform(Map& map) const { apply(map, nullptr); }

StepStatus DeleteBond::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* component1 = translate(map, node1);
    Node* component2 = translate(map, node2);
    // As for AddBond: without both components the step changes nothing.
    if (graph == nullptr || component1 == nullptr || component2 == nullptr) {
        return StepStatus::refused;
    }
    Node* old = deletable_bond(translate(map, bond), component1, component2);
    // As for AddBond: a bond node that also links a third component stays,
    // and the step changes nothing.
    if (shared_with_third(*graph, old, component1, component2)) return StepStatus::refused;
    delete_and_forget(*graph, map, bond, old, log);
    Node* unbound1 = add_bond_node(*graph, UNBOUND_STATE, log);
    Node* unbound2 = add_bond_node(*graph, UNBOUND_STATE, log);
    logged_add_edge(*graph, component1, unbound1, log);
    logged_add_edge(*graph, component2, unbound2, log);
    return StepStatus::applied;
}

void DeleteBond::remap(Map& map) {
    node1 = translate(map, node1);
    bond = translate(map, bond);
    node2 = translate(map, node2);
}

void DeleteBond::print() const {
    std::cout << "> Transformation(DeleteBond): " << address(node1) << " ! " << address(bond)
              << " -> " << address(node2) << " ! " << address(bond) << std::endl;
}

void DeleteBond::get_center(std::vector<Node*>& center) const {
    center.push_back(node1);
    center.push_back(node2);
}

// ---- ChangeState ------------------------------------------------------------

ChangeState::ChangeState(Node* node, State const& state) : node(node), state(state.clone()) {}

ChangeState::ChangeState(ChangeState const& other)
    : Transformation(other), node(other.node), state(other.state->clone()) {}

ChangeState::~ChangeState() = default;

Transformation* ChangeState::clone() const { return new ChangeState(*this); }

Transformation* ChangeState::clone_and_remap(Map& map) const { return clone_remapped(*this, map); }

void ChangeState::transform(Map& map) const { apply(map, nullptr); }

StepStatus ChangeState::apply(Map& map, ChangeLog* log) const {
    PatternGraph* graph = map.get_target_graph();
    Node* image = translate(map, node);
    if (graph == nullptr || image == nullptr) return StepStatus::refused;
    return logged_set_state(*graph, image, *state, log) ? StepStatus::applied : StepStatus::refused;
}

void ChangeState::remap(Map& map) { node = translate(map, node); }

void ChangeState::print() const {
    std::cout << "> Transformation(ChangeState): " << address(node) << " : " << label_of(node)
              << " -> " << address(state.get()) << " : " << state->get_label() << std::endl;
}

void ChangeState::get_center(std::vector<Node*>& center) const { center.push_back(node); }

}  // namespace QRTcore
