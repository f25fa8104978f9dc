#include "qrtcore/ullmann.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <queue>
#include <string>
#include <typeinfo>
#include <utility>

#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"

// How `find_maps` works. Its results are those of the level-by-level search
// that `next_node` performs from depth 0: the maps in its order, `M` holding
// the refined initial table, and each saved table holding the table of the
// last entry into its depth. They are reached without that search's costs:
//
// - Target nodes are numbered, and a candidate list is kept as numbers, so
//   that tests read flags instead of walking lists.
// - After a tentative assignment only the lists whose successor lists shrank
//   are revisited. The refinement removes a candidate exactly when the
//   fixpoint lacks it, so this reaches the same fixpoint as passes over the
//   whole table (only the initial refinement, whose stopping point on failure
//   is left in `M`, runs in passes).
// - A level only tries candidates that some node of a predecessor's list
//   points to: any other candidate would empty that list when refined (a
//   list empty from the start prunes nothing: it cannot be emptied).
// - A list empty from the start leaves no embedding, but the levels above
//   its depth are still entered and saved, as the level-by-level search does.
//   Only the last entry into each of those depths is wanted, so it is found
//   walking the tree backwards, and for small targets a branch stops where
//   its depths on the way cannot get distinct candidates.
// - Saving a level's table costs only the lists that then change.
// - For targets of up to 64 nodes each list is a machine word, from the
//   initial filter on; the lists of the tables are written once, at the end.
// - In large tables the embeddings are enumerated in the order that prunes
//   best and then sorted, and the last entry into each depth is found by
//   walking the search tree backwards, so that the search tree of the key
//   order, which may be quadratic in the target, is never walked.
// - The tables of a destroyed search are kept per thread for the next search
//   of the same pattern, with where their lists are, so that at most a few
//   dozen entries are written and no table is walked or allocated. What is
//   kept is bounded (`kept_table_budget`, `largest_kept_target`,
//   `work_area_budget`), so a thread's memory does not grow with the number
//   of patterns it searched.
// - Candidate lists share storage between copies until one changes. A large
//   search's saved table shares every list whose version is the one saved at
//   the level above, so a long pattern's saved tables hold their changes
//   rather than k whole tables each (`StampedSearch::record_level`).
// - The initial refinement reaches its fixpoint successors first, once per
//   list for a pattern without cycles; only when a list runs empty are the
//   passes run, since where they stop is what `M` must show.
// - An allocation failure anywhere in `find_maps` is caught there; the object
//   is left as a new one and the maps appended are removed.

namespace QRTcore {

namespace {

// The backward walk above a list empty from the start only recovers the
// saved tables the step-by-step search would leave; no map can come of it.
// That tree can be exponentially large, and which branches are tried first
// follows node addresses, so the walk stops after this many steps: depths it
// has not reached by then keep empty saved tables.
constexpr std::size_t kBackwardWalkSteps = std::size_t{1} << 20;

}  // namespace

// ---- Candidate lists -----------------------------------------------------------

namespace {

// Whether `items` is held by this list alone, so that it may be changed in
// place. A count of 1 cannot rise under this list: only a copy of it could
// share. The fence orders this list's writes after the reads that another
// holder made before it let go (its release of the count).
bool held_alone(std::shared_ptr<std::vector<Node*>> const& items) {
    if (!items || items.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace

std::vector<Node*>& CandidateList::own() {
    if (!items) {
        items = std::make_shared<std::vector<Node*>>();
    } else if (!held_alone(items)) {
        items = std::make_shared<std::vector<Node*>>(*items);
    }
    return *items;
}

void CandidateList::clear() {
    if (held_alone(items)) {
        items->clear();
    } else {
        items.reset();
    }
}

void CandidateList::reserve(size_type count) {
    if (items && !held_alone(items)) {
        auto fresh = std::make_shared<std::vector<Node*>>();
        fresh->reserve(std::max(count, items->size()));
        fresh->assign(items->begin(), items->end());
        items = std::move(fresh);
        return;
    }
    own().reserve(count);
}

void CandidateList::push_back(Node* node) { own().push_back(node); }

void CandidateList::assign(size_type count, Node* node) {
    if (held_alone(items)) {
        items->assign(count, node);
    } else {
        items = std::make_shared<std::vector<Node*>>(count, node);
    }
}

void CandidateList::assign(const_iterator first, const_iterator last) {
    // Pointers into unrelated arrays are compared through `std::less`.
    std::less<const_iterator> const before;
    bool const inside = items && !before(first, data()) && !before(end(), first);
    if (!inside && held_alone(items)) {
        items->assign(first, last);
    } else {
        // Built aside, so that a range in this list's own storage stays valid
        // while it is read, and shared storage is left to its other holders.
        items = std::make_shared<std::vector<Node*>>(first, last);
    }
}

CandidateList::const_iterator CandidateList::insert(const_iterator position, Node* node) {
    auto const offset = position - begin();
    std::vector<Node*>& list = own();
    list.insert(list.begin() + offset, node);
    return data() + offset;
}

CandidateList::const_iterator CandidateList::erase(const_iterator position) {
    auto const offset = position - begin();
    std::vector<Node*>& list = own();
    list.erase(list.begin() + offset);
    return data() + offset;
}

bool operator==(CandidateList const& a, CandidateList const& b) {
    return a.data() == b.data() ? a.size() == b.size()
                                : std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(CandidateList const& a, std::vector<Node*> const& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

bool has_out_edge_to_any(Node const& tail, UllmannBase::CandidateList const& heads) {
    return std::any_of(heads.begin(), heads.end(), [&tail](Node* head) {
        return tail.find_out_edge(head) != tail.edges_out_end();
    });
}

// The single-candidate test of the refinement on `M` as it stands.
bool serves(UllmannBase::Table const& M, Node const& pattern_node, Node const& candidate) {
    for (Node* head : pattern_node.get_edges_out()) {
        auto const head_entry = M.find(head);
        // An edge that leaves the pattern has nothing to be matched against:
        // the candidate fails instead of reading a table entry that is not there.
        if (head_entry == M.end()) return false;
        if (!has_out_edge_to_any(candidate, head_entry->second)) return false;
    }
    return true;
}

// ---- Tables ------------------------------------------------------------------

// The distinct nodes of `graph`, ascending: the keys of its tables. Nodes
// are usually allocated in order, so they often ascend already.
void table_keys(PatternGraph const& graph, std::vector<Node*>& keys) {
    keys.assign(graph.begin(), graph.end());
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<Node*>()) == keys.end())
        return;
    std::sort(keys.begin(), keys.end(), std::less<Node*>());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Lists of tables, not owned.
using ListPointers = std::vector<UllmannBase::CandidateList*>;

// The heap storage the vectors hold, used or not.
template <typename... Vectors>
std::size_t heap_bytes(Vectors const&... vectors) {
    return (std::size_t(0) + ... + (vectors.capacity() * sizeof(typename Vectors::value_type)));
}

// Empties `list`, keeping its storage unless a very large target left it,
// which is not worth keeping.
void clear_list(UllmannBase::CandidateList& list) {
    if (list.capacity() > 4096) UllmannBase::CandidateList().swap(list);
    list.clear();
}

// Whether `table` has exactly `keys`; if so `lists` gets its lists in key
// order. One walk of the table.
bool collect_lists(UllmannBase::Table& table, std::vector<Node*> const& keys, ListPointers& lists) {
    lists.resize(keys.size());
    if (table.size() != keys.size()) return false;
    auto key = keys.begin();
    auto list = lists.begin();
    for (auto& entry : table) {
        if (entry.first != *key++) return false;
        *list++ = &entry.second;
    }
    return true;
}

// Gives `table` exactly one entry per key and hands the lists, in key order,
// to `visit(position, list)`. A table that has those keys already keeps its
// entries and their lists' storage and is walked once.
template <typename Visit>
void visit_lists(UllmannBase::Table& table, std::vector<Node*> const& keys, Visit visit) {
    if (table.size() == keys.size()) {
        std::size_t i = 0;
        auto entry = table.begin();
        for (; entry != table.end() && entry->first == keys[i]; ++entry, ++i)
            visit(i, entry->second);
        if (entry == table.end()) return;
    }
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
        visit(i, table.emplace_hint(table.end(), keys[i], UllmannBase::CandidateList())->second);
}

// Gives `table` exactly one entry per key, keeping the entries (and their
// lists, contents included) of a table that has those keys already.
void set_keys(UllmannBase::Table& table, std::vector<Node*> const& keys) {
    visit_lists(table, keys, [](std::size_t, UllmannBase::CandidateList&) {});
}

// Gives `table` exactly one entry per key, each with an empty list.
void reset_table(UllmannBase::Table& table, std::vector<Node*> const& keys) {
    visit_lists(table, keys, [](std::size_t, UllmannBase::CandidateList& list) { clear_list(list); });
}

// Gives `table` exactly `keys` and `lists` its lists in key order.
void table_lists(UllmannBase::Table& table, std::vector<Node*> const& keys, ListPointers& lists) {
    if (collect_lists(table, keys, lists)) return;
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
        lists[i] = &table.emplace_hint(table.end(), keys[i], UllmannBase::CandidateList())->second;
}

// ---- Numbering nodes ----------------------------------------------------------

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
    bool number_target(PatternGraph const& target) {
        numbers.reset(target.size());
        nodes.resize(target.size());
        std::reverse_copy(target.begin(), target.end(), nodes.begin());
        for (Node const* node : nodes) {
            if (!numbers.add(node)) return false;
        }
        return true;
    }

    // Numbers the distinct nodes of the table's lists, in order of appearance.
    void number_listed(UllmannBase::Table const& M) {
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
    void build_adjacency(UllmannBase::Table const& M) {
        int const n = size();
        listed.assign(n, 0);
        for (auto const& entry : M) {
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
        for (int v = 0; v < n; ++v) in_edges.begin[v + 1] += in_edges.begin[v];
        in_edges.entries.resize(out_edges.entries.size());
        fill_position.assign(in_edges.begin.begin(), in_edges.begin.end() - 1);
        for (int v = 0; v < n; ++v) {
            for (int const* head = out_edges.row(v); head != out_edges.row_end(v); ++head)
                in_edges.entries[fill_position[*head]++] = v;
        }
    }

private:
    NodeNumbers numbers;
    std::vector<Node*> nodes;  // by number; not owned
    Adjacency out_edges, in_edges;
    std::vector<char> listed;
    std::vector<int> fill_position;
};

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
        return found != keys.end() && *found == node ? static_cast<int>(found - keys.begin())
                                                      : -1;
    }

    void load_edges() {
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
                } else if (std::find(succ.entries.begin() + succ.begin[i], succ.entries.end(),
                                     j) == succ.entries.end()) {
                    succ.entries.push_back(j);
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

    // Post-order of a depth-first walk along out-edges, with a stack of its
    // own: patterns may be thousands of nodes long.
    void rank_nodes() {
        order.clear();
        rank.assign(k, -1);
        for (int root = 0; root < k; ++root) {
            if (rank[root] != -1) continue;
            rank[root] = -2;  // on the walk
            walk.assign(1, {root, succ.begin[root]});
            while (!walk.empty()) {
                auto& [node, next] = walk.back();
                if (next < succ.begin[node + 1]) {
                    int const head = succ.entries[next++];
                    if (rank[head] == -1) {
                        rank[head] = -2;
                        walk.push_back({head, succ.begin[head]});
                    }
                    continue;
                }
                rank[node] = static_cast<int>(order.size());
                order.push_back(node);
                walk.pop_back();
            }
        }
    }

    int k = 0;
    std::vector<Node*> keys;  // ascending; not owned
    std::vector<char> leaves_pattern;
    Adjacency succ, pred;
    std::vector<int> rank, order;
    std::vector<std::pair<int, int>> walk;  // node and its next successor entry
    std::vector<int> fill_position;
};

// Writes `entries` (numbers of `target`) into `list`, reusing its storage.
template <typename Numbers>
void write_list(Numbers const& entries, TargetIndex const& target,
                UllmannBase::CandidateList& list) {
    list.clear();
    list.reserve(entries.size());
    for (int number : entries) list.push_back(target.node(number));
}

// A range of numbers in an array.
struct Span {
    int const* first;
    int const* last;
    int const* begin() const { return first; }
    int const* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

// ---- Stamped lists: targets of any size ----------------------------------------
//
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
    void load(UllmannBase::Table const& M, PatternShape const& shape, TargetIndex const& index) {
        pattern = &shape;
        target = &index;
        k = shape.size();
        n = index.size();
        arena.clear();
        lists.resize(k);
        stamps.assign(static_cast<std::size_t>(k) * n, 0);
        next_stamp = 2;
        int i = 0;
        for (auto const& entry : M) {
            lists[i] = ListState{arena.size(), static_cast<int>(entry.second.size()), 1};
            std::uint64_t* const row = stamps.data() + static_cast<std::size_t>(i) * n;
            for (Node const* node : entry.second) {
                int const number = index.number(node);
                arena.push_back(number);
                ++row[number];
            }
            ++i;
        }
    }

    // Writes the lists that lost entries back into `M`.
    void store(UllmannBase::Table& M) const {
        int i = 0;
        for (auto& entry : M) {
            if (entry.second.size() != static_cast<std::size_t>(lists[i].length))
                write_list(list(i), *target, entry.second);
            ++i;
        }
    }

    std::size_t table_size() const {
        std::size_t size = 0;
        for (ListState const& state : lists) size += state.length;
        return size;
    }

    bool has_empty_list() const {
        return std::any_of(lists.begin(), lists.end(),
                           [](ListState const& state) { return state.length == 0; });
    }

    // The refinement as the search specifies it, pass after pass in key order,
    // candidates in list order, each removal seen by the tests after it. The
    // counts stand for the lists, so each test looks through the candidate's
    // own out-edges instead of through its successor's list.
    bool refine_in_passes() {
        for (bool removed = true; removed;) {
            removed = false;
            for (int i = 0; i < k; ++i) {
                ListState& state = lists[i];
                int kept = 0;
                for (int r = 0; r < state.length; ++r) {
                    int const candidate = arena[state.offset + r];
                    if (serves_counted(i, candidate)) {
                        arena[state.offset + kept++] = candidate;
                        continue;
                    }
                    --stamps[static_cast<std::size_t>(i) * n + candidate];
                    removed = true;
                    if (kept == 0 && r + 1 == state.length) {
                        state.length = 0;
                        return false;
                    }
                }
                state.length = kept;
            }
        }
        return true;
    }

    // The refinement's fixpoint, reached by revisiting only the lists whose
    // successors lost candidates, successors first (`PatternShape::rank`): a
    // pattern without cycles is done in one visit per list, where the passes
    // may need as many passes as the pattern is long. A refinement that
    // succeeds reaches the same lists, in the same order, whatever the order
    // of its tests; one that fails stops at a point that depends on that
    // order, so on false the lists are part-way and must be loaded again
    // before `refine_in_passes` finds that point.
    bool refine_to_fixpoint() {
        std::vector<int> const& rank = pattern->ranks();
        std::vector<int> const& by_rank = pattern->by_rank();
        std::priority_queue<int, std::vector<int>, std::greater<int>> pending;
        queued.assign(k, 1);
        for (int r = 0; r < k; ++r) pending.push(r);
        Adjacency const& predecessors = pattern->predecessors();
        while (!pending.empty()) {
            int const p = by_rank[pending.top()];
            pending.pop();
            queued[p] = 0;
            ListState& state = lists[p];
            int kept = 0;
            for (int r = 0; r < state.length; ++r) {
                int const candidate = arena[state.offset + r];
                if (serves_counted(p, candidate)) {
                    arena[state.offset + kept++] = candidate;
                } else {
                    --stamps[static_cast<std::size_t>(p) * n + candidate];
                }
            }
            if (kept == state.length) continue;
            state.length = kept;
            if (kept == 0) {
                queued.assign(k, 0);
                return false;
            }
            for (int const* a = predecessors.row(p); a != predecessors.row_end(p); ++a) {
                if (queued[*a]) continue;
                queued[*a] = 1;
                pending.push(rank[*a]);
            }
        }
        queued.assign(k, 0);
        return true;
    }

    // The depth-first search in key order itself: every embedding, appended
    // to `found` in search order, and the table at every entry into a depth
    // written into `saved`, so that each depth ends with its last entry. For
    // a small table the cheapest way to both. Returns the number of depths
    // entered.
    std::size_t search_in_key_order(std::vector<UllmannBase::Table>& saved,
                                    std::vector<int>& found) {
        start_search(found);
        deepest_recorded = 0;
        saved_lists.clear();
        for (UllmannBase::Table& table : saved) {
            for (auto& entry : table) saved_lists.push_back(&entry.second);
        }
        written.assign(saved_lists.size(), 0);
        enter_in_order(0);
        return deepest_recorded;
    }

    // Every embedding, appended to `found` in the order of the search in key
    // order, without walking that search's tree.
    void find_embeddings(std::vector<int>& found) {
        start_search(found);
        enumerate(0);
        sort_found();
    }

    // For every depth, the table at the last time the search in key order
    // enters it, written into `saved`; depths it never enters are left alone.
    // Returns the number of depths entered.
    std::size_t record_saved_tables(std::vector<UllmannBase::Table>& saved,
                                    std::vector<int>& found) {
        start_search(found);
        deepest_recorded = 0;
        recorded.assign(k, 0);
        // A list empty from the start stays empty, so the search goes no
        // deeper than its depth.
        deepest_reachable = static_cast<std::size_t>(k);
        for (int i = 0; i < k; ++i) {
            if (lists[i].length == 0) {
                deepest_reachable = static_cast<std::size_t>(i) + 1;
                break;
            }
        }
        backward_steps_left = kBackwardWalkSteps;
        enter_backwards(0, saved);
        return deepest_recorded;
    }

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

    // ---- Versions of the lists ---------------------------------------------------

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
    bool propagate(int changed) {
        Adjacency const& predecessors = pattern->predecessors();
        worklist.clear();
        worklist.push_back(changed);
        queued[changed] = 1;
        bool emptied = false;
        while (!worklist.empty() && !emptied) {
            int const q = worklist.back();
            worklist.pop_back();
            queued[q] = 0;
            for (int const* p = predecessors.row(q); p != predecessors.row_end(q); ++p) {
                int const narrowed = narrow(*p, q);
                if (narrowed < 0) {
                    emptied = true;
                    break;
                }
                if (narrowed > 0 && !queued[*p]) {
                    queued[*p] = 1;
                    worklist.push_back(*p);
                }
            }
        }
        for (int q : worklist) queued[q] = 0;
        return !emptied;
    }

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

    // ---- Candidates of one level ---------------------------------------------------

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
    void gather_candidates(int i) {
        long cost = 0;
        int const source = cheapest_source(i, lists[i].length, cost);
        std::size_t const first = candidates.size();
        if (source < 0) {
            for (int candidate : list(i)) {
                if (!used[candidate]) candidates.push_back(candidate);
            }
            return;
        }
        Adjacency const& out = target->out();
        for (int tail : list(source)) {
            for (int const* head = out.row(tail); head != out.row_end(tail); ++head) {
                if (!used[*head] && listed(i, *head)) candidates.push_back(*head);
            }
        }
        if (candidates.size() - first > 1) {
            std::sort(candidates.begin() + first, candidates.end());
            candidates.erase(std::unique(candidates.begin() + first, candidates.end()),
                             candidates.end());
        }
    }

    // ---- The search in key order ---------------------------------------------------

    // A version's stamp names its contents, so a list whose version is the one
    // last written at this depth needs no writing.
    void enter_in_order(int depth) {
        deepest_recorded = std::max(deepest_recorded, static_cast<std::size_t>(depth) + 1);
        for (int i = 0; i < k; ++i) {
            std::size_t const slot = static_cast<std::size_t>(depth) * k + i;
            if (written[slot] == lists[i].stamp) continue;
            write_list(list(i), *target, *saved_lists[slot]);
            written[slot] = lists[i].stamp;
        }
        std::size_t const first = candidates.size();
        gather_candidates(depth);
        for (std::size_t c = first; c < candidates.size(); ++c) {
            int const candidate = candidates[c];
            Mark const before = mark();
            if (try_candidate(depth, candidate)) {
                assigned[depth] = candidate;
                if (depth + 1 < k) {
                    used[candidate] = 1;
                    enter_in_order(depth + 1);
                    used[candidate] = 0;
                } else {
                    found->insert(found->end(), assigned.begin(), assigned.end());
                }
            }
            undo(before);
        }
        candidates.resize(first);
    }

    // ---- Enumeration in any order --------------------------------------------------

    // The unassigned pattern node whose candidates are cheapest to reach. A
    // node is weighed only when its shortest list could beat the best so far,
    // so weighing costs no more than gathering the winner's candidates.
    int next_pattern_node() const {
        Adjacency const& predecessors = pattern->predecessors();
        int best = -1;
        long best_cost = 0;
        for (int i = 0; i < k; ++i) {
            if (assigned[i] >= 0) continue;
            long shortest = lists[i].length;
            for (int const* a = predecessors.row(i); a != predecessors.row_end(i); ++a)
                shortest = std::min<long>(shortest, lists[*a].length);
            if (best >= 0 && shortest >= best_cost) continue;
            long cost = 0;
            cheapest_source(i, best >= 0 ? best_cost : lists[i].length, cost);
            if (best < 0 || cost < best_cost) {
                best = i;
                best_cost = cost;
            }
        }
        return best;
    }

    // A sound refinement keeps every embedding whatever order the pattern
    // nodes are assigned in, so this search follows the smallest candidate
    // sets; the embeddings are put into the search's order afterwards.
    void enumerate(int level) {
        if (level == k) {
            found->insert(found->end(), assigned.begin(), assigned.end());
            return;
        }
        int const i = next_pattern_node();
        std::size_t const first = candidates.size();
        gather_candidates(i);
        for (std::size_t c = first; c < candidates.size(); ++c) {
            int const candidate = candidates[c];
            Mark const before = mark();
            if (try_candidate(i, candidate)) {
                assigned[i] = candidate;
                used[candidate] = 1;
                enumerate(level + 1);
                used[candidate] = 0;
                assigned[i] = -1;
            }
            undo(before);
        }
        candidates.resize(first);
    }

    // Key order assigns pattern nodes one per depth and tries candidates in
    // ascending number, so embeddings compare lexicographically.
    void sort_found() {
        std::vector<int>& rows = *found;
        std::size_t const count = rows.size() / k;
        order.resize(count);
        for (std::size_t e = 0; e < count; ++e) order[e] = e;
        int const width = k;
        int const* const data = rows.data();
        std::sort(order.begin(), order.end(), [data, width](std::size_t a, std::size_t b) {
            return std::lexicographical_compare(data + a * width, data + (a + 1) * width,
                                                data + b * width, data + (b + 1) * width);
        });
        sorted.resize(rows.size());
        for (std::size_t e = 0; e < count; ++e) {
            std::copy(data + order[e] * width, data + (order[e] + 1) * width,
                      sorted.begin() + e * width);
        }
        rows.swap(sorted);
    }

    // ---- The last entry into each depth ---------------------------------------------

    // Walks the search tree of the search in key order with candidates in
    // descending order: the first time this walk enters a depth is the last
    // time the search enters it. True once every depth is recorded.
    bool enter_backwards(int depth, std::vector<UllmannBase::Table>& saved) {
        if (backward_steps_left == 0) return true;  // bounded: see kBackwardWalkSteps
        --backward_steps_left;
        if (static_cast<std::size_t>(depth) == deepest_recorded) {
            record_level(saved, depth);
            ++deepest_recorded;
        }
        if (deepest_recorded == deepest_reachable) return true;
        std::size_t const first = candidates.size();
        gather_candidates(depth);
        bool done = false;
        for (std::size_t c = candidates.size(); c > first && !done; --c) {
            int const candidate = candidates[c - 1];
            Mark const before = mark();
            if (try_candidate(depth, candidate)) {
                used[candidate] = 1;
                done = enter_backwards(depth + 1, saved);
                used[candidate] = 0;
            }
            undo(before);
        }
        candidates.resize(first);
        return done;
    }

    // Writes the lists as they stand into the saved table of `depth`. Depths
    // are recorded in increasing order, and a list whose version is the one
    // recorded at the depth above shares that list's storage: a long pattern
    // changes a few lists per depth, and saving every list whole made the
    // saved tables grow as the pattern's size squared times the target's.
    void record_level(std::vector<UllmannBase::Table>& saved, int depth) {
        UllmannBase::Table* const above = depth > 0 ? &saved[depth - 1] : nullptr;
        auto above_entry = above != nullptr ? above->begin() : saved[depth].begin();
        int i = 0;
        for (auto& entry : saved[depth]) {
            if (above != nullptr && recorded[i] == lists[i].stamp) {
                entry.second = above_entry->second;
            } else {
                write_list(list(i), *target, entry.second);
                recorded[i] = lists[i].stamp;
            }
            if (above != nullptr) ++above_entry;
            ++i;
        }
    }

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

// ---- Initial candidates ----------------------------------------------------------

// The filter of the initial table for one pattern node: target nodes with
// room for all of its edges and equal to it under `Node::operator==` (called
// on the pattern node), that is with an equal type name and an equal state.
// Type names are compared once per type object of the target, a species has
// few, and not at all for the pattern node's own type object.
class CandidateFilter {
public:
    explicit CandidateFilter(Node const& pattern_node)
        : pattern_node(pattern_node),
          in_degree(pattern_node.in_degree()),
          out_degree(pattern_node.out_degree()),
          same_type(pattern_node.get_type()) {}

    bool operator()(Node const& target_node) {
        return accepts(target_node, target_node.in_degree(), target_node.out_degree(),
                       target_node.get_type());
    }

    // The same with the target node's degrees and type given.
    bool accepts(Node const& target_node, unsigned in, unsigned out, NodeType const* type) {
        if (in < in_degree || out < out_degree) return false;
        if (type != same_type) {
            if (type == other_type) return false;
            if (!(*type == *pattern_node.get_type())) {
                other_type = type;
                return false;
            }
            same_type = type;
        }
        return *pattern_node.get_state() == *target_node.get_state();
    }

private:
    Node const& pattern_node;
    unsigned in_degree;
    unsigned out_degree;
    NodeType const* same_type;             // a type object found equal
    NodeType const* other_type = nullptr;  // and one found different
};

// Fills the lists of `M` (in key order, one per key of `keys`) with the
// initial candidates, each in the reverse of the target's node order.
void fill_initial_candidates(std::vector<Node*> const& keys, ListPointers const& M,
                             PatternGraph const& target) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        UllmannBase::CandidateList& list = *M[i];
        clear_list(list);
        CandidateFilter accepts(*keys[i]);
        // Walking the target backwards gives the order that inserting each
        // accepted node at the front would give.
        for (auto t = target.end(); t != target.begin();) {
            --t;
            if (accepts(**t)) list.push_back(*t);
        }
    }
}

// ---- Word lists: targets of up to 64 nodes -------------------------------------
//
// List i is the word lists[i]: bit b stands for the target node numbered b, so
// ascending bits are list order. A level saves the k words and restores them.
class WordSearch {
public:
    static constexpr int max_size = 64;
    using Word = std::uint64_t;

    // The initial table of the pattern nodes `keys` (ascending, distinct, at
    // most `max_size`) in the numbered target: each list holds the numbers of
    // the target nodes that pass `CandidateFilter`.
    void load(std::vector<Node*> const& keys, TargetIndex const& index) {
        target = &index;
        k = static_cast<int>(keys.size());
        load_pattern(keys);
        int const n = index.size();
        group_by_type(index);
        Word listed = 0;
        for (int i = 0; i < k; ++i) {
            Node const& pattern_node = *keys[i];
            unsigned const in_degree = pattern_node.in_degree();
            unsigned const out_degree = pattern_node.out_degree();
            Word list = 0;
            // As `CandidateFilter`, type first.
            for (Word rest = of_type(*pattern_node.get_type()); rest != 0; rest &= rest - 1) {
                Node const& target_node = *index.node(lowest(rest));
                if (target_node.in_degree() >= in_degree && target_node.out_degree() >= out_degree &&
                    *pattern_node.get_state() == *target_node.get_state())
                    list |= rest & -rest;
            }
            lists[i] = list;
            listed |= list;
        }
        // Only the edges from listed nodes are ever read.
        std::fill_n(out.begin(), n, Word(0));
        std::fill_n(in.begin(), n, Word(0));
        for (; listed != 0; listed &= listed - 1) {
            int const v = lowest(listed);
            for (Node const* head : index.node(v)->get_edges_out()) {
                int const number = index.number(head);
                if (number < 0) continue;
                out[v] |= bit(number);
                in[number] |= bit(v);
            }
        }
    }

    // Writes every list into its list of `M`, given in key order.
    void store(ListPointers const& M) const {
        for (int i = 0; i < k; ++i) write(lists[i], *M[i]);
    }

    // The refinement in passes, as in `StampedSearch`.
    bool refine_in_passes() {
        for (bool removed = true; removed;) {
            removed = false;
            for (int i = 0; i < k; ++i) {
                for (Word rest = lists[i]; rest != 0; rest &= rest - 1) {
                    int const candidate = lowest(rest);
                    if (serves(i, candidate)) continue;
                    lists[i] &= ~bit(candidate);
                    removed = true;
                    if (lists[i] == 0) return false;
                }
            }
        }
        return true;
    }

    // The search in key order, as `StampedSearch::search_in_key_order`. A
    // level's table is k words, so each entry only copies them, and each
    // depth's last copy is written out at the end.
    std::size_t bytes() const { return heap_bytes(levels, entries, assigned); }

    // `saved` holds k lists per depth, in key order, for `depths` depths.
    std::size_t search_in_key_order(UllmannBase::CandidateList* const* saved, std::size_t depths,
                                    std::vector<int>& results) {
        found = &results;
        levels.assign(static_cast<std::size_t>(k) * k, 0);
        assigned.assign(k, -1);
        used = 0;
        entered = 0;
        // With a list empty from the start there is no embedding, and the
        // tree above its depth may be vast: only the last entry into each
        // depth is wanted, found walking backwards.
        int const first_empty =
            static_cast<int>(std::find(lists.begin(), lists.begin() + k, Word(0)) - lists.begin());
        if (first_empty < k) {
            entries.assign(static_cast<std::size_t>(k) * k, 0);
            backward_steps_left = kBackwardWalkSteps;
            enter_backwards(0, first_empty);
        } else {
            enter(0);
        }
        // A level's saved lists are those of the last entry into its depth.
        std::size_t const reached = std::min(depths, entered);
        for (std::size_t i = 0; i < reached * k; ++i) write(levels[i], *saved[i]);
        return reached;
    }

private:
    static Word bit(int b) { return Word(1) << b; }
    static int lowest(Word w) { return __builtin_ctzll(w); }
    static int highest(Word w) { return 63 - __builtin_clzll(w); }
    // The target's type objects, each with the numbers of its nodes; a
    // species has few.
    void group_by_type(TargetIndex const& index) {
        type_count = 0;
        pattern_type_count = 0;
        for (int v = 0; v < index.size(); ++v) {
            NodeType const* const type = index.node(v)->get_type();
            int group = 0;
            while (group < type_count && types[group] != type) ++group;
            if (group == type_count) {
                types[type_count] = type;
                nodes_of_type[type_count++] = 0;
            }
            nodes_of_type[group] |= bit(v);
        }
    }

    // The target nodes whose type has the name of `type`, each type object of
    // the pattern weighed once.
    Word of_type(NodeType const& type) {
        for (int seen = 0; seen < pattern_type_count; ++seen) {
            if (pattern_types[seen] == &type) return pattern_type_nodes[seen];
        }
        Word nodes = 0;
        for (int group = 0; group < type_count; ++group) {
            if (types[group] == &type || same_name(*types[group], type)) nodes |= nodes_of_type[group];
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
    void load_pattern(std::vector<Node*> const& keys) {
        std::fill_n(successors.begin(), k, Word(0));
        std::fill_n(predecessors.begin(), k, Word(0));
        leaving = 0;
        for (int i = 0; i < k; ++i) {
            for (Node* head : keys[i]->get_edges_out()) {
                auto const found = std::lower_bound(keys.begin(), keys.end(), head, std::less<Node*>());
                if (found == keys.end() || *found != head) {
                    leaving |= bit(i);
                    continue;
                }
                int const j = static_cast<int>(found - keys.begin());
                successors[i] |= bit(j);
                predecessors[j] |= bit(i);
            }
        }
    }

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
    bool propagate(int changed) {
        Word pending = bit(changed);
        while (pending != 0) {
            int const q = lowest(pending);
            pending &= pending - 1;
            Word const tails = tails_of(lists[q]);
            for (Word ps = predecessors[q]; ps != 0; ps &= ps - 1) {
                int const p = lowest(ps);
                Word const kept = lists[p] & tails;
                if (kept == lists[p]) continue;
                if (kept == 0) return false;
                lists[p] = kept;
                pending |= bit(p);
            }
        }
        return true;
    }

    // As `enter` with candidates in descending order: the first time this
    // walk enters a depth is the last time the search enters it, and that
    // entry's lists are saved. True once depth `last` is saved.
    bool enter_backwards(int depth, int last) {
        if (backward_steps_left == 0) return true;  // bounded: see kBackwardWalkSteps
        --backward_steps_left;
        Word* const current = lists.data();
        Word* const entry = entries.data() + static_cast<std::size_t>(depth) * k;
        for (int i = 0; i < k; ++i) entry[i] = current[i];
        if (static_cast<std::size_t>(depth) == entered) {
            std::copy(entry, entry + k, levels.begin() + static_cast<std::ptrdiff_t>(depth) * k);
            ++entered;
            if (depth == last) return true;
        }
        // Only reaching the first depth not yet saved matters, and that needs
        // distinct unused candidates for every depth on the way: without
        // them (say more interchangeable pattern nodes than targets) the
        // whole tree below would be walked in vain.
        if (!distinct_candidates(depth, static_cast<int>(entered))) return false;
        Word candidates = current[depth] & ~used;
        for (Word as = predecessors[depth]; as != 0; as &= as - 1) {
            if (current[lowest(as)] != 0) candidates &= heads_of(current[lowest(as)]);
        }
        bool done = false;
        for (; candidates != 0 && !done; candidates &= ~bit(highest(candidates))) {
            int const candidate = highest(candidates);
            current[depth] = bit(candidate);
            if (entry[depth] == bit(candidate) || propagate(depth)) {
                used |= bit(candidate);
                done = enter_backwards(depth + 1, last);
                used &= ~bit(candidate);
            }
            for (int i = 0; i < k; ++i) current[i] = entry[i];
        }
        return done;
    }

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

    bool augment(int depth, Word& visited) {
        for (Word options = lists[depth] & ~used & ~visited; options != 0; options &= options - 1) {
            int const t = lowest(options);
            if (visited & bit(t)) continue;  // reached within a deeper path
            visited |= bit(t);
            if (matched_to[t] < 0 || augment(matched_to[t], visited)) {
                matched_to[t] = depth;
                return true;
            }
        }
        return false;
    }

    void enter(int depth) {
        entered = std::max(entered, static_cast<std::size_t>(depth) + 1);
        Word* const current = lists.data();
        Word* const level = levels.data() + static_cast<std::size_t>(depth) * k;
        for (int i = 0; i < k; ++i) level[i] = current[i];
        // Candidates that no node of a predecessor's list points to would
        // empty that list when refined; a list empty from the start cannot
        // be emptied, so it prunes nothing.
        Word candidates = current[depth] & ~used;
        for (Word as = predecessors[depth]; as != 0; as &= as - 1) {
            if (current[lowest(as)] != 0) candidates &= heads_of(current[lowest(as)]);
        }
        for (; candidates != 0; candidates &= candidates - 1) {
            int const candidate = lowest(candidates);
            current[depth] = bit(candidate);
            if (level[depth] == bit(candidate) || propagate(depth)) {
                assigned[depth] = candidate;
                if (depth + 1 < k) {
                    used |= bit(candidate);
                    enter(depth + 1);
                    used &= ~bit(candidate);
                } else {
                    found->insert(found->end(), assigned.begin(), assigned.end());
                }
            }
            for (int i = 0; i < k; ++i) current[i] = level[i];
        }
    }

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

// ---- Tables kept between searches ---------------------------------------------

// Where the lists of a search object's tables are. A table's entries, and so
// its lists, stay where they are until an entry is erased or inserted, which
// only a change of keys does (`table_lists`, `visit_lists`). `lists` holds the
// k lists of `M` and then k per saved table, each table in key order.
struct TableLayout {
    std::vector<Node*> keys;
    ListPointers lists;
};

// Walks `M` and each of `saved`, giving them exactly `keys`, and fills `lists`
// as `TableLayout` says; contents are kept where the keys were right.
void lay_out(UllmannBase::Table& M, std::vector<UllmannBase::Table>& saved,
             std::vector<Node*> const& keys, ListPointers& lists) {
    std::size_t const k = keys.size();
    table_lists(M, keys, lists);
    lists.resize(k * (saved.size() + 1));
    for (std::size_t depth = 0; depth < saved.size(); ++depth) {
        UllmannBase::CandidateList** const row = lists.data() + k * (depth + 1);
        visit_lists(saved[depth], keys,
                    [row](std::size_t i, UllmannBase::CandidateList& list) { row[i] = &list; });
    }
}

// A layout can outlive the search that found it only if nothing changes the
// keys of those tables afterwards. Every operation that may change them on an
// object with a layout recorded anywhere advances this counter, and a layout
// recorded before the counter moved is not used: so a layout that is used
// still describes its tables, whichever thread touched the object in between.
// Only `find_maps` on an object of exactly this class records a layout, so
// no subclass code can have touched the tables.
std::atomic<std::uint64_t> layout_epoch{0};

void forget_layouts() { layout_epoch.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t current_epoch() { return layout_epoch.load(std::memory_order_relaxed); }

// The layout of the tables a search object left, as its last `find_maps` on
// this thread recorded it. Only the latest is kept.
struct LayoutRecord {
    UllmannBase const* owner = nullptr;
    std::uint64_t epoch = 0;
    TableLayout layout;
    std::size_t target_nodes = 0;  // the size of the target searched
};

// What the kept tables may hold per thread, and the largest target whose
// tables are kept. The benchmark species (up to 10,000 nodes, rule patterns
// of up to 7 nodes) keep tables of a few hundred kilobytes at most, so the
// budget holds many patterns of species size, and the repeated search of one
// keeps finding its tables; a larger target's tables would push them out for
// a search whose own cost dwarfs what keeping saves.
constexpr std::size_t kept_table_budget = std::size_t(8) << 20;
constexpr std::size_t largest_kept_target = 16384;
// Work areas above this are released when a search ends; a species-sized
// search needs far less.
constexpr std::size_t work_area_budget = std::size_t(4) << 20;

// Buffers of layouts up to this size are kept for reuse where they are;
// larger ones are released.
constexpr std::size_t reused_buffer = 4096;

void release_if_large(TableLayout& layout) {
    if (heap_bytes(layout.keys, layout.lists) > reused_buffer) layout = TableLayout();
}

// What one table entry costs beyond its list's storage: the map node and the
// allocator's share, and a list's shared block.
constexpr std::size_t entry_bytes = sizeof(UllmannBase::Table::value_type) + 48;
constexpr std::size_t list_block_bytes = 48;

// The heap storage of `M` and `saved`, a list shared with the same key's
// list of the table before counted once; `longest` gets the longest list.
std::size_t table_bytes(UllmannBase::Table const& M, std::vector<UllmannBase::Table> const& saved,
                        std::size_t& longest) {
    std::size_t bytes = heap_bytes(saved);
    UllmannBase::Table const* before = nullptr;
    auto const add = [&](UllmannBase::Table const& table) {
        auto previous = before != nullptr ? before->begin() : table.end();
        for (auto const& entry : table) {
            bool const shared = before != nullptr && previous != before->end() &&
                                previous->second.data() == entry.second.data();
            bytes += entry_bytes;
            if (!shared && entry.second.capacity() > 0)
                bytes += list_block_bytes + entry.second.capacity() * sizeof(Node*);
            longest = std::max(longest, entry.second.size());
            if (before != nullptr && previous != before->end()) ++previous;
        }
        before = &table;
    };
    add(M);
    for (UllmannBase::Table const& table : saved) add(table);
    return bytes;
}

// The tables of finished searches, kept per thread with their layouts. A
// modeller matches the same rule patterns against species after species, so
// the next search of a pattern usually finds its tables here with their
// entries and lists in place and need not walk them.
class TableCache {
public:
    // Keeps the tables of a search being destroyed, with `layout` if it is
    // theirs, when they fit the budget and their target, of `target_nodes`
    // nodes (0 when unknown), is small enough; the sets kept first make room.
    // `M` and `saved` are left with tables of no use; so is `layout`.
    void keep(UllmannBase::Table& M, std::vector<UllmannBase::Table>& saved, TableLayout* layout,
              std::size_t target_nodes) {
        if (M.empty() || saved.empty() || target_nodes > largest_kept_target) return;
        // The entries alone rule out a long pattern without walking its tables.
        if (M.size() * (saved.size() + 1) * entry_bytes > kept_table_budget) return;
        std::size_t longest = 0;
        // With the layout: the keys and a pointer per list.
        std::size_t const bytes =
            table_bytes(M, saved, longest) + M.size() * (saved.size() + 2) * sizeof(void*);
        // A list is never longer than its target.
        if (bytes > kept_table_budget || longest > largest_kept_target) return;
        while (held + bytes > kept_table_budget) drop(oldest());
        Set& set = free_set();
        if (layout != nullptr) {
            set.layout.keys.swap(layout->keys);
            set.layout.lists.swap(layout->lists);
        } else {
            // Tables of unknown layout are walked once here, taking the keys
            // of `M` for all of them.
            set.layout.keys.clear();
            for (auto const& entry : M) set.layout.keys.push_back(entry.first);
            lay_out(M, saved, set.layout.keys, set.layout.lists);
        }
        set.M = std::move(M);
        set.saved.swap(saved);
        set.kept_at = ++clock;
        set.bytes = bytes;
        held += bytes;
        latest = static_cast<std::size_t>(&set - sets.data());
    }

    // The bytes the kept tables hold, as counted against the budget, and the
    // spare vectors of empty tables.
    std::size_t bytes() const {
        std::size_t spare = heap_bytes(sets, spares);
        for (auto const& tables : spares) spare += heap_bytes(tables);
        for (Set const& set : sets) {
            if (set.kept_at == 0) spare += heap_bytes(set.layout.keys, set.layout.lists);
        }
        return held + spare;
    }

    // Moves into `M` and `saved` the tables kept last for exactly `wanted`
    // keys, one for `M` and one per depth, if there are such; true when it
    // did, and then `lists` holds their layout. Their contents are stale.
    // `M` must be empty and `saved` hold empty tables, which are kept for
    // `empty_tables`.
    bool lend(std::vector<Node*> const& wanted, UllmannBase::Table& M,
              std::vector<UllmannBase::Table>& saved, ListPointers& lists) {
        auto const fits = [&](Set const& set) {
            return set.kept_at != 0 && set.saved.size() == saved.size() && set.layout.keys == wanted;
        };
        // Usually the pattern searched last is searched again.
        Set* chosen = latest < sets.size() && fits(sets[latest]) ? &sets[latest] : nullptr;
        if (chosen == nullptr) {
            for (Set& set : sets) {
                if (fits(set) && (chosen == nullptr || set.kept_at > chosen->kept_at)) chosen = &set;
            }
        }
        if (chosen == nullptr) return false;
        // Moving a map keeps its entries where they are, so the layout holds.
        M = std::move(chosen->M);
        saved.swap(chosen->saved);
        lists.swap(chosen->layout.lists);
        chosen->kept_at = 0;
        held -= chosen->bytes;
        chosen->bytes = 0;
        // What `saved` held, empty tables, serves the next new search unless
        // it is long; the slot keeps no storage that is not counted.
        if (spares.size() < max_sets && chosen->saved.capacity() <= spare_tables)
            spares.push_back(std::move(chosen->saved));
        std::vector<UllmannBase::Table>().swap(chosen->saved);
        release_if_large(chosen->layout);
        return true;
    }

    // `count` empty tables, in storage left by an earlier search if there is such.
    std::vector<UllmannBase::Table> empty_tables(std::size_t count) {
        if (spares.empty()) return std::vector<UllmannBase::Table>(count);
        std::vector<UllmannBase::Table> tables = std::move(spares.back());
        spares.pop_back();
        tables.resize(count);
        return tables;
    }

private:
    // A slot; its vectors keep their storage from use to use.
    struct Set {
        UllmannBase::Table M;
        std::vector<UllmannBase::Table> saved;
        TableLayout layout;
        std::uint64_t kept_at = 0;  // 0 for a free slot
        std::size_t bytes = 0;      // as counted against the budget
    };

    // A free slot, made by dropping the tables kept first when all are taken;
    // usually the slot lent last.
    Set& free_set() {
        if (latest < sets.size() && sets[latest].kept_at == 0) return sets[latest];
        for (Set& set : sets) {
            if (set.kept_at == 0) return set;
        }
        if (sets.size() < max_sets) return sets.emplace_back();
        Set& set = oldest();
        drop(set);
        return set;
    }

    // The slot kept first; there is one whenever something is held.
    Set& oldest() {
        return *std::min_element(sets.begin(), sets.end(), [](Set const& a, Set const& b) {
            return (a.kept_at != 0 ? a.kept_at : UINT64_MAX) < (b.kept_at != 0 ? b.kept_at : UINT64_MAX);
        });
    }

    // Releases a slot's tables and all its storage.
    void drop(Set& set) {
        held -= set.bytes;
        set = Set();
    }

    static constexpr std::size_t max_sets = 16;
    // Spare vectors of empty tables longer than this are not kept.
    static constexpr std::size_t spare_tables = 64;
    std::vector<Set> sets;
    std::uint64_t clock = 0;
    std::size_t held = 0;    // the bytes of the kept sets
    std::size_t latest = 0;  // the slot kept last
    // Vectors of empty tables, each from a search that borrowed a set.
    std::vector<std::vector<UllmannBase::Table>> spares;
};

// ---- Storage per thread --------------------------------------------------------------

// Everything a search works in, reused from search to search; nothing in it
// outlives one call except the kept tables.
struct Storage {
    TargetIndex target;
    PatternShape pattern;
    StampedSearch stamped;
    WordSearch words;
    TableCache tables;
    LayoutRecord record;
    std::vector<Node*> keys;
    ListPointers lists;  // the layout of the searched object's tables, as `TableLayout`
    std::vector<int> found;  // k target numbers per embedding
    std::unique_ptr<Map> pairs;          // see `append_maps`
    std::vector<Map::iterator> images;  // the pairs of `pairs`, in key order

    // The work areas' heap storage: all but the kept tables.
    std::size_t work_bytes() const {
        std::size_t const pair_bytes = pairs != nullptr ? pairs->size() * entry_bytes : 0;
        return target.bytes() + pattern.bytes() + stamped.bytes() + words.bytes() +
               heap_bytes(record.layout.keys, record.layout.lists, keys, lists, found, images) +
               pair_bytes;
    }

    // Keeps what is held between searches bounded: a search of a large
    // target or pattern leaves work areas that the next one would mostly
    // not use.
    void release_large_work_areas() {
        if (work_bytes() > work_area_budget) release_work_areas();
    }

    void release_work_areas() {
        target = TargetIndex();
        pattern = PatternShape();
        stamped = StampedSearch();
        words = WordSearch();
        record.layout = TableLayout();
        keys = std::vector<Node*>();
        lists = ListPointers();
        found = std::vector<int>();
        pairs.reset();
        images = std::vector<Map::iterator>();
    }
};

// Set when this thread's storage is gone, so that a search run while the
// thread ends (from a static object's destructor) works without it.
thread_local bool storage_gone = false;

struct StorageHolder {
    Storage storage;
    ~StorageHolder() { storage_gone = true; }
};

// This thread's storage, or null once it is gone.
Storage* thread_storage() {
    if (storage_gone) return nullptr;
    thread_local StorageHolder holder;
    return &holder.storage;
}

// This thread's storage, or `fallback` made for the one call.
Storage& storage(std::unique_ptr<Storage>& fallback) {
    if (Storage* kept = thread_storage()) return *kept;
    fallback = std::make_unique<Storage>();
    return *fallback;
}

// The keys of `graph`'s tables, in this thread's buffer or else in `local`.
std::vector<Node*> const& keys_of(PatternGraph const& graph, std::vector<Node*>& local) {
    Storage* const kept = thread_storage();
    std::vector<Node*>& keys = kept != nullptr ? kept->keys : local;
    table_keys(graph, keys);
    return keys;
}

// Appends one map per embedding in `space.found` (k target numbers each,
// pattern nodes in the order of `space.keys`), each a copy of `space.pairs`. That map is kept
// per thread with its keys, so that searches of one pattern only change its
// images; between searches they point at nodes of the last target and are
// never read, only overwritten.
unsigned append_maps(Storage& space, PatternGraph* source, PatternGraph* target, List<Map>& maps) {
    int const k = static_cast<int>(space.keys.size());
    std::size_t const count = space.found.size() / static_cast<std::size_t>(k);
    if (count == 0) return 0;
    // A failed allocation may have left the pairs or their positions short.
    bool const same_keys =
        space.pairs != nullptr && space.pairs->size() == static_cast<std::size_t>(k) &&
        space.images.size() == static_cast<std::size_t>(k) &&
        std::equal(space.images.begin(), space.images.end(), space.keys.begin(),
                   [](Map::iterator pair, Node* key) { return pair->first == key; });
    if (!same_keys) {
        space.pairs = std::make_unique<Map>();
        // Key order is the map's order, so the pairs line up with the positions.
        for (int i = 0; i < k; ++i) space.pairs->insert(space.keys[i], nullptr);
        space.images.clear();
        for (auto pair = space.pairs->begin(); pair != space.pairs->end(); ++pair)
            space.images.push_back(pair);
    }
    space.pairs->set_source_graph(source);
    space.pairs->set_target_graph(target);
    int const* embedding = space.found.data();
    for (std::size_t e = 0; e < count; ++e, embedding += k) {
        for (int i = 0; i < k; ++i) space.images[i]->second = space.target.node(embedding[i]);
        maps.push_back(*space.pairs);
    }
    return static_cast<unsigned>(count);
}

// `count` empty tables, for a new search's saved tables.
std::vector<UllmannBase::Table> empty_tables(std::size_t count) {
    if (Storage* kept = thread_storage()) return kept->tables.empty_tables(count);
    return std::vector<UllmannBase::Table>(count);
}

}  // namespace

// ---- UllmannBase ------------------------------------------------------------

// A map names its graphs through non-const pointers because rewriting steps
// later change its target through it; the search itself only reads both graphs.
UllmannBase::UllmannBase(PatternGraph const& pattern, PatternGraph const& target)
    : pattern_graph(&pattern),
      target_graph(&target),
      n_pattern_nodes(static_cast<unsigned>(pattern.size())),
      M_vec(empty_tables(n_pattern_nodes)),
      current_map(const_cast<PatternGraph*>(&pattern), const_cast<PatternGraph*>(&target)) {}

UllmannBase::~UllmannBase() {
    // Keeping allocates; when that fails the tables are simply released.
    try {
        keep_tables();
    } catch (std::bad_alloc const&) {
        forget_layouts();
    }
}

void UllmannBase::keep_tables() {
    Storage* const kept = thread_storage();
    TableLayout* layout = nullptr;
    if (kept != nullptr && kept->record.owner == this) {
        kept->record.owner = nullptr;
        if (kept->record.epoch == current_epoch()) layout = &kept->record.layout;
    }
    // Without its record here, these tables may have one elsewhere, which
    // must not be taken for the tables of a later object at this address.
    if (layout == nullptr && !M.empty()) forget_layouts();
    if (kept == nullptr) return;
    // Unknown, the target's size is bounded below by the longest list.
    std::size_t const target_nodes = layout != nullptr ? kept->record.target_nodes : 0;
    kept->tables.keep(M, M_vec, layout, target_nodes);
    // What storage the record has left (its own, or a slot's handed back) is
    // reused by the next search only when small.
    release_if_large(kept->record.layout);
}

void UllmannBase::release_kept_tables() {
    Storage* const kept = thread_storage();
    if (kept == nullptr) return;
    kept->tables = TableCache();
    kept->record.owner = nullptr;
    kept->release_work_areas();
}

std::size_t UllmannBase::kept_bytes() {
    Storage const* const kept = thread_storage();
    return kept != nullptr ? kept->tables.bytes() + kept->work_bytes() : 0;
}

unsigned UllmannBase::find_mappings(List<Map>&) { return 0; }

void UllmannBase::initialize_M_vec() {
    forget_layouts();
    std::vector<Node*> local;
    std::vector<Node*> const& keys = keys_of(*pattern_graph, local);
    for (Table& table : M_vec) reset_table(table, keys);
}

void UllmannBase::copy_M(Table const& source, Table& destination) {
    if (&source == &destination) return;
    // A copy shares the source list's storage until either changes.
    auto from = source.begin();
    for (auto to = destination.begin(); from != source.end() && to != destination.end();
         ++from, ++to)
        to->second = from->second;
}

void UllmannBase::copy_M(Table const& source, Table& destination,
                         Table::const_iterator last_copied) {
    if (&source == &destination || last_copied == destination.end()) return;
    auto from = source.rbegin();
    for (auto to = destination.rbegin(); from != source.rend() && to != destination.rend();
         ++from, ++to) {
        to->second = from->second;
        // A reverse position's entry sits just before its base.
        if (std::prev(to.base()) == last_copied) return;
    }
}

void UllmannBase::print_M(Table const& table) const {
    std::cout << std::endl;
    std::cout << " M = " << std::endl;
    std::string row;
    for (Node* pattern_node : *pattern_graph) {
        row.clear();
        auto const entry = table.find(pattern_node);
        for (Node* target_node : *target_graph) {
            bool const listed =
                entry != table.end() && std::find(entry->second.begin(), entry->second.end(),
                                                  target_node) != entry->second.end();
            row += listed ? "1," : "0,";
        }
        std::cout << row << std::endl;
    }
    std::cout << std::endl;
}

// ---- UllmannSGIso -----------------------------------------------------------

UllmannSGIso::UllmannSGIso(PatternGraph const& pattern, PatternGraph const& target)
    : UllmannBase(pattern, target) {}

UllmannSGIso::~UllmannSGIso() = default;

namespace {

// Loads `M` into `search` and refines it as the passes do: the quick way
// first, and the passes from the start when that finds a list emptied.
bool refine_exactly(StampedSearch& search, UllmannBase::Table const& M, PatternShape const& shape,
                    TargetIndex const& index) {
    search.load(M, shape, index);
    if (search.refine_to_fixpoint()) return true;
    search.load(M, shape, index);
    return search.refine_in_passes();
}

// Up to this many candidates in the refined initial table, saving the whole
// table at every level costs less than finding the last entry into each level
// separately.
constexpr std::size_t small_table = 32;

// Refines, searches and fills `saved` and `space.found`; false when the
// refinement fails or leaves a list empty. `M` gets the refined table and
// `reached` the number of depths whose saved tables were written.
bool refine_and_search(StampedSearch& search, Storage& space, UllmannBase::Table& M,
                       std::vector<UllmannBase::Table>& saved, std::size_t& reached) {
    bool const refined = refine_exactly(search, M, space.pattern, space.target);
    search.store(M);
    if (!refined) return false;
    // These searches write the saved tables as they go.
    for (UllmannBase::Table& table : saved) set_keys(table, space.pattern.nodes());
    space.found.clear();
    // A list empty from the start (its node's predecessors, if any, are
    // empty too, or the refinement would have failed) leaves no embedding,
    // and the tree above its depth may be vast: only the last entry into each
    // depth is wanted, which the backward walk finds.
    if (search.table_size() <= small_table && !search.has_empty_list()) {
        reached = search.search_in_key_order(saved, space.found);
    } else {
        if (!search.has_empty_list()) search.find_embeddings(space.found);
        reached = search.record_saved_tables(saved, space.found);
    }
    return true;
}

}  // namespace

// An allocation failure may strike anywhere in the search, so the object is
// put into a state that depends on nothing the search did: the tables of a
// new object, which no kept layout describes any more. Nothing here allocates.
unsigned UllmannSGIso::find_maps(List<Map>& maps) {
    std::size_t const held = maps.size();
    try {
        return search_all(maps);
    } catch (std::bad_alloc const&) {
        while (maps.size() > held) maps.pop_back();
        forget_layouts();
        M.clear();
        for (Table& table : M_vec) table.clear();
        return 0;
    }
}

unsigned UllmannSGIso::search_all(List<Map>& maps) {
    std::unique_ptr<Storage> fallback;
    Storage& space = storage(fallback);
    // As `initialize_M_vec` and `build_M0`, sharing the keys. A fresh search
    // first borrows the tables of an earlier search of the same pattern, with
    // their layout, so that it finds their entries in place without walking
    // them. Any other search may change the keys of its tables, so layouts
    // recorded before are forgotten, and its tables walked. From then on the
    // lists are reached through `space.lists`. The search writes the saved
    // tables of the depths it entered, and the others are reset at the end.
    table_keys(*pattern_graph, space.keys);
    std::size_t const k = space.keys.size();
    bool const fresh =
        M.empty() &&
        std::all_of(M_vec.begin(), M_vec.end(), [](Table const& t) { return t.empty(); });
    if (!fresh) forget_layouts();
    if (!fresh || !space.tables.lend(space.keys, M, M_vec, space.lists))
        lay_out(M, M_vec, space.keys, space.lists);
    CandidateList* const* const saved_lists = space.lists.data() + k;

    std::size_t reached = 0;
    // A small target is numbered first, and its initial table is built,
    // refined and searched as words; only the results are written as lists.
    auto const search_words = [&]() -> unsigned {
        WordSearch& words = space.words;
        words.load(space.keys, space.target);
        bool const refined = words.refine_in_passes();
        words.store(space.lists);
        if (!refined) return 0;
        space.found.clear();
        reached = words.search_in_key_order(saved_lists, M_vec.size(), space.found);
        // The maps are not filled through `current_map`, which a finished
        // search leaves without pairs.
        return append_maps(space, current_map.get_source_graph(),
                           current_map.get_target_graph(), maps);
    };
    auto const search_lists = [&]() -> unsigned {
        fill_initial_candidates(space.keys, space.lists, *target_graph);
        // The search walks one table entry per depth down to depth
        // n_pattern_nodes - 1; a table of another size would walk past its end.
        if (k != n_pattern_nodes) return 0;
        if (k == 0) {
            maps.push_back(current_map);
            return 1;
        }
        // A target that holds a node twice is not a graph this library builds;
        // its table is refined as usual but no embedding is reported.
        if (!space.target.number_target(*target_graph)) {
            refine_M();
            return 0;
        }
        space.pattern.load(M);
        space.target.build_adjacency(M);
        if (!refine_and_search(space.stamped, space, M, M_vec, reached)) return 0;
        return append_maps(space, current_map.get_source_graph(),
                           current_map.get_target_graph(), maps);
    };
    bool const small = k == n_pattern_nodes && k > 0 && k <= WordSearch::max_size &&
                       target_graph->size() <= WordSearch::max_size &&
                       space.target.number_target(*target_graph);
    unsigned const found = small ? search_words() : search_lists();
    for (std::size_t depth = reached; depth < M_vec.size(); ++depth) {
        for (std::size_t i = 0; i < k; ++i) clear_list(*saved_lists[depth * k + i]);
    }
    // Only an object of exactly this class is known to change its tables
    // through these operations alone.
    if (k > 0 && typeid(*this) == typeid(UllmannSGIso)) {
        LayoutRecord& record = space.record;
        record.owner = this;
        record.epoch = current_epoch();
        record.layout.keys.swap(space.keys);
        record.layout.lists.swap(space.lists);
        record.target_nodes = target_graph->size();
    }
    space.release_large_work_areas();
    return found;
}

bool UllmannSGIso::build_M0() {
    forget_layouts();
    std::vector<Node*> local;
    std::vector<Node*> const& keys = keys_of(*pattern_graph, local);
    ListPointers lists;
    table_lists(M, keys, lists);
    fill_initial_candidates(keys, lists, *target_graph);
    return true;
}

bool UllmannSGIso::refine_M() {
    std::unique_ptr<Storage> fallback;
    Storage& space = storage(fallback);
    space.target.number_listed(M);
    space.target.build_adjacency(M);
    space.pattern.load(M);
    bool const refined = refine_exactly(space.stamped, M, space.pattern, space.target);
    space.stamped.store(M);
    space.release_large_work_areas();
    return refined;
}

bool UllmannSGIso::refine_M(Table::const_iterator entry,
                            CandidateList::const_iterator candidate) const {
    return serves(M, *entry->first, **candidate);
}

unsigned UllmannSGIso::next_node(unsigned depth, Table::iterator entry, List<Map>& maps) {
    // Only reachable from outside the search: there is no level to save into
    // or no pattern node to assign.
    if (depth >= M_vec.size() || entry == M.end()) return 0;
    Table& saved = M_vec[depth];
    copy_M(M, saved);
    Node* const pattern_node = entry->first;
    CandidateList& candidates = entry->second;
    unsigned found = 0;
    CandidateList::const_iterator position = candidates.cbegin();
    while (find_next_match(position, candidates.cend())) {
        Node* const target_node = *position;
        candidates.assign(1, target_node);
        if (refine_M()) {
            current_map.insert(pattern_node, target_node);
            used_nodes.push_back(target_node);
            if (depth + 1 < n_pattern_nodes) {
                found += next_node(depth + 1, std::next(entry), maps);
            } else {
                maps.push_back(current_map);
                ++found;
            }
            current_map.erase(pattern_node);
            used_nodes.pop_back();
        }
        copy_M(saved, M);
        // The list was overwritten and restored, so old positions are stale;
        // a node missing from the restored list ends this level.
        position = std::find(candidates.cbegin(), candidates.cend(), target_node);
        if (position != candidates.cend()) ++position;
    }
    return found;
}

bool UllmannSGIso::find_next_match(CandidateList::const_iterator& position,
                                   CandidateList::const_iterator end) const {
    position = std::find_if(position, end, [this](Node* candidate) {
        return std::find(used_nodes.begin(), used_nodes.end(), candidate) == used_nodes.end();
    });
    return position != end;
}

}  // namespace QRTcore
