#include "qrtcore/cascading_deletions.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "qrtcore/builtins.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "rewriting/change_logging.h"

namespace QRTcore {

using rewriting_detail::logged_delete_node;
using rewriting_detail::logged_set_state;

namespace {

// The graph to rewrite and the image of the step's node, or a null graph when
// either is missing: a step whose node has no image changes nothing.
struct Target {
    PatternGraph* graph;
    Node* root;
};

Target target_of(Map const& map, Node* node) {
    Node* root = map.mapf(node);
    PatternGraph* graph = map.get_target_graph();
    if (root == nullptr || graph == nullptr) return {nullptr, nullptr};
    return {graph, root};
}

// `print` reads the node's label; a node nulled by `remap` is written as
// "NULL", as the other steps do.
void print_step(char const* name, Node const* node) {
    std::cout << "> Transformation(" << name << "): " << static_cast<void const*>(node) << " : "
              << (node == nullptr ? std::string("NULL") : node->get_label()) << std::endl;
}

// Erases every pair of `map` whose image is in `freed`, so that a later step
// through the same map finds no image where it would have found freed memory
// (or, once the address is reused, another node). The addresses are only
// compared, never dereferenced. One walk over the map: its keys are ordered by
// address, not by image.
void forget_freed(Map& map, std::vector<Node*> freed) {
    if (freed.empty()) return;
    std::sort(freed.begin(), freed.end(), std::less<Node*>());
    std::vector<Node*> keys;
    for (auto const& [key, image] : map) {
        if (std::binary_search(freed.begin(), freed.end(), image, std::less<Node*>())) {
            keys.push_back(key);
        }
    }
    for (Node* key : keys) map.erase(key);
}

}  // namespace

// ---- DeleteSubtree ----------------------------------------------------------

DeleteSubtree::~DeleteSubtree() = default;

Transformation* DeleteSubtree::clone() const { return new DeleteSubtree(*this); }

Transformation* DeleteSubtree::clone_and_remap(Map& map) const {
    Transformation* copy = clone();
    copy->remap(map);
    return copy;
}

void DeleteSubtree::transform(Map& map) const { apply(map, nullptr); }

StepStatus DeleteSubtree::apply(Map& map, ChangeLog* log) const {
    Target const target = target_of(map, node);
    if (target.graph == nullptr) return StepStatus::refused;
    PatternGraph& graph = *target.graph;
    std::vector<Node*> tree;
    std::vector<Node*> bonds;
    graph.gather_subtree(target.root, tree, bonds);
    // A gathered node that the graph does not own is not deleted, nor forgotten.
    std::vector<Node*> freed;
    for (Node* entity : tree) {
        if (logged_delete_node(graph, entity, log)) freed.push_back(entity);
    }
    // The in-degrees now count the partners that survive the deletion.
    for (Node* bond : bonds) {
        unsigned const partners = bond->in_degree();
        if (partners == 0) {
            if (logged_delete_node(graph, bond, log)) freed.push_back(bond);
        } else if (partners == 1) {
            logged_set_state(graph, bond, UNBOUND_STATE, log);
        }
    }
    bool const deleted = !freed.empty();
    forget_freed(map, std::move(freed));
    return deleted ? StepStatus::applied : StepStatus::refused;
}

void DeleteSubtree::remap(Map& map) { node = map.mapf(node); }

void DeleteSubtree::print() const { print_step("DeleteSubtree", node); }

void DeleteSubtree::get_center(std::vector<Node*>& center) const { center.push_back(node); }

// ---- DeleteConnected --------------------------------------------------------

DeleteConnected::~DeleteConnected() = default;

Transformation* DeleteConnected::clone() const { return new DeleteConnected(*this); }

Transformation* DeleteConnected::clone_and_remap(Map& map) const {
    Transformation* copy = clone();
    copy->remap(map);
    return copy;
}

void DeleteConnected::transform(Map& map) const { apply(map, nullptr); }

StepStatus DeleteConnected::apply(Map& map, ChangeLog* log) const {
    Target const target = target_of(map, node);
    if (target.graph == nullptr) return StepStatus::refused;
    std::vector<Node*> component;
    target.graph->gather_connected(target.root, component);
    std::vector<Node*> freed;
    for (Node* member : component) {
        if (logged_delete_node(*target.graph, member, log)) freed.push_back(member);
    }
    bool const deleted = !freed.empty();
    forget_freed(map, std::move(freed));
    return deleted ? StepStatus::applied : StepStatus::refused;
}

void DeleteConnected::remap(Map& map) { node = map.mapf(node); }

void DeleteConnected::print() const { print_step("DeleteConnected", node); }

void DeleteConnected::get_center(std::vector<Node*>& center) const {
    center.push_back(node);
}

}  // namespace QRTcore
