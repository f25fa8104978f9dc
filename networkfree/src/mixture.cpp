/*
 * Keeps the complexes of a simulation together with the embeddings of every tracked pattern in
 * each, and the running totals from which events are drawn. New graphs are matched, or recalled by
 * label if the species was met before; copies and reused complexes bring their matches along. All
 * of them go in through enter, and take subtracts exactly what enter added, so a complex's images
 * and weights must not change while it is in the mixture. Rule patterns hold the first slots and
 * observable patterns the rest, so an index below rule_slots also selects a Fenwick tree. locate
 * turns a drawn number back into a complex and an embedding.
 */
#include "mixture.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>

#include "qrtcore/map.h"
#include "rules/rule_analysis.h"

namespace QRTcore::networkfree_detail {

// ---- FenwickTree --------------------------------------------------------------

void FenwickTree::resize(std::size_t slots) {
    // A larger tree has nodes that also cover old slots (growing from 3 to 4 adds one that sums
    // slots 0 to 3), so the tree is rebuilt from the values. Each value is zeroed first because
    // add puts it back.
    values.resize(slots, 0);
    tree.assign(slots, 0);
    sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t const value = values[i];
        values[i] = 0;
        add(i, value);
    }
}

// Arithmetic is modulo 2^64, so a decrease is passed as the two's complement of the amount. The
// loop moves up by the lowest set bit: slot 4 updates nodes 5, 6 and 8, as far as the tree
// reaches.
void FenwickTree::add(std::size_t slot, std::uint64_t delta) {
    sum += delta;
    values[slot] += delta;
    for (std::size_t node = slot + 1; node <= tree.size(); node += node & (~node + 1)) {
        tree[node - 1] += delta;
    }
}

// Returns the slot whose share contains `unit`, with the sum of the slots before it in `before`.
// With values {2, 0, 3} and unit 2, the step of 2 is taken (sum 2) and the step of 1 is not (sum
// 5), giving slot 2 and before 2. `unit` must be below the total, or the position runs past the
// last slot.
std::size_t FenwickTree::find(std::uint64_t unit, std::uint64_t& before) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 <= tree.size()) step *= 2;
    before = 0;
    for (; step > 0; step /= 2) {
        std::size_t const next = position + step;
        // Accepting equality is what carries the search past slots of value zero, so an empty slot
        // is not drawn.
        if (next <= tree.size() && before + tree[next - 1] <= unit) {
            position = next;
            before += tree[next - 1];
        }
    }
    return position;
}

// ---- Mixture ------------------------------------------------------------------

std::uint64_t count_molecules(PatternGraph const& graph) {
    // A molecule is counted at its root, the node no edge enters, so the count holds as long as
    // each molecule has exactly one.
    std::uint64_t molecules = 0;
    for (Node const* node : graph) molecules += node->in_degree() == 0 ? 1 : 0;
    return molecules;
}

namespace {

// The diameter of `pattern` as an undirected graph; SIZE_MAX when it is not
// connected.
std::size_t reach_of(PatternGraph const& pattern) {
    std::size_t widest = 0;
    for (Node* start : pattern) {
        std::unordered_map<Node const*, std::size_t> distance{{start, 0}};
        std::vector<Node const*> frontier{start};
        for (std::size_t head = 0; head < frontier.size(); ++head) {
            Node const* node = frontier[head];
            for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
                for (Node const* next : *list) {
                    if (!pattern.contains(next) || distance.count(next) != 0) continue;
                    distance.emplace(next, distance.at(node) + 1);
                    widest = std::max(widest, distance.at(next));
                    frontier.push_back(next);
                }
            }
        }
        // One start that fails to reach every node proves the pattern disconnected, so the other
        // starts need no visit.
        if (frontier.size() != pattern.size()) return SIZE_MAX;
    }
    return widest;
}

}  // namespace

Mixture::Mixture(std::vector<Rule const*> const& rules, std::vector<ObservableDefinition const*> observables,
                 std::size_t whole_match_nodes, std::size_t population_nodes)
    : whole_match_nodes(whole_match_nodes), population_nodes(population_nodes) {
    for (Rule const* rule : rules) {
        for (std::size_t i = 0; i < rule->get_reactants().size(); ++i) {
            add_slot(rule->get_analysis(), *rule->get_reactants()[i], i, "rule '" + rule->get_name() + "'");
        }
    }
    // Slots added from here on belong to observables. They get no tree, since they are counted and
    // not drawn from.
    rule_slots = pattern_slots.size();
    trees.resize(rule_slots);
    species_trees.resize(rule_slots);
    for (ObservableDefinition const* observable : observables) {
        Observed entry;
        entry.definition = observable;
        for (PatternCounter const& counter : observable->get_patterns()) {
            if (!counter.counts_exactly()) {
                fault = "observable '" + observable->get_name() +
                        "': a pattern has too many symmetries to be counted exactly";
                // Stops with observable_sums still unsized; a mixture with a fault set is not
                // ready to take complexes.
                return;
            }
            entry.automorphisms.push_back(static_cast<std::uint64_t>(automorphism_group_size(counter.get_pattern())));
            // A pattern a rule tracks already (the same up to isomorphism,
            // so with as many embeddings everywhere) is counted from the
            // rule's list rather than matched twice.
            std::string const& label = counter.get_pattern().get_label();
            // Only rule slots are searched, so a pattern that two observables share but no rule
            // has gets a slot for each.
            auto const same = std::find_if(pattern_slots.begin(), pattern_slots.begin() + static_cast<std::ptrdiff_t>(rule_slots),
                                           [&](PatternSlot const& slot) { return slot.pattern->get_label() == label; });
            if (same != pattern_slots.begin() + static_cast<std::ptrdiff_t>(rule_slots)) {
                entry.slots.push_back(static_cast<std::size_t>(same - pattern_slots.begin()));
                continue;
            }
            // One analysis per pattern, without steps: it gives the pattern's
            // match variants, as the observable's own counting uses.
            observable_patterns.emplace_back();
            // The slot keeps plain pointers to this copy and to its analysis, so the mixture has
            // to own both.
            observable_patterns.back().push_back(std::make_unique<PatternGraph>(counter.get_pattern()));
            observable_analyses.push_back(std::make_unique<rule_detail::RuleAnalysis>(
                observable_patterns.back(), std::vector<std::unique_ptr<Transformation>>{}));
            entry.slots.push_back(pattern_slots.size());
            add_slot(*observable_analyses.back(), *observable_patterns.back().front(), 0,
                     "observable '" + observable->get_name() + "'");
        }
        observed.push_back(std::move(entry));
    }
    observable_sums.assign(observed.size(), 0);
}

Mixture::~Mixture() = default;

void Mixture::add_slot(rule_detail::RuleAnalysis const& analysis, PatternGraph const& pattern,
                       std::size_t index, std::string owner) {
    PatternSlot slot;
    slot.analysis = &analysis;
    slot.pattern = &pattern;
    slot.index = index;
    slot.owner = std::move(owner);
    // This order defines the places: each embedding is stored as a run of images in the order of
    // these nodes.
    for (Node* node : pattern) slot.nodes.push_back(node);
    slot.reach = reach_of(pattern);
    // Local matching walks along edges, so a disconnected pattern gets no LocalPattern and `local`
    // stays null.
    if (slot.reach != SIZE_MAX) slot.local = std::make_unique<LocalPattern>(pattern, slot.nodes);
    pattern_slots.push_back(std::move(slot));
}

// Freed slots are used again before the list grows, which keeps the trees small.
std::size_t Mixture::take_slot() {
    if (!free_slots.empty()) {
        std::size_t const slot = free_slots.back();
        free_slots.pop_back();
        return slot;
    }
    std::size_t const slot = slots.size();
    slots.emplace_back();
    if (slots.size() > capacity) {
        // All trees grow together and by doubling, so that rebuilding them stays rare: from a
        // capacity of 64, the 65th slot raises it to 130.
        capacity = slots.size() < 64 ? 64 : 2 * slots.size();
        for (FenwickTree& tree : trees) tree.resize(capacity);
    }
    return slot;
}

// Expects the slot, images and weights to be filled in already, since the totals are taken from
// them. They are read before the complex is moved into its slot.
void Mixture::enter(std::unique_ptr<Complex> complex) {
    std::size_t const slot = complex->slot;
    for (std::size_t p = 0; p < rule_slots; ++p) {
        trees[p].add(slot, complex->embeddings(p, pattern_slots[p].nodes.size()));
    }
    for (std::size_t o = 0; o < observed.size(); ++o) observable_sums[o] += complex->weights[o];
    slots[slot] = std::move(complex);
    ++live;
    if (watching) entered_slots.push_back(slot);
}

namespace {

// Complexes up to this many nodes are labelled and looked up before being
// matched; larger ones (a gel) are matched directly, since they rarely
// recur and their labels cost as much as matching.
constexpr std::size_t largest_known = 200;
// Bounds the memory of the table; once it is full, known species are still recalled but no new
// ones are stored.
constexpr std::size_t most_known = 1u << 16;

}  // namespace

MatchOutcome Mixture::match(Complex& complex, std::string& message) const {
    complex.images.assign(pattern_slots.size(), {});
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        MatchOutcome const outcome = match_whole(complex, p, message);
        if (outcome != MatchOutcome::done) return outcome;
    }
    // Weighing comes last because it divides the numbers of matches found above.
    return weigh(complex, message) ? MatchOutcome::done : MatchOutcome::weight_failed;
}

MatchOutcome Mixture::match_whole(Complex& complex, std::size_t p, std::string& message) const {
    PatternSlot const& pattern = pattern_slots[p];
    List<Map> maps;
    if (pattern.analysis->find_embeddings(pattern.index, *pattern.pattern, *complex.graph, maps) ==
        rule_detail::MatchStatus::out_of_memory) {
        message = "memory ran out while matching " + pattern.owner;
        return MatchOutcome::out_of_memory;
    }
    std::vector<Node*>& images = complex.images[p];
    images.clear();
    images.reserve(maps.size() * pattern.nodes.size());
    for (Map const* map : maps) {
        // Runs lie end to end without separators: for a pattern of 3 nodes, embedding 2 occupies
        // images 6 to 8.
        for (Node* node : pattern.nodes) images.push_back(map->mapf(node));
    }
    return MatchOutcome::done;
}

// Occurrences are matches divided by the pattern's automorphisms, as the
// observable's own counting has them.
bool Mixture::weigh(Complex& complex, std::string& message) const {
    complex.weights.assign(observed.size(), 0);
    for (std::size_t o = 0; o < observed.size(); ++o) {
        Observed const& entry = observed[o];
        std::uint64_t occurrences = 0;
        for (std::size_t j = 0; j < entry.slots.size(); ++j) {
            std::size_t const p = entry.slots[j];
            std::uint64_t const matches = complex.embeddings(p, pattern_slots[p].nodes.size());
            // Every occurrence is matched once per automorphism, so 6 matches of a pattern with 2
            // automorphisms are 3 occurrences. A remainder means that the matches and the group
            // size disagree, and is reported rather than rounded away.
            if (matches % entry.automorphisms[j] != 0) {
                message = pattern_slots[p].owner + ": matches do not divide into occurrences";
                return false;
            }
            occurrences += matches / entry.automorphisms[j];
        }
        if (entry.definition->get_kind() == ObservableKind::species) {
            OccurrenceBounds const& bounds = entry.definition->get_bounds();
            // A species observable counts complexes, not occurrences, so the weight becomes 1 or
            // 0: with at_least 2 and no upper bound, 5 occurrences weigh 1 and a single one weighs
            // 0.
            occurrences = occurrences >= bounds.at_least && (!bounds.at_most || occurrences <= *bounds.at_most);
        }
        complex.weights[o] = occurrences;
    }
    return true;
}

// The complex's nodes are numbered in canonical order by its label; a species
// seen before gives its matches by those numbers.
bool Mixture::recall(Complex& complex) {
    auto const found = known.find(complex.graph->get_label());
    if (found == known.end()) return false;
    // Inverts the numbering, so that a stored index of 4 becomes this graph's own node numbered 4.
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

// Stores node indices, as pointers would be tied to this one graph. The indices must be the
// canonical ones; add ensures this by trying recall, which asks for the label, before it matches.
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
    // The size test comes first so that a large graph is never labelled.
    if (!small || !recall(*complex)) {
        MatchOutcome const outcome = match(*complex, message);
        // Leaving before a slot is taken means that a failed match changes neither the slots nor
        // the totals.
        if (outcome != MatchOutcome::done) return outcome;
        if (small) remember(*complex);
    }
    // The table of known species holds no molecule count, so it is taken here for recalled and
    // matched complexes alike.
    complex->molecules = count_molecules(*complex->graph);
    complex->slot = take_slot();
    if (slot != nullptr) *slot = complex->slot;
    enter(std::move(complex));
    return MatchOutcome::done;
}

// Carries the images over through the node map instead of matching again. The copy has no slot of
// its own until put gives it one.
std::unique_ptr<Complex> Mixture::copy_of(Complex const& original) {
    auto [graph, raw_map] = original.graph->copy_and_get_map();
    std::unique_ptr<PatternGraph> owned_graph(graph);
    std::unique_ptr<Map> map(raw_map);
    std::unique_ptr<Complex> complex = fresh();
    complex->images.resize(original.images.size());
    for (std::size_t p = 0; p < original.images.size(); ++p) {
        // Appending relies on fresh handing out empty image lists, which recycle ensures by
        // clearing them.
        complex->images[p].reserve(original.images[p].size());
        for (Node* image : original.images[p]) complex->images[p].push_back(map->mapf(image));
    }
    complex->weights = original.weights;
    complex->molecules = original.molecules;
    complex->graph = std::move(owned_graph);
    return complex;
}

void Mixture::add_copies(std::size_t slot, std::uint64_t copies) {
    // The original stays and `copies` more are added, so 3 leaves four alike. The slot is looked
    // up anew each time because put may grow the list.
    for (std::uint64_t c = 0; c < copies; ++c) put(copy_of(*slots[slot]));
}

// The slot must hold a complex. Call this before altering its images or weights, since the amounts
// to subtract are computed from them again.
std::unique_ptr<Complex> Mixture::take(std::size_t slot) {
    std::unique_ptr<Complex> complex = std::move(slots[slot]);
    for (std::size_t p = 0; p < rule_slots; ++p) {
        std::uint64_t const count = complex->embeddings(p, pattern_slots[p].nodes.size());
        // Adds the negative modulo 2^64: a count of 3 is added as 2^64 - 3, which lowers the sums
        // by 3.
        trees[p].add(slot, ~count + 1);
    }
    for (std::size_t o = 0; o < observed.size(); ++o) observable_sums[o] -= complex->weights[o];
    // From here the slot may go to another complex, so the `slot` field of the one returned no
    // longer identifies it.
    free_slots.push_back(slot);
    --live;
    return complex;
}

namespace {

// Complexes kept for reuse: enough for the few an event makes or ends.
constexpr std::size_t most_spare = 64;

}  // namespace

// The complex comes with an empty graph and empty image lists; a reused one keeps the storage its
// lists had grown to.
std::unique_ptr<Complex> Mixture::fresh() {
    std::unique_ptr<Complex> complex;
    if (spare.empty()) {
        complex = std::make_unique<Complex>();
        complex->images.resize(pattern_slots.size());
    } else {
        complex = std::move(spare.back());
        spare.pop_back();
    }
    complex->graph = std::make_unique<PatternGraph>();
    return complex;
}

void Mixture::recycle(std::unique_ptr<Complex> spent) {
    if (spare.size() >= most_spare) return;
    spent->graph.reset();
    // The images pointed into the graph just released. Clearing each list, not the outer vector,
    // keeps one list per pattern slot and its storage.
    for (std::vector<Node*>& images : spent->images) images.clear();
    spent->weights.clear();
    spent->molecules = 0;
    spare.push_back(std::move(spent));
}

// Does no matching: the caller must already have filled in images, weights and molecules for the
// current graph.
void Mixture::put(std::unique_ptr<Complex> complex) {
    complex->slot = take_slot();
    enter(std::move(complex));
}

// Single complexes take the units below the tree's total and species populations those after it,
// so `unit` must be below the two totals together.
Pick Mixture::locate(std::size_t p, std::uint64_t unit) const {
    Pick pick;
    std::uint64_t before = 0;
    if (unit < trees[p].total()) {
        pick.index = trees[p].find(unit, before);
        pick.embedding = unit - before;
        return pick;
    }
    pick.species = true;
    pick.index = species_trees[p].find(unit - trees[p].total(), before);
    std::uint64_t const within = unit - trees[p].total() - before;
    std::uint64_t const per_copy = species[pick.index].sample->embeddings(p, pattern_slots[p].nodes.size());
    // Each copy of a species owns an equal block of units: with 4 embeddings per copy, unit 9
    // within the species is copy 2, embedding 1. This needs the species tree to weigh each species
    // by copies times embeddings.
    pick.copy = within / per_copy;
    pick.embedding = within % per_copy;
    return pick;
}

}  // namespace QRTcore::networkfree_detail
