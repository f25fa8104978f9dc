// Operations that search for subgraphs and check embeddings.

#include <iterator>
#include <memory>
#include <set>

#include "fuzz_checks.h"
#include "qrtcore/ullmann.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

void Session::check_embedding_operation() {
    PatternGraph const& graph = *graphs[pick_slot()];
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    Map const& map = *slot->map;
    // The expected answer rests on the number of pairs, on null entries and on wildcard states;
    // keys are not compared with the graph's nodes.
    bool expected = map.size() == graph.size();
    for (auto const& [key, image] : map) {
        if (key == nullptr || image == nullptr) {
            // Nulls are ruled out first because the next branch reads both states. That branch is
            // one-sided: a wildcard key may have any image, but a wildcard image needs a wildcard
            // key.
            expected = false;
        } else if (image->get_state()->is_wildcard() && !key->get_state()->is_wildcard()) {
            expected = false;
        }
    }
    QRTCORE_FUZZ_CHECK(graph.check_embedding(map) == expected);
}

// Runs a search and checks every map it gives; false when the search
// would be too large to run.
bool Session::search(PatternGraph const& pattern, PatternGraph const& target, List<Map>& found) {
    // The bound is tested before any search starts, so on false the caller's list is untouched.
    if (embedding_bound(pattern, target) > max_embedding_bound) return false;
    UllmannSGIso search_object(pattern, target);
    List<Map> unused;
    QRTCORE_FUZZ_CHECK(search_object.find_mappings(unused) == 0 && unused.empty());
    unsigned const count = search_object.find_maps(found);
    QRTCORE_FUZZ_CHECK(count == found.size());
    std::set<Nodes> seen;
    for (Map const* map : found) {
        check_embedding(*map, pattern, target);
        Nodes images;
        // Listing images in pattern order gives each embedding its own key: (a, b) and (b, a) are
        // two embeddings, while a second (a, b) is a duplicate and fails the check.
        for (Node* node : pattern) images.push_back(map->mapf(node));
        QRTCORE_FUZZ_CHECK(seen.insert(images).second);
    }
    QRTCORE_FUZZ_CHECK(search_object.get_used_nodes().empty());
    QRTCORE_FUZZ_CHECK(search_object.get_current_map().size() == 0);
    if (in.flag()) {
        DiscardedOutput discarded;
        search_object.print_M(search_object.get_M());
    }
    if (pattern.size() <= brute_force_pattern && target.size() <= brute_force_target) {
        // Comparing whole sets catches both missed and surplus embeddings; the size limits keep
        // the exhaustive search affordable.
        QRTCORE_FUZZ_CHECK(BruteForceEmbeddings(pattern, target).found == seen);
    }
    return true;
}

void Session::match() {
    std::size_t const pattern_slot = pick_slot();
    std::size_t const target_slot = pick_slot();
    PatternGraph const& pattern = *graphs[pattern_slot];
    PatternGraph const& target = *graphs[target_slot];
    List<Map> found;
    // The order matters: the flag is read from the input only when something was found, which also
    // ensures that the choice below has a nonzero range.
    if (!search(pattern, target, found) || found.empty() || !in.flag()) return;
    auto at = found.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
    // A copy is stored, so the session's map does not depend on the local list.
    store_map(std::make_unique<Map>(**at), bit(pattern_slot) | bit(target_slot));
}

}  // namespace qrtcore_fuzz::graph_operations
