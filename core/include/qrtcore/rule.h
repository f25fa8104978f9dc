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
// Rate multiplicity. A rate constant is per distinct event. For a reaction
// whose reactant species s stand m_s times among its reactants:
//
//     multiplicity = E / prod_s m_s!
//
// where E counts the distinct events the rule performs on one fixed instance
// of each reactant (instances distinct; each pattern of the reactant side
// inside its own instance, molecules joined by "." inside one instance) that
// give the reaction's products. Two matches are one event when they do the
// same to the same molecules: the same bonds made and broken between the same
// sites, the same states set on the same sites, the same molecules deleted,
// the same molecules created and attached to the same sites. Context admits
// or excludes events; it never multiplies them. The deterministic flux is
// k * multiplicity * prod_s [s]^m_s and the stochastic propensity
// k * multiplicity * prod_s x_s (x_s - 1) ... (x_s - m_s + 1), which is k
// times the number of distinct events in the mixture. Worked cases: the
// homodimerisation A(x) + A(x) -> A(x!1).A(x!1) gets 1/2 (one bond on two
// molecules), its reverse 1; binding B(y) to a free A(x,x) gets 2 whether the
// rule writes A(x) or A(x,x) (two sites, two bonds).
//
// Patterns. An unwritten state in a reactant pattern means any state; on the
// product side it means unchanged (on a created molecule, the declared
// default). An unwritten bond means a free site. Two "!+"/"!?" sites of one
// pattern may be the two ends of one bond.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrtcore/diagnostic.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

namespace QRTcore {

class MoleculeDeclarations;

namespace rule_detail {
class RuleAnalysis;
}

/// A non-negative rational number, kept in lowest terms by `reduced`.
struct Fraction {
    unsigned long long numerator = 0;
    unsigned long long denominator = 1;

    /// numerator / denominator in lowest terms (denominator must not be 0).
    static Fraction reduced(unsigned long long numerator, unsigned long long denominator);
    /// The value as a double.
    double value() const {
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    /// "n" or "n/d".
    std::string text() const;
    bool operator==(Fraction const& other) const {
        return numerator == other.numerator && denominator == other.denominator;
    }
};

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
    /// Shown for reference; the multiplicity counts events, not embeddings.
    double get_automorphisms() const { return automorphisms; }
    /// Whether every application yields one product holding exactly the
    /// reactants' molecules: the steps only bond, add edges and change
    /// states, and their bonds join every pattern.
    bool makes_one_complex() const { return one_complex; }

    /// What the rule's events and matching need, worked out once (internal).
    rule_detail::RuleAnalysis const& get_analysis() const { return *analysis; }

private:
    std::string name;
    std::string text;
    std::vector<std::unique_ptr<PatternGraph>> reactants;
    std::vector<std::unique_ptr<Transformation>> steps;
    double automorphisms = 1;
    bool one_complex = false;
    std::unique_ptr<rule_detail::RuleAnalysis> analysis;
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

    /// The fault as a diagnostic (a text fault at `position`); none on success.
    Diagnostic diagnostic() const { return ok() ? Diagnostic{} : text_fault(message, position); }
};

/// Reads rule `text` named `name` against the molecule types of `molecules`,
/// which must outlive the rules. Never throws; reads nothing on failure.
RuleReadResult read_rule(std::string const& name, std::string_view text,
                         MoleculeDeclarations const& molecules);

/// One distinct result of a rule on given reactant instances.
struct RuleOutcome {
    /// The product species (connected), each canonical; owned here.
    std::vector<std::unique_ptr<PatternGraph>> products;
    /// E: the distinct events on the reactant instances that give these products.
    unsigned long long events = 0;
    /// E / prod_s m_s!, the reaction's rate multiplicity.
    Fraction multiplicity;
};

/// What applying a rule gave: its outcomes, or why they could not be counted.
struct [[nodiscard]] RuleApplication {
    /// The distinct outcomes, in order of first event; products within one
    /// outcome in order of their canonical labels.
    std::vector<RuleOutcome> outcomes;
    /// Empty on success; otherwise what went wrong (memory ran out while
    /// matching, or a rule too symmetric for its events to be told apart).
    std::string message;
    /// Whether the fault was memory running out while matching.
    bool out_of_memory = false;

    bool ok() const { return message.empty(); }
};

/// Applies `rule` in every way to `reactants`, one instance each (a species
/// may stand twice, as two instances), in any order: every assignment of the
/// rule's patterns to the instances is tried, and each distinct outcome is
/// returned once with its events and multiplicity, as the network generator
/// gives the same reaction. No outcome when the count of reactants is not the
/// rule's. The reactants are not changed.
RuleApplication apply_rule(Rule const& rule, std::vector<PatternGraph const*> const& reactants);

/// Counts the automorphisms of `graph` by matching it onto itself with every
/// state equal as a label (a wildcard maps only onto a wildcard). Enumerates
/// them one by one: for small graphs only.
unsigned long long count_automorphisms(PatternGraph const& graph);

/// The number of automorphisms of `graph` under the same equality, as nauty
/// computes it from generators, without enumerating them; exact below 10^10
/// (nauty keeps larger sizes as a mantissa and a power of ten).
double automorphism_group_size(PatternGraph const& graph);

}  // namespace QRTcore
