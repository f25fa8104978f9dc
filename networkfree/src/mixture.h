#pragma once

// The mixture of a network-free run: every complex (connected component)
// as a graph of its own, with the embeddings of every tracked pattern in it
// (each reactant pattern of each rule, and each pattern of each
// observable), and per rule pattern a Fenwick tree over the complexes, so
// that an embedding is drawn uniformly from the whole mixture in
// logarithmic time.
//
// Why one graph per complex: an event rewrites one complex (or joins a few)
// in place, and a complex's graph is what the core's matcher takes, so
// counts agree with the network's by construction. A complex keeps its
// matches and is matched again only within each pattern's reach of the
// nodes an event changed (or, below `whole_match_nodes`, whole).
//
// Small complexes are held as populations instead: a species (canonical
// label) of at most `population_nodes` nodes is one entry holding one
// sample complex (graph, embeddings, weights) and the number of its copies,
// which share it. A rule pattern's embeddings over a species are then its
// count times the sample's, weighed in a Fenwick tree over the species, so
// a draw picks a copy and an embedding of the sample uniformly, as it picks
// an embedding among the graph complexes. An event on a copy first turns it
// into a graph complex of its own (`materialise`), and the complexes an
// event leaves that are small enough go back to their species (`absorb`).
// Entries stay when their count falls to 0, so their numbers are stable and
// outcomes remembered by them stay valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_match.h"
#include "qrtcore/observable.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"
#include "qrtcore/transformations.h"

namespace QRTcore::rule_detail {
class RuleAnalysis;
}

namespace QRTcore::networkfree_detail {

/// Sums of non-negative integer weights over slots, with prefix search.
class FenwickTree {
public:
    void resize(std::size_t slots);
    std::size_t size() const { return tree.size(); }
    /// Adds `delta` (two's complement for a decrease) to slot `slot`.
    void add(std::size_t slot, std::uint64_t delta);
    std::uint64_t total() const { return sum; }
    /// The slot holding unit `unit` (below `total()`), and the units before it.
    std::size_t find(std::uint64_t unit, std::uint64_t& before) const;

private:
    std::vector<std::uint64_t> tree;    // node i + 1 of the 1-based tree at i
    std::vector<std::uint64_t> values;  // per slot, to rebuild on growth
    std::uint64_t sum = 0;
};

/// A pattern matched in every complex: a rule's reactant pattern, or an
/// observable's pattern (through an analysis of its own, for its match
/// variants).
struct PatternSlot {
    rule_detail::RuleAnalysis const* analysis = nullptr;
    PatternGraph const* pattern = nullptr;
    std::size_t index = 0;           // the pattern's place in its analysis
    std::string owner;               // "rule 'X'" or "observable 'X'", for messages
    std::vector<Node*> nodes;        // the pattern's nodes, in the order images are stored
    std::size_t reach = 0;           // its diameter (undirected); SIZE_MAX when not connected
    std::unique_ptr<LocalPattern> local;  // its matching around a node; null when not connected
};

/// One complex: its graph (owned) and what is known of it.
struct Complex {
    std::unique_ptr<PatternGraph> graph;
    std::size_t slot = 0;
    std::uint64_t molecules = 0;
    /// Per pattern slot, the embeddings' images flattened, one run of
    /// `nodes.size()` images per embedding, in the pattern's node order.
    std::vector<std::vector<Node*>> images;
    std::vector<std::uint64_t> weights;  // per observable: occurrences, or 0/1

    std::uint64_t embeddings(std::size_t p, std::size_t width) const {
        return images[p].size() / width;
    }
};

/// A species held as a population of identical copies.
struct Species {
    std::unique_ptr<Complex> sample;  // its `slot` is unused
    std::uint64_t count = 0;
};

/// Where a drawn embedding lies: in a graph complex (`index` its slot,
/// `embedding` its place there) or in a copy of a species (`index` the
/// species, `copy` which of its copies, `embedding` the sample's place).
struct Pick {
    bool species = false;
    std::size_t index = 0;
    std::uint64_t copy = 0;
    std::uint64_t embedding = 0;
};

/// What matching a complex could not do.
enum class MatchOutcome { done, out_of_memory, weight_failed };

class Mixture {
public:
    /// `rules` give the first pattern slots, their reactants in order; each
    /// observable's patterns follow.
    /// Complexes above `whole_match_nodes` nodes are updated in place.
    /// Complexes of at most `population_nodes` nodes are held as species.
    Mixture(std::vector<Rule const*> const& rules, std::vector<ObservableDefinition const*> observables,
            std::size_t whole_match_nodes, std::size_t population_nodes);
    ~Mixture();

    /// Empty, or why an observable cannot be counted in a mixture.
    std::string const& get_fault() const { return fault; }

    /// Takes `graph`, matches every pattern and weighs every observable in
    /// it, and adds it as a complex. A failure leaves the mixture unchanged.
    /// `slot`, when given, receives the complex's slot.
    MatchOutcome add(std::unique_ptr<PatternGraph> graph, std::string& message,
                     std::size_t* slot = nullptr);
    /// `copies` copies of the complex at `slot`, its matches translated.
    void add_copies(std::size_t slot, std::uint64_t copies);
    /// Takes the complex at `slot` out of the mixture, whole.
    std::unique_ptr<Complex> take(std::size_t slot);
    /// Puts back a complex taken out and brought up to date.
    void put(std::unique_ptr<Complex> complex);
    /// An empty complex (an empty graph, no embeddings), made or recycled.
    std::unique_ptr<Complex> fresh();
    /// Keeps `spent` (its graph already gone or dropped here) for `fresh`,
    /// so that its lists' storage serves again.
    void recycle(std::unique_ptr<Complex> spent);

    /// Whether a complex of `nodes` nodes is brought up to date in place
    /// after an event rather than matched whole: it is larger than
    /// `whole_match_nodes`. Its connected patterns are then matched around
    /// the changed nodes (their embeddings lie within their reach of any of
    /// their nodes), the others whole.
    bool updates_in_place(std::size_t nodes) const;
    /// Drops from `complex` the embeddings holding a node of `stale` (sorted).
    void drop_stale(Complex& complex, std::vector<Node*> const& stale) const;
    /// Adds to `complex` the embeddings holding a node of `changed` (its
    /// stale ones dropped), and recounts its observables.
    MatchOutcome rematch(Complex& complex, std::vector<Node*> const& changed, std::string& message);
    /// `whole` cut into its connected components, its nodes moved (not
    /// copied) and each embedding going with its component.
    std::vector<std::unique_ptr<Complex>> split(std::unique_ptr<Complex> whole);

    Complex const& at(std::size_t slot) const { return *slots[slot]; }
    std::vector<PatternSlot> const& patterns() const { return pattern_slots; }
    /// The embeddings of rule pattern slot `p` in the whole mixture.
    std::uint64_t total(std::size_t p) const { return trees[p].total() + species_trees[p].total(); }
    /// Where embedding `unit` (below `total(p)`) of rule pattern slot `p` lies.
    Pick locate(std::size_t p, std::uint64_t unit) const;
    /// The sum of observable `o`'s weights over the complexes and species.
    std::uint64_t observable_total(std::size_t o) const { return observable_sums[o]; }
    /// Graph complexes, not counting copies of species.
    std::size_t complexes() const { return live; }

    // ---- Populations (mixture_species.cpp) ----

    Species const& species_at(std::size_t s) const { return species[s]; }
    std::size_t species_count() const { return species.size(); }
    /// Adds `delta` (two's complement for a decrease) copies to species `s`.
    void shift(std::size_t s, std::uint64_t delta);
    /// One copy of species `s` taken from its count and made a graph
    /// complex, its embeddings in the sample's order; returns its slot.
    std::size_t materialise(std::size_t s);
    /// The graph complex at `slot` made a copy of species `s` again (it is
    /// one, unchanged since `materialise`).
    void restore(std::size_t slot, std::size_t s);
    /// Turns the graph complex at `slot` into a copy of its species when it
    /// is small enough (the species entered when new and the table has
    /// room); returns the species, or SIZE_MAX when it stays a graph.
    std::size_t absorb(std::size_t slot);
    /// Counts `graph` (connected, not in the mixture) as one more copy of
    /// its species when it is small enough and its species is held, so
    /// that it need not be matched; returns the species, or SIZE_MAX (the
    /// graph then to be matched and added as usual).
    std::size_t count_if_known(PatternGraph const& graph);
    /// Starts (`watch` true) or ends noting the slots complexes enter and
    /// the species `count_if_known` adds copies to.
    void watch_entries(bool watch);
    std::vector<std::size_t> const& entered() const { return entered_slots; }
    std::vector<std::size_t> const& counted() const { return counted_species; }

private:
    /// What matching a species gave, by canonical node index, so that a
    /// complex isomorphic to one seen before is not matched again.
    struct Known {
        std::vector<std::vector<std::uint32_t>> images;  // per pattern slot
        std::vector<std::uint64_t> weights;
    };
    /// An observable's patterns: their slots and symmetries.
    struct Observed {
        ObservableDefinition const* definition = nullptr;
        std::vector<std::size_t> slots;
        std::vector<std::uint64_t> automorphisms;
    };

    std::size_t take_slot();
    void enter(std::unique_ptr<Complex> complex);
    /// A copy of `original` (graph and embeddings, translated), unplaced.
    std::unique_ptr<Complex> copy_of(Complex const& original);
    MatchOutcome match(Complex& complex, std::string& message) const;
    /// Replaces the embeddings of pattern slot `p` in `complex` by all of them.
    MatchOutcome match_whole(Complex& complex, std::size_t p, std::string& message) const;
    bool weigh(Complex& complex, std::string& message) const;
    bool recall(Complex& complex);
    void remember(Complex const& complex);
    void add_slot(rule_detail::RuleAnalysis const& analysis, PatternGraph const& pattern,
                  std::size_t index, std::string owner);

    std::vector<PatternSlot> pattern_slots;
    std::size_t rule_slots = 0;                   // the first slots, drawn from
    std::size_t whole_match_nodes = 0;
    std::vector<Observed> observed;
    // The analyses and pattern copies of the observables' patterns.
    std::vector<std::unique_ptr<rule_detail::RuleAnalysis>> observable_analyses;
    std::vector<std::vector<std::unique_ptr<PatternGraph>>> observable_patterns;
    std::vector<std::unique_ptr<Complex>> slots;  // null where free
    std::vector<std::size_t> free_slots;
    std::vector<FenwickTree> trees;               // per rule pattern slot
    std::size_t capacity = 0;                     // slots the trees hold
    std::vector<std::uint64_t> observable_sums;   // per observable
    std::size_t live = 0;
    std::string fault;
    // Species seen, by canonical label: only small ones (their labels are
    // cheap and they recur), and at most a bounded number of them.
    std::unordered_map<std::string, Known> known;
    std::vector<Node*> found;  // scratch of `rematch`
    std::vector<std::unique_ptr<Complex>> spare;  // for `fresh`, a bounded number

    std::size_t population_nodes = 0;
    std::vector<Species> species;
    std::unordered_map<std::string, std::size_t> species_of_label;
    std::vector<FenwickTree> species_trees;       // per rule pattern slot, over species
    std::size_t species_room = 0;                 // species the trees hold
    bool watching = false;
    std::vector<std::size_t> entered_slots;
    std::vector<std::size_t> counted_species;
};

/// The molecules of `graph`: its nodes without in-edges.
std::uint64_t count_molecules(PatternGraph const& graph);

}  // namespace QRTcore::networkfree_detail
