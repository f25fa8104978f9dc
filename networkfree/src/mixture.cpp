#include "mixture.h"

#include <new>
#include <utility>

#include "qrtcore/map.h"
#include "rules/rule_analysis.h"

namespace QRTcore::networkfree_detail {

// ---- FenwickTree --------------------------------------------------------------

void FenwickTree::resize(std::size_t slots) {
    values.resize(slots, 0);
    tree.assign(slots, 0);
    sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t const value = values[i];
        values[i] = 0;
        add(i, value);
    }
}

void FenwickTree::add(std::size_t slot, std::uint64_t delta) {
    sum += delta;
    values[slot] += delta;
    for (std::size_t node = slot + 1; node <= tree.size(); node += node & (~node + 1)) {
        tree[node - 1] += delta;
    }
}

std::size_t FenwickTree::find(std::uint64_t unit, std::uint64_t& before) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 <= tree.size()) step *= 2;
    before = 0;
    for (; step > 0; step /= 2) {
        std::size_t const next = position + step;
        if (next <= tree.size() && before + tree[next - 1] <= unit) {
            position = next;
            before += tree[next - 1];
        }
    }
    return position;
}

// ---- Mixture ------------------------------------------------------------------

std::uint64_t count_molecules(PatternGraph const& graph) {
    std::uint64_t molecules = 0;
    for (Node const* node : graph) molecules += node->in_degree() == 0 ? 1 : 0;
    return molecules;
}

Mixture::Mixture(std::vector<PatternSlot> patterns, std::vector<ObservableDefinition const*> observables)
    : pattern_slots(std::move(patterns)),
      observable_list(std::move(observables)),
      trees(pattern_slots.size()),
      observable_sums(observable_list.size(), 0) {}

std::size_t Mixture::take_slot() {
    if (!free_slots.empty()) {
        std::size_t const slot = free_slots.back();
        free_slots.pop_back();
        return slot;
    }
    std::size_t const slot = slots.size();
    slots.emplace_back();
    if (slots.size() > capacity) {
        capacity = slots.size() < 64 ? 64 : 2 * slots.size();
        for (FenwickTree& tree : trees) tree.resize(capacity);
    }
    return slot;
}

void Mixture::enter(std::unique_ptr<Complex> complex) {
    std::size_t const slot = complex->slot;
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        trees[p].add(slot, complex->embeddings(p, pattern_slots[p].nodes.size()));
    }
    for (std::size_t o = 0; o < observable_list.size(); ++o) observable_sums[o] += complex->weights[o];
    slots[slot] = std::move(complex);
    ++live;
}

namespace {

// Complexes up to this many nodes are labelled and looked up before being
// matched; larger ones (a gel) are matched directly, since they rarely
// recur and their labels cost as much as matching.
constexpr std::size_t largest_known = 200;
constexpr std::size_t most_known = 1u << 16;

}  // namespace

MatchOutcome Mixture::match(Complex& complex, std::string& message) const {
    PatternGraph const& graph = *complex.graph;
    complex.images.assign(pattern_slots.size(), {});
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        PatternSlot const& pattern = pattern_slots[p];
        List<Map> maps;
        auto const& analysis = pattern.rule->get_analysis();
        PatternGraph const& reactant = *pattern.rule->get_reactants()[pattern.index];
        if (analysis.find_embeddings(pattern.index, reactant, graph, maps) ==
            rule_detail::MatchStatus::out_of_memory) {
            message = "memory ran out while matching rule '" + pattern.rule->get_name() + "'";
            return MatchOutcome::out_of_memory;
        }
        std::vector<Node*>& images = complex.images[p];
        images.reserve(maps.size() * pattern.nodes.size());
        for (Map const* map : maps) {
            for (Node* node : pattern.nodes) images.push_back(map->mapf(node));
        }
    }
    complex.weights.resize(observable_list.size());
    for (std::size_t o = 0; o < observable_list.size(); ++o) {
        OccurrenceCount const weight = observable_list[o]->weight_in(graph);
        if (!weight.ok()) {
            message = weight.message;
            return weight.out_of_memory ? MatchOutcome::out_of_memory : MatchOutcome::weight_failed;
        }
        complex.weights[o] = weight.occurrences;
    }
    return MatchOutcome::done;
}

// The complex's nodes are numbered in canonical order by its label; a species
// seen before gives its matches by those numbers.
bool Mixture::recall(Complex& complex) {
    auto const found = known.find(complex.graph->get_label());
    if (found == known.end()) return false;
    std::vector<Node*> by_index(complex.graph->size());
    for (Node* node : *complex.graph) by_index[static_cast<std::size_t>(node->get_index())] = node;
    complex.images.resize(pattern_slots.size());
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        std::vector<std::uint32_t> const& indices = found->second.images[p];
        complex.images[p].resize(indices.size());
        for (std::size_t k = 0; k < indices.size(); ++k) complex.images[p][k] = by_index[indices[k]];
    }
    complex.weights = found->second.weights;
    return true;
}

void Mixture::remember(Complex const& complex) {
    if (known.size() >= most_known) return;
    Known entry;
    entry.images.resize(pattern_slots.size());
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        for (Node const* image : complex.images[p]) {
            entry.images[p].push_back(static_cast<std::uint32_t>(image->get_index()));
        }
    }
    entry.weights = complex.weights;
    known.emplace(complex.graph->get_label(), std::move(entry));
}

MatchOutcome Mixture::add(std::unique_ptr<PatternGraph> graph, std::string& message,
                          std::size_t* slot) {
    auto complex = std::make_unique<Complex>();
    complex->graph = std::move(graph);
    bool const small = complex->graph->size() <= largest_known;
    if (!small || !recall(*complex)) {
        MatchOutcome const outcome = match(*complex, message);
        if (outcome != MatchOutcome::done) return outcome;
        if (small) remember(*complex);
    }
    complex->molecules = count_molecules(*complex->graph);
    complex->slot = take_slot();
    if (slot != nullptr) *slot = complex->slot;
    enter(std::move(complex));
    return MatchOutcome::done;
}

void Mixture::add_copies(std::size_t slot, std::uint64_t copies) {
    Complex const& original = *slots[slot];
    for (std::uint64_t c = 0; c < copies; ++c) {
        auto [graph, raw_map] = original.graph->copy_and_get_map();
        std::unique_ptr<PatternGraph> owned_graph(graph);
        std::unique_ptr<Map> map(raw_map);
        auto complex = std::make_unique<Complex>();
        complex->images.resize(original.images.size());
        for (std::size_t p = 0; p < original.images.size(); ++p) {
            complex->images[p].reserve(original.images[p].size());
            for (Node* image : original.images[p]) complex->images[p].push_back(map->mapf(image));
        }
        complex->weights = original.weights;
        complex->molecules = original.molecules;
        complex->graph = std::move(owned_graph);
        complex->slot = take_slot();
        enter(std::move(complex));
    }
}

std::unique_ptr<PatternGraph> Mixture::remove(std::size_t slot) {
    std::unique_ptr<Complex> complex = std::move(slots[slot]);
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        std::uint64_t const count = complex->embeddings(p, pattern_slots[p].nodes.size());
        trees[p].add(slot, ~count + 1);
    }
    for (std::size_t o = 0; o < observable_list.size(); ++o) observable_sums[o] -= complex->weights[o];
    free_slots.push_back(slot);
    --live;
    return std::move(complex->graph);
}

std::size_t Mixture::locate(std::size_t p, std::uint64_t unit, std::uint64_t& within) const {
    std::uint64_t before = 0;
    std::size_t const slot = trees[p].find(unit, before);
    within = unit - before;
    return slot;
}

}  // namespace QRTcore::networkfree_detail
