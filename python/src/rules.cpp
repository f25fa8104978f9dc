// Rules read from text, their outcomes on given reactants and the rate
// multiplicity of each outcome.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "handles.h"

namespace QRTcore::python {
namespace {

/// One distinct outcome of a rule on given reactants; owns its products.
struct Outcome {
    // Declaring the copy and move members below removes the implicit default constructor, and
    // apply needs one to start from an empty outcome that it then fills.
    Outcome() = default;
    Outcome(Outcome const&) = delete;  // owns its products; moved into Python
    // Deleting the copy constructor also suppresses the implicit move, so it is asked for here;
    // the vector that apply builds moves its elements when it grows.
    Outcome(Outcome&&) = default;
    Outcome& operator=(Outcome const&) = delete;
    Outcome& operator=(Outcome&&) = default;

    std::vector<std::unique_ptr<Graph>> products;
    // The E of E / prod m_s!. With two instances of the same species the product is 2! = 2, so two
    // events give multiplicity 1 and a single event gives 1/2.
    unsigned long long events = 0;
    // Kept exact because a double cannot hold every such ratio: one event on three instances of
    // one species gives 1/6. Python can ask for either the rounded float or the exact fraction.
    Fraction multiplicity;
};

std::vector<std::shared_ptr<RuleHandle>> read(std::shared_ptr<Molecules const> const& molecules,
                                              std::string const& text, std::string const& name,
                                              std::vector<double> const& rates) {
    RuleReadResult read = read_rule(name, text, molecules->get());
    if (!read.ok()) raise_fault(read.diagnostic());
    // Checked after reading, so that a fault in the text is reported first;
    // nothing is kept either way.
    if (!rates.empty() && rates.size() != read.rules.size()) {
        // An empty list means no rates were given and is accepted. Otherwise the count must match
        // the rules read, not the lines of text: A <-> B reads as two rules, so a single rate
        // raises "needs 2 rate constant(s), got 1".
        throw py::value_error("rule '" + name + "' needs " + std::to_string(read.rules.size()) +
                              " rate constant(s), got " + std::to_string(rates.size()));
    }
    // As the model reader: a rate constant is finite and not negative.
    for (double rate : rates) {
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused along with negative numbers. Positive infinity passes that test and needs the
        // second one.
        if (!(rate >= 0) || std::isinf(rate)) {
            throw py::value_error("rate constants must be finite, non-negative numbers");
        }
    }
    std::vector<std::shared_ptr<RuleHandle>> rules;
    for (std::size_t i = 0; i < read.rules.size(); ++i) {
        std::optional<double> rate;
        // Without rates the optional stays empty, which is different from a rate of 0: Python sees
        // None, and rule_rates in the simulation code refuses such a rule unless the caller
        // supplies constants.
        if (!rates.empty()) rate = rates[i];
        // Each rule is moved out of the local read result into its own handle, and all handles
        // share the one molecules pointer. Either rule of a reversible pair can therefore outlive
        // the other and still keep its types alive.
        rules.push_back(std::make_shared<RuleHandle>(
            RuleHandle{molecules, std::make_shared<Rule const>(std::move(read.rules[i])), rate}));
    }
    return rules;
}

// Every outcome of the rule on the reactants taken as instances, with its
// distinct events and multiplicity, as the network gives the same reaction.
std::vector<Outcome> apply(RuleHandle const& rule, std::vector<Graph const*> const& reactants) {
    // A reactant read with other molecule types would give products that
    // refer to types this rule's Molecules does not keep alive.
    require_graphs(reactants, "reactants");
    (void)common_molecules(reactants, rule.molecules, "reactants and rule");
    // One graph is needed per reactant pattern, counting repeats: a rule A + A -> B takes two
    // entries even when both are the same species.
    std::size_t const expected = rule.rule->get_reactants().size();
    if (reactants.size() != expected) {
        throw py::value_error("rule '" + rule.rule->get_name() + "' takes " +
                              std::to_string(expected) + " reactant(s), got " +
                              std::to_string(reactants.size()));
    }
    // Borrowed pointers, in the caller's order. The Graph handles keep ownership, so they must
    // stay alive until apply_rule returns.
    std::vector<PatternGraph const*> graphs;
    for (Graph const* reactant : reactants) graphs.push_back(reactant->graph.get());
    RuleApplication applied = apply_rule(*rule.rule, graphs);
    if (!applied.ok()) {
        // Running out of memory is told apart first, so that Python can treat it differently from
        // a rule that cannot be applied, which becomes a ValueError.
        if (applied.out_of_memory) raise_memory_error(applied.message);
        throw py::value_error(applied.message);
    }
    std::vector<Outcome> outcomes;
    for (RuleOutcome& found : applied.outcomes) {
        Outcome outcome;
        // Each product graph is moved into a new handle that shares the rule's molecules, so a
        // product stays usable after Python has dropped the rule that made it.
        for (auto& product : found.products) {
            outcome.products.push_back(
                std::unique_ptr<Graph>(new Graph{rule.molecules, std::move(product)}));
        }
        outcome.events = found.events;
        outcome.multiplicity = found.multiplicity;
        // A move is required here, since Outcome cannot be copied.
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

// Each pattern is copied into a new handle, because the rule is shared and const while Python
// needs a graph it can own. The copies also hold the rule's molecules, and a later call makes new
// ones.
py::list reactant_patterns(RuleHandle const& rule) {
    py::list patterns;
    for (auto const& pattern : rule.rule->get_reactants()) {
        patterns.append(std::unique_ptr<Graph>(
            new Graph{rule.molecules, std::make_unique<PatternGraph>(*pattern)}));
    }
    return patterns;
}

// Builds the text in steps, leaving the parenthesis open until the optional rate has been added. A
// rule named bind with text A -> B and rate 0.5 shows as Rule('bind', 'A -> B', rate=0.5). The
// partial text is passed as an argument to format and never used as the format string, so braces
// in a rule's text are left as they are.
py::str rule_repr(RuleHandle const& rule) {
    py::str shown = py::str("Rule({!r}, {!r}").format(to_str(rule.rule->get_name()),
                                                      to_str(rule.rule->get_text()));
    if (rule.rate) shown = py::str("{}, rate={!r}").format(shown, *rule.rate);
    return py::str("{})").format(shown);
}

// The product texts go into a Python list first, so that its repr does the quoting and the commas;
// an outcome without products shows [].
py::str outcome_repr(Outcome const& outcome) {
    py::list texts;
    for (auto const& product : outcome.products) texts.append(to_str(product->graph->get_QRT2_string()));
    return py::str("Outcome(products={!r}, events={}, multiplicity={})")
        .format(texts, outcome.events, outcome.multiplicity.text());
}

}  // namespace

// Outcome is registered before Rule because pybind11 writes a method's signature when it is
// defined, and Rule.apply returns outcomes.
void bind_rules(py::module_& m) {
    py::class_<Outcome>(m, "Outcome",
                        "One distinct result of a rule on given reactants: its products (copies "
                        "on each access), the distinct events E giving it (each does something "
                        "different to the reactants; context never multiplies them), and the "
                        "reaction's rate multiplicity E / prod m_s!.")
        .def_property_readonly("products",
                               [](Outcome const& outcome) {
                                   // The outcome holds its products by unique_ptr and cannot give
                                   // them away, so a new list of copies is built on each access.
                                   // Changing a graph in that list leaves the outcome as it was.
                                   py::list products;
                                   for (auto const& product : outcome.products) {
                                       products.append(copy_graph(*product));
                                   }
                                   return products;
                               })
        .def_readonly("events", &Outcome::events)
        .def_property_readonly(
            "multiplicity", [](Outcome const& outcome) { return outcome.multiplicity.value(); },
            "The rate multiplicity E / prod m_s! as a float.")
        .def_property_readonly(
            "multiplicity_fraction",
            [](Outcome const& outcome) { return to_fraction(outcome.multiplicity); },
            "The rate multiplicity as an exact fractions.Fraction.")
        .def("__repr__", &outcome_repr);

    // The holder must be shared_ptr, because read returns its rules as shared pointers.
    py::class_<RuleHandle, std::shared_ptr<RuleHandle>>(
        m, "Rule", "A reaction rule read from text; keeps its Molecules alive.")
        .def_property_readonly("name", [](RuleHandle const& rule) { return to_str(rule.rule->get_name()); })
        .def_property_readonly("text", [](RuleHandle const& rule) { return to_str(rule.rule->get_text()); })
        .def_property_readonly("rate_constant", [](RuleHandle const& rule) { return rule.rate; },
                               "The rate constant, or None when none was given.")
        .def_property_readonly(
            "automorphisms", [](RuleHandle const& rule) { return rule.rule->get_automorphisms(); },
            "|Aut(L)| of the reactant side taken as one graph.")
        .def_property_readonly("reactants", &reactant_patterns,
                               "Copies of the reactant patterns, in order.")
        .def_property_readonly(
            "molecules",
            [](RuleHandle const& rule) { return std::const_pointer_cast<Molecules>(rule.molecules); })
        .def("apply", &apply, py::arg("reactants"),
             "Every distinct outcome of the rule on `reactants`, one instance each (a species "
             "may stand twice, as two instances), in any order: every assignment of the rule's "
             "patterns to the instances is tried. `events` counts the distinct events giving "
             "the outcome and `multiplicity` is events / prod_s m_s!, the factor the network "
             "gives the same reaction.")
        .def("__repr__", &rule_repr);

    m.def(
        "read_rule",
        [](std::shared_ptr<Molecules> const& molecules, std::string const& text,
           std::string const& name, std::vector<double> const& rates) {
            return read(molecules, text, name, rates);
        },
        py::arg("molecules"), py::arg("text"), py::arg("name") = "rule",
        py::arg("rates") = std::vector<double>{},
        "Reads `A + B -> C` or `A + B <-> C`: a list of one rule, or two for '<->' (the "
        "second named NAME_reverse). `rates`, when given, holds one rate constant per rule. "
        "Raises ParseError naming the rule and the byte position.");
}

}  // namespace QRTcore::python
