#pragma once

// The tables of finished searches, kept per thread with where their lists
// are, and the bounds on what is kept (README.md in this folder).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/candidate_lists.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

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
             std::vector<Node*> const& keys, ListPointers& lists);

// A layout can outlive the search that found it only if nothing changes the
// keys of those tables afterwards. Every operation that may change them on an
// object with a layout recorded anywhere advances a counter (the epoch), and
// a layout recorded before the counter moved is not used: so a layout that
// is used still describes its tables, whichever thread touched the object in
// between. Only `find_maps` on an object of exactly `UllmannSGIso` records a
// layout, so no subclass code can have touched the tables.
void forget_layouts();
std::uint64_t current_epoch();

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
inline constexpr std::size_t kept_table_budget = std::size_t(8) << 20;
inline constexpr std::size_t largest_kept_target = 16384;
// Work areas above this are released when a search ends; a species-sized
// search needs far less.
inline constexpr std::size_t work_area_budget = std::size_t(4) << 20;

// Buffers of layouts up to this size are kept for reuse where they are;
// larger ones are released.
inline constexpr std::size_t reused_buffer = 4096;

inline void release_if_large(TableLayout& layout) {
    if (heap_bytes(layout.keys, layout.lists) > reused_buffer) layout = TableLayout();
}

// What one table entry costs beyond its list's storage: the map node and the
// allocator's share, and a list's shared block.
inline constexpr std::size_t entry_bytes = sizeof(UllmannBase::Table::value_type) + 48;
inline constexpr std::size_t list_block_bytes = 48;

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
              std::size_t target_nodes);

    // The bytes the kept tables hold, as counted against the budget, and the
    // spare vectors of empty tables.
    std::size_t bytes() const;

    // Moves into `M` and `saved` the tables kept last for exactly `wanted`
    // keys, one for `M` and one per depth, if there are such; true when it
    // did, and then `lists` holds their layout. Their contents are stale.
    // `M` must be empty and `saved` hold empty tables, which are kept for
    // `empty_tables`.
    bool lend(std::vector<Node*> const& wanted, UllmannBase::Table& M,
              std::vector<UllmannBase::Table>& saved, ListPointers& lists);

    // `count` empty tables, in storage left by an earlier search if there is such.
    std::vector<UllmannBase::Table> empty_tables(std::size_t count);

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
    Set& free_set();

    // The slot kept first; there is one whenever something is held.
    Set& oldest();

    // Releases a slot's tables and all its storage.
    void drop(Set& set);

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

}  // namespace QRTcore::matching_detail
