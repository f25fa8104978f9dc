// Generation on several threads gives exactly the network of one thread:
// over seeded random models (rules drawn from a pool, random seeds and
// limits, including limits that stop a round half way), the species, their
// order and text, the reactions, the limits reached, the dropped reactions
// and the progress reports agree for 1 to 4 threads; an exception thrown by
// the progress callback ends generation the same way. ThreadSanitizer runs
// this file (scripts/threadcheck.sh).

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "network_record.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"

using namespace QRTcore;

namespace {

// Rules over A(x,y~u~p) and B(x,x): binding and release, homodimers, state
// changes, catalysis through half bonds, deletion, creation, rings inside
// one complex, a symmetric centre and wildcards.
char const* const RULE_POOL[] = {
    "A(x) + B(x) -> A(x!1).B(x!1)",
    "A(x!1).B(x!1) -> A(x) + B(x)",
    "A(x) + A(x) -> A(x!1).A(x!1)",
    "A(x!1).A(x!1) -> A(x) + A(x)",
    "A(y~u) -> A(y~p)",
    "A(y~p) -> A(y~u)",
    "A(x!+) + A(y~p) -> A(x!+) + A(y~u)",
    "B(x!1).A(x!1) -> B(x)",
    "B(x,x) -> B(x,x) + A(x,y~p)",
    "B(x) + B(x) -> B(x!1).B(x!1)",
    "B(x).B(x) -> B(x!1).B(x!1)",
    "B(x!1,x!2).A(x!1).A(x!2) -> B(x,x!2).A(x).A(x!2)",
    "A(y~?) + A(y~?,x) -> A(y~?) + A(y~p,x)",
    "A(x) + B(x,x) -> A(x!1).B(x!1,x)",
    "0 -> A(x,y~u)",
};
char const* const GROWTH[] = {"A(x) + B(x) -> A(x!1).B(x!1)", "B(x) + B(x) -> B(x!1).B(x!1)"};
char const* const SEED_POOL[] = {"A(x,y~u)", "B(x,x)", "A(x,y~p)", "A(x!1,y~u).B(x!1,x)"};

struct TestModel {
    MoleculeDeclarations molecules;
    std::vector<std::unique_ptr<PatternGraph>> seeds;
    std::vector<Rule> rules;
    NetworkLimits limits;
    std::string text;  // what was drawn, for a failure's message

    // A given model.
    TestModel(std::vector<char const*> const& declarations, std::vector<char const*> const& seed_texts,
                std::vector<char const*> const& rule_texts, NetworkLimits const& limits)
        : limits(limits) {
        for (char const* declaration : declarations) EXPECT_TRUE(molecules.declare(declaration).ok());
        for (char const* seed : seed_texts) {
            QRT2ParseResult read = parse_QRT2_string(seed, molecules.get_molecule_types());
            EXPECT_TRUE(read.ok()) << seed;
            seeds.push_back(std::move(read.graph));
        }
        for (std::size_t i = 0; i < rule_texts.size(); ++i) {
            RuleReadResult read = read_rule("r" + std::to_string(i), rule_texts[i], molecules);
            EXPECT_TRUE(read.ok()) << rule_texts[i] << ": " << read.message;
            for (Rule& one : read.rules) rules.push_back(std::move(one));
        }
    }

    // A model drawn at random.
    explicit TestModel(std::mt19937& random) {
        for (char const* declaration : {"A(x,y~u~p)", "B(x,x)"}) {
            EXPECT_TRUE(molecules.declare(declaration).ok());
        }
        // The first two seeds always, with the first two rules: chains of B
        // with A on their ends, which grow to the molecule limit.
        for (char const* seed : SEED_POOL) {
            if (seeds.size() >= 2 && random() % 2 == 0) continue;
            QRT2ParseResult read = parse_QRT2_string(seed, molecules.get_molecule_types());
            EXPECT_TRUE(read.ok()) << seed;
            seeds.push_back(std::move(read.graph));
            text += std::string(" seed ") + seed + ";";
        }
        std::size_t const count = 3 + random() % 5;
        for (std::size_t i = 0; i < count; ++i) {
            char const* rule = i < 2 ? GROWTH[i] : RULE_POOL[random() % std::size(RULE_POOL)];
            RuleReadResult read = read_rule("r" + std::to_string(i), rule, molecules);
            EXPECT_TRUE(read.ok()) << rule << ": " << read.message;
            for (Rule& one : read.rules) rules.push_back(std::move(one));
            text += std::string(" rule ") + rule + ";";
        }
        limits.molecules = 2 + random() % 6;
        limits.rounds = 2 + random() % 5;
        if (random() % 2 == 0) limits.species = 3 + random() % 30;
        if (random() % 2 == 0) limits.reactions = 3 + random() % 60;
        if (random() % 4 == 0) limits.molecules_per_type["B"] = 1 + random() % 2;
    }

    NetworkResult generate(std::size_t threads, std::function<void(NetworkProgress const&)> const& progress) const {
        std::vector<PatternGraph const*> seed_pointers;
        for (auto const& seed : seeds) seed_pointers.push_back(seed.get());
        std::vector<Rule const*> rule_pointers;
        for (auto const& rule : rules) rule_pointers.push_back(&rule);
        NetworkOptions options;
        options.threads = threads;
        return generate_network(seed_pointers, rule_pointers, limits, progress, options);
    }
};

// The network's record and every progress report, in order.
std::string run(TestModel const& model, std::size_t threads) {
    std::string reports;
    NetworkResult result = model.generate(threads, [&](NetworkProgress const& at) {
        reports += std::to_string(at.round) + "/" + std::to_string(at.species) + "/" +
                   std::to_string(at.reactions) + " ";
    });
    if (!result.ok()) return "fault: " + result.message;
    return test_support::network_record(*result.network) + "progress " + reports;
}

TEST(NetworkThreads, RandomModelsGiveTheSameNetworkOnAnyNumberOfThreads) {
    std::mt19937 random(20261218);
    int stopped_by_species_or_reactions = 0;
    for (int trial = 0; trial < 60; ++trial) {
        TestModel const model(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ":" + model.text);
        std::string const alone = run(model, 1);
        ASSERT_EQ(alone.rfind("fault", 0), std::string::npos) << alone;
        NetworkResult const once = model.generate(1, {});
        for (auto const& limit : once.network->get_limits_reached()) {
            stopped_by_species_or_reactions += limit == "species" || limit == "reactions";
        }
        for (std::size_t threads : {2u, 3u, 4u}) {
            EXPECT_EQ(run(model, threads), alone) << threads << " threads";
        }
    }
    // Limits that stop generation within a round were met, not only closure.
    EXPECT_GE(stopped_by_species_or_reactions, 5);
}

// Rounds of hundreds of tuples, so that threads fire many chunks each and
// finish them out of order.
TEST(NetworkThreads, LargerNetworksAgreeToo) {
    struct Case {
        char const* name;
        std::vector<char const*> declarations, seeds, rules;
        NetworkLimits limits;
    };
    std::vector<Case> cases(3);
    cases[0] = {"polymer", {"A(h,t)"}, {"A(h,t)"}, {"A(t) + A(h) -> A(t!1).A(h!1)"}, {}};
    cases[0].limits.molecules = 40;
    cases[1] = {"phosphorylation",
                {"S(a~u~p,b~u~p,c~u~p,d~u~p,e~u~p,f~u~p)"},
                {"S(a~u,b~u,c~u,d~u,e~u,f~u)"},
                {"S(a~u) <-> S(a~p)", "S(b~u) <-> S(b~p)", "S(c~u) <-> S(c~p)", "S(d~u) <-> S(d~p)",
                 "S(e~u) <-> S(e~p)", "S(f~u) <-> S(f~p)"},
                {}};
    cases[2] = {"aggregation", {"L(r,r,r)", "R(l,l)"}, {"L(r,r,r)", "R(l,l)"},
                {"L(r) + R(l) <-> L(r!1).R(l!1)"}, {}};
    cases[2].limits.molecules = 9;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel model(c.declarations, c.seeds, c.rules, c.limits);
        std::string const alone = run(model, 1);
        ASSERT_EQ(alone.rfind("fault", 0), std::string::npos) << alone;
        EXPECT_GT(model.generate(1, {}).network->get_reactions().size(), 200u);
        for (std::size_t threads : {2u, 4u}) EXPECT_EQ(run(model, threads), alone) << threads << " threads";
    }
}

TEST(NetworkThreads, AProgressCallbackThatThrowsEndsGenerationOnEveryThreadCount) {
    std::mt19937 random(7);
    TestModel model(random);
    model.limits = NetworkLimits{};
    model.limits.molecules = 5;
    for (std::size_t threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int calls = 0;
        auto const interrupt = [&](NetworkProgress const&) {
            if (++calls == 2) throw std::runtime_error("interrupted");
        };
        EXPECT_THROW(static_cast<void>(model.generate(threads, interrupt)), std::runtime_error);
        EXPECT_EQ(calls, 2);
    }
}

TEST(NetworkThreads, ZeroThreadsTakesOnePerCoreAndGivesTheSameNetwork) {
    std::mt19937 random(11);
    TestModel const model(random);
    EXPECT_EQ(run(model, 0), run(model, 1));
}

}  // namespace
