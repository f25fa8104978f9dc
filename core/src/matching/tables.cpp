// The table interface: candidate lists, the tables' keys and lists, the
// initial table, and the public members that build, refine, copy and print
// tables (README.md in this folder).

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "matching/candidate_lists.h"
#include "matching/stamped_search.h"
#include "matching/table_cache.h"
#include "matching/thread_storage.h"
#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace QRTcore {

// ---- Candidate lists ------------------------------------------------------------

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

// ---- Tables ---------------------------------------------------------------------

namespace matching_detail {

void table_keys(PatternGraph const& graph, std::vector<Node*>& keys) {
    keys.assign(graph.begin(), graph.end());
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<Node*>()) == keys.end())
        return;
    std::sort(keys.begin(), keys.end(), std::less<Node*>());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

namespace {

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

}  // namespace

void table_lists(UllmannBase::Table& table, std::vector<Node*> const& keys, ListPointers& lists) {
    if (collect_lists(table, keys, lists)) return;
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
        lists[i] = &table.emplace_hint(table.end(), keys[i], UllmannBase::CandidateList())->second;
}

// ---- Initial candidates ---------------------------------------------------------

namespace {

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

}  // namespace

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

}  // namespace matching_detail

using matching_detail::empty_tables;
using matching_detail::fill_initial_candidates;
using matching_detail::forget_layouts;
using matching_detail::keys_of;
using matching_detail::ListPointers;
using matching_detail::refine_exactly;
using matching_detail::reset_table;
using matching_detail::Storage;
using matching_detail::storage;
using matching_detail::table_lists;

// ---- UllmannBase ----------------------------------------------------------------

// A map names its graphs through non-const pointers because rewriting steps
// later change its target through it; the search itself only reads both graphs.
UllmannBase::UllmannBase(PatternGraph const& pattern, PatternGraph const& target)
    : pattern_graph(&pattern),
      target_graph(&target),
      n_pattern_nodes(static_cast<unsigned>(pattern.size())),
      M_vec(empty_tables(n_pattern_nodes)),
      current_map(const_cast<PatternGraph*>(&pattern), const_cast<PatternGraph*>(&target)) {}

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

// ---- UllmannSGIso ---------------------------------------------------------------

UllmannSGIso::UllmannSGIso(PatternGraph const& pattern, PatternGraph const& target)
    : UllmannBase(pattern, target) {}

UllmannSGIso::~UllmannSGIso() = default;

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

}  // namespace QRTcore
