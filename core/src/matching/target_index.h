#pragma once

// The target's nodes numbered by address, and its edges by number: the
// searches test flags and rows of numbers instead of walking node lists.
// The lookups are called per candidate, so they are defined here.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/candidate_lists.h"
#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// Numbers nodes 0, 1, 2, ... by address with open addressing. A slot is in
// use only when it carries the current generation, so starting afresh costs
// nothing but a new generation.
class NodeNumbers {
public:
    void reset(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        mask = capacity - 1;
        // 64 less the bits of a slot number.
        shift = static_cast<unsigned>(__builtin_clzll(capacity)) + 1;
        count = 0;
        // What a very large target left is not worth keeping for small ones.
        bool const oversized = slots.size() > 4096 && slots.size() / 8 > capacity;
        if (slots.size() < capacity || oversized || ++generation == 0) {
            std::vector<Slot>(capacity, Slot{nullptr, 0, 0}).swap(slots);
            generation = 1;
        }
    }
    // Gives `node` the next number; false if it has one already.
    bool add(Node const* node) {
        std::size_t slot = home(node);
        for (; slots[slot].generation == generation; slot = (slot + 1) & mask) {
            if (slots[slot].node == node) return false;
        }
        slots[slot] = Slot{node, count++, generation};
        return true;
    }
    std::size_t bytes() const { return heap_bytes(slots); }

    // The number of `node`, or -1 when it has none.
    int find(Node const* node) const {
        for (std::size_t slot = home(node); slots[slot].generation == generation;
             slot = (slot + 1) & mask) {
            if (slots[slot].node == node) return slots[slot].number;
        }
        return -1;
    }

private:
    struct Slot {
        Node const* node;
        int number;
        std::uint32_t generation;
    };
    std::size_t home(Node const* node) const {
        auto const bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);
    }

    // The first `mask` + 1 slots are in use; the vector may be longer.
    std::vector<Slot> slots;
    std::size_t mask = 0;
    unsigned shift = 64;
    int count = 0;
    std::uint32_t generation = 0;
};

// Neighbour lists by number, one row per numbered node, in a single array.
struct Adjacency {
    std::vector<int> begin;
    std::vector<int> entries;

    int const* row(int n) const { return entries.data() + begin[n]; }
    int const* row_end(int n) const { return entries.data() + begin[n + 1]; }
    int degree(int n) const { return begin[n + 1] - begin[n]; }
    std::size_t bytes() const { return heap_bytes(begin, entries); }
};

// The nodes that can be candidates, numbered, with their edges among them.
class TargetIndex {
public:
    // Numbers the target's nodes in reverse node order, the order of every
    // list of the initial table; false when the target holds a node twice.
    bool number_target(PatternGraph const& target);

    // Numbers the distinct nodes of the table's lists, in order of appearance.
    void number_listed(UllmannBase::Table const& M);

    int size() const { return static_cast<int>(nodes.size()); }
    std::size_t bytes() const {
        return numbers.bytes() + out_edges.bytes() + in_edges.bytes() +
               heap_bytes(nodes, listed, fill_position);
    }
    int number(Node const* node) const { return numbers.find(node); }
    Node* node(int number) const { return nodes[number]; }
    // Valid after `build_adjacency`.
    Adjacency const& out() const { return out_edges; }
    Adjacency const& in() const { return in_edges; }

    // The edges from the nodes of the lists of `M` to numbered nodes, by
    // number: only those are ever read. The refinement reads out-edges only,
    // so the in-edges are those out-edges reversed.
    void build_adjacency(UllmannBase::Table const& M);

private:
    NodeNumbers numbers;
    std::vector<Node*> nodes;  // by number; not owned
    Adjacency out_edges, in_edges;
    std::vector<char> listed;
    std::vector<int> fill_position;
};

}  // namespace QRTcore::matching_detail
