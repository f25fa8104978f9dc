// Rules: reading and the steps they derive, refusals with their messages,
// application outcomes, automorphism counts, and the property that makes the
// rate multiplicities right: over random mixtures, the propensity a rule's
// generated reactions sum to equals the rule's distinct events counted directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrtcore/cascading_deletions.h"
#include "qrtcore/containers.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "qrtcore/ullmann.h"

#include "declared_molecules.h"

using namespace QRTcore;

namespace {

// The class names of a rule's steps, in order.
std::vector<std::string> step_kinds(Rule const& rule) {
    // A step of a class outside this chain is recorded as "other", so an unexpected step makes the
    // list comparison fail instead of dropping out of it.
    std::vector<std::string> kinds;
    for (auto const& step : rule.get_steps()) {
        Transformation const* s = step.get();
        if (dynamic_cast<AddBond const*>(s)) kinds.emplace_back("AddBond");
        else if (dynamic_cast<DeleteBond const*>(s)) kinds.emplace_back("DeleteBond");
        else if (dynamic_cast<ChangeState const*>(s)) kinds.emplace_back("ChangeState");
        else if (dynamic_cast<AddNode const*>(s)) kinds.emplace_back("AddNode");
        else if (dynamic_cast<AddEdge const*>(s)) kinds.emplace_back("AddEdge");
        else if (dynamic_cast<DeleteSubtree const*>(s)) kinds.emplace_back("DeleteSubtree");
        else kinds.emplace_back("other");
    }
    return kinds;
}

// "S" and "E()" are two spellings of a molecule without sites, and P repeats the site name s with
// the same labels on both, which is the form in which a repeated site is accepted.
TEST(MoleculeDeclarations, DeclareSitesLabelsAndRepeats) {
    MoleculeDeclarations molecules;
    for (char const* text : {"L(r)", "R(l,d)", "P(s~u~p,s~u~p)", "S", "E()"}) {
        EXPECT_TRUE(molecules.declare(text).ok()) << text;
    }
    EXPECT_EQ(molecules.get_declared().size(), 5u);
    // The second s is written without a label and comes back as ~u, the first label declared for
    // it. The two refusals below are a label outside the declared list and a third s where two are
    // declared.
    auto read = parse_QRT2_string("P(s~p,s)", molecules.get_molecule_types());
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(read.graph->get_QRT2_string(), "P(s~p,s~u)");
    EXPECT_FALSE(parse_QRT2_string("P(s~x)", molecules.get_molecule_types()).ok());
    EXPECT_FALSE(parse_QRT2_string("P(s,s,s)", molecules.get_molecule_types()).ok());
}

// Positions are zero-based offsets into the text. In "A(x~a~a)" the fault is at 6, the second a
// and not its '~'; in "A(x" it is at 3, the length of the text, because the input ran out there.
TEST(MoleculeDeclarations, FaultsNameTheirPositionAndDeclareNothing) {
    struct Case {
        char const* text;
        char const* message;
        std::size_t position;
    };
    std::vector<Case> const cases = {
        {"", "expected a molecule name, found end of declaration", 0},
        {"A(x", "expected ',' or ')', found end of declaration", 3},
        {"A(x,)", "expected a site name, found ')'", 4},
        {"A(x~)", "expected a label, found ')'", 4},
        {"A(x~a~a)", "label 'a' is listed twice", 6},
        {"A(x~?)", "'?' is the wildcard and cannot be declared", 4},
        {"A(x~a,x~b)", "site 'x' is written again with other labels", 6},
        {"A(x) B", "expected end of declaration, found a blank", 4},
        {"A.B", "expected end of declaration, found '.'", 1},
        {"A(x)\n", "expected end of declaration, found byte 0x0a", 4},
        {"L(r)", "molecule type 'L' is declared twice", 0},
        {"A+B(x)", "molecule name 'A+B' holds '+', which rules read as a separator", 1},
        {"A(x->y)", "site name 'x->y' holds '->', which rules read as a separator", 3},
        {"A(x~u+)", "label 'u+' holds '+', which rules read as a separator", 5},
    };
    // One set of declarations serves the whole table on purpose. If a refused text such as
    // "A(x~a~a)" left a half-read A behind, the later A cases would meet it and the final count
    // would no longer be 1.
    MoleculeDeclarations molecules;
    ASSERT_TRUE(molecules.declare("L(r)").ok());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        DeclarationResult result = molecules.declare(c.text);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.position, c.position);
    }
    EXPECT_EQ(molecules.get_declared().size(), 1u);
}

// The table pins the steps, their order, the symmetry count and the one-complex flag for rules
// read from text. A created S(x) costs three AddNode steps, for the molecule, its site and the
// site's bond node, and two AddEdge steps to join them.
TEST(Rule, StepsDerivedFromTheTwoSides) {
    DeclaredMolecules m({"L(r)", "R(l,d)", "P(s~u~p)", "K(a)", "S(x)"});
    struct Case {
        char const* text;
        // Order is part of the expectation. L(r) -> L(r!1).S(x!1) must create the nodes and edges
        // of S before AddBond can name them, and R(l!1).L(r!1) -> R(l) breaks the bond before it
        // deletes L.
        std::vector<std::string> steps;
        // R(d) + R(d) -> R(d!1).R(d!1) has 2, since swapping the two molecules leaves the rule as
        // it was. L(r) + S(x) has 1, because the molecules differ in type.
        double automorphisms;
        // This is not a count of product patterns: L(r) -> L(r!1).S(x!1) writes a single product
        // complex yet expects false, as do the other cases here that create or delete molecules.
        bool one_complex;
    };
    std::vector<Case> const cases = {
        {"L(r) + R(l) -> L(r!1).R(l!1)", {"AddBond"}, 1, true},
        {"L(r!1).R(l!1) -> L(r) + R(l)", {"DeleteBond"}, 1, false},
        {"R(d) + R(d) -> R(d!1).R(d!1)", {"AddBond"}, 2, true},
        {"P(s~u) -> P(s~p)", {"ChangeState"}, 1, true},
        {"K(a) + P(s~u) -> K(a) + P(s~p)", {"ChangeState"}, 1, false},
        {"0 -> S(x)", {"AddNode", "AddNode", "AddNode", "AddEdge", "AddEdge"}, 1, false},
        {"K(a) -> K(a) + S(x)", {"AddNode", "AddNode", "AddNode", "AddEdge", "AddEdge"}, 1, false},
        {"L(r) -> 0", {"DeleteSubtree"}, 1, false},
        {"R(l!1).L(r!1) -> R(l)", {"DeleteBond", "DeleteSubtree"}, 1, false},
        {"L(r) + S(x) -> L(r!1).S(x!1)", {"AddBond"}, 1, true},
        {"L(r) -> L(r!1).S(x!1)",
         {"AddNode", "AddNode", "AddNode", "AddEdge", "AddEdge", "AddBond"}, 1, false},
        {"R(l!+) -> R(l!+)", {}, 1, true},
        {"R(l!?) + P(s~?) -> R(l!?) + P(s~?)", {}, 1, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Rule const rule = m.rule(c.text);
        EXPECT_EQ(step_kinds(rule), c.steps);
        EXPECT_EQ(rule.get_automorphisms(), c.automorphisms);
        EXPECT_EQ(rule.makes_one_complex(), c.one_complex);
    }
}

// Twenty molecules without sites can be exchanged freely, so the pattern has 20! symmetries, about
// 2.4e18.
TEST(Rule, SymmetryOfManyIdenticalMoleculesComesFromGeneratorsNotEnumeration) {
    DeclaredMolecules m({"S"});
    std::string text = "S";
    for (int i = 1; i < 20; ++i) text += ".S";
    Rule const rule = m.rule(text + " -> 0");
    // The product is exact in a double: 20! is 2^18 times an odd number below 2^53. The tolerance,
    // relative at 1e-12, is therefore there for rounding in the library's own result.
    double factorial = 1;
    for (int i = 2; i <= 20; ++i) factorial *= i;
    // 20! would take ages one by one; nauty keeps it as mantissa and exponent.
    EXPECT_NEAR(rule.get_automorphisms(), factorial, factorial * 1e-12);
}

TEST(Rule, ReversibleRuleIsTwoRules) {
    DeclaredMolecules m({"L(r)", "R(l,d)"});
    RuleReadResult read = read_rule("bind", "L(r) + R(l) <-> L(r!1).R(l!1)", m.get());
    ASSERT_TRUE(read.ok()) << read.message;
    // The forward rule comes first and keeps the given name; the reverse takes the suffix
    // "_reverse" and a text with the sides exchanged and a plain '->'. Its steps are derived
    // afresh from that direction, hence DeleteBond.
    ASSERT_EQ(read.rules.size(), 2u);
    EXPECT_EQ(read.rules[0].get_name(), "bind");
    EXPECT_EQ(read.rules[0].get_text(), "L(r) + R(l) -> L(r!1).R(l!1)");
    EXPECT_EQ(read.rules[1].get_name(), "bind_reverse");
    EXPECT_EQ(read.rules[1].get_text(), "L(r!1).R(l!1) -> L(r) + R(l)");
    EXPECT_EQ(step_kinds(read.rules[1]), std::vector<std::string>{"DeleteBond"});
}

// A fault found by comparing the two sides points at a molecule on the product side: R(l) ->
// R(l,d) gives 8, the start of the second R. Molecules are paired by the order in which they are
// written, which is why L(r) + R(l) -> R(l) + L(r) is refused at 15 and not matched up by type.
TEST(Rule, RefusalsNameTheRuleAndTheirPosition) {
    DeclaredMolecules m({"L(r)", "R(l,d)", "P(s~u~p)", "Q(a,b)"});
    struct Case {
        char const* text;
        char const* message;
        std::size_t position;
    };
    std::vector<Case> const cases = {
        {"L(r) + R(l)", "rule 'r': expected '->' or '<->'", 11},
        {"L(r) --> L(r)", "rule 'r': '-->' is not an arrow; write '->' or '<->'", 5},
        {"L(r) <- L(r)", "rule 'r': '<-' is not an arrow; write '->' or '<->'", 5},
        {"L(r) => L(r)", "rule 'r': '=>' is not an arrow; write '->' or '<->'", 5},
        {"L(r) <=> L(r)", "rule 'r': '<=>' is not an arrow; write '->' or '<->'", 5},
        {"L(r) -> L(r) -> L(r)", "rule 'r': a rule has one arrow", 13},
        {"0 -> 0", "rule 'r': nothing on either side of the arrow", 2},
        {"L(r) + -> L(r)", "rule 'r': expected a pattern, found '-'", 7},
        {"L(r) + X(a) -> L(r)", "rule 'r': unknown molecule type 'X'", 7},
        {"L(r) + R(q) -> L(r)", "rule 'r': 'R' has no component 'q'", 9},
        {"L(r) + R(l) -> R(l) + L(r)",
         "rule 'r': molecule 1 is 'L' on the reactant side and 'R' on the product side", 15},
        {"R(l) -> R(l,d)", "rule 'r': site 'd' of molecule 'R' is on the product side only", 8},
        {"P(s~u) -> P(s~?)", "rule 'r': the state of 's' cannot become '?'", 10},
        {"R(l!+) -> R(l)",
         "rule 'r': the bond of site 'l' is not shown whole on both sides ('!+' or '!?'), so "
         "the rule cannot change it",
         10},
        {"R(l) -> R(l!?)",
         "rule 'r': the bond of site 'l' is not shown whole on both sides ('!+' or '!?'), so "
         "the rule cannot change it",
         8},
        {"Q(a!1).Q(a!1,b) -> Q(a!1).Q(a,b!1)",
         "rule 'r': site 'a' changes its bond partner; break the bond and make the new one in "
         "two rules",
         19},
        {"0 -> R(l!+)", "rule 'r': a site of a new molecule cannot be '!+' or '!?'", 5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        RuleReadResult read = read_rule("r", c.text, m.get());
        EXPECT_FALSE(read.ok());
        // A refused read must hand back no rules at all, not even a forward half, so a caller
        // cannot pick up a partly built rule by index.
        EXPECT_TRUE(read.rules.empty());
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.position, c.position);
    }
}

// An outcome gathers the events that lead to the same products. The tests here use symmetric
// reactants, so two events fall together into one outcome with events equal to 2.
TEST(Rule, ApplicationGivesEachOutcomeWithItsEvents) {
    DeclaredMolecules m({"L(r)", "R(l,d)"});
    Rule const bind = m.rule("L(r) + R(l) -> L(r!1).R(l!1)");
    auto const ligand = m.species("L(r)");
    // Printed strings are not the text as written: d comes before l and bonds are numbered from 0,
    // so this species prints as R(d!0,l).R(d!0,l). The expected strings below use that form.
    auto const dimer = m.species("R(l,d!1).R(l,d!1)");
    // Two free l on the dimer: two bonds the rule can make, one outcome.
    for (auto const& order : {std::vector<PatternGraph const*>{ligand.get(), dimer.get()},
                              std::vector<PatternGraph const*>{dimer.get(), ligand.get()}}) {
        // The reactants are given in both orders because the caller need not line them up with the
        // rule's patterns; L(r) has to find the ligand in either place.
        RuleApplication applied = apply_rule(bind, order);
        ASSERT_TRUE(applied.ok()) << applied.message;
        ASSERT_EQ(applied.outcomes.size(), 1u);
        EXPECT_EQ(applied.outcomes[0].events, 2u);
        EXPECT_EQ(applied.outcomes[0].multiplicity, (Fraction{2, 1}));
        ASSERT_EQ(applied.outcomes[0].products.size(), 1u);
        EXPECT_EQ(applied.outcomes[0].products[0]->get_QRT2_string(),
                  "L(r!1).R(d!0,l).R(d!0,l!1)");
    }
    // Too few reactants, and two ligands with no receptor among them, both give an empty list of
    // outcomes.
    EXPECT_TRUE(apply_rule(bind, {ligand.get()}).outcomes.empty());
    EXPECT_TRUE(apply_rule(bind, {ligand.get(), ligand.get()}).outcomes.empty());
    // The reactants are untouched.
    EXPECT_EQ(dimer->get_QRT2_string(), "R(d!0,l).R(d!0,l)");

    Rule const unbind = m.rule("L(r!1).R(l!1) -> L(r) + R(l)");
    // The chain L-R-R-L reads the same from both ends. Breaking either of its L-R bonds leaves the
    // same L-R-R and a free L, so there are two events and one outcome.
    auto const complex = m.species("L(r!1).R(l!1,d!2).R(l!3,d!2).L(r!3)");
    RuleApplication applied = apply_rule(unbind, {complex.get()});
    ASSERT_EQ(applied.outcomes.size(), 1u);
    EXPECT_EQ(applied.outcomes[0].events, 2u);
    ASSERT_EQ(applied.outcomes[0].products.size(), 2u);
    EXPECT_EQ(applied.outcomes[0].products[0]->get_QRT2_string(), "L(r!1).R(d!0,l).R(d!0,l!1)");
    EXPECT_EQ(applied.outcomes[0].products[1]->get_QRT2_string(), "L(r)");
}

// One event, one rate: the multiplicity of each case worked by hand.
TEST(Rule, MultiplicityCountsDistinctEventsNotEmbeddings) {
    // A multiplicity is multiplied later by the number of ordered choices of reactant instances.
    // For H + H it is 1/2: three copies give 3 * 2 ordered pairs, and 6 * 1/2 = 3 is the number of
    // bonds that can form. For A(x,x) with itself, four bonds over 2! give 2, and two copies then
    // give 2 * 1 * 2 = 4.
    DeclaredMolecules m({"A(x,x)", "B(y)", "L(r,r,r)", "R(l,l)", "H(x)", "P(s~u~p,s~u~p)"});
    struct Case {
        char const* rule;
        std::vector<char const*> reactants;
        Fraction multiplicity;
        char const* why;
    };
    std::vector<Case> const cases = {
        {"H(x) + H(x) -> H(x!1).H(x!1)", {"H(x)", "H(x)"}, {1, 2}, "one bond, two like molecules"},
        {"H(x!1).H(x!1) -> H(x) + H(x)", {"H(x!1).H(x!1)"}, {1, 1}, "one bond to break"},
        {"A(x) + B(y) -> A(x!1).B(y!1)", {"A(x,x)", "B(y)"}, {2, 1}, "two free sites"},
        {"A(x,x) + B(y) -> A(x!1,x).B(y!1)", {"A(x,x)", "B(y)"}, {2, 1}, "context does not halve"},
        {"L(r,r,r) + R(l) -> L(r!1,r,r).R(l!1)", {"L(r,r,r)", "R(l,l)"}, {6, 1}, "3 r times 2 l"},
        {"L(r!+,r) + R(l) -> L(r!+,r!1).R(l!1)", {"L(r!1,r!2,r).R(l!1,l!2)", "R(l,l)"}, {2, 1},
         "one free r, two l; the !+ may sit on either bound r"},
        {"A(x) -> 0", {"A(x,x)"}, {1, 1}, "one molecule to delete"},
        {"A(x) + A(x) -> A(x!1).A(x!1)", {"A(x,x)", "A(x,x)"}, {2, 1}, "4 bonds over 2!"},
        {"A(x).A(x) -> A(x!1).A(x!1)", {"A(x,x!1).A(x,x!1)"}, {1, 1},
         "one free site on each molecule: one bond to close"},
        {"P(s~u) -> P(s~p)", {"P(s~u,s~u)"}, {2, 1}, "either site"},
        {"P(s~u,s~u) -> P(s~p,s~u)", {"P(s~u,s~u)"}, {2, 1}, "either site, with context"},
        {"P(s~u,s~u) -> P(s~p,s~p)", {"P(s~u,s~u)"}, {1, 1}, "both sites at once: one event"},
        {"P(s) -> P(s~p)", {"P(s~p,s~u)"}, {1, 1},
         "an unwritten state is any; setting p where p is changes nothing, so is no event"},
        {"B(y) -> B(y!1).A(x!1,x)", {"B(y)"}, {1, 1}, "a created molecule attached once"},
        {"A(x,x) -> A(x!1,x!2).B(y!1).B(y!2)", {"A(x,x)"}, {1, 1},
         "two like molecules created, one on each site: one event"},
        {"0 -> B(y) + B(y) + B(y) + B(y) + B(y) + B(y) + B(y) + B(y) + B(y) + B(y)", {}, {1, 1},
         "ten like molecules created from nothing: one event, found without listing 10! orders"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + ": " + c.why);
        RuleReadResult read = read_rule("r", c.rule, m.get());
        ASSERT_TRUE(read.ok()) << read.message;
        // The graphs are owned here while the reactants vector holds plain pointers to them.
        // Growth of this vector moves the unique_ptrs but not the graphs, so pointers taken
        // earlier in the loop stay good.
        std::vector<std::unique_ptr<PatternGraph>> held;
        std::vector<PatternGraph const*> reactants;
        for (char const* text : c.reactants) {
            held.push_back(m.species(text));
            reactants.push_back(held.back().get());
        }
        RuleApplication applied = apply_rule(read.rules[0], reactants);
        ASSERT_TRUE(applied.ok()) << applied.message;
        // This holds for the rule with nothing on its left too: it is applied to an empty list of
        // reactants and must still yield its one outcome.
        ASSERT_EQ(applied.outcomes.size(), 1u);
        EXPECT_EQ(applied.outcomes[0].multiplicity, c.multiplicity)
            << applied.outcomes[0].multiplicity.text();
    }
}

// Two "!+"/"!?" sites of one pattern may be the two ends of one bond.
TEST(Rule, WildcardBondsMayMeet) {
    // In the first case both "!+" sites must match the two ends of the single A-B bond; a matcher
    // that wanted a separate bond for each would find nothing. The third and fourth cases put "!?"
    // on a free site, which it has to accept as well.
    DeclaredMolecules m({"A(x,z~u~p)", "B(y,b)"});
    struct Case {
        char const* rule;
        char const* reactant;
        std::size_t outcomes;
        Fraction multiplicity;
    };
    std::vector<Case> const cases = {
        {"A(x!+,z~u).B(y!+) -> A(x!+,z~p).B(y!+)", "A(x!1,z~u).B(y!1,b)", 1, {1, 1}},
        {"A(x!+,z~u).B(b!?) -> A(x!+,z~p).B(b!?)", "A(x!1,z~u).B(b!1,y)", 1, {1, 1}},
        {"A(x!+,z~u).B(b!?) -> A(x!+,z~p).B(b!?)", "A(x!1,z~u).B(y!1,b)", 1, {1, 1}},
        {"A(x!?,z~u) -> A(x!?,z~p)", "A(x,z~u)", 1, {1, 1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " on " + c.reactant);
        RuleReadResult read = read_rule("r", c.rule, m.get());
        ASSERT_TRUE(read.ok()) << read.message;
        auto const reactant = m.species(c.reactant);
        RuleApplication applied = apply_rule(read.rules[0], {reactant.get()});
        ASSERT_TRUE(applied.ok()) << applied.message;
        ASSERT_EQ(applied.outcomes.size(), c.outcomes);
        EXPECT_EQ(applied.outcomes[0].multiplicity, c.multiplicity);
    }
    // Here the two ends lie on one molecule, whose x sites are bound to each other. The pattern
    // fits in two ways, with the x sites exchanged, but both set the state of the same s.
    DeclaredMolecules twin({"C(x,x,s~u~p)"});
    RuleReadResult both = read_rule("r", "C(x!+,x!+,s~u) -> C(x!+,x!+,s~p)", twin.get());
    ASSERT_TRUE(both.ok()) << both.message;
    auto const ring = twin.species("C(x!1,x!1,s~u)");
    RuleApplication applied = apply_rule(both.rules[0], {ring.get()});
    ASSERT_EQ(applied.outcomes.size(), 1u);
    EXPECT_EQ(applied.outcomes[0].events, 1u);  // the two ways round are one event
}

// A rule can be assembled by hand, without the reader. Its steps then refer to nodes of its own
// patterns, so those nodes have to be picked out while the patterns can still be reached from
// here.
TEST(Rule, BuiltFromPatternsAndStepsWithoutText) {
    DeclaredMolecules m({"L(r)", "R(l,d)"});
    std::vector<std::unique_ptr<PatternGraph>> patterns;
    patterns.push_back(m.species("L(r)"));
    patterns.push_back(m.species("R(l)"));
    // Each pattern lists a molecule, its site, then the site's bond node.
    std::vector<Node*> const ligand(patterns[0]->begin(), patterns[0]->end());
    std::vector<Node*> const receptor(patterns[1]->begin(), patterns[1]->end());
    std::vector<std::unique_ptr<Transformation>> steps;
    // An end of a bond is given as a site followed by its bond node, indices 1 and 2 in the
    // listing order described above.
    steps.push_back(std::make_unique<AddBond>(ligand[1], ligand[2], receptor[1], receptor[2]));
    // Moving the vectors passes on ownership of the pattern graphs without moving the graphs
    // themselves, so the node pointers inside the AddBond step still point into the rule's
    // patterns.
    Rule const bind("bind", std::move(patterns), std::move(steps));
    EXPECT_EQ(bind.get_text(), "");
    EXPECT_TRUE(bind.makes_one_complex());
    auto const l = m.species("L(r)");
    auto const r = m.species("R(l,d)");
    std::vector<RuleOutcome> outcomes = apply_rule(bind, {l.get(), r.get()}).outcomes;
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].products.size(), 1u);
    EXPECT_EQ(outcomes[0].products[0]->get_QRT2_string(), "L(r!0).R(d,l!0)");
}

// Automorphisms by matching and by nauty's group size, against every
// permutation of a small graph.
unsigned long long brute_force_automorphisms(PatternGraph const& graph) {
    std::vector<Node*> nodes(graph.begin(), graph.end());
    std::vector<std::size_t> perm(nodes.size());
    // The permutation starts as 0, 1, 2 and so on, the lowest in order, which
    // std::next_permutation needs in order to run through all n! of them before it returns false.
    // The cost limits this to small graphs: ten nodes already mean 3,628,800 rounds.
    std::iota(perm.begin(), perm.end(), 0);
    std::unordered_map<Node*, std::size_t> at;
    for (std::size_t i = 0; i < nodes.size(); ++i) at[nodes[i]] = i;
    // Returns the edge list after node i has been renamed p[i]. Sorting makes two lists equal
    // exactly when they hold the same edges: under p = {1,0,2} the edge 0 to 1 becomes 1 to 0,
    // which matches only if the graph had that edge too.
    auto const edges = [&](std::vector<std::size_t> const& p) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for (Node* head : nodes[i]->get_edges_out()) out.emplace_back(p[i], p[at[head]]);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Taken while perm is still the identity, so this is the graph's own edge list. It has to come
    // before the loop, which changes perm.
    auto const original = edges(perm);
    unsigned long long count = 0;
    do {
        bool same_nodes = true;
        // A node may only be sent to one of the same type and state label, so A(x,y~u).A(x,y~p)
        // cannot exchange its two molecules. The check also comes first because it is cheap, while
        // edges() builds and sorts a list.
        for (std::size_t i = 0; i < nodes.size() && same_nodes; ++i) {
            Node const* a = nodes[i];
            Node const* b = nodes[perm[i]];
            same_nodes = a->get_type()->get_type_name() == b->get_type()->get_type_name() &&
                         a->get_state()->get_label() == b->get_state()->get_label();
        }
        if (same_nodes && edges(perm) == original) ++count;
    } while (std::next_permutation(perm.begin(), perm.end()));
    return count;
}

TEST(Rule, AutomorphismsByMatchingAgreeWithEveryPermutationAndNauty) {
    DeclaredMolecules m({"A(x,y~u~p)", "B(x,x)"});
    for (char const* text : {"A(x)", "A(x!1).A(x!1)", "B(x!1,x!2).A(x!1).A(x!2)",
                             "B(x,x)", "B(x!1,x!2).B(x!2,x!1)", "A(x,y~u).A(x,y~p)",
                             "A(y~?).A(y~u)", "B(x!+,x)", "A(x!?).A(x!?)"}) {
        SCOPED_TRACE(text);
        auto const graph = m.species(text);
        // Three independent counts must agree: the library's matching against the permutations
        // here, then against nauty's group size. The latter is a double, and numbers this small
        // are exact in it, so plain equality is right.
        EXPECT_EQ(count_automorphisms(*graph), brute_force_automorphisms(*graph));
        EXPECT_EQ(static_cast<double>(count_automorphisms(*graph)), automorphism_group_size(*graph));
    }
}

// ---- The propensity property ------------------------------------------------

// One graph holding `count` instances of each species, with each node's
// instance and each instance's species and label.
struct Mixture {
    PatternGraph graph;
    // Keyed by node address, so the entries belong to this graph's nodes alone. A copy of a
    // Mixture would carry keys that still point into the first one.
    std::unordered_map<Node const*, std::size_t> instance_of;
    // Indexed by instance, and holds a position in the species list given to fill_mixture. The
    // tests compare these numbers directly with the species numbers in generated reactions.
    std::vector<std::size_t> species_of;
    std::vector<std::string> label_of;
};

// Instances are numbered in one run across the species: counts {2, 1} give instances 0 and 1 of
// species 0 and instance 2 of species 1, so species_of becomes {0, 0, 1}.
void fill_mixture(Mixture& mixture, std::vector<PatternGraph const*> const& species,
                  std::vector<unsigned> const& counts) {
    Vector<PatternGraph> copies;
    std::size_t instance = 0;
    for (std::size_t s = 0; s < species.size(); ++s) {
        for (unsigned c = 0; c < counts[s]; ++c, ++instance) {
            auto* copy = new PatternGraph(*species[s]);
            for (Node const* node : *copy) mixture.instance_of[node] = instance;
            mixture.species_of.push_back(s);
            mixture.label_of.push_back(species[s]->get_label());
            copies.deposit_back(copy);
        }
    }
    // The instance numbers were recorded by node address before this merge, so they rely on the
    // merge taking over the copies' nodes themselves and not making new ones.
    mixture.graph.quick_merge(copies);
}

// What one application does to the mixture, as a sorted list of items over
// the mixture's own nodes: bonds made and broken (either way round), states
// set (only where they change), subtrees deleted. Written from the steps'
// meaning, not from the library's event code; the rules below use no other
// step over reactant nodes.
using Item = std::vector<std::uintptr_t>;

// Takes one embedding per reactant pattern, in pattern order, and describes what the steps do in
// terms of mixture nodes. Two tuples of embeddings that do the same thing give equal lists, which
// is how the caller recognises duplicates. The leading number of an item keeps the kinds apart: 1
// bond made, 2 bond broken, 3 state set, 4 subtree deleted.
std::vector<Item> event_of(Rule const& rule, std::vector<Map const*> const& maps) {
    std::unordered_map<Node const*, std::size_t> pattern_of;
    for (std::size_t i = 0; i < rule.get_reactants().size(); ++i) {
        for (Node const* node : *rule.get_reactants()[i]) pattern_of[node] = i;
    }
    auto const image = [&](Node* node) -> std::uintptr_t {
        auto const found = pattern_of.find(node);
        // Nodes that the rule creates are in no reactant pattern and have no image yet. They all
        // become 0, so created molecules of one kind are interchangeable in the description of an
        // event.
        if (found == pattern_of.end()) return 0;  // a created node
        return reinterpret_cast<std::uintptr_t>(maps[found->second]->mapf(node));
    };
    std::vector<Item> items;
    for (auto const& step : rule.get_steps()) {
        Transformation const* s = step.get();
        if (auto const* bond = dynamic_cast<AddBond const*>(s)) {
            Item ends{image(bond->get_node1()), image(bond->get_node2())};
            // A bond has no direction, so its two ends are put in address order. Without this a
            // homodimer bond found from either side would count as two events.
            std::sort(ends.begin(), ends.end());
            items.push_back({1, ends[0], ends[1]});
        } else if (auto const* unbond = dynamic_cast<DeleteBond const*>(s)) {
            Item ends{image(unbond->get_node1()), image(unbond->get_node2())};
            std::sort(ends.begin(), ends.end());
            items.push_back({2, ends[0], ends[1]});
        } else if (auto const* change = dynamic_cast<ChangeState const*>(s)) {
            // The address is turned back into a node to read the state it has now. This requires
            // the step to name a reactant node, since a created one has the image 0.
            auto const* site = reinterpret_cast<Node const*>(image(change->get_node()));
            // Setting p where p already stands leaves no item. If nothing else happens the list
            // stays empty, and the caller then drops the application.
            if (site->get_state()->get_label() == change->get_state()->get_label()) continue;
            // An item holds only integers, so the new label goes in as its hash.
            items.push_back({3, image(change->get_node()),
                             std::hash<std::string>{}(change->get_state()->get_label())});
        } else if (auto const* gone = dynamic_cast<DeleteSubtree const*>(s)) {
            items.push_back({4, image(gone->get_node())});
        } else {
            // Creation leaves no item of its own, as there is no mixture node to name. Any further
            // class of step fails here, so that a new kind cannot be miscounted unnoticed.
            EXPECT_TRUE(dynamic_cast<AddNode const*>(s) || dynamic_cast<AddEdge const*>(s))
                << "a step this oracle does not describe";
        }
    }
    // Embeddings that swap two like sites meet the same changes in another order. Sorting makes
    // the lists equal, so P(s~u,s~u) -> P(s~p,s~p) would be one event and not two.
    std::sort(items.begin(), items.end());
    return items;
}

// Needed because creation adds no item: B(x,x) -> B(x,x) + A(x,y~p) gives an empty list for an
// application that does make something.
bool creates(Rule const& rule) {
    for (auto const& step : rule.get_steps()) {
        if (dynamic_cast<AddNode const*>(step.get())) return true;
    }
    return false;
}

// Distinct events of the rule in the mixture: every tuple of embeddings, each
// pattern inside one instance and different patterns in different instances,
// told apart by the instances it acts on and what it does to them. An
// application that changes nothing is none.
// Calls `visit(instances, maps)` once per distinct event of the rule in the
// mixture: every tuple of embeddings, each pattern inside one instance and
// different patterns in different instances, told apart by the instances it
// acts on and what it does to them. An application that changes nothing is
// none.
void for_each_event_directly(
    Rule const& rule, Mixture const& mixture,
    std::function<void(std::vector<std::size_t> const&, std::vector<Map const*> const&)> const& visit) {
    // Entry i lists the embeddings of reactant pattern i together with the instance they lie in.
    // The maps themselves belong to held, which therefore has to live as long as the walk below.
    std::vector<std::vector<std::pair<std::size_t, Map const*>>> per_pattern;
    std::vector<std::unique_ptr<List<Map>>> held;
    for (auto const& pattern : rule.get_reactants()) {
        held.push_back(std::make_unique<List<Map>>());
        // The search covers the whole mixture, so a pattern such as B(x).B(x), with no bond
        // written between its molecules, also matches across two separate instances. Those matches
        // are filtered out next.
        UllmannSGIso search(*pattern, mixture.graph);
        search.find_maps(*held.back());
        std::vector<std::pair<std::size_t, Map const*>> inside_one;
        for (Map const* map : *held.back()) {
            // SIZE_MAX stands for no node seen yet. Images in instances 2, 2, 3 clear the flag at
            // the third node, and it stays cleared afterwards because it is only ever combined
            // with &=.
            std::size_t instance = SIZE_MAX;
            bool one = true;
            for (auto const& [node, image] : *map) {
                std::size_t const i = mixture.instance_of.at(image);
                one &= instance == SIZE_MAX || instance == i;
                instance = i;
            }
            if (one) inside_one.emplace_back(instance, map);
        }
        per_pattern.push_back(std::move(inside_one));
    }
    std::set<std::vector<Item>> events;
    std::vector<std::size_t> used;
    std::vector<Map const*> maps;
    bool const makes_something = creates(rule);
    // Picks an embedding for pattern i, then recurses for the next. A rule without reactants has
    // no patterns, so walk(0) arrives at the end at once and yields a single event with empty
    // lists.
    std::function<void(std::size_t)> walk = [&](std::size_t i) {
        if (i == per_pattern.size()) {
            std::vector<Item> event = event_of(rule, maps);
            if (event.empty() && !makes_something) return;
            // Events are counted on fixed instances: the instances are part of it.
            Item instances(used.begin(), used.end());
            // Only this copy is sorted. A homodimer rule reaches the pair as (0, 1) and as (1, 0),
            // and the key must be the same for both, while visit still receives used in pattern
            // order, matching maps.
            std::sort(instances.begin(), instances.end());
            event.insert(event.begin(), std::move(instances));
            // The visitor sees the first tuple found for an event, and later tuples with the same
            // key are passed over. Both vectors are changed again as the walk goes on, so a
            // visitor must copy whatever it wants to keep.
            if (events.insert(std::move(event)).second) visit(used, maps);
            return;
        }
        for (auto const& [instance, map] : per_pattern[i]) {
            // Two patterns may not share an instance, but they may use two copies of one species.
            // This mirrors the falling factorial on the generated side.
            if (std::find(used.begin(), used.end(), instance) != used.end()) continue;
            used.push_back(instance);
            maps.push_back(map);
            walk(i + 1);
            // Both vectors are shared by all levels of the recursion, so they are restored before
            // the next embedding is tried.
            maps.pop_back();
            used.pop_back();
        }
    };
    walk(0);
}

unsigned long long count_events_directly(Rule const& rule, Mixture const& mixture) {
    unsigned long long events = 0;
    for_each_event_directly(rule, mixture, [&](auto const&, auto const&) { ++events; });
    return events;
}

// What one event makes, found the plain way: the rule's steps run on a copy of
// the whole mixture, whose components are labelled; the products are those
// labels less the untouched instances'. None when a step refuses.
std::optional<std::multiset<std::string>> products_directly(Rule const& rule, Mixture const& mixture,
                                                           std::vector<std::size_t> const& instances,
                                                           std::vector<Map const*> const& maps) {
    // The steps change the graph they act on, so they run on a copy, and the mixture can serve the
    // next event unchanged. The map that comes with the copy leads from mixture nodes to copied
    // nodes.
    auto [raw_copy, raw_map] = mixture.graph.copy_and_get_map();
    std::unique_ptr<PatternGraph> copy(raw_copy);
    std::unique_ptr<Map> to_copy(raw_map);
    Map whole;
    for (Map const* map : maps) {
        // Chains pattern node to mixture node to copied node. The patterns have separate nodes, so
        // their maps can be joined into one without clashes.
        std::unique_ptr<Map> composed(to_copy->mapf(*map));
        for (auto const& [pattern_node, image] : *composed) whole.insert(pattern_node, image);
    }
    whole.set_target_graph(copy.get());
    for (auto const& step : rule.get_steps()) {
        // The steps run in the rule's order on one joint map. A refusal gives up the whole event,
        // and the caller then leaves it out of the comparison.
        if (step->apply(whole, nullptr) == StepStatus::refused) return std::nullopt;
    }
    Vector<PatternGraph> parts;
    copy->split_connected(parts);
    std::multiset<std::string> products;
    while (!parts.empty()) {
        std::unique_ptr<PatternGraph> part(parts.withdraw_back());
        products.insert(part->get_label());
    }
    // Takes away one label for each instance the event did not touch. Erasing by iterator removes
    // a single copy: with three equal instances of which one reacts, two labels go, and a product
    // that happens to carry the same label remains.
    for (std::size_t instance = 0; instance < mixture.label_of.size(); ++instance) {
        if (std::find(instances.begin(), instances.end(), instance) != instances.end()) continue;
        auto const untouched = products.find(mixture.label_of[instance]);
        EXPECT_NE(untouched, products.end()) << "an untouched instance changed";
        if (untouched != products.end()) products.erase(untouched);
    }
    return products;
}

// A reaction as both sides are compared: reactant species, product labels.
using ReactionKey = std::pair<std::vector<std::size_t>, std::multiset<std::string>>;

// Counts the ordered choices of m different instances out of x: 3 copies taken 2 at a time give 6.
// When x is less than m one factor is 0, so the result is 0. The conversion to double comes before
// the subtraction, which would wrap around in unsigned arithmetic.
double falling_factorial(unsigned x, std::size_t m) {
    double out = 1;
    for (std::size_t i = 0; i < m; ++i) out *= static_cast<double>(x) - static_cast<double>(i);
    return out;
}

// Two counts are compared on random mixtures. One walks the embeddings in the merged graph; the
// other adds up, over generated reactions, the multiplicity times the ordered choices of
// instances. They are matched first per reaction and then in total per rule.
TEST(Rule, PropensityOfGeneratedReactionsEqualsDirectEventCount) {
    DeclaredMolecules m({"A(x,y~u~p)", "B(x,x)"});
    std::vector<char const*> const rule_texts = {
        "A(x) + B(x) -> A(x!1).B(x!1)",                          // binding
        "A(x!1).B(x!1) -> A(x) + B(x)",                          // unbinding
        "A(x) + A(x) -> A(x!1).A(x!1)",                          // homodimer
        "A(x!1).A(x!1) -> A(x) + A(x)",                          // its reverse
        "A(y~u) -> A(y~p)",                                      // state change
        "A(x!+) + A(y~p) -> A(x!+) + A(y~u)",                    // catalysis, half bonds
        "B(x!1).A(x!1) -> B(x)",                                 // deletion
        "B(x,x) -> B(x,x) + A(x,y~p)",                           // creation
        "B(x) + B(x) -> B(x!1).B(x!1)",                          // chains of B
        "B(x).B(x) -> B(x!1).B(x!1)",                            // rings inside one complex
        "B(x!1,x!2).A(x!1).A(x!2) -> B(x,x!2).A(x).A(x!2)",      // a symmetric centre
        "A(y~?) + A(y~?,x) -> A(y~?) + A(y~p,x)",                // wildcards
        "A(x) + B(x,x) -> A(x!1).B(x!1,x)",                      // symmetric context
        "B(x!+) + A(x,y) -> B(x!+) + A(x,y~p)",                  // !+ context, unwritten state
        "B(x!+,x!+) -> B(x!+,x!+) + A(x,y~u)",                   // wildcards that may meet
        "A(x!+,y) + B(x) -> A(x!+,y~p) + B(x)",                  // unwritten state set
    };
    std::vector<Rule> rules;
    for (std::size_t i = 0; i < rule_texts.size(); ++i) {
        RuleReadResult read = read_rule("r" + std::to_string(i), rule_texts[i], m.get());
        ASSERT_TRUE(read.ok()) << rule_texts[i] << ": " << read.message;
        rules.push_back(std::move(read.rules[0]));
    }
    // The pointers are collected in a second loop because push_back may move the rules while their
    // vector is still growing.
    std::vector<Rule const*> rule_pointers;
    for (auto const& rule : rules) rule_pointers.push_back(&rule);

    // A pool of species to draw mixtures from: what the rules make from two seeds.
    auto const a = m.species("A(x,y~u)");
    auto const b = m.species("B(x,x)");
    // Limits are needed here: binding and creation rules feed each other, and chains of B could go
    // on growing without end.
    NetworkLimits pool_limits;
    pool_limits.molecules = 4;
    pool_limits.rounds = 3;
    NetworkResult pool = generate_network({a.get(), b.get()}, rule_pointers, pool_limits);
    ASSERT_TRUE(pool.ok()) << pool.message;
    // The mixtures below hold pointers to graphs inside this network, so pool must stay alive
    // through all the trials.
    auto const& all_species = pool.network->get_species();
    // At least five species are needed for a draw of five kinds. The higher bound also makes sure
    // that the draws vary.
    ASSERT_GT(all_species.size(), 20u);

    // A fixed seed makes a failing trial number come back on a rerun. How std::shuffle uses the
    // generator is left to the standard library, so another library may draw other mixtures.
    std::mt19937 random(20261217);
    std::vector<int> trials_where_rule_fires(rules.size(), 0);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<PatternGraph const*> species;
        std::vector<unsigned> counts;
        std::size_t const kinds = 1 + random() % 5;
        std::vector<std::size_t> order(all_species.size());
        // Drawing from a shuffled list of indices gives distinct species. A species drawn twice
        // would have its copies split over two entries of counts, and the falling factorials would
        // then be wrong.
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = 0; i < kinds; ++i) {
            species.push_back(all_species[order[i]].graph.get());
            counts.push_back(1 + random() % 3);
        }
        Mixture mixture;
        fill_mixture(mixture, species, counts);

        std::vector<double> direct(rules.size());
        for (std::size_t r = 0; r < rules.size(); ++r) {
            // One direct count per rule and mixture, used below as the reference for each number
            // of threads.
            direct[r] = static_cast<double>(count_events_directly(rules[r], mixture));
            trials_where_rule_fires[r] += direct[r] > 0 ? 1 : 0;
        }
        // Reaction by reaction: the events on each multiset of species,
        // grouped by the products each makes when applied plainly, against
        // the generated reactions' multiplicities times the instance tuples.
        // Events whose products are isomorphic only by a symmetry of the
        // reactants must still be counted under the right reaction.
        {
            NetworkLimits one_round;
            // After a single round the reactants can only be species of the mixture, so their
            // numbers index counts. Products may be new species with higher numbers.
            one_round.rounds = 1;
            NetworkResult fired = generate_network(species, rule_pointers, one_round);
            ASSERT_TRUE(fired.ok()) << fired.message;
            for (std::size_t r = 0; r < rules.size(); ++r) {
                std::map<ReactionKey, double> plain;
                for_each_event_directly(rules[r], mixture, [&](auto const& instances, auto const& maps) {
                    auto products = products_directly(rules[r], mixture, instances, maps);
                    if (!products) return;
                    std::vector<std::size_t> reactants;
                    for (std::size_t instance : instances) reactants.push_back(mixture.species_of[instance]);
                    // The generated side uses reaction.reactants as it stands for its key, so this
                    // list has to be in the same ascending order for equal reactions to meet.
                    std::sort(reactants.begin(), reactants.end());
                    plain[{reactants, *products}] += 1;
                });
                std::map<ReactionKey, double> generated;
                for (auto const& reaction : fired.network->get_reactions()) {
                    if (reaction.rule != r) continue;
                    double term = reaction.multiplicity;
                    // Counts how often a species occurs among the reactants. With 3 copies of
                    // A(x,y~u), the reaction of A with itself has multiplicity 1/2 and m_s = 2, so
                    // its term is 1/2 * 3 * 2 = 3, the number of pairs.
                    std::map<std::size_t, std::size_t> times;
                    for (std::size_t s : reaction.reactants) ++times[s];
                    for (auto const& [s, m_s] : times) term *= falling_factorial(counts[s], m_s);
                    if (term == 0) continue;  // more copies than the mixture holds
                    std::multiset<std::string> products;
                    for (std::size_t p : reaction.products) products.insert(fired.network->get_species()[p].label);
                    // Adds instead of assigning, so reactions that share reactants and product
                    // labels are compared by their sum.
                    generated[{reaction.reactants, products}] += term;
                }
                auto const show = [&](std::map<ReactionKey, double> const& reactions) {
                    std::string text;
                    for (auto const& [key, value] : reactions) {
                        text += "\n  ";
                        for (std::size_t s : key.first) text += std::to_string(s) + " ";
                        text += "-> " + std::to_string(key.second.size()) + " products: " + std::to_string(value);
                        for (auto const& l : key.second) text += "\n     " + l.substr(0, 80);
                    }
                    return text;
                };
                // Equal sizes, together with finding each plain key among the generated ones
                // below, show that the two sets of reactions are the same. Neither check is enough
                // alone.
                ASSERT_EQ(generated.size(), plain.size()) << "trial " << trial << ", rule " << rule_texts[r] << show(generated) << "\nplain:" << show(plain);
                for (auto const& [key, events] : plain) {
                    auto const found = generated.find(key);
                    ASSERT_NE(found, generated.end()) << "trial " << trial << ", rule " << rule_texts[r];
                    // The tolerance grows with the count, and the added 1 keeps it above zero. It
                    // is there because a multiplicity such as 1/3 has no exact double.
                    EXPECT_NEAR(found->second, events, 1e-9 * (1 + events))
                        << "trial " << trial << ", rule " << rule_texts[r];
                }
            }
        }
        // The same on one thread and on several: the generator's threads
        // must not change what a reaction's multiplicity counts.
        for (std::size_t threads : {1u, 2u, 4u}) {
            NetworkLimits one_round;
            one_round.rounds = 1;
            NetworkOptions options;
            options.threads = threads;
            NetworkResult fired = generate_network(species, rule_pointers, one_round, {}, options);
            ASSERT_TRUE(fired.ok()) << fired.message;
            // Rate constants are left out, so a rule's propensity here is simply a number of
            // events and can be set against the direct count.
            std::vector<double> propensity(rules.size(), 0.0);
            for (auto const& reaction : fired.network->get_reactions()) {
                double term = reaction.multiplicity;
                std::map<std::size_t, std::size_t> times;
                for (std::size_t s : reaction.reactants) ++times[s];
                for (auto const& [s, m_s] : times) {
                    // Guards the index into counts, and checks that the generator numbers the
                    // given species first and in the order given.
                    ASSERT_LT(s, species.size()) << "a reactant outside the mixture";
                    term *= falling_factorial(counts[s], m_s);
                }
                propensity[reaction.rule] += term;
            }
            for (std::size_t r = 0; r < rules.size(); ++r) {
                EXPECT_NEAR(propensity[r], direct[r], 1e-9 * (1 + direct[r]))
                    << "trial " << trial << ", " << threads << " threads, rule " << rule_texts[r]
                    << ", mixture:" << [&] {
                           // Runs only on failure, since gtest evaluates the streamed message only
                           // then. It prints the copies and species needed to rebuild the mixture.
                           std::string text;
                           for (std::size_t s = 0; s < species.size(); ++s) {
                               text += " " + std::to_string(counts[s]) + " x " +
                                       species[s]->get_QRT2_string();
                           }
                           return text;
                       }();
            }
        }
    }
    // Every rule met mixtures it fires on, so no rule passed by never firing.
    for (std::size_t r = 0; r < rules.size(); ++r) {
        // Agreement at zero events proves nothing, so a rule must have fired in at least 5 of the
        // 200 trials. A new rule in the list above that the pool rarely suits will fail here.
        EXPECT_GE(trials_where_rule_fires[r], 5) << rule_texts[r];
    }
}

}  // namespace
