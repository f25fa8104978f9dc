#pragma once

// Graph edits that append what they did to a change log when one is given
// (null: no logging). The steps of both rewriting sources go through these,
// so a log sees every node and edge exactly as the graph does.

#include <algorithm>

#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

namespace QRTcore::rewriting_detail {

/// Adopts `node` into `graph`.
inline void logged_add_node(PatternGraph& graph, Node* node, ChangeLog* log) {
    graph.add_node(node);
    if (log != nullptr) log->added_nodes.push_back(node);
}

/// Deletes `node` when `graph` owns it, logging its edges first; false when
/// it is not there.
inline bool logged_delete_node(PatternGraph& graph, Node* node, ChangeLog* log) {
    if (!graph.contains(node)) return false;
    if (log != nullptr) {
        // Every node the log lists as added is alive when the log is read.
        auto const added = std::find(log->added_nodes.begin(), log->added_nodes.end(), node);
        if (added != log->added_nodes.end()) log->added_nodes.erase(added);
        for (Node* tail : node->get_edges_in()) log->removed_edges.emplace_back(tail, node);
        for (Node* head : node->get_edges_out()) log->removed_edges.emplace_back(node, head);
        log->removed_nodes.push_back(node);
    }
    return graph.delete_node(node);
}

inline void logged_add_edge(PatternGraph& graph, Node* tail, Node* head, ChangeLog* log) {
    graph.add_edge(tail, head);
    if (log != nullptr) log->added_edges.emplace_back(tail, head);
}

/// Removes one edge `tail` -> `head`; false when there is none.
inline bool logged_delete_edge(PatternGraph& graph, Node* tail, Node* head, ChangeLog* log) {
    if (tail->find_out_edge(head) == tail->edges_out_end()) return false;
    graph.delete_edge(tail, head);
    if (log != nullptr) log->removed_edges.emplace_back(tail, head);
    return true;
}

/// Gives `node` a clone of `state`; false when its type refuses it.
inline bool logged_set_state(PatternGraph& graph, Node* node, State const& state, ChangeLog* log) {
    if (!graph.set_node_state(node, state)) return false;
    if (log != nullptr) log->changed_states.push_back(node);
    return true;
}

}  // namespace QRTcore::rewriting_detail
