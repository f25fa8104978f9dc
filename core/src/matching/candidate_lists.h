#pragma once

// Candidate tables as the searches reach them: their keys, their lists in key
// order, and what their storage costs. See README.md in this folder.

#include <cstddef>
#include <vector>

#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// Lists of tables, not owned.
using ListPointers = std::vector<UllmannBase::CandidateList*>;

// The heap storage the vectors hold, used or not.
template <typename... Vectors>
std::size_t heap_bytes(Vectors const&... vectors) {
    return (std::size_t(0) + ... + (vectors.capacity() * sizeof(typename Vectors::value_type)));
}

// Empties `list`, keeping its storage unless a very large target left it,
// which is not worth keeping.
inline void clear_list(UllmannBase::CandidateList& list) {
    if (list.capacity() > 4096) UllmannBase::CandidateList().swap(list);
    list.clear();
}

// The distinct nodes of `graph`, ascending: the keys of its tables. Nodes
// are usually allocated in order, so they often ascend already.
void table_keys(PatternGraph const& graph, std::vector<Node*>& keys);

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
inline void set_keys(UllmannBase::Table& table, std::vector<Node*> const& keys) {
    visit_lists(table, keys, [](std::size_t, UllmannBase::CandidateList&) {});
}

// Gives `table` exactly one entry per key, each with an empty list.
inline void reset_table(UllmannBase::Table& table, std::vector<Node*> const& keys) {
    visit_lists(table, keys,
                [](std::size_t, UllmannBase::CandidateList& list) { clear_list(list); });
}

// Gives `table` exactly `keys` and `lists` its lists in key order.
void table_lists(UllmannBase::Table& table, std::vector<Node*> const& keys, ListPointers& lists);

// Fills the lists of `M` (in key order, one per key of `keys`) with the
// initial candidates, each in the reverse of the target's node order.
void fill_initial_candidates(std::vector<Node*> const& keys, ListPointers const& M,
                             PatternGraph const& target);

}  // namespace QRTcore::matching_detail
