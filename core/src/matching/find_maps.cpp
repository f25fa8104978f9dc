// `find_maps`: the tables it borrows or lays out, the choice between the
// machine-word and the numbered-list search, and the maps it appends
// (README.md in this folder).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "matching/candidate_lists.h"
#include "matching/pattern_shape.h"
#include "matching/stamped_search.h"
#include "matching/table_cache.h"
#include "matching/target_index.h"
#include "matching/thread_storage.h"
#include "matching/word_search.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace QRTcore {

using matching_detail::clear_list;
using matching_detail::current_epoch;
using matching_detail::fill_initial_candidates;
using matching_detail::forget_layouts;
using matching_detail::lay_out;
using matching_detail::LayoutRecord;
using matching_detail::Storage;
using matching_detail::storage;
using matching_detail::table_keys;
using matching_detail::WordSearch;

namespace {

using matching_detail::refine_exactly;
using matching_detail::set_keys;
using matching_detail::StampedSearch;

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
        // Nothing of the old pairs stays reachable while the new ones are
        // built, so a failed allocation here leaves no position into a freed
        // map for the check above to read in a later search.
        space.images.clear();
        space.pairs.reset();
        auto pairs = std::make_unique<Map>();
        // Key order is the map's order, so the pairs line up with the positions.
        for (int i = 0; i < k; ++i) pairs->insert(space.keys[i], nullptr);
        std::vector<Map::iterator> images;
        images.reserve(static_cast<std::size_t>(k));
        for (auto pair = pairs->begin(); pair != pairs->end(); ++pair) images.push_back(pair);
        space.images.swap(images);
        space.pairs = std::move(pairs);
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

unsigned find_all_maps(PatternGraph const& pattern, PatternGraph const& target, List<Map>& maps) {
    std::size_t const held = maps.size();
    auto* const source = const_cast<PatternGraph*>(&pattern);
    auto* const image_graph = const_cast<PatternGraph*>(&target);
    try {
        std::unique_ptr<Storage> fallback;
        Storage& space = storage(fallback);
        table_keys(pattern, space.keys);
        std::size_t const k = space.keys.size();
        // As `find_maps`: a pattern that holds a node twice has no embedding.
        if (k != pattern.size()) return 0;
        if (k == 0) {
            maps.push_back(Map(source, image_graph));
            return 1;
        }
        if (!space.target.number_target(target)) return 0;
        space.found.clear();
        if (k <= WordSearch::max_size && target.size() <= WordSearch::max_size) {
            WordSearch& words = space.words;
            words.load(space.keys, space.target);
            if (words.refine_in_passes()) words.find_embeddings(space.found);
        } else {
            // The numbered-list search loads its lists from a table; this one
            // belongs to the thread, so no search object's layout is touched.
            std::vector<UllmannBase::Table> no_saved;
            lay_out(space.unowned, no_saved, space.keys, space.unowned_lists);
            fill_initial_candidates(space.keys, space.unowned_lists, target);
            space.pattern.load(space.unowned);
            space.target.build_adjacency(space.unowned);
            StampedSearch& search = space.stamped;
            search.load(space.unowned, space.pattern, space.target);
            // Where a failed refinement stops matters only to the tables.
            if (search.refine_to_fixpoint() && !search.has_empty_list())
                search.find_embeddings(space.found);
        }
        unsigned const found = append_maps(space, source, image_graph, maps);
        space.release_large_work_areas();
        return found;
    } catch (std::bad_alloc const&) {
        while (maps.size() > held) maps.pop_back();
        throw;
    }
}

}  // namespace QRTcore
