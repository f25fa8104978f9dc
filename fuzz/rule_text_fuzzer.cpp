// Fuzz target: arbitrary bytes read as rule text, then applied.
//
// A refused text names the rule and a position inside the text and yields no
// rule. A rule that is read is applied to a few fixed species and, when it
// has at most three patterns, fires in a small bounded network: every product
// is a sound, connected, canonical graph, every outcome counts at least one
// embedding, and every reaction names species of the network with a positive
// multiplicity.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"

namespace {

using namespace QRTcore;

struct RuleWorld {
    MoleculeDeclarations molecules;
    std::vector<std::unique_ptr<PatternGraph>> species;

    RuleWorld() {
        for (char const* text : {"L(r)", "R(l,d)", "P(s~u~p,s~u~p)", "A(h,t)", "S"}) {
            QRTCORE_FUZZ_CHECK(molecules.declare(text).ok());
        }
        for (char const* text : {"L(r)", "R(l,d)", "L(r!1).R(l!1,d!2).R(l,d!2)", "P(s~u,s~p)",
                                 "A(h,t!1).A(h!1,t)", "S"}) {
            QRT2ParseResult read = parse_QRT2_string(text, molecules.get_molecule_types());
            QRTCORE_FUZZ_CHECK(read.ok());
            species.push_back(std::move(read.graph));
        }
    }
};

RuleWorld const& world() {
    static RuleWorld const instance;
    return instance;
}

bool is_connected(PatternGraph const& graph) {
    std::vector<Node*> found;
    graph.gather_connected(*graph.begin(), found);
    return found.size() == graph.size();
}

void check_outcomes(Rule const& rule) {
    auto const& all = world().species;
    std::size_t const k = rule.get_reactants().size();
    if (k > 2) return;
    std::vector<PatternGraph const*> reactants(k);
    std::size_t const tuples = k == 0 ? 1 : (k == 1 ? all.size() : all.size() * all.size());
    for (std::size_t t = 0; t < tuples; ++t) {
        for (std::size_t i = 0, rest = t; i < k; ++i, rest /= all.size()) {
            reactants[i] = all[rest % all.size()].get();
        }
        RuleApplication const applied = apply_rule(rule, reactants);
        // A refusal (a creation too symmetric to tell events apart) names itself.
        if (!applied.ok()) {
            QRTCORE_FUZZ_CHECK(applied.outcomes.empty());
            continue;
        }
        for (RuleOutcome const& outcome : applied.outcomes) {
            QRTCORE_FUZZ_CHECK(outcome.events > 0);
            QRTCORE_FUZZ_CHECK(outcome.multiplicity.numerator > 0);
            for (auto const& product : outcome.products) {
                qrtcore_fuzz::check_structure(*product);
                QRTCORE_FUZZ_CHECK(product->size() > 0 && is_connected(*product));
                QRTCORE_FUZZ_CHECK(product->is_canonical());
            }
        }
    }
}

void check_network(std::vector<Rule> const& rules) {
    // A tuple's work is the product of its patterns' embedding counts, so a
    // rule of many patterns costs exponentially in what it asks for (eleven
    // copies of "R" meet 3^11 embeddings in the seeds alone). Models use one
    // to three patterns; longer rules are read and applied above but not
    // grown into a network.
    for (Rule const& rule : rules) {
        if (rule.get_reactants().size() > 3) return;
    }
    std::vector<PatternGraph const*> seeds;
    for (auto const& species : world().species) seeds.push_back(species.get());
    std::vector<Rule const*> pointers;
    for (Rule const& rule : rules) pointers.push_back(&rule);
    NetworkLimits limits;
    limits.rounds = 2;
    limits.molecules = 4;
    limits.species = 60;
    limits.reactions = 400;
    NetworkResult result = generate_network(seeds, pointers, limits);
    if (!result.ok()) {
        QRTCORE_FUZZ_CHECK(!result.message.empty());
        return;
    }
    ReactionNetwork const& net = *result.network;
    QRTCORE_FUZZ_CHECK(net.get_species().size() <= 60);
    for (auto const& reaction : net.get_reactions()) {
        QRTCORE_FUZZ_CHECK(reaction.multiplicity > 0);
        QRTCORE_FUZZ_CHECK(reaction.exact_multiplicity.value() == reaction.multiplicity);
        QRTCORE_FUZZ_CHECK(reaction.rule < rules.size());
        for (std::size_t s : reaction.reactants) QRTCORE_FUZZ_CHECK(s < net.get_species().size());
        for (std::size_t s : reaction.products) QRTCORE_FUZZ_CHECK(s < net.get_species().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    RuleReadResult read = read_rule("f", text, world().molecules);
    if (!read.ok()) {
        QRTCORE_FUZZ_CHECK(read.rules.empty());
        QRTCORE_FUZZ_CHECK(read.message.rfind("rule 'f': ", 0) == 0);
        QRTCORE_FUZZ_CHECK(read.position <= size);
        return 0;
    }
    QRTCORE_FUZZ_CHECK(!read.rules.empty() && read.rules.size() <= 2);
    for (Rule const& rule : read.rules) {
        QRTCORE_FUZZ_CHECK(rule.get_automorphisms() >= 1);
        check_outcomes(rule);
    }
    check_network(read.rules);
    return 0;
}
