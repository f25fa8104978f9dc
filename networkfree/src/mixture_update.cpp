// The mixture's in-place update of a complex after an event (the members of
// `Mixture` that the rest of mixture.cpp does not need).
//
// An embedding that holds no changed node is still an embedding: matching
// reads only the images' types, states, degrees and the edges among them,
// and only changed nodes had those change. So the update drops the
// embeddings that hold a changed or removed node and finds the new ones
// among those holding a changed node, by walking out from each changed
// node (local_match.h): the work follows the event, not the complex.
//
// A pattern that is not connected (molecules joined by "." without a bond)
// has embeddings far from any change, and pieces of one may have come
// apart; it alone is matched again whole in each complex an event leaves.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "local_match.h"
#include "mixture.h"
#include "qrtcore/containers.h"

namespace QRTcore::networkfree_detail {

bool Mixture::updates_in_place(std::size_t nodes) const { return nodes > whole_match_nodes; }

void Mixture::drop_stale(Complex& complex, std::vector<Node*> const& stale) const {
    auto const is_stale = [&](Node* image) { return std::binary_search(stale.begin(), stale.end(), image); };
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        std::size_t const width = pattern_slots[p].nodes.size();
        std::vector<Node*>& images = complex.images[p];
        std::size_t kept = 0;
        for (std::size_t start = 0; start < images.size(); start += width) {
            auto const run = images.begin() + static_cast<std::ptrdiff_t>(start);
            if (std::any_of(run, run + static_cast<std::ptrdiff_t>(width), is_stale)) continue;
            if (kept != start) std::copy(run, run + static_cast<std::ptrdiff_t>(width), images.begin() + static_cast<std::ptrdiff_t>(kept));
            kept += width;
        }
        images.resize(kept);
    }
}

// An embedding holding several changed nodes is found from each of them;
// it is kept only from the first of them in `changed`. Many changed nodes
// (a side cut off, matched whole) are told apart by a table of positions.
MatchOutcome Mixture::rematch(Complex& complex, std::vector<Node*> const& changed, std::string& message) {
    constexpr std::size_t few = 16;
    std::unordered_map<Node const*, std::size_t> position;
    if (changed.size() > few) {
        for (std::size_t i = 0; i < changed.size(); ++i) position.emplace(changed[i], i);
    }
    auto const earlier_than = [&](Node* image, std::size_t i) {
        if (changed.size() > few) {
            auto const found_at = position.find(image);
            return found_at != position.end() && found_at->second < i;
        }
        return std::find(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(i), image) !=
               changed.begin() + static_cast<std::ptrdiff_t>(i);
    };
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        if (pattern_slots[p].local == nullptr) {
            if (match_whole(complex, p, message) != MatchOutcome::done) return MatchOutcome::out_of_memory;
            continue;
        }
        LocalPattern const& local = *pattern_slots[p].local;
        std::size_t const width = local.width();
        std::vector<Node*>& images = complex.images[p];
        for (std::size_t i = 0; i < changed.size(); ++i) {
            for (std::size_t place : local.places_for(changed[i]->get_type())) {
                found.clear();
                local.anchored(place, changed[i], found);
                for (std::size_t start = 0; start < found.size(); start += width) {
                    auto const run = found.begin() + static_cast<std::ptrdiff_t>(start);
                    bool const earlier = std::any_of(run, run + static_cast<std::ptrdiff_t>(width),
                                                     [&](Node* image) { return earlier_than(image, i); });
                    if (!earlier) images.insert(images.end(), run, run + static_cast<std::ptrdiff_t>(width));
                }
            }
        }
    }
    return weigh(complex, message) ? MatchOutcome::done : MatchOutcome::weight_failed;
}

// The components' nodes move (split_connected keeps them), so each
// embedding goes with the component holding its first image.
std::vector<std::unique_ptr<Complex>> Mixture::split(std::unique_ptr<Complex> whole) {
    Vector<PatternGraph> graphs;
    whole->graph->split_connected(graphs);
    std::vector<std::unique_ptr<Complex>> parts;
    while (graphs.size() > 0) {
        std::unique_ptr<Complex> part = fresh();
        part->graph.reset(graphs.withdraw_back());
        part->molecules = count_molecules(*part->graph);
        parts.push_back(std::move(part));
    }
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        std::size_t const width = pattern_slots[p].nodes.size();
        std::vector<Node*> const& images = whole->images[p];
        for (std::size_t start = 0; start < images.size(); start += width) {
            for (auto& part : parts) {
                if (!part->graph->contains(images[start])) continue;
                part->images[p].insert(part->images[p].end(), images.begin() + static_cast<std::ptrdiff_t>(start),
                                       images.begin() + static_cast<std::ptrdiff_t>(start + width));
                break;
            }
        }
    }
    recycle(std::move(whole));
    return parts;
}

}  // namespace QRTcore::networkfree_detail
