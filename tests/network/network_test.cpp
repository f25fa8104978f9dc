// Worked networks whose species, reactions and multiplicities are derived by
// hand, and the limits that stop a network that would grow without end.
// Every network here is generated with 1, 2 and 4 threads, which must agree
// exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "network_record.h"

using namespace QRTcore;

namespace {

// A small model built from text: declarations, seeds and rules.
struct TextModel {
    MoleculeDeclarations molecules;
    std::vector<std::unique_ptr<PatternGraph>> seeds;
    std::vector<Rule> rules;

    TextModel(std::vector<std::string> const& declarations, std::vector<std::string> const& seed_texts,
              std::vector<std::string> const& rule_texts) {
        for (auto const& text : declarations) {
            DeclarationResult declared = molecules.declare(text);
            EXPECT_TRUE(declared.ok()) << text << ": " << declared.message;
        }
        for (auto const& text : seed_texts) {
            QRT2ParseResult read = parse_QRT2_string(text, molecules.get_molecule_types());
            EXPECT_TRUE(read.ok()) << text << ": " << read.message;
            seeds.push_back(std::move(read.graph));
        }
        for (std::size_t i = 0; i < rule_texts.size(); ++i) {
            RuleReadResult read = read_rule("r" + std::to_string(i + 1), rule_texts[i], molecules);
            EXPECT_TRUE(read.ok()) << rule_texts[i] << ": " << read.message;
            for (Rule& rule : read.rules) rules.push_back(std::move(rule));
        }
    }

    // The network on one thread, after checking that 2 and 4 give the same.
    std::unique_ptr<ReactionNetwork> generate(NetworkLimits const& limits = {}) const {
        std::vector<PatternGraph const*> seed_pointers;
        for (auto const& seed : seeds) seed_pointers.push_back(seed.get());
        std::vector<Rule const*> rule_pointers;
        for (auto const& rule : rules) rule_pointers.push_back(&rule);
        NetworkResult result = generate_network(seed_pointers, rule_pointers, limits);
        EXPECT_TRUE(result.ok()) << result.message;
        if (!result.ok()) return nullptr;
        for (std::size_t threads : {2u, 4u}) {
            NetworkOptions options;
            options.threads = threads;
            NetworkResult threaded = generate_network(seed_pointers, rule_pointers, limits, {}, options);
            EXPECT_TRUE(threaded.ok()) << threaded.message;
            if (!threaded.ok()) continue;
            EXPECT_EQ(test_support::network_record(*threaded.network), test_support::network_record(*result.network))
                << threads << " threads";
        }
        return std::move(result.network);
    }

    // The label of a species written in QRT2 text.
    std::string label_of(std::string const& text) const {
        QRT2ParseResult read = parse_QRT2_string(text, molecules.get_molecule_types());
        EXPECT_TRUE(read.ok()) << text << ": " << read.message;
        return read.ok() ? read.graph->get_label() : std::string();
    }
};

// "A + B -> C" with species by QRT2 text, rule name, multiplicity.
std::map<std::string, double> reactions_by_text(TextModel const& model, ReactionNetwork const& net) {
    std::map<std::string, double> out;
    auto const side = [&](std::vector<std::size_t> const& indices) {
        std::vector<std::string> texts;
        for (std::size_t i : indices) texts.push_back(net.get_species()[i].text);
        std::sort(texts.begin(), texts.end());
        std::string joined;
        for (auto const& text : texts) joined += (joined.empty() ? "" : " + ") + text;
        return joined;
    };
    for (auto const& reaction : net.get_reactions()) {
        std::string const key = model.rules[reaction.rule].get_name() + ": " +
                                side(reaction.reactants) + " -> " + side(reaction.products);
        EXPECT_EQ(out.count(key), 0u) << "reaction listed twice: " << key;
        out[key] = reaction.multiplicity;
    }
    return out;
}

TEST(Network, ReceptorDimerisationClosesAtSixSpeciesAndTwelveReactions) {
    TextModel model({"L(r)", "R(l,d)"}, {"L(r)", "R(l,d)"},
                    {"L(r) + R(l) <-> L(r!1).R(l!1)", "R(d) + R(d) <-> R(d!1).R(d!1)"});
    auto net = model.generate();
    EXPECT_TRUE(net->is_complete());
    EXPECT_EQ(net->get_species().size(), 6u);
    std::map<std::string, double> const expected = {
        {"r1: L(r) + R(d,l) -> L(r!0).R(d,l!0)", 1.0},
        {"r1: L(r) + R(d!0,l).R(d!0,l) -> L(r!1).R(d!0,l).R(d!0,l!1)", 2.0},
        {"r1: L(r!1).R(d!0,l).R(d!0,l!1) + L(r) -> L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)", 1.0},
        {"r1_reverse: L(r!0).R(d,l!0) -> L(r) + R(d,l)", 1.0},
        {"r1_reverse: L(r!1).R(d!0,l).R(d!0,l!1) -> L(r) + R(d!0,l).R(d!0,l)", 1.0},
        {"r1_reverse: L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2) -> L(r!1).R(d!0,l).R(d!0,l!1) + L(r)", 2.0},
        {"r2: R(d,l) + R(d,l) -> R(d!0,l).R(d!0,l)", 0.5},
        {"r2: L(r!0).R(d,l!0) + R(d,l) -> L(r!1).R(d!0,l).R(d!0,l!1)", 1.0},
        {"r2: L(r!0).R(d,l!0) + L(r!0).R(d,l!0) -> L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)", 0.5},
        {"r2_reverse: R(d!0,l).R(d!0,l) -> R(d,l) + R(d,l)", 1.0},
        {"r2_reverse: L(r!1).R(d!0,l).R(d!0,l!1) -> L(r!0).R(d,l!0) + R(d,l)", 1.0},
        {"r2_reverse: L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2) -> L(r!0).R(d,l!0) + L(r!0).R(d,l!0)", 1.0},
    };
    EXPECT_EQ(reactions_by_text(model, *net), expected);
}

TEST(Network, HomodimerHasMultiplicityOneHalfAndItsReverseOne) {
    TextModel model({"A(x)"}, {"A(x)"}, {"A(x) + A(x) <-> A(x!1).A(x!1)"});
    EXPECT_EQ(model.rules[0].get_automorphisms(), 2.0);
    EXPECT_EQ(model.rules[1].get_automorphisms(), 2.0);
    auto net = model.generate();
    std::map<std::string, double> const expected = {
        {"r1: A(x) + A(x) -> A(x!0).A(x!0)", 0.5},
        {"r1_reverse: A(x!0).A(x!0) -> A(x) + A(x)", 1.0},
    };
    EXPECT_EQ(reactions_by_text(model, *net), expected);
}

// The reactions of the first species on one round, as multiplicities by
// the products' labels.
std::map<std::vector<std::string>, double> first_reactions(ReactionNetwork const& net) {
    std::map<std::vector<std::string>, double> out;
    for (NetworkReaction const& reaction : net.get_reactions()) {
        if (reaction.reactants != std::vector<std::size_t>{0}) continue;
        std::vector<std::string> products;
        for (std::size_t p : reaction.products) products.push_back(net.get_species()[p].label);
        out[products] += reaction.multiplicity;
    }
    return out;
}

// Events that differ by a symmetry of the reactant give one reaction, and
// events whose nodes are each alike (one orbit) but not alike together give
// different ones. A ring of four molecules with a free site each: closing a
// bond between neighbours (4 pairs) or across (2 pairs) makes two species,
// though every free site is like every other. A ligand holding three
// receptors, one phosphorylated: letting go of that one (1) or of either
// other (2).
TEST(Network, SymmetricEventsShareAReactionOnlyWhenOneSymmetryCarriesThemAll) {
    NetworkLimits one_round;
    one_round.rounds = 1;
    TextModel ring({"C(r,r,z)"}, {"C(r!1,r!4,z).C(r!1,r!2,z).C(r!2,r!3,z).C(r!3,r!4,z)"},
                   {"C(z).C(z) -> C(z!1).C(z!1)"});
    auto const closed = first_reactions(*ring.generate(one_round));
    std::multiset<double> ring_multiplicities;
    for (auto const& [products, multiplicity] : closed) ring_multiplicities.insert(multiplicity);
    EXPECT_EQ(ring_multiplicities, (std::multiset<double>{2.0, 4.0}));

    TextModel star({"L(r,r,r)", "R(l,s~u~p)"}, {"L(r!1,r!2,r!3).R(l!1,s~p).R(l!2,s~u).R(l!3,s~u)"},
                   {"L(r!1).R(l!1) -> L(r) + R(l)"});
    auto const released = first_reactions(*star.generate(one_round));
    std::multiset<double> star_multiplicities;
    for (auto const& [products, multiplicity] : released) star_multiplicities.insert(multiplicity);
    EXPECT_EQ(star_multiplicities, (std::multiset<double>{1.0, 2.0}));
}

// Head-to-tail chains of A(h,t), capped by the molecule limit: lengths 1..N,
// one association per pair i <= j with i + j <= N, multiplicity 2 between
// different lengths (either chain's tail may bind) and 1 between equal ones.
TEST(Network, CappedPolymerHasNSpeciesAndFloorNSquaredOverFourReactions) {
    for (std::size_t n : {1u, 2u, 5u, 8u, 13u}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        TextModel model({"A(h,t)"}, {"A(h,t)"}, {"A(t) + A(h) -> A(t!1).A(h!1)"});
        NetworkLimits limits;
        limits.molecules = n;
        auto net = model.generate(limits);
        EXPECT_EQ(net->get_species().size(), n);
        EXPECT_EQ(net->get_reactions().size(), n * n / 4);
        std::vector<std::size_t> length;
        for (auto const& species : net->get_species()) {
            length.push_back(std::count(species.text.begin(), species.text.end(), 'A'));
        }
        for (auto const& reaction : net->get_reactions()) {
            ASSERT_EQ(reaction.reactants.size(), 2u);
            ASSERT_EQ(reaction.products.size(), 1u);
            std::size_t const a = length[reaction.reactants[0]];
            std::size_t const b = length[reaction.reactants[1]];
            EXPECT_EQ(length[reaction.products[0]], a + b);
            EXPECT_EQ(reaction.multiplicity, a == b ? 1.0 : 2.0);
        }
        // Every N stops at the cap: two chains of the longest lengths always remain.
        EXPECT_FALSE(net->is_complete());
        EXPECT_EQ(net->get_limits_reached(), std::vector<std::string>{"molecules"});
        EXPECT_GT(net->get_dropped_reactions(), 0u);
    }
}

TEST(Network, APolymerWithoutCapStopsAtEachLimit) {
    TextModel model({"A(h,t)"}, {"A(h,t)"}, {"A(t) + A(h) -> A(t!1).A(h!1)"});
    struct Case {
        char const* name;
        NetworkLimits limits;
    };
    std::vector<Case> cases(4);
    cases[0].name = "rounds";
    cases[0].limits.rounds = 3;
    cases[1].name = "species";
    cases[1].limits.species = 10;
    cases[2].name = "reactions";
    cases[2].limits.reactions = 20;
    cases[3].name = "molecules_per_type";
    cases[3].limits.molecules_per_type["A"] = 6;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto net = model.generate(c.limits);
        EXPECT_FALSE(net->is_complete());
        EXPECT_EQ(net->get_limits_reached(), std::vector<std::string>{c.name});
        if (c.limits.species) {
            EXPECT_LE(net->get_species().size(), *c.limits.species);
        }
        if (c.limits.reactions) {
            EXPECT_LE(net->get_reactions().size(), *c.limits.reactions);
        }
        if (c.limits.rounds) {
            EXPECT_EQ(net->get_rounds(), 3u);
            EXPECT_EQ(net->get_species().size(), 8u);  // lengths double each round
        }
    }
}

TEST(Network, StateChangesCreationAndDeletion) {
    TextModel model({"P(s~u~p)", "K(a)", "S()"}, {"P(s~u)", "K(a)"},
                    {"K(a) + P(s~u) -> K(a) + P(s~p)", "P(s~p) -> P(s~u)", "0 -> S",
                     "S -> 0", "K(a) -> K(a) + S"});
    auto net = model.generate();
    EXPECT_TRUE(net->is_complete());
    std::map<std::string, double> const expected = {
        {"r1: K(a) + P(s~u) -> K(a) + P(s~p)", 1.0},
        {"r2: P(s~p) -> P(s~u)", 1.0},
        {"r3:  -> S", 1.0},
        {"r4: S -> ", 1.0},
        {"r5: K(a) -> K(a) + S", 1.0},
    };
    EXPECT_EQ(reactions_by_text(model, *net), expected);
}

TEST(Network, SpeciesFaultNamesWhatMakesAGraphNoSpecies) {
    // Seeds are read as patterns here, so the reader leaves the checking to `species_fault`.
    TextModel model({"A(x,y~u~p)", "B(y)"}, {"A(x,y~p)", "A(x!1,y~u).B(y!1)", "A(x).B(y)", "A(x)",
                                              "A(x!+,y~u)", "A(x,y~?)"},
                    {});
    std::vector<std::string> const expected = {"", "", "is not one connected complex",
                                               "is not a complete species", "is not a complete species",
                                               "is not a complete species"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(species_fault(*model.seeds[i]), expected[i]) << model.seeds[i]->get_QRT2_string();
    }
    EXPECT_EQ(species_fault(PatternGraph()), "is empty");
}

TEST(Network, SeedsMustBeDistinctConnectedSpecies) {
    TextModel model({"A(x)", "B(y)"}, {"A(x).B(y)"}, {});
    std::vector<PatternGraph const*> seeds{model.seeds[0].get()};
    NetworkResult result = generate_network(seeds, {}, {});
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message, "seed species 'A(x).B(y)' is not one connected complex");

    TextModel twice({"A(x)"}, {"A(x)", "A(x)"}, {});
    std::vector<PatternGraph const*> same{twice.seeds[0].get(), twice.seeds[1].get()};
    result = generate_network(same, {}, {});
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message, "seed species 'A(x)' is given twice");
}

}  // namespace
