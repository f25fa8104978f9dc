// Generation when memory runs out: one allocation of a small network's
// generation fails (as under a memory cap, where a large request fails and
// small ones still succeed), at every point in turn. The failure reaches the
// caller (an exception, or a result that says memory ran out), or is
// recovered from with the whole network; a failed search is never taken for
// "no match", which would give a smaller network reported as closed.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"

namespace {

using namespace QRTcore;
using failing_allocation::allocations_made;
using failing_allocation::FailingOnce;

// Species labels, then each reaction with its multiplicity.
std::vector<std::string> summary(ReactionNetwork const& network) {
    std::vector<std::string> out;
    for (auto const& species : network.get_species()) out.push_back(species.label);
    for (auto const& reaction : network.get_reactions()) {
        std::string line = std::to_string(reaction.rule) + ":";
        for (std::size_t s : reaction.reactants) line += " " + std::to_string(s);
        line += " ->";
        for (std::size_t s : reaction.products) line += " " + std::to_string(s);
        out.push_back(line + " " + reaction.exact_multiplicity.text());
    }
    return out;
}

TEST(GenerationUnderMemoryFailure, NeverReportsASmallerNetwork) {
    MoleculeDeclarations molecules;
    ASSERT_TRUE(molecules.declare("L(r)").ok());
    ASSERT_TRUE(molecules.declare("R(l,d)").ok());
    auto const ligand = parse_QRT2_string("L(r)", molecules.get_molecule_types()).graph;
    auto const receptor = parse_QRT2_string("R(l,d)", molecules.get_molecule_types()).graph;
    RuleReadResult bind = read_rule("bind", "L(r) + R(l) <-> L(r!1).R(l!1)", molecules);
    RuleReadResult dimerise = read_rule("dimerise", "R(d) + R(d) <-> R(d!1).R(d!1)", molecules);
    ASSERT_TRUE(bind.ok() && dimerise.ok());
    std::vector<Rule const*> const rules{&bind.rules[0], &bind.rules[1], &dimerise.rules[0],
                                         &dimerise.rules[1]};
    std::vector<PatternGraph const*> const seeds{ligand.get(), receptor.get()};

    long const before = allocations_made.load();
    NetworkResult const whole = generate_network(seeds, rules, NetworkLimits{});
    long const needed = allocations_made.load() - before;
    ASSERT_TRUE(whole.ok());
    ASSERT_EQ(whole.network->get_reactions().size(), 12u);

    int reported = 0;
    int thrown = 0;
    for (long point = 0; point < needed; ++point) {
        SCOPED_TRACE("allocation " + std::to_string(point));
        try {
            FailingOnce failing(point);
            NetworkResult const result = generate_network(seeds, rules, NetworkLimits{});
            if (result.ok()) {
                // Failures that are recovered from (a cache not kept) are
                // allowed, as long as the network is the whole one.
                EXPECT_EQ(summary(*result.network), summary(*whole.network));
            } else {
                EXPECT_TRUE(result.out_of_memory) << result.message;
                ++reported;
            }
        } catch (std::bad_alloc const&) {
            ++thrown;
        }
    }
    // Both ways are met: failures inside a search and failures elsewhere.
    EXPECT_GT(reported, 0);
    EXPECT_GT(thrown, 0);
}

}  // namespace
