// The mixture's populations: small complexes held as counts of species
// (mixture.h), and their passage to and from graph complexes.

#include <utility>

#include "mixture.h"

namespace QRTcore::networkfree_detail {

namespace {

// Species held as populations at most: each keeps a sample of up to
// `population_nodes` nodes with its embeddings, and the outcomes remembered
// per species (run.cpp) grow with them, so the table is bounded; a complex
// of a species not in a full table stays a graph, as it would without
// populations.
constexpr std::size_t most_species = 1u << 14;

}  // namespace

void Mixture::shift(std::size_t s, std::uint64_t delta) {
    Species& entry = species[s];
    entry.count += delta;
    for (std::size_t p = 0; p < rule_slots; ++p) {
        std::uint64_t const per_copy = entry.sample->embeddings(p, pattern_slots[p].nodes.size());
        if (per_copy != 0) species_trees[p].add(s, delta * per_copy);
    }
    for (std::size_t o = 0; o < observed.size(); ++o) observable_sums[o] += delta * entry.sample->weights[o];
}

std::size_t Mixture::materialise(std::size_t s) {
    shift(s, ~std::uint64_t{0});
    std::unique_ptr<Complex> copy = copy_of(*species[s].sample);
    copy->slot = take_slot();
    std::size_t const slot = copy->slot;
    enter(std::move(copy));
    return slot;
}

void Mixture::restore(std::size_t slot, std::size_t s) {
    recycle(take(slot));
    shift(s, 1);
}

std::size_t Mixture::absorb(std::size_t slot) {
    if (slots[slot] == nullptr || slots[slot]->graph->size() > population_nodes) return SIZE_MAX;
    std::string const& label = slots[slot]->graph->get_label();
    auto const found = species_of_label.find(label);
    if (found != species_of_label.end()) {
        restore(slot, found->second);
        return found->second;
    }
    if (species.size() >= most_species) return SIZE_MAX;
    std::size_t const s = species.size();
    species_of_label.emplace(label, s);
    species.emplace_back();
    species.back().sample = take(slot);
    if (species.size() > species_room) {
        species_room = species.size() < 64 ? 64 : 2 * species.size();
        for (FenwickTree& tree : species_trees) tree.resize(species_room);
    }
    shift(s, 1);
    return s;
}

std::size_t Mixture::count_if_known(PatternGraph const& graph) {
    if (graph.size() > population_nodes) return SIZE_MAX;
    auto const found = species_of_label.find(graph.get_label());
    if (found == species_of_label.end()) return SIZE_MAX;
    shift(found->second, 1);
    if (watching) counted_species.push_back(found->second);
    return found->second;
}

void Mixture::watch_entries(bool watch) {
    watching = watch;
    entered_slots.clear();
    counted_species.clear();
}

}  // namespace QRTcore::networkfree_detail
