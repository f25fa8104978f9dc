#pragma once

// The machine-word search, for targets of up to 64 nodes (README.md in this
// folder). What runs per candidate, per list or per type is defined here so
// that it is inlined; the rest is in word_search.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/candidate_lists.h"
#include "matching/target_index.h"
#include "qrtcore/node.h"
#include "qrtcore/node_types.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// List i is the word lists[i]: bit b stands for the target node numbered b, so
// ascending bits are list order. A level saves the k words and restores them.
class WordSearch {
public:
    static constexpr int max_size = 64;
    using Word = std::uint64_t;

    // The initial table of the pattern nodes `keys` (ascending, distinct, at
    // most `max_size`) in the numbered target: each list holds the numbers of
    // the target nodes that pass `CandidateFilter`.
    void load(std::vector<Node*> const& keys, TargetIndex const& index);

    // Writes every list into its list of `M`, given in key order.
    void store(ListPointers const& M) const;

    // The refinement in passes, as in `StampedSearch`.
    bool refine_in_passes();

    std::size_t bytes() const { return heap_bytes(levels, entries, assigned); }

    // The search in key order, as `StampedSearch::search_in_key_order`. A
    // level's table is k words, so each entry only copies them, and each
    // depth's last copy is written out at the end.
    // `saved` holds k lists per depth, in key order, for `depths` depths.
    std::size_t search_in_key_order(UllmannBase::CandidateList* const* saved, std::size_t depths,
                                    std::vector<int>& results);

    // The embeddings alone, in the order of the search in key order; none
    // when a list is empty (no level is saved, so no backward walk).
    void find_embeddings(std::vector<int>& results);

private:
    static Word bit(int b) { return Word(1) << b; }
    static int lowest(Word w) { return __builtin_ctzll(w); }
    static int highest(Word w) { return 63 - __builtin_clzll(w); }
    // The target's type objects, each with the numbers of its nodes; a
    // species has few.
    void group_by_type(TargetIndex const& index);

    // The target nodes whose type has the name of `type`, each type object of
    // the pattern weighed once.
    Word of_type(NodeType const& type) {
        for (int seen = 0; seen < pattern_type_count; ++seen) {
            if (pattern_types[seen] == &type) return pattern_type_nodes[seen];
        }
        Word nodes = 0;
        for (int group = 0; group < type_count; ++group) {
            if (types[group] == &type || same_name(*types[group], type))
                nodes |= nodes_of_type[group];
        }
        if (pattern_type_count < max_size) {
            pattern_types[pattern_type_count] = &type;
            pattern_type_nodes[pattern_type_count++] = nodes;
        }
        return nodes;
    }

    // `NodeType::operator==`, after the cheaper looks at the names' lengths
    // and first bytes, where most names differ.
    static bool same_name(NodeType const& a, NodeType const& b) {
        std::string const& x = a.get_type_name();
        std::string const& y = b.get_type_name();
        if (x.size() != y.size() || (!x.empty() && x[0] != y[0])) return false;
        return a == b;
    }

    // The pattern's edges by key position; parallel edges count once.
    void load_pattern(std::vector<Node*> const& keys);

    void write(Word w, UllmannBase::CandidateList& list) const {
        // The list's storage, kept from earlier searches, usually suffices.
        clear_list(list);
        for (; w != 0; w &= w - 1) list.push_back(target->node(lowest(w)));
    }

    // A pattern node with an edge leaving the pattern has no candidate.
    bool serves(int i, int candidate) const {
        if (leaving & bit(i)) return false;
        for (Word qs = successors[i]; qs != 0; qs &= qs - 1) {
            if ((out[candidate] & lists[lowest(qs)]) == 0) return false;
        }
        return true;
    }

    // The nodes that some node of `tails` points to.
    Word heads_of(Word tails) const {
        Word heads = 0;
        for (; tails != 0; tails &= tails - 1) heads |= out[lowest(tails)];
        return heads;
    }

    Word tails_of(Word heads) const {
        Word tails = 0;
        for (; heads != 0; heads &= heads - 1) tails |= in[lowest(heads)];
        return tails;
    }

    // Refines after list `changed` shrank; false when a list runs empty.
    bool propagate(int changed);

    // As `enter` with candidates in descending order: the first time this
    // walk enters a depth is the last time the search enters it, and that
    // entry's lists are saved. True once depth `last` is saved.
    bool enter_backwards(int depth, int last);

    // Whether depths [first, end) can be given distinct unused candidates
    // from their lists: a matching found by augmenting paths.
    bool distinct_candidates(int first, int end) {
        matched_to.fill(-1);
        for (int d = first; d < end; ++d) {
            Word visited = 0;
            if (!augment(d, visited)) return false;
        }
        return true;
    }

    bool augment(int depth, Word& visited);

    void enter(int depth);

    TargetIndex const* target = nullptr;
    int k = 0;
    using Words = std::array<Word, max_size>;
    Words out, in;  // by target number
    // By pattern position, bits of positions.
    Words successors, predecessors;
    Word leaving = 0;  // the positions with an edge out of the pattern
    Words lists;
    // The target's type objects and their nodes, and the pattern's type
    // objects met so far and the nodes of their names.
    std::array<NodeType const*, max_size> types, pattern_types;
    Words nodes_of_type, pattern_type_nodes;
    int type_count = 0;
    int pattern_type_count = 0;
    std::vector<Word> levels;  // the k lists saved by each level
    std::vector<Word> entries;  // the k lists at the current entry into each level, backwards
    std::array<int, max_size> matched_to;  // by target number, for `distinct_candidates`
    std::size_t entered = 0;   // the number of depths the search entered
    std::size_t backward_steps_left = 0;
    Word used = 0;
    std::vector<int> assigned;
    std::vector<int>* found = nullptr;  // not owned
};

}  // namespace QRTcore::matching_detail
