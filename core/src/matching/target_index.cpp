/*
 * Gives target nodes dense numbers and stores the edges among them as flat rows of numbers. Either
 * numbering method must run before build_adjacency, which looks nodes up in the shared numbering
 * and sizes its rows by it. After a successful numbering, nodes[i] is the node numbered i.
 */
#include "matching/target_index.h"

#include <algorithm>

namespace QRTcore::matching_detail {

bool TargetIndex::number_target(PatternGraph const& target) {
    numbers.reset(target.size());
    nodes.resize(target.size());
    std::reverse_copy(target.begin(), target.end(), nodes.begin());
    for (Node const* node : nodes) {
        // Stopping here leaves later nodes without numbers, so the index must be numbered again
        // before use.
        if (!numbers.add(node)) return false;
    }
    return true;
}

void TargetIndex::number_listed(UllmannBase::Table const& M) {
    std::size_t listed = 0;
    for (auto const& entry : M) listed += entry.second.size();
    numbers.reset(listed);
    nodes.clear();
    for (auto const& entry : M) {
        for (Node* node : entry.second) {
            if (numbers.add(node)) nodes.push_back(node);
        }
    }
}

void TargetIndex::build_adjacency(UllmannBase::Table const& M) {
    int const n = size();
    listed.assign(n, 0);
    for (auto const& entry : M) {
        // Each node of M needs a number by now, as find returns -1 otherwise.
        for (Node const* node : entry.second) listed[numbers.find(node)] = 1;
    }
    out_edges.begin.resize(n + 1);
    out_edges.entries.clear();
    in_edges.begin.assign(n + 1, 0);
    for (int v = 0; v < n; ++v) {
        out_edges.begin[v] = static_cast<int>(out_edges.entries.size());
        if (!listed[v]) continue;
        for (Node const* head : nodes[v]->get_edges_out()) {
            int const found = numbers.find(head);
            if (found < 0) continue;
            out_edges.entries.push_back(found);
            ++in_edges.begin[found + 1];
        }
    }
    out_edges.begin[n] = static_cast<int>(out_edges.entries.size());
    // In-degrees 2, 0, 1 were counted as 0, 2, 0, 1 and become the row starts 0, 2, 2, 3.
    for (int v = 0; v < n; ++v) in_edges.begin[v + 1] += in_edges.begin[v];
    in_edges.entries.resize(out_edges.entries.size());
    // These cursors advance while the row starts stay intact.
    fill_position.assign(in_edges.begin.begin(), in_edges.begin.end() - 1);
    for (int v = 0; v < n; ++v) {
        for (int const* head = out_edges.row(v); head != out_edges.row_end(v); ++head)
            in_edges.entries[fill_position[*head]++] = v;
    }
}

}  // namespace QRTcore::matching_detail
