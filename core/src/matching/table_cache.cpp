// The tables of finished searches, kept per thread for the next search of
// the same pattern (README.md in this folder).

#include "matching/table_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace QRTcore::matching_detail {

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

namespace {

// The epoch of `forget_layouts`.
std::atomic<std::uint64_t> layout_epoch{0};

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

}  // namespace

void forget_layouts() { layout_epoch.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t current_epoch() { return layout_epoch.load(std::memory_order_relaxed); }

void TableCache::keep(UllmannBase::Table& M, std::vector<UllmannBase::Table>& saved,
                      TableLayout* layout, std::size_t target_nodes) {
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

std::size_t TableCache::bytes() const {
    std::size_t spare = heap_bytes(sets, spares);
    for (auto const& tables : spares) spare += heap_bytes(tables);
    for (Set const& set : sets) {
        if (set.kept_at == 0) spare += heap_bytes(set.layout.keys, set.layout.lists);
    }
    return held + spare;
}

bool TableCache::lend(std::vector<Node*> const& wanted, UllmannBase::Table& M,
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

std::vector<UllmannBase::Table> TableCache::empty_tables(std::size_t count) {
    if (spares.empty()) return std::vector<UllmannBase::Table>(count);
    std::vector<UllmannBase::Table> tables = std::move(spares.back());
    spares.pop_back();
    tables.resize(count);
    return tables;
}

TableCache::Set& TableCache::free_set() {
    if (latest < sets.size() && sets[latest].kept_at == 0) return sets[latest];
    for (Set& set : sets) {
        if (set.kept_at == 0) return set;
    }
    if (sets.size() < max_sets) return sets.emplace_back();
    Set& set = oldest();
    drop(set);
    return set;
}

TableCache::Set& TableCache::oldest() {
    return *std::min_element(sets.begin(), sets.end(), [](Set const& a, Set const& b) {
        return (a.kept_at != 0 ? a.kept_at : UINT64_MAX) <
               (b.kept_at != 0 ? b.kept_at : UINT64_MAX);
    });
}

void TableCache::drop(Set& set) {
    held -= set.bytes;
    set = Set();
}

}  // namespace QRTcore::matching_detail
