#pragma once

// Applying a rule to one tuple of reactant species, given the embeddings of
// each pattern in its reactant. Shared by `apply_rule` and the network
// generator, which keeps each species' embeddings from round to round.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"

namespace QRTcore {

/// The outcomes of one reactant tuple, keyed by their sorted product labels.
class OutcomeCollector {
public:
    /// Records one embedding's products (canonical, owned from here on).
    void add(std::vector<std::unique_ptr<PatternGraph>> products);
    /// The distinct outcomes in order of first appearance; moved out.
    std::vector<RuleOutcome> take() { return std::move(outcomes); }

private:
    std::map<std::vector<std::string>, std::size_t> index_of;
    std::vector<RuleOutcome> outcomes;
};

/// Applies a rule's steps to copies of reactant species, one embedding
/// tuple at a time. Reuses its scratch between calls; not shared by threads.
class RuleApplier {
public:
    explicit RuleApplier(Rule const& rule) : rule(rule) {}

    /// Applies the rule for every combination of one map out of each of
    /// `embeddings` (maps of pattern i into `reactants[i]`, whose node indices
    /// must be their canonical ones) and hands each result to `collector`.
    void apply_all(std::vector<PatternGraph const*> const& reactants,
                   std::vector<List<Map> const*> const& embeddings, OutcomeCollector& collector);

    /// The products of one embedding tuple: the connected components of the
    /// rewritten copies, each labelled, in label order.
    std::vector<std::unique_ptr<PatternGraph>> apply_once(
        std::vector<PatternGraph const*> const& reactants, std::vector<Map const*> const& maps);

private:
    Rule const& rule;
    std::vector<Node*> copies;  // scratch: copy of each reactant node by index
};

/// Appends to `into` a copy of `graph`, whose node indices must be 0..n-1
/// (as labelling leaves them), and writes each copy at its original's index
/// in `copies`. Edges keep their order in each node's out-list.
void append_indexed_copy(PatternGraph const& graph, PatternGraph& into, std::vector<Node*>& copies);

/// Whether `node` is a molecule: an entity without an entity in-neighbour.
bool is_molecule_root(Node const* node);

/// Whether every node of a non-empty `graph` is reached from its first one.
bool is_connected(PatternGraph const& graph);

/// The connected components of `graph`, each a graph of its own; a
/// connected graph is handed back whole, without a split.
std::vector<std::unique_ptr<PatternGraph>> take_components(std::unique_ptr<PatternGraph> graph);

}  // namespace QRTcore
