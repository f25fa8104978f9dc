/*
 * Turns the out-edges of the pattern's nodes into two row-packed adjacency lists, successors and
 * predecessors, and ranks the nodes from them. `load_edges` reads the node pointers and works with
 * key positions from there. It must fill the successor rows before its closing call of
 * `rank_nodes`, which walks them.
 */
#include "matching/pattern_shape.h"

#include <algorithm>
#include <functional>

namespace QRTcore::matching_detail {

void PatternShape::load_edges() {
    leaves_pattern.assign(k, 0);
    succ.begin.assign(k + 1, 0);
    succ.entries.clear();
    pred.begin.assign(k + 1, 0);
    for (int i = 0; i < k; ++i) {
        succ.begin[i] = static_cast<int>(succ.entries.size());
        for (Node* head : keys[i]->get_edges_out()) {
            int const j = position(head);
            if (j < 0) {
                leaves_pattern[i] = 1;
            } else if (std::find(succ.entries.begin() + succ.begin[i], succ.entries.end(), j) ==
                       succ.entries.end()) {
                succ.entries.push_back(j);
                // Counted one place up, so that the running sum below turns counts into row
                // starts: counts 2, 0, 1 are held as 0, 2, 0, 1 and become 0, 2, 2, 3.
                ++pred.begin[j + 1];
            }
        }
    }
    succ.begin[k] = static_cast<int>(succ.entries.size());
    // Rows by counting: row j of the predecessors starts after the counts
    // of the rows before it.
    for (int j = 0; j < k; ++j) pred.begin[j + 1] += pred.begin[j];
    pred.entries.resize(succ.entries.size());
    fill_position.assign(pred.begin.begin(), pred.begin.end() - 1);
    for (int i = 0; i < k; ++i) {
        for (int const* j = succ.row(i); j != succ.row_end(i); ++j)
            pred.entries[fill_position[*j]++] = i;
    }
    rank_nodes();
}

void PatternShape::rank_nodes() {
    order.clear();
    rank.assign(k, -1);
    for (int root = 0; root < k; ++root) {
        if (rank[root] != -1) continue;
        rank[root] = -2;  // on the walk
        walk.assign(1, {root, succ.begin[root]});
        while (!walk.empty()) {
            auto& [node, next] = walk.back();
            if (next < succ.begin[node + 1]) {
                // `next` advances before the push, since growing `walk` may move the pair that
                // both names refer to.
                int const head = succ.entries[next++];
                if (rank[head] == -1) {
                    rank[head] = -2;
                    walk.push_back({head, succ.begin[head]});
                }
                continue;
            }
            // Edges 0 to 1 and 1 to 2 give the order 2, 1, 0.
            rank[node] = static_cast<int>(order.size());
            order.push_back(node);
            walk.pop_back();
        }
    }
}

}  // namespace QRTcore::matching_detail
