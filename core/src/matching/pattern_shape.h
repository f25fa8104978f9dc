#pragma once

// The pattern's nodes by key-order position and its edges among them, as
// the numbered-list search reads them.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "matching/candidate_lists.h"
#include "matching/target_index.h"
#include "qrtcore/node.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// The pattern nodes (keys of a table, in key order) and their edges, by
// key-order position.
class PatternShape {
public:
    void load(UllmannBase::Table const& M) {
        k = static_cast<int>(M.size());
        keys.clear();
        for (auto const& entry : M) keys.push_back(entry.first);
        load_edges();
    }

    int size() const { return k; }
    std::size_t bytes() const {
        return succ.bytes() + pred.bytes() +
               heap_bytes(keys, leaves_pattern, fill_position, rank, order, walk);
    }
    Node* node(int i) const { return keys[i]; }
    // The pattern nodes, ascending: the keys of the tables.
    std::vector<Node*> const& nodes() const { return keys; }
    // Distinct heads of i's out-edges inside the pattern.
    Adjacency const& successors() const { return succ; }
    // Distinct tails of i's in-edges.
    Adjacency const& predecessors() const { return pred; }
    // Whether i has an out-edge to a node outside the pattern, which no
    // candidate can serve.
    bool leaves(int i) const { return leaves_pattern[i] != 0; }
    // Each node's place in an order that puts a node after its successors
    // unless a cycle prevents it (depth-first post-order), and the nodes in
    // that order.
    std::vector<int> const& ranks() const { return rank; }
    std::vector<int> const& by_rank() const { return order; }

private:
    // The position of `node` among the keys, which ascend; -1 when it is none.
    int position(Node* node) const {
        auto const found = std::lower_bound(keys.begin(), keys.end(), node, std::less<Node*>());
        return found != keys.end() && *found == node ? static_cast<int>(found - keys.begin()) : -1;
    }

    void load_edges();

    // Post-order of a depth-first walk along out-edges, with a stack of its
    // own: patterns may be thousands of nodes long.
    void rank_nodes();

    int k = 0;
    std::vector<Node*> keys;  // ascending; not owned
    std::vector<char> leaves_pattern;
    Adjacency succ, pred;
    std::vector<int> rank, order;
    std::vector<std::pair<int, int>> walk;  // node and its next successor entry
    std::vector<int> fill_position;
};

}  // namespace QRTcore::matching_detail
