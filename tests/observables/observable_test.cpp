// Observables: occurrences of patterns in species, counted by hand on worked
// species (symmetric dimers, repeated sites, wildcard bonds that meet,
// aggregates) and against a brute-force count of distinct matched subgraphs
// over random patterns and species; species observables' bounds; weights
// over a network.

#include "qrtcore/observable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "qrtcore/states.h"

#include "declared_molecules.h"

using namespace QRTcore;

namespace {

unsigned long long occurrences(PatternCounter const& pattern, PatternGraph const& species) {
    OccurrenceCount counted = pattern.count_in(species);
    EXPECT_TRUE(counted.ok()) << counted.message;
    return counted.occurrences;
}

// The worked species, in the order of the columns below.
std::vector<char const*> const worked_species = {
    "A(x!1,x,s~u).A(x!1,x,s~p)",                 // a dimer, one bond
    "A(x!1,x!2,s~u).A(x!1,x!2,s~u)",             // a ring of two: two bonds
    "A(x!1,x,s~u).A(x!1,x!2,s~u).A(x!2,x,s~p)",  // a chain of three
    "A(x!1,x!1,s~u)",                            // one molecule bonded to itself
    "A(x!1,x!2,s~p).B(y!1).B(y!2)",              // a hub with two arms
    "A(x,x,s~u)",                                // a monomer
};

TEST(PatternCounter, HandCountedOccurrencesInWorkedSpecies) {
    DeclaredMolecules m({"A(x,x,s~u~p)", "B(y)"});
    struct Case {
        char const* pattern;
        std::vector<unsigned long long> counts;  // per worked species
    };
    std::vector<Case> const cases = {
        {"A", {2, 2, 3, 1, 1, 1}},              // each molecule once
        {"A(x)", {2, 0, 2, 0, 0, 2}},           // free sites, each once
        {"A(x,x)", {0, 0, 0, 0, 0, 1}},         // both sites free: one, not two
        {"A(x!1).A(x!1)", {1, 2, 2, 0, 0, 0}},  // each bond between two A once
        {"A(x!1,x!1)", {0, 0, 0, 1, 0, 0}},
        {"A(x!+,x!+)", {0, 2, 1, 1, 1, 0}},     // the self-bond: wildcards that meet
        {"A(x!+).A(x!+)", {1, 4, 5, 0, 0, 0}},  // met (same bond) or not
        {"A(x!+,x!?)", {2, 4, 4, 2, 2, 0}},     // either site may be the bound one
        {"A(x!?)", {4, 4, 6, 2, 2, 2}},
        {"A(s~p)", {1, 0, 1, 0, 1, 0}},
        {"A(s~u).A(s~p)", {1, 0, 2, 0, 0, 0}},
        {"A(s).A(s)", {1, 1, 3, 0, 0, 0}},  // unordered pairs of molecules
        {"A(x!1,x!2).A(x!1,x!2)", {0, 1, 0, 0, 0, 0}},
        {"A(x!+).B(y!+)", {0, 0, 0, 0, 4, 0}},  // two met, two did not
        {"A(x!1).B(y!1)", {0, 0, 0, 0, 2, 0}},
        {"B", {0, 0, 0, 0, 2, 0}},
    };
    std::vector<std::unique_ptr<PatternGraph>> species;
    for (char const* text : worked_species) species.push_back(m.species(text));
    for (Case const& c : cases) {
        PatternCounter const pattern(m.pattern(c.pattern));
        for (std::size_t s = 0; s < species.size(); ++s) {
            SCOPED_TRACE(std::string(c.pattern) + " in " + worked_species[s]);
            EXPECT_EQ(occurrences(pattern, *species[s]), c.counts[s]);
        }
    }
}

TEST(ObservableDefinition, WeightsByKindAndBounds) {
    DeclaredMolecules m({"A(x,x,s~u~p)", "B(y)"});
    auto const observable = [&](ObservableKind kind, std::vector<char const*> const& texts,
                                OccurrenceBounds bounds = {}) {
        std::vector<PatternCounter> patterns;
        for (char const* text : texts) patterns.emplace_back(m.pattern(text));
        return ObservableDefinition("obs", kind, std::move(patterns), bounds);
    };
    struct Case {
        char const* what;
        ObservableDefinition observable;
        std::vector<unsigned long long> weights;  // per worked species
    };
    std::vector<Case> cases;
    cases.push_back({"molecules, two patterns summed",
                     observable(ObservableKind::molecules, {"A(x!+)", "B(y!+)"}),
                     {2, 4, 4, 2, 4, 0}});
    cases.push_back({"species holding one",
                     observable(ObservableKind::species, {"A(s~p)"}),
                     {1, 0, 1, 0, 1, 0}});
    cases.push_back({"aggregates of three or more",
                     observable(ObservableKind::species, {"A"}, {3, std::nullopt}),
                     {0, 0, 1, 0, 0, 0}});
    cases.push_back(
        {"exactly two", observable(ObservableKind::species, {"A"}, {2, 2}), {1, 1, 0, 0, 0, 0}});
    cases.push_back({"at most one (and at least one)",
                     observable(ObservableKind::species, {"A"}, {1, 1}),
                     {0, 0, 0, 1, 1, 1}});
    cases.push_back(
        {"none at all", observable(ObservableKind::species, {"B"}, {0, 0}), {1, 1, 1, 1, 0, 1}});
    cases.push_back({"species by the sum over patterns",
                     observable(ObservableKind::species, {"A(x)", "B"}, {2, std::nullopt}),
                     {1, 0, 1, 0, 1, 1}});
    std::vector<std::unique_ptr<PatternGraph>> species;
    for (char const* text : worked_species) species.push_back(m.species(text));
    for (Case const& c : cases) {
        for (std::size_t s = 0; s < species.size(); ++s) {
            SCOPED_TRACE(std::string(c.what) + " in " + worked_species[s]);
            OccurrenceCount weight = c.observable.weight_in(*species[s]);
            ASSERT_TRUE(weight.ok()) << weight.message;
            EXPECT_EQ(weight.occurrences, c.weights[s]);
        }
    }
}

TEST(ObservableDefinition, WeightsOverANetworkLeaveOutZeros) {
    DeclaredMolecules m({"L(r)", "R(l,d)"});
    RuleReadResult bind = read_rule("bind", "L(r) + R(l) -> L(r!1).R(l!1)", m.get());
    RuleReadResult dimerise = read_rule("dimerise", "R(d) + R(d) -> R(d!1).R(d!1)", m.get());
    ASSERT_TRUE(bind.ok() && dimerise.ok());
    auto const ligand = m.species("L(r)");
    auto const receptor = m.species("R(l,d)");
    NetworkResult net = generate_network({ligand.get(), receptor.get()},
                                         {&bind.rules[0], &dimerise.rules[0]}, NetworkLimits{});
    ASSERT_TRUE(net.ok()) << net.message;
    std::vector<std::string> texts;
    for (auto const& s : net.network->get_species()) texts.push_back(s.text);
    ASSERT_EQ(texts, (std::vector<std::string>{"L(r)", "R(d,l)", "L(r!0).R(d,l!0)",
                                               "R(d!0,l).R(d!0,l)", "L(r!1).R(d!0,l).R(d!0,l!1)",
                                               "L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)"}));
    std::vector<PatternCounter> bound;
    bound.emplace_back(m.pattern("R(l!+)"));
    std::vector<PatternCounter> dimers;
    dimers.emplace_back(m.pattern("R(d!1).R(d!1)"));
    ObservableWeightsResult rows[] = {
        observable_weights(
            ObservableDefinition("Rbound", ObservableKind::molecules, std::move(bound)),
            *net.network),
        observable_weights(
            ObservableDefinition("Dimers", ObservableKind::molecules, std::move(dimers)),
            *net.network)};
    ASSERT_TRUE(rows[0].ok() && rows[1].ok()) << rows[0].message << rows[1].message;
    EXPECT_EQ(rows[0].weights, (ObservableWeights{"Rbound", {2, 4, 5}, {1, 1, 2}}));
    EXPECT_EQ(rows[1].weights, (ObservableWeights{"Dimers", {3, 4, 5}, {1, 1, 1}}));
}

// ---- Against brute force -----------------------------------------------------

// A "!+" or "!?" site's bond node.
bool is_wildcard_bond(Node const* node) {
    auto const* state = dynamic_cast<LabelState const*>(node->get_state());
    return node->is_link() && node->in_degree() == 1 && state != nullptr &&
           (state->get_value() == "+" || state->get_value() == "?");
}

struct Orbits {
    unsigned long long count = 0;
    bool wildcards_met = false;  // some match put two wildcard ends on one bond
};

// Every map of `pattern`'s nodes into `target` that sends each node to a node
// `fits` allows and each edge to an edge, distinct nodes to distinct nodes
// except where `may_share` allows; as vectors of images by node place.
std::vector<std::vector<Node*>> all_maps(
    PatternGraph const& pattern, PatternGraph const& target,
    std::function<bool(Node const*, Node const*)> const& fits,
    std::function<bool(Node const*, Node const*)> const& may_share) {
    std::vector<Node*> const nodes(pattern.begin(), pattern.end());
    std::vector<Node*> const targets(target.begin(), target.end());
    auto const has_edge = [](Node const* from, Node const* to) {
        auto const& out = from->get_edges_out();
        return std::find(out.begin(), out.end(), to) != out.end();
    };
    std::vector<Node*> image(nodes.size(), nullptr);
    std::vector<std::vector<Node*>> maps;
    std::function<void(std::size_t)> assign = [&](std::size_t i) {
        if (i == nodes.size()) {
            maps.push_back(image);
            return;
        }
        for (Node* candidate : targets) {
            if (!fits(nodes[i], candidate)) continue;
            bool ok = true;
            for (std::size_t j = 0; j < i && ok; ++j) {
                if (image[j] == candidate) ok = may_share(nodes[i], nodes[j]);
                if (has_edge(nodes[i], nodes[j])) ok = ok && has_edge(candidate, image[j]);
                if (has_edge(nodes[j], nodes[i])) ok = ok && has_edge(image[j], candidate);
            }
            if (!ok) continue;
            image[i] = candidate;
            assign(i + 1);
        }
    };
    assign(0);
    return maps;
}

// The matches of `pattern` in `species` up to the pattern's symmetries, by
// brute force: every match (wildcard bond ends may share a bond), grouped
// into orbits under every automorphism of the pattern (a bijection onto
// itself keeping types, state labels and edges both ways).
Orbits match_orbits(PatternGraph const& pattern, PatternGraph const& species) {
    std::vector<Node*> const nodes(pattern.begin(), pattern.end());
    std::map<Node const*, std::size_t> place;
    for (std::size_t i = 0; i < nodes.size(); ++i) place[nodes[i]] = i;
    auto const matches = all_maps(
        pattern, species, [](Node const* p, Node const* t) { return *p == *t; },
        [](Node const* a, Node const* b) { return is_wildcard_bond(a) && is_wildcard_bond(b); });
    auto const same_label = [](Node const* a, Node const* b) {
        return a->get_type()->get_type_name() == b->get_type()->get_type_name() &&
               a->get_state()->get_label() == b->get_state()->get_label() &&
               a->in_degree() == b->in_degree() &&
               a->get_edges_out().size() == b->get_edges_out().size();
    };
    auto const symmetries =
        all_maps(pattern, pattern, same_label, [](Node const*, Node const*) { return false; });
    Orbits orbits;
    std::set<std::vector<Node*>> least;
    for (auto const& match : matches) {
        std::vector<Node*> smallest = match;
        for (auto const& symmetry : symmetries) {
            std::vector<Node*> moved(nodes.size());
            for (std::size_t p = 0; p < nodes.size(); ++p) moved[p] = match[place.at(symmetry[p])];
            smallest = std::min(smallest, moved);
        }
        least.insert(smallest);
        orbits.wildcards_met |= std::set<Node*>(match.begin(), match.end()).size() < nodes.size();
    }
    orbits.count = least.size();
    return orbits;
}

// A random pattern over A(x,x,s~u~p) and B(y): one to three molecules, each
// site written or not; bond sites free, "!+", "!?" or paired by number
// (within a molecule or across); states written, "?" or not.
std::string random_pattern(std::mt19937& random) {
    auto const pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    struct Site {
        std::size_t molecule;
        std::string text;
    };
    std::vector<std::vector<Site>> molecules(1 + pick(3));
    std::vector<std::string> names;
    std::vector<std::pair<std::size_t, std::size_t>> to_pair;  // (molecule, site)
    for (std::size_t k = 0; k < molecules.size(); ++k) {
        bool const is_a = pick(3) != 0;
        names.push_back(is_a ? "A" : "B");
        std::vector<std::string> sites =
            is_a ? std::vector<std::string>{"x", "x", "s"} : std::vector<std::string>{"y"};
        for (std::string const& site : sites) {
            if (pick(2) == 0) continue;
            std::string text = site;
            if (site == "s") {
                char const* const states[] = {"", "~u", "~p", "~?"};
                text += states[pick(4)];
            } else {
                int const bond = pick(4);
                if (bond == 1) text += "!+";
                if (bond == 2) text += "!?";
                if (bond == 3) to_pair.emplace_back(k, molecules[k].size());
            }
            molecules[k].push_back({k, text});
        }
    }
    std::shuffle(to_pair.begin(), to_pair.end(), random);
    for (std::size_t i = 0; i < to_pair.size(); ++i) {
        auto const [k, s] = to_pair[i];
        molecules[k][s].text +=
            i + 1 < to_pair.size() || i % 2 == 1 ? "!" + std::to_string(1 + i / 2) : "!+";
    }
    std::string text;
    for (std::size_t k = 0; k < molecules.size(); ++k) {
        text += (k == 0 ? "" : ".") + names[k];
        if (molecules[k].empty()) continue;
        text += "(";
        for (std::size_t s = 0; s < molecules[k].size(); ++s) {
            text += (s == 0 ? "" : ",") + molecules[k][s].text;
        }
        text += ")";
    }
    return text;
}

TEST(PatternCounter, OccurrencesAreMatchOrbitsOverRandomCases) {
    DeclaredMolecules m({"A(x,x,s~u~p)", "B(y)"});
    // A pool of species: chains, rings, self-bonds and arms of up to four molecules.
    char const* const rule_texts[] = {"A(x) + A(x) -> A(x!1).A(x!1)", "A(x).A(x) -> A(x!1).A(x!1)",
                                      "A(x,x) -> A(x!1,x!1)", "A(x) + B(y) -> A(x!1).B(y!1)",
                                      "A(s~u) -> A(s~p)"};
    std::vector<Rule> rules;
    for (char const* text : rule_texts) {
        RuleReadResult read = read_rule("r", text, m.get());
        ASSERT_TRUE(read.ok()) << text << ": " << read.message;
        rules.push_back(std::move(read.rules[0]));
    }
    std::vector<Rule const*> rule_pointers;
    for (Rule const& rule : rules) rule_pointers.push_back(&rule);
    auto const a = m.species("A(x,x,s~u)");
    auto const b = m.species("B(y)");
    NetworkLimits limits;
    limits.molecules = 4;
    NetworkResult pool = generate_network({a.get(), b.get()}, rule_pointers, limits);
    ASSERT_TRUE(pool.ok()) << pool.message;
    auto const& species = pool.network->get_species();
    ASSERT_GT(species.size(), 40u);

    std::mt19937 random(20261218);
    int nonzero = 0;
    int met = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::string const text = random_pattern(random);
        QRT2ParseResult read = parse_QRT2_pattern(text, m.get().get_molecule_types());
        ASSERT_TRUE(read.ok()) << text << ": " << read.message;
        PatternGraph const copy(*read.graph);
        PatternCounter const pattern(std::move(read.graph));
        for (std::size_t s = 0; s < species.size(); s += 1 + random() % 3) {
            Orbits const expected = match_orbits(copy, *species[s].graph);
            ASSERT_EQ(occurrences(pattern, *species[s].graph), expected.count)
                << "pattern " << text << " in " << species[s].text;
            nonzero += expected.count > 0 ? 1 : 0;
            met += expected.wildcards_met ? 1 : 0;
        }
    }
    // The cases were not all empty, and wildcard ends met on one bond in some.
    EXPECT_GT(nonzero, 1000);
    EXPECT_GT(met, 50);
}

}  // namespace
