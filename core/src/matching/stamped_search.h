#pragma once

// The numbered-list search, for targets of any size (README.md in this
// folder). What runs per candidate or per entry (versions, narrowing one
// list, the cheapest way to a level's candidates) is defined here, so that
// every file can inline it; the rest lives in stamped_refinement.cpp
// (loading, the refinement, propagating an assignment), stamped_search.cpp
// (the candidates of a level, the search in key order, the enumeration in
// any order) and stamped_backward.cpp (the last entry into each depth).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/candidate_lists.h"
#include "matching/pattern_shape.h"
#include "matching/target_index.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// A range of numbers in an array.
struct Span {
    int const* first;
    int const* last;
    int const* begin() const { return first; }
    int const* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

// Writes `entries` (numbers of `target`) into `list`, reusing its storage.
template <typename Numbers>
void write_list(Numbers const& entries, TargetIndex const& target,
                UllmannBase::CandidateList& list) {
    list.clear();
    list.reserve(entries.size());
    for (int number : entries) list.push_back(target.node(number));
}

// List i is arena[offset, offset + length) of lists[i], ascending.
//
// A list's versions along the current branch of the search are nested, newer
// inside older. Each version has a stamp from an ever-growing counter and
// stamps its entries in row i of `stamps`; a number is in the current version
// exactly when its stamp is at least the version's. Replacing a list therefore
// costs only its new entries, and restoring the older version costs nothing.
// Before the search the rows count each number's entries in the list instead,
// which is the same thing for version 1 of lists without repeats.
class StampedSearch {
public:
    // Takes the lists of `M`, whose keys `shape` holds and whose nodes all
    // have numbers in `index`.
    void load(UllmannBase::Table const& M, PatternShape const& shape, TargetIndex const& index);

    // Writes the lists that lost entries back into `M`.
    void store(UllmannBase::Table& M) const;

    std::size_t table_size() const;

    bool has_empty_list() const;

    // The refinement as the level-by-level search defines it, pass after pass
    // in key order, candidates in list order, each removal seen by the tests
    // after it. The counts stand for the lists, so each test looks through the
    // candidate's own out-edges instead of through its successor's list.
    bool refine_in_passes();

    // The refinement's fixpoint, reached by revisiting only the lists whose
    // successors lost candidates, successors first (`PatternShape::rank`): a
    // pattern without cycles is done in one visit per list, where the passes
    // may need as many passes as the pattern is long. A refinement that
    // succeeds reaches the same lists, in the same order, whatever the order
    // of its tests; one that fails stops at a point that depends on that
    // order, so on false the lists are part-way and must be loaded again
    // before `refine_in_passes` finds that point.
    bool refine_to_fixpoint();

    // The depth-first search in key order itself: every embedding, appended
    // to `found` in search order, and the table at every entry into a depth
    // written into `saved`, so that each depth ends with its last entry. For
    // a small table the cheapest way to both. Returns the number of depths
    // entered.
    std::size_t search_in_key_order(std::vector<UllmannBase::Table>& saved,
                                    std::vector<int>& found);

    // Every embedding, appended to `found` in the order of the search in key
    // order, without walking that search's tree.
    void find_embeddings(std::vector<int>& found);

    // For every depth, the table at the last time the search in key order
    // enters it, written into `saved`; depths it never enters are left alone.
    // Returns the number of depths entered.
    std::size_t record_saved_tables(std::vector<UllmannBase::Table>& saved,
                                    std::vector<int>& found);

    std::size_t bytes() const {
        return heap_bytes(arena, lists, stamps, trail, used, assigned, queued, worklist, scratch,
                          candidates, saved_lists, written, recorded, sorted, order);
    }

private:
    struct ListState {
        std::size_t offset;
        int length;
        std::uint64_t stamp;
    };
    struct SavedVersion {
        int pattern;
        ListState state;
    };
    struct Mark {
        std::size_t trail;
        std::size_t arena;
    };

    Span list(int i) const {
        int const* const first = arena.data() + lists[i].offset;
        return Span{first, first + lists[i].length};
    }

    bool serves_counted(int i, int candidate) const {
        if (pattern->leaves(i)) return false;
        Adjacency const& successors = pattern->successors();
        Adjacency const& out = target->out();
        for (int const* q = successors.row(i); q != successors.row_end(i); ++q) {
            std::uint64_t const* const row = stamps.data() + static_cast<std::size_t>(*q) * n;
            int const* head = out.row(candidate);
            int const* const end = out.row_end(candidate);
            while (head != end && row[*head] == 0) ++head;
            if (head == end) return false;
        }
        return true;
    }

    // ---- Versions of the lists --------------------------------------------------

    // The lists as they stand are the versions the search starts from.
    void start_search(std::vector<int>& results) {
        found = &results;
        used.assign(n, 0);
        assigned.assign(k, -1);
        queued.assign(k, 0);
        trail.clear();
        candidates.clear();
    }

    bool listed(int i, int number) const {
        return stamps[static_cast<std::size_t>(i) * n + number] >= lists[i].stamp;
    }

    // Makes arena[first, first + count) the current version of list i.
    void new_version(int i, std::size_t first, int count) {
        trail.push_back(SavedVersion{i, lists[i]});
        lists[i] = ListState{first, count, next_stamp};
        std::uint64_t* const row = stamps.data() + static_cast<std::size_t>(i) * n;
        int const* const entries = arena.data() + first;
        for (int r = 0; r < count; ++r) row[entries[r]] = next_stamp;
        ++next_stamp;
    }

    Mark mark() const { return Mark{trail.size(), arena.size()}; }

    void undo(Mark to) {
        while (trail.size() > to.trail) {
            lists[trail.back().pattern] = trail.back().state;
            trail.pop_back();
        }
        arena.resize(to.arena);
    }

    // Narrows list i to `candidate` and refines to the fixpoint; false when
    // some list runs empty. The caller undoes the changes either way. A list
    // that holds the candidate alone already changes nothing.
    bool try_candidate(int i, int candidate) {
        if (lists[i].length == 1) return true;
        std::size_t const first = arena.size();
        arena.push_back(candidate);
        new_version(i, first, 1);
        return propagate(i);
    }

    // The table was a fixpoint before list `changed` shrank, so only the
    // predecessors of shrunken lists can lose candidates.
    bool propagate(int changed);

    // Keeps the candidates of p with an out-edge into q's list: 0 when none
    // goes, 1 when some went, -1 when the list ran empty. Of the two ways, the
    // one with fewer edges to look at is taken; a hub in p's list (a molecule
    // with thousands of sites) makes the walk over q's in-edges the cheaper.
    int narrow(int p, int q) {
        if (lists[p].length == 1 && lists[q].length == 1)
            return has_edge(arena[lists[p].offset], arena[lists[q].offset]) ? 0 : -1;
        long const limit = 8 * static_cast<long>(lists[p].length) + 8;
        long const from_heads = edge_work(q, target->in(), limit);
        if (from_heads < limit && edge_work(p, target->out(), from_heads) >= from_heads)
            return narrow_from_heads(p, q);
        return narrow_by_scan(p, q);
    }

    bool has_edge(int tail, int head) const {
        Adjacency const& out = target->out();
        Adjacency const& in = target->in();
        if (out.degree(tail) <= in.degree(head))
            return std::find(out.row(tail), out.row_end(tail), head) != out.row_end(tail);
        return std::find(in.row(head), in.row_end(head), tail) != in.row_end(head);
    }

    // One step per node of list i and per edge of it in `adjacency`, counted
    // up to `limit` only.
    long edge_work(int i, Adjacency const& adjacency, long limit) const {
        long work = 0;
        for (int const* entry = list(i).begin(); entry != list(i).end() && work < limit; ++entry)
            work += 1 + adjacency.degree(*entry);
        return work;
    }

    // Walks p's list and keeps each candidate with an out-edge into q's list.
    int narrow_by_scan(int p, int q) {
        Adjacency const& out = target->out();
        std::size_t const first = arena.size();
        int const length = lists[p].length;
        for (int r = 0; r < length; ++r) {
            int const candidate = arena[lists[p].offset + r];
            int const* head = out.row(candidate);
            int const* const end = out.row_end(candidate);
            while (head != end && !listed(q, *head)) ++head;
            if (head != end) arena.push_back(candidate);
        }
        int const kept = static_cast<int>(arena.size() - first);
        if (kept == length) {
            arena.resize(first);
            return 0;
        }
        if (kept == 0) {
            arena.resize(first);
            return -1;
        }
        new_version(p, first, kept);
        return 1;
    }

    // Gathers, from the in-edges of q's candidates, those of p that point into
    // q's list; cheaper than walking a long list of p when q's is short.
    int narrow_from_heads(int p, int q) {
        Adjacency const& in = target->in();
        scratch.clear();
        for (int head : list(q)) {
            for (int const* tail = in.row(head); tail != in.row_end(head); ++tail) {
                if (listed(p, *tail)) scratch.push_back(*tail);
            }
        }
        if (scratch.size() > 1) {
            std::sort(scratch.begin(), scratch.end());
            scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        }
        int const kept = static_cast<int>(scratch.size());
        if (kept == lists[p].length) return 0;
        if (kept == 0) return -1;
        std::size_t const first = arena.size();
        arena.insert(arena.end(), scratch.begin(), scratch.end());
        new_version(p, first, kept);
        return 1;
    }

    // ---- Candidates of one level ------------------------------------------------

    // The predecessor whose list reaches i's candidates with the least work, or
    // -1 when walking i's own list is cheapest; `cost` gets that work, exact
    // when below `limit`.
    int cheapest_source(int i, long limit, long& cost) const {
        Adjacency const& predecessors = pattern->predecessors();
        cost = lists[i].length;
        int source = -1;
        for (int const* a = predecessors.row(i); a != predecessors.row_end(i); ++a) {
            long const bound = std::min(cost, limit);
            // A list empty from the start (a self-loop's node) prunes nothing.
            if (lists[*a].length == 0 || lists[*a].length >= bound) continue;
            long const through = edge_work(*a, target->out(), bound);
            if (through < bound) {
                cost = through;
                source = *a;
            }
        }
        return source;
    }

    // Appends to `candidates`, ascending, the unused candidates of i that can
    // pass the refinement. For a pattern edge a -> i, narrowing i's list to c
    // leaves a's list only the candidates with an edge to c, so a candidate
    // that no node of a's list points to would fail; such candidates are
    // skipped without being tried.
    void gather_candidates(int i);

    // ---- The search in key order ------------------------------------------------

    // A version's stamp names its contents, so a list whose version is the one
    // last written at this depth needs no writing.
    void enter_in_order(int depth);

    // ---- Enumeration in any order -----------------------------------------------

    // The unassigned pattern node whose candidates are cheapest to reach. A
    // node is weighed only when its shortest list could beat the best so far,
    // so weighing costs no more than gathering the winner's candidates.
    int next_pattern_node() const;

    // A sound refinement keeps every embedding whatever order the pattern
    // nodes are assigned in, so this search follows the smallest candidate
    // sets; the embeddings are put into the search's order afterwards.
    void enumerate(int level);

    // Key order assigns pattern nodes one per depth and tries candidates in
    // ascending number, so embeddings compare lexicographically.
    void sort_found();

    // ---- The last entry into each depth -----------------------------------------

    // Walks the search tree of the search in key order with candidates in
    // descending order: the first time this walk enters a depth is the last
    // time the search enters it. True once every depth is recorded.
    bool enter_backwards(int depth, std::vector<UllmannBase::Table>& saved);

    // Writes the lists as they stand into the saved table of `depth`. Depths
    // are recorded in increasing order, and a list whose version is the one
    // recorded at the depth above shares that list's storage: a long pattern
    // changes a few lists per depth, and saving every list whole made the
    // saved tables grow as the pattern's size squared times the target's.
    void record_level(std::vector<UllmannBase::Table>& saved, int depth);

    PatternShape const* pattern = nullptr;
    TargetIndex const* target = nullptr;
    int k = 0;
    int n = 0;

    std::vector<int> arena;
    std::vector<ListState> lists;
    std::vector<std::uint64_t> stamps;  // k rows of n
    std::uint64_t next_stamp = 2;
    std::vector<SavedVersion> trail;

    std::vector<char> used;
    std::vector<int> assigned;
    std::vector<char> queued;
    std::vector<int> worklist;
    std::vector<int> scratch;
    std::vector<int> candidates;  // one segment per level of the current branch
    std::vector<UllmannBase::CandidateList*> saved_lists;  // k per depth; not owned
    std::vector<std::uint64_t> written;  // stamp of the version in each saved list
    std::size_t deepest_recorded = 0;
    std::size_t backward_steps_left = 0;
    std::size_t deepest_reachable = 0;  // depths the search in key order can enter
    std::vector<std::uint64_t> recorded;  // per list, the version last recorded

    std::vector<int>* found = nullptr;  // k numbers per embedding; not owned
    std::vector<int> sorted;
    std::vector<std::size_t> order;
};

// Loads `M` into `search` and refines it as the passes do: the quick way
// first, and the passes from the start when that finds a list emptied.
bool refine_exactly(StampedSearch& search, UllmannBase::Table const& M, PatternShape const& shape,
                    TargetIndex const& index);

}  // namespace QRTcore::matching_detail
