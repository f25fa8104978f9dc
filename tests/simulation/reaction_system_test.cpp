// Reaction systems: what a network becomes (orders, net changes, k times
// the multiplicity), the stochastic coefficients of each order in both
// units, and every input fault by its exact message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/reaction_system.h"
#include "qrtcore/rule.h"
#include "simulation_systems.h"

using namespace QRTcore;
using QRTcore::testing::make_system;

namespace {

// A(x) + A(x) <-> A(x!1).A(x!1): the forward reaction has multiplicity 1/2.
struct Homodimer {
    // generate_network is given the seed and the rules by address, so they are kept here beside
    // its result. Members are destroyed in reverse order of declaration, so the network goes
    // before the things it was built from.
    MoleculeDeclarations molecules;
    std::unique_ptr<PatternGraph> seed;
    std::vector<Rule> rules;
    std::unique_ptr<ReactionNetwork> network;

    // The type must be declared first, since both the seed and the rule are parsed against the
    // declarations. The checks are EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor.
    Homodimer() {
        EXPECT_TRUE(molecules.declare("A(x)").ok());
        seed = parse_QRT2_string("A(x)", molecules.get_molecule_types()).graph;
        RuleReadResult read = read_rule("dimerise", "A(x) + A(x) <-> A(x!1).A(x!1)", molecules);
        EXPECT_TRUE(read.ok()) << read.message;
        // The reversible arrow yields two rules, forward then reverse. Their addresses are taken
        // only after this loop, because a growing vector moves its elements.
        for (Rule& rule : read.rules) rules.push_back(std::move(rule));
        NetworkResult generated = generate_network({seed.get()}, {&rules[0], &rules[1]}, NetworkLimits{});
        EXPECT_TRUE(generated.ok()) << generated.message;
        network = std::move(generated.network);
    }
};

TEST(ReactionSystem, FromNetworkTakesOrdersChangesAndRateTimesMultiplicity) {
    Homodimer dimer;
    // One rate constant per rule and one seed amount. The dimer is not a seed, so its initial
    // amount is filled in as zero.
    ReactionSystemResult built = ReactionSystem::from_network(*dimer.network, {4.0, 3.0}, {10.0});
    ASSERT_TRUE(built.ok()) << built.message;
    ReactionSystem const& system = built.system;
    ASSERT_EQ(system.species_count(), 2u);
    EXPECT_EQ(system.species_names()[0], "A(x)");
    EXPECT_EQ(system.initial_amounts(), (std::vector<double>{10.0, 0.0}));
    ASSERT_EQ(system.reaction_count(), 2u);
    // Forward: one reactant entry, A of order 2; A loses 2, the dimer gains 1.
    ASSERT_EQ(system.reactants_end(0) - system.reactants_begin(0), 1);
    EXPECT_EQ(system.reactants_begin(0)->species, 0u);
    EXPECT_EQ(system.reactants_begin(0)->order, 2u);
    EXPECT_EQ(system.order(0), 2u);
    ASSERT_EQ(system.changes_end(0) - system.changes_begin(0), 2);
    EXPECT_EQ(system.changes_begin(0)[0].amount, -2);
    EXPECT_EQ(system.changes_begin(0)[1].amount, 1);
    // The forward rate 4 is halved to 2 by the multiplicity of two identical reactants, while the
    // reverse rate 3 passes through unchanged.
    EXPECT_DOUBLE_EQ(system.coefficient(0), 4.0 * 0.5);
    EXPECT_DOUBLE_EQ(system.coefficient(1), 3.0);
    // Amounts are indexed by species: A = 3 and dimer = 5. The forward flux is 2 * 3^2 = 18, the
    // plain power and not the count of pairs 3 * 2, and the reverse is 3 * 5 = 15.
    double const x[] = {3.0, 5.0};
    EXPECT_DOUBLE_EQ(system.flux(0, x), 2.0 * 9.0);
    EXPECT_DOUBLE_EQ(system.flux(1, x), 15.0);
}

TEST(ReactionSystem, CatalystsAndRepeatsNetTheirChanges) {
    // E + S -> E + P: E is read but not changed; 2A + B -> A + C: A nets -1.
    ReactionSystem system = make_system({"E", "S", "P", "A", "B", "C"},
                                        {{{0, 1}, {0, 2}, 1.0}, {{3, 4, 3}, {3, 5}, 1.0}}, {1, 1, 0, 2, 1, 0});
    // E stands on both sides and nets to zero, so it gets no change entry, and the first entry is
    // S.
    ASSERT_EQ(system.changes_end(0) - system.changes_begin(0), 2);
    EXPECT_EQ(system.changes_begin(0)[0].species, 1u);
    EXPECT_EQ(system.changes_begin(0)[1].species, 2u);
    // The entries are A, B and C. The two separated mentions of A among the reactants and the one
    // among the products merge into a single change.
    ASSERT_EQ(system.changes_end(1) - system.changes_begin(1), 3);
    EXPECT_EQ(system.changes_begin(1)[0].amount, -1);
    // Order counts reactant molecules before netting, so it is 3 here although A and B together
    // lose only two.
    EXPECT_EQ(system.order(1), 3u);
}

TEST(ReactionSystem, StochasticCoefficientsScaleByOrder) {
    double const volume = 1e-15;
    // Molecules in the volume at one mole per litre, about 6.02e8. This is the factor between the
    // two units.
    double const per_molar = avogadro_number * volume;
    // Reactions of order 0, 1, 2 and 3, in that sequence, with the same coefficient, so that only
    // the order can make the results differ.
    std::vector<ReactionDefinition> const reactions{
        {{}, {0}, 2.0}, {{0}, {}, 2.0}, {{0, 0}, {1}, 2.0}, {{0, 0, 1}, {}, 2.0}};
    ReactionSystem counts = make_system({"A", "B"}, reactions, {1, 1});
    ReactionSystem molar = make_system({"A", "B"}, reactions, {1, 1}, Units{AmountUnit::concentration, volume});
    EXPECT_EQ(counts.molecules_per_amount(), 1.0);
    EXPECT_DOUBLE_EQ(molar.molecules_per_amount(), per_molar);
    // Order n scales by per_molar^(1 - n): about 1.2e9 for order 0, unchanged at 2 for order 1,
    // then about 3.3e-9 and 5.5e-18.
    double const expected[] = {2.0 * per_molar, 2.0, 2.0 / per_molar, 2.0 / (per_molar * per_molar)};
    for (std::size_t r = 0; r < reactions.size(); ++r) {
        SCOPED_TRACE("order " + std::to_string(molar.order(r)));
        // In molecule counts nothing is converted, and repeated reactants add no factor of their
        // own: 2A keeps the coefficient 2.
        EXPECT_EQ(counts.stochastic_coefficient(r), 2.0);
        // The ratio is compared because the expected values span some 26 powers of ten, and an
        // absolute tolerance of 1e-14 would accept almost anything for the third-order one.
        EXPECT_NEAR(molar.stochastic_coefficient(r) / expected[r], 1.0, 1e-14);
    }
}

// One faulty call to from_reactions for the species A and B. The first field only labels the case
// in test output, and the last is the full message expected.
struct BadInput {
    char const* what;
    std::vector<ReactionDefinition> reactions;
    std::vector<double> initial;
    Units units;
    std::vector<Observable> observables;
    char const* message;
};

TEST(ReactionSystem, RefusesBadInputNamingIt) {
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Messages count reactions and species positions from 1, but quote a species index as it was
    // given, from 0. So "species 2 (B)" is index 1, while "no species 2" is the index just past
    // the two that exist.
    std::vector<BadInput> const cases{
        {"amounts", {}, {1}, {}, {}, "1 initial amounts for 2 species"},
        {"negative amount", {}, {1, -1}, {}, {}, "species 2 (B): the initial amount must be finite and not negative"},
        {"infinite amount", {}, {inf, 0}, {}, {}, "species 1 (A): the initial amount must be finite and not negative"},
        {"species", {{{0}, {2}, 1}}, {1, 0}, {}, {}, "reaction 1: no species 2"},
        {"coefficient", {{{0}, {1}, 1}, {{0}, {1}, -1}}, {1, 0}, {}, {},
         "reaction 2: the rate coefficient must be finite and not negative"},
        {"nan coefficient", {{{0}, {1}, nan}}, {1, 0}, {}, {},
         "reaction 1: the rate coefficient must be finite and not negative"},
        {"volume", {}, {1, 0}, {AmountUnit::concentration, 0}, {}, "the volume must be positive and finite"},
        {"observable name", {}, {1, 0}, {}, {{"", {0}, {1}}}, "an observable has no name"},
        {"observable comma", {}, {1, 0}, {}, {{"a,b", {0}, {1}}},
         "observable 'a,b': a name holds no tab, comma, quote or line break"},
        {"observable weights", {}, {1, 0}, {}, {{"T", {0, 1}, {1}}}, "observable 'T': 1 weights for 2 species"},
        {"observable species", {}, {1, 0}, {}, {{"T", {5}, {1}}}, "observable 'T': no species 5"},
        {"observable repeat", {}, {1, 0}, {}, {{"T", {1, 1}, {1, 2}}}, "observable 'T': species 1 given twice"},
        {"observable weight", {}, {1, 0}, {}, {{"T", {1}, {inf}}},
         "observable 'T': the weight of species 1 is not finite"},
        {"observable twice", {}, {1, 0}, {}, {{"T", {0}, {1}}, {"T", {1}, {1}}}, "observable 'T' is declared twice"},
    };
    for (BadInput const& bad : cases) {
        SCOPED_TRACE(bad.what);
        // Called directly, since make_system would itself fail the test when the build is refused.
        ReactionSystemResult built =
            ReactionSystem::from_reactions({"A", "B"}, bad.reactions, bad.initial, bad.units, bad.observables);
        EXPECT_FALSE(built.ok());
        EXPECT_EQ(built.message, bad.message);
        // A refused build must hand back an empty system, not one filled up to the point of the
        // fault.
        EXPECT_EQ(built.system.species_count(), 0u);
    }
}

TEST(ReactionSystem, RefusesNetworkInputThatDoesNotFit) {
    Homodimer dimer;
    struct Case {
        std::vector<double> rates;
        std::vector<double> seeds;
        char const* message;
    };
    // Fewer seed amounts than species are accepted, as the single-seed cases show, but three for
    // two species are refused. Rate faults name the rule they belong to, and a missing rate also
    // names the reaction that needs it.
    std::vector<Case> const cases{
        {{1.0}, {1.0}, "reaction 2 comes from rule 2, but 1 rate constants were given"},
        {{1.0, -2.0}, {1.0}, "rule 2: the rate constant must be finite and not negative"},
        {{1.0, 1.0}, {1.0, 1.0, 1.0}, "3 seed amounts for a network of 2 species"},
        {{1.0, 1.0}, {-1.0}, "species 1 (A(x)): the initial amount must be finite and not negative"},
    };
    for (Case const& bad : cases) {
        SCOPED_TRACE(bad.message);
        // The cases share one network, so each refusal comes from the rates or seeds passed here.
        ReactionSystemResult built = ReactionSystem::from_network(*dimer.network, bad.rates, bad.seeds);
        EXPECT_EQ(built.message, bad.message);
    }
}

}  // namespace
