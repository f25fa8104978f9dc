#pragma once

// Applying a rule to the reactant instances of one reaction, given the
// embeddings of each pattern in its reactant. Shared by `apply_rule` and the
// network generator, which keeps each species' embeddings from round to round.
//
// Every assignment of the rule's patterns to the instances gives events, and
// two applications that do the same to the same instances are one event.
// Instances of one species are interchangeable, so the applier is handed one
// assignment per ordering of the species (the k-th occurrence of a species in
// the ordering is its k-th instance) and counts, for each event it meets, the
// size of its orbit under the permutations of interchangeable instances: the
// events of the other assignments. Only one event of each orbit is applied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"
#include "rules/rule_analysis.h"

namespace QRTcore {

/// One reactant instance: its species' place among the distinct species of
/// the reaction, and which of that species' instances it is.
struct InstanceKey {
    std::uint32_t species = 0;
    std::uint32_t copy = 0;
};

/// The outcomes of one reaction's events, keyed by their sorted product labels.
class OutcomeCollector {
public:
    /// Records `events` events giving `products` (canonical, owned from here
    /// on); returns the outcome's place, for `add_events`.
    std::size_t add(std::vector<std::unique_ptr<PatternGraph>> products, unsigned long long events);
    /// Records `events` more events of the outcome at `place`.
    void add_events(std::size_t place, unsigned long long events) { outcomes[place].events += events; }
    /// The distinct outcomes in order of first appearance, each with its
    /// multiplicity over `divisor` (prod_s m_s!); moved out.
    std::vector<RuleOutcome> take(unsigned long long divisor);

private:
    std::map<std::vector<std::string>, std::size_t> index_of;
    std::vector<RuleOutcome> outcomes;
};

/// Applies a rule's steps to copies of reactant species, one distinct event
/// at a time. Reuses its scratch between calls; not shared by threads.
class RuleApplier {
public:
    explicit RuleApplier(Rule const& rule) : rule(rule) {}

    /// Starts a reaction whose r-th distinct reactant species stands
    /// `copies[r]` times; forgets the events seen so far.
    void begin(std::vector<std::uint32_t> const& copies);

    /// Applies the rule for every combination of one map out of each of
    /// `embeddings` (maps of pattern i into `reactants[i]`, whose node indices
    /// must be their canonical ones, standing for instance `instances[i]`).
    /// Each event not met since `begin` is applied once and handed to
    /// `collector` (the same one from `begin` on) with the size of its orbit,
    /// unless a symmetry of the reactants carries an event met before onto
    /// it: then its products are that event's, and it only adds to that
    /// outcome. False, with `get_fault`, when events cannot be told apart.
    bool apply_all(std::vector<PatternGraph const*> const& reactants,
                   std::vector<InstanceKey> const& instances,
                   std::vector<List<Map> const*> const& embeddings, OutcomeCollector& collector);

    /// prod_r copies[r]! of the reaction begun last.
    unsigned long long get_divisor() const { return divisor; }
    /// Why the last `apply_all` failed.
    std::string const& get_fault() const { return fault; }

    /// The products of one embedding tuple: the connected components of the
    /// rewritten copies, each labelled, in label order; none when a step
    /// refused (a bond to a site already bound, a state its type refuses):
    /// such a tuple is no event, and `get_refused` counts it.
    std::vector<std::unique_ptr<PatternGraph>> apply_once(
        std::vector<PatternGraph const*> const& reactants, std::vector<Map const*> const& maps);
    /// Embedding tuples whose steps were refused since the applier was made.
    std::size_t get_refused() const { return refused; }

private:
    // The event of `maps` in the form shared by its whole orbit, and the
    // orbit's size; false (with `fault`) when there are too many relabelings.
    bool canonical_event(std::vector<Map const*> const& maps,
                         std::vector<InstanceKey> const& instances, unsigned long long& orbit);
    void encode(std::vector<std::uint32_t> const& relabel,
                std::vector<std::uint32_t> const& created_permutation,
                rule_detail::EventCode& code) const;
    // `best` with each reactant node replaced by its orbit in its species
    // (`PatternGraph::get_orbits`), into `form`; false when node orbits
    // alone do not show that one automorphism carries the event's nodes in
    // an instance onto another event's: it touches more than one node of
    // some instance, unless they are the two sites of one bond it breaks
    // and nothing else (an automorphism carrying one site onto another
    // carries its partner onto the other's partner).
    bool orbit_form();

    Rule const& rule;
    std::vector<std::uint32_t> copies_per_species;
    unsigned long long divisor = 1;
    std::set<rule_detail::EventCode> seen;
    std::string fault;
    std::size_t refused = 0;
    // Scratch.
    std::vector<Node*> copies;  // copy of each reactant node by index
    struct ResolvedReference {
        bool atom = false;
        InstanceKey instance;
        std::uint32_t node = 0;     // canonical index, or UINT32_MAX for the whole instance
        std::uint32_t created = 0;  // for a created node
    };
    std::vector<ResolvedReference> resolved;  // two per item
    std::vector<std::size_t> live;            // the items this event performs
    std::vector<InstanceKey> touched;
    rule_detail::EventCode candidate;
    rule_detail::EventCode best_of_relabel;
    rule_detail::EventCode first_relabel;
    rule_detail::EventCode best;
    // Whether every bond the event breaks inside one instance joins two
    // sites that share their only bond node (`canonical_event`).
    bool broken_bonds_pair_sites = true;
    // Per distinct species of the reaction, its graph (for its orbits).
    std::vector<PatternGraph const*> species_graphs;
    // Since `begin`, the outcome of each orbit form met (`refused_form` when
    // the steps were refused). Two events of one form touch, in each
    // instance, nodes of one orbit in the same way, so automorphisms of the
    // instances carry one onto the other, and their products are
    // isomorphic: the second is neither applied nor labelled.
    static constexpr std::size_t refused_form = SIZE_MAX;
    std::map<rule_detail::EventCode, std::size_t> outcome_of_form;
    rule_detail::EventCode form;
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

/// Every distinct ordering of the species in `multiset` (ascending) such
/// that `matches(i, species)` holds for each position i, in ascending
/// lexicographic order; `visit` returns false to stop.
void for_each_ordering(std::vector<std::size_t> const& multiset,
                       std::function<bool(std::size_t, std::size_t)> const& matches,
                       std::function<bool(std::vector<std::size_t> const&)> const& visit);

}  // namespace QRTcore
