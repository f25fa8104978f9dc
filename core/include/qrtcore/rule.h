#pragma once

// Reaction rules: reactant patterns and the rewriting steps that turn
// matched reactant species into product species.
//
// Text form:  REACTANTS -> PRODUCTS   or   REACTANTS <-> PRODUCTS
// Each side is one or more QRT2 patterns separated by "+" (a "+" right after
// "!" is the bound-site mark, not a separator), or "0" for none. Molecules
// correspond left to right across the arrow: the k-th molecule of the
// reactant side becomes the k-th molecule of the product side and must have
// its type. Product molecules beyond the reactant side's are created whole
// (declared sites, unbound, default states; then the product side's bonds and
// states); reactant molecules beyond the product side's are deleted with
// everything below them, their bonds freed on their partners. Sites
// correspond by name, the n-th writing of a name on one side to the n-th on
// the other; a site written only on the reactant side is left as it is.
//
// Rate multiplicity. For a reaction with reactant species s (each m_s times)
// made by a rule whose reactant side is the graph L:
//
//     multiplicity = c / (|Aut(L)| * prod_s m_s!)
//
// where c counts the embeddings of L into one instance of each reactant
// (each pattern into a different instance) that give this reaction's
// products, and |Aut(L)| counts the automorphisms of L (patterns taken as one
// graph, so swaps of identical patterns count). The deterministic flux is
// k * multiplicity * prod_s [s]^m_s and the stochastic propensity
// k * multiplicity * prod_s x_s (x_s - 1) ... (x_s - m_s + 1). A homodimer
// rule A(x) + A(x) -> A(x!1).A(x!1) gets 1/2, its reverse 1.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

namespace QRTcore {

class MoleculeDeclarations;

/// One rule: named reactant patterns and the steps that rewrite their images.
/// Owns its patterns and steps; the steps refer to nodes of the patterns (and
/// to the templates of its own `AddNode` steps). Refers to the molecule types
/// its patterns were read with, which must outlive it.
class Rule {
public:
    /// A rule from its parts: `reactants` are the patterns, each to be matched
    /// inside one species; `steps` refer to their nodes and are applied in
    /// order through one map from all patterns to the reactants' copies.
    /// `text` is shown only ("" when built without text).
    Rule(std::string name, std::vector<std::unique_ptr<PatternGraph>> reactants,
         std::vector<std::unique_ptr<Transformation>> steps, std::string text = {});
    Rule(Rule const&) = delete;
    Rule& operator=(Rule const&) = delete;
    Rule(Rule&&) noexcept;
    Rule& operator=(Rule&&) noexcept;
    ~Rule();

    /// The rule's name.
    std::string const& get_name() const { return name; }
    /// The text the rule was read from, arrow included ("" when built from parts).
    std::string const& get_text() const { return text; }
    /// The reactant patterns in order; owned by the rule.
    std::vector<std::unique_ptr<PatternGraph>> const& get_reactants() const { return reactants; }
    /// The steps in the order they are applied; owned by the rule.
    std::vector<std::unique_ptr<Transformation>> const& get_steps() const { return steps; }
    /// |Aut(L)|: the automorphisms of all reactant patterns taken as one graph.
    double get_automorphisms() const { return automorphisms; }
    /// Whether every application yields one product holding exactly the
    /// reactants' molecules: the steps only bond, add edges and change
    /// states, and their bonds join every pattern.
    bool makes_one_complex() const { return one_complex; }

private:
    std::string name;
    std::string text;
    std::vector<std::unique_ptr<PatternGraph>> reactants;
    std::vector<std::unique_ptr<Transformation>> steps;
    double automorphisms = 1;
    bool one_complex = false;
};

/// What reading rule text gave: one rule, two for "<->" (the second named
/// after the first with the suffix "_reverse"), or the fault.
struct [[nodiscard]] RuleReadResult {
    /// The rules read; empty on failure.
    std::vector<Rule> rules;
    /// Empty on success; otherwise what is wrong, naming the rule.
    std::string message;
    /// On failure, the byte offset in the rule text at which the fault was found.
    std::size_t position = 0;

    /// Whether the text was read.
    bool ok() const { return message.empty(); }
};

/// Reads rule `text` named `name` against the molecule types of `molecules`,
/// which must outlive the rules. Never throws; reads nothing on failure.
RuleReadResult read_rule(std::string const& name, std::string_view text,
                         MoleculeDeclarations const& molecules);

/// One distinct result of applying a rule to a tuple of reactant species.
struct RuleOutcome {
    /// The product species (connected), each canonical; owned here.
    std::vector<std::unique_ptr<PatternGraph>> products;
    /// How many embeddings of the reactant patterns (pattern i into reactant
    /// i) gave these products.
    unsigned long long embeddings = 0;
};

/// Applies `rule` in every way to `reactants` (pattern i matched inside
/// reactant i; the same species may stand twice, as two instances) and
/// returns each distinct outcome once, with the number of embeddings giving
/// it. Outcomes come in the order of their first embedding; products within
/// one outcome in order of their canonical labels. The reactants are not
/// changed. An empty result when the count of reactants is not the rule's.
std::vector<RuleOutcome> apply_rule(Rule const& rule,
                                    std::vector<PatternGraph const*> const& reactants);

/// Counts the automorphisms of `graph` by matching it onto itself with every
/// state equal as a label (a wildcard maps only onto a wildcard). Enumerates
/// them one by one: for small graphs only.
unsigned long long count_automorphisms(PatternGraph const& graph);

/// The number of automorphisms of `graph` under the same equality, as nauty
/// computes it from generators, without enumerating them; exact below 10^10
/// (nauty keeps larger sizes as a mantissa and a power of ten).
double automorphism_group_size(PatternGraph const& graph);

}  // namespace QRTcore
