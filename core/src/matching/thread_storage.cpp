// The per-thread storage of the searches, and the public members that hand
// tables to it or release it (README.md in this folder).

#include "matching/thread_storage.h"

#include <new>

namespace QRTcore {

namespace matching_detail {

std::size_t Storage::work_bytes() const {
    std::size_t const pair_bytes = pairs != nullptr ? pairs->size() * entry_bytes : 0;
    std::size_t unowned_bytes = 0;
    for (auto const& entry : unowned) {
        unowned_bytes += entry_bytes;
        if (entry.second.capacity() > 0)
            unowned_bytes += list_block_bytes + entry.second.capacity() * sizeof(Node*);
    }
    return target.bytes() + pattern.bytes() + stamped.bytes() + words.bytes() +
           heap_bytes(record.layout.keys, record.layout.lists, keys, lists, found, images,
                      unowned_lists) +
           pair_bytes + unowned_bytes;
}

void Storage::release_work_areas() {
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
    unowned = UllmannBase::Table();
    unowned_lists = ListPointers();
}

namespace {

// Set when this thread's storage is gone.
thread_local bool storage_gone = false;

struct StorageHolder {
    Storage storage;
    ~StorageHolder() { storage_gone = true; }
};

}  // namespace

Storage* thread_storage() {
    if (storage_gone) return nullptr;
    thread_local StorageHolder holder;
    return &holder.storage;
}

Storage& storage(std::unique_ptr<Storage>& fallback) {
    if (Storage* kept = thread_storage()) return *kept;
    fallback = std::make_unique<Storage>();
    return *fallback;
}

std::vector<Node*> const& keys_of(PatternGraph const& graph, std::vector<Node*>& local) {
    Storage* const kept = thread_storage();
    std::vector<Node*>& keys = kept != nullptr ? kept->keys : local;
    table_keys(graph, keys);
    return keys;
}

std::vector<UllmannBase::Table> empty_tables(std::size_t count) {
    if (Storage* kept = thread_storage()) return kept->tables.empty_tables(count);
    return std::vector<UllmannBase::Table>(count);
}

}  // namespace matching_detail

using matching_detail::current_epoch;
using matching_detail::forget_layouts;
using matching_detail::release_if_large;
using matching_detail::Storage;
using matching_detail::TableCache;
using matching_detail::TableLayout;
using matching_detail::thread_storage;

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

}  // namespace QRTcore
