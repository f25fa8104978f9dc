#pragma once

// Everything a search works in, held per thread and reused from search to
// search (README.md in this folder).

#include <cstddef>
#include <memory>
#include <vector>

#include "matching/candidate_lists.h"
#include "matching/pattern_shape.h"
#include "matching/stamped_search.h"
#include "matching/table_cache.h"
#include "matching/target_index.h"
#include "matching/word_search.h"
#include "qrtcore/map.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// Of what a search leaves here, a later one reads only the kept tables, the
// layout record and the keys of `pairs` (the map copied into each result,
// whose images are only ever overwritten); the rest is work area whose
// storage is reused.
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
    std::unique_ptr<Map> pairs;          // see `append_maps` in find_maps.cpp
    std::vector<Map::iterator> images;  // the pairs of `pairs`, in key order
    // The one table of `find_all_maps` on a target too large for words,
    // which no search object owns, and where its lists are.
    UllmannBase::Table unowned;
    ListPointers unowned_lists;

    // The work areas' heap storage: all but the kept tables.
    std::size_t work_bytes() const;

    // Keeps what is held between searches bounded: a search of a large
    // target or pattern leaves work areas that the next one would mostly
    // not use.
    void release_large_work_areas() {
        if (work_bytes() > work_area_budget) release_work_areas();
    }

    void release_work_areas();
};

// This thread's storage, or null once it is gone: a search run while the
// thread ends (from a static object's destructor) works without it.
Storage* thread_storage();

// This thread's storage, or `fallback` made for the one call.
Storage& storage(std::unique_ptr<Storage>& fallback);

// The keys of `graph`'s tables, in this thread's buffer or else in `local`.
std::vector<Node*> const& keys_of(PatternGraph const& graph, std::vector<Node*>& local);

// `count` empty tables, for a new search's saved tables.
std::vector<UllmannBase::Table> empty_tables(std::size_t count);

}  // namespace QRTcore::matching_detail
