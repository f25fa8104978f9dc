#pragma once

// The mixture of a network-free run: every complex (connected component)
// as a graph of its own, with the embeddings of every reactant pattern of
// every rule in it and its observables' weights, and per pattern a Fenwick
// tree over the complexes so that an embedding is drawn uniformly from the
// whole mixture in logarithmic time.
//
// Why one graph per complex: an event rewrites one complex (or joins a few)
// in place, and only those complexes are matched again; a complex's graph is
// exactly what the core's matcher and observables take, so counts agree
// with the network's by construction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrtcore/observable.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"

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

/// A reactant pattern of a rule, matched in every complex.
struct PatternSlot {
    Rule const* rule = nullptr;
    std::size_t index = 0;           // the pattern's place among the rule's reactants
    std::vector<Node*> nodes;        // the pattern's nodes, in the order images are stored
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

/// What rematching a complex could not do.
enum class MatchOutcome { done, out_of_memory, weight_failed };

class Mixture {
public:
    Mixture(std::vector<PatternSlot> patterns, std::vector<ObservableDefinition const*> observables);

    /// Takes `graph`, matches every pattern and weighs every observable in
    /// it, and adds it as a complex. A failure leaves the mixture unchanged.
    /// `slot`, when given, receives the complex's slot.
    MatchOutcome add(std::unique_ptr<PatternGraph> graph, std::string& message,
                     std::size_t* slot = nullptr);
    /// `copies` copies of the complex at `slot`, its matches translated.
    void add_copies(std::size_t slot, std::uint64_t copies);
    /// Takes the complex at `slot` out of the mixture and hands back its graph.
    std::unique_ptr<PatternGraph> remove(std::size_t slot);

    Complex const& at(std::size_t slot) const { return *slots[slot]; }
    std::vector<PatternSlot> const& patterns() const { return pattern_slots; }
    /// The embeddings of pattern slot `p` in the whole mixture.
    std::uint64_t total(std::size_t p) const { return trees[p].total(); }
    /// The complex holding embedding `unit` of pattern slot `p`, and the
    /// embedding's place within it.
    std::size_t locate(std::size_t p, std::uint64_t unit, std::uint64_t& within) const;
    /// The sum of observable `o`'s weights over the complexes.
    std::uint64_t observable_total(std::size_t o) const { return observable_sums[o]; }
    std::size_t complexes() const { return live; }

private:
    /// What matching a species gave, by canonical node index, so that a
    /// complex isomorphic to one seen before is not matched again.
    struct Known {
        std::vector<std::vector<std::uint32_t>> images;  // per pattern slot
        std::vector<std::uint64_t> weights;
    };

    std::size_t take_slot();
    void enter(std::unique_ptr<Complex> complex);
    MatchOutcome match(Complex& complex, std::string& message) const;
    bool recall(Complex& complex);
    void remember(Complex const& complex);

    std::vector<PatternSlot> pattern_slots;
    std::vector<ObservableDefinition const*> observable_list;
    std::vector<std::unique_ptr<Complex>> slots;  // null where free
    std::vector<std::size_t> free_slots;
    std::vector<FenwickTree> trees;               // per pattern slot
    std::size_t capacity = 0;                     // slots the trees hold
    std::vector<std::uint64_t> observable_sums;   // per observable
    std::size_t live = 0;
    // Species seen, by canonical label: only small ones (their labels are
    // cheap and they recur), and at most `most_known` of them, so that the
    // store stays bounded however many species a run meets.
    std::unordered_map<std::string, Known> known;
};

/// The molecules of `graph`: its nodes without in-edges.
std::uint64_t count_molecules(PatternGraph const& graph);

}  // namespace QRTcore::networkfree_detail
