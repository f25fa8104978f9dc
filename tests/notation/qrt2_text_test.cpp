#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/qrt2_parser.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

std::string masked(std::string text) {
    return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "@");
}

std::string printed(PatternGraph const& g) {
    testing::internal::CaptureStdout();
    g.print();
    return masked(testing::internal::GetCapturedStdout());
}

class Qrt2TextTest : public ::testing::Test {
protected:
    LigandReceptorTypes t;
    PatternGraph g;
    SpeciesBuilder b{g};
};

TEST_F(Qrt2TextTest, DemoSpeciesBeforeAndAfterLabelling) {
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    EXPECT_EQ(g.get_QRT2_string(), "L(l,l)");
    g.get_label();
    EXPECT_EQ(g.get_QRT2_string(), "L(l,l)");
}

// L(l1,l2) and R(r) with l1 and r sharing one bound bond node B, indexed as
// B 0, L 1, R 2, l1 3, l2 4, r 5; then with the indices of l1 and l2 swapped.
TEST_F(Qrt2TextTest, ComplexFollowsTheIndicesOfItsComponents) {
    Node* L = b.molecule(t.L);
    Node* l1 = b.bare_site(L, t.l);
    Node* l2 = b.bare_site(L, t.l);
    Node* R = b.molecule(t.R);
    Node* r = b.bare_site(R, t.r);
    Node* bond = b.node(BOND_NODE_TYPE);
    g.set_node_state(bond, BOUND_STATE);
    g.add_edge(l1, bond);
    g.add_edge(r, bond);
    int index = 0;
    for (Node* n : {bond, L, R, l1, l2, r}) n->set_index(index++);
    EXPECT_EQ(g.get_QRT2_string(), "L(l!0,l).R(r!0)");
    l1->set_index(4);
    l2->set_index(3);
    EXPECT_EQ(g.get_QRT2_string(), "L(l,l!0).R(r!0)");
    g.get_label();
    std::string const canonical = g.get_QRT2_string();
    EXPECT_TRUE(canonical == "L(l!0,l).R(r!0)" || canonical == "L(l,l!0).R(r!0)") << canonical;
}

// L(l,l) bound to R(r,r) through both sites: the two bond nodes, like the
// sites, compare equal before labelling.
TEST_F(Qrt2TextTest, BothSitesBoundPrintsEitherNumberingBeforeLabelling) {
    Node* m = b.molecule(t.L);
    Node* l1 = b.site(m, t.l);
    Node* l2 = b.site(m, t.l);
    Node* partner = b.molecule(t.R);
    b.bind(l1, b.site(partner, t.r));
    b.bind(l2, b.site(partner, t.r));
    auto const either = [](std::string const& text) {
        for (char const* ligand : {"L(l!0,l!1)", "L(l!1,l!0)"}) {
            for (char const* receptor : {".R(r!0,r!1)", ".R(r!1,r!0)"}) {
                if (text == std::string(ligand) + receptor) return true;
            }
        }
        return false;
    };
    std::string const before = g.get_QRT2_string();
    EXPECT_TRUE(either(before)) << before;
    g.get_label();
    std::string const after = g.get_QRT2_string();
    EXPECT_TRUE(either(after)) << after;
}

TEST_F(Qrt2TextTest, GraphsWithoutMoleculesPrintNothing) {
    EXPECT_EQ(g.get_QRT2_string(), "");
    b.node(BOND_NODE_TYPE);
    EXPECT_EQ(g.get_QRT2_string(), "");
    Node* u = b.node(t.l);
    Node* v = b.node(t.l);
    g.add_edge(u, v);
    g.add_edge(v, u);
    EXPECT_EQ(g.get_QRT2_string(), "") << "a cycle of entity edges has no molecule";
}

TEST_F(Qrt2TextTest, UnboundBondsTakeNumbersButPrintNothing) {
    Node* m = b.molecule(t.L);
    Node* bound_site = b.site(m, t.l);
    b.site(m, t.l);
    b.bind(bound_site, b.site(b.molecule(t.R), t.r));  // '+' sorts before '-': number 0
    std::string const text = g.get_QRT2_string();
    EXPECT_TRUE(text == "L(l!0,l).R(r!0)" || text == "L(l,l!0).R(r!0)") << text;
}

// A bond node with one site in the graph writes its state, which the reader
// takes back; a number would have to be paired. Unbound ones print nothing,
// and a wildcard of two sites, which the notation cannot carry, is numbered
// like a bound bond.
TEST_F(Qrt2TextTest, UnpairedBondsWriteTheirState) {
    BondState const wildcard(BOND_STATE_TYPE, "?");
    struct Case {
        char const* expected;
        State const* state;
        bool paired;
    };
    for (Case const c : {Case{"L(l!+)", &BOUND_STATE, false}, Case{"L(l!?)", &wildcard, false},
                         Case{"L(l)", &UNBOUND_STATE, false}, Case{"L(l!0).R(r!0)", &BOUND_STATE, true},
                         Case{"L(l!0).R(r!0)", &wildcard, true}}) {
        SCOPED_TRACE(c.expected);
        PatternGraph pattern;
        SpeciesBuilder draw(pattern);
        Node* site = draw.site(draw.molecule(t.L), t.l);
        if (c.paired) draw.bind(site, draw.site(draw.molecule(t.R), t.r));
        pattern.set_node_state(SpeciesBuilder::bond_of(site), *c.state);
        EXPECT_EQ(pattern.get_QRT2_string(), c.expected);
        pattern.get_label();
        EXPECT_EQ(pattern.get_QRT2_string(), c.expected) << "after labelling";
    }
}

// A link type with bond states of its own: its wildcard is no BOUND_STATE,
// and its one site once printed bare, which reads back unbound.
TEST_F(Qrt2TextTest, WildcardOfAnotherLinkTypeWritesItsState) {
    BondStateType tether_states("Tether");
    NodeType tether("tether", LINK_NODE_TYPE, tether_states);
    Node* site = b.bare_site(b.molecule(t.L), t.l);
    Node* link = b.node(tether);
    g.add_edge(site, link);
    EXPECT_EQ(g.get_QRT2_string(), "L(l)");
    g.set_node_state(link, BondState(tether_states, "?"));
    EXPECT_EQ(g.get_QRT2_string(), "L(l!?)");
}

TEST_F(Qrt2TextTest, SuffixesComeBeforeComponents) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType y("y", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType z("z", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node* x = b.molecule(X);
    b.bare_site(x, z);
    b.bare_site(x, y);
    Node* first = b.node(BOND_NODE_TYPE);
    Node* second = b.node(BOND_NODE_TYPE);
    g.set_node_state(first, BOUND_STATE);
    BondState wildcard(BOND_STATE_TYPE, "?");
    g.set_node_state(second, wildcard);
    g.add_edge(x, first);
    g.add_edge(x, second);
    EXPECT_EQ(g.get_QRT2_string(), "X!+!?(y,z)") << "one-site bonds write their states";
}

TEST_F(Qrt2TextTest, LinkInNeighbourDoesNotMakeAComponent) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node* bond = b.node(BOND_NODE_TYPE);
    Node* x = b.molecule(X);
    g.add_edge(bond, x);
    EXPECT_EQ(g.get_QRT2_string(), "X");
}

TEST_F(Qrt2TextTest, MoleculesOfOneTypeFollowTheirStates) {
    LabelStateType p("p", "U");
    p.add_state("P");
    EntityType K("K", ENTITY_NODE_TYPE, p);
    Node* unmodified = b.molecule(K);
    Node* modified = b.molecule(K);
    g.set_node_state(modified, LabelState(p, "P"));
    (void)unmodified;
    EXPECT_EQ(g.get_QRT2_string(), "K~P.K~U");
}

TEST_F(Qrt2TextTest, ComponentStateThenItsBondNumber) {
    LabelStateType p("p", "U");
    p.add_state("P");
    EntityType site("l", ENTITY_NODE_TYPE, p);
    Node* m = b.molecule(t.L);
    Node* c = b.site(m, site);
    g.set_node_state(c, LabelState(p, "P"));
    Node* bond = b.bind(c, b.site(b.molecule(t.R), t.r));
    // Three bound bonds that sort before it by index give it number 3.
    for (int i = 0; i < 3; ++i) {
        Node* other = b.node(BOND_NODE_TYPE);
        g.set_node_state(other, BOUND_STATE);
        other->set_index(i);
    }
    bond->set_index(3);
    EXPECT_EQ(g.get_QRT2_string(), "L(l~P!3).R(r!3)");
}

TEST_F(Qrt2TextTest, CyclesBelowAMoleculeAreWrittenOnce) {
    Node* m = b.molecule(t.L);
    Node* u = b.bare_site(m, t.l);
    Node* v = b.node(t.r);
    g.add_edge(u, v);
    g.add_edge(v, u);
    EXPECT_EQ(g.get_QRT2_string(), "L(l(r))");
}

// Each entity node is written once however many ways lead to it, so a chain
// of doubled edges (2^n ways to its end) stays a line of n names.
TEST_F(Qrt2TextTest, EntitiesReachedAgainAreWrittenOnce) {
    Node* m = b.molecule(t.L);
    Node* left = b.bare_site(m, t.l);
    Node* right = b.bare_site(m, t.r);
    Node* shared = b.node(t.R);
    g.add_edge(left, shared);
    g.add_edge(right, shared);
    EXPECT_EQ(g.get_QRT2_string(), "L(l(R),r)") << "a second parent adds nothing";

    PatternGraph chain;
    Node* tail = SpeciesBuilder(chain).molecule(t.L);
    std::string expected = "L";
    for (int i = 0; i < 60; ++i) {
        Node* head = SpeciesBuilder(chain).node(t.l);
        chain.add_edge(tail, head);
        chain.add_edge(tail, head);
        tail = head;
        expected += "(l";
    }
    expected += std::string(60, ')');
    EXPECT_EQ(chain.get_QRT2_string(), expected);
}

// The writing keeps its own stack: a chain far deeper than the call stack
// allows for a recursive walk prints in full.
TEST_F(Qrt2TextTest, DeepChainOfEntitiesPrints) {
    constexpr std::size_t depth = 300000;
    Node* tail = b.molecule(t.L);
    for (std::size_t i = 0; i < depth; ++i) {
        Node* head = b.node(t.l);
        g.add_edge(tail, head);
        tail = head;
    }
    std::string expected = "L";
    for (std::size_t i = 0; i < depth; ++i) expected += "(l";
    expected.append(depth, ')');
    EXPECT_TRUE(g.get_QRT2_string() == expected);
}

// ---- Printed text reads back ---------------------------------------------------

// Molecules A~label(a~label, up to three) and C~counter(c, up to two), every
// site with its bond node.
struct RoundTripTypes {
    LabelStateType phos{"phos", "U"};
    CounterStateType count{"count"};
    EntityType A{"A", ENTITY_NODE_TYPE, phos};
    EntityType a{"a", ENTITY_NODE_TYPE, phos};
    EntityType C{"C", ENTITY_NODE_TYPE, count};
    EntityType c{"c", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    MoleculeTypes molecules;

    RoundTripTypes() {
        phos.add_state("P");
        A.add_edges_out(a, 3);
        a.add_edges_in(A, 1);
        a.add_edges_out(BOND_NODE_TYPE, 1);
        C.add_edges_out(c, 2);
        c.add_edges_in(C, 1);
        c.add_edges_out(BOND_NODE_TYPE, 1);
        molecules.add(A);
        molecules.add(C);
    }
};

// One to four random molecules with random labels, counters and sites. Each
// site is left unbound or bound to another site; in a pattern it may also be
// bound without its partner ("!+") or either ("!?"), and labels may be
// wildcards.
void build_random(PatternGraph& graph, RoundTripTypes const& types, std::mt19937& random,
                  bool pattern) {
    SpeciesBuilder draw(graph);
    char const* const labels[] = {"U", "P", "?"};
    unsigned const label_count = pattern ? 3 : 2;  // a species has no wildcard
    std::vector<Node*> sites;
    for (unsigned m = 1 + random() % 4; m > 0; --m) {
        bool const counted = random() % 2 == 0;
        Node* molecule = draw.molecule(counted ? types.C : types.A);
        if (counted) {
            std::unique_ptr<State> value(molecule->get_state()->clone());
            value->set_state(static_cast<int>(random() % 4));
            graph.set_node_state(molecule, *value);
        } else {
            draw.set_label(molecule, labels[random() % label_count]);
        }
        for (unsigned k = random() % (counted ? 3 : 4); k > 0; --k) {
            Node* site = draw.site(molecule, counted ? types.c : types.a);
            if (!counted) draw.set_label(site, labels[random() % label_count]);
            sites.push_back(site);
        }
    }
    std::shuffle(sites.begin(), sites.end(), random);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        Node* bond = SpeciesBuilder::bond_of(sites[i]);
        switch (random() % (pattern ? 4 : 2)) {
            case 1:
                if (i + 1 < sites.size()) {
                    draw.bind(sites[i], sites[i + 1]);
                    ++i;
                }
                break;
            case 2:
                draw.set_label(bond, "+");
                break;
            case 3:
                draw.set_label(bond, "?");
                break;
            default:
                break;
        }
    }
}

// Print, read back, compare labels: the text of every species and of every
// pattern of these kinds describes a graph isomorphic to the one printed.
// Species, all of whose bonds are paired, print only numbers.
TEST(Qrt2TextRoundTrip, PrintedSpeciesAndPatternsReadBackIsomorphic) {
    RoundTripTypes const types;
    std::mt19937 random(16007);
    for (bool pattern : {false, true}) {
        for (int round = 0; round < 400; ++round) {
            PatternGraph graph;
            build_random(graph, types, random, pattern);
            std::string const text = graph.get_QRT2_string();
            SCOPED_TRACE(text);
            QRT2ParseResult const read = parse_QRT2_string(text, types.molecules);
            ASSERT_TRUE(read.ok()) << read.message << " at " << read.position;
            EXPECT_EQ(read.graph->get_label(), graph.get_label());
            if (!pattern) {
                EXPECT_EQ(text.find("!+"), std::string::npos);
                EXPECT_EQ(text.find("!?"), std::string::npos);
            }
        }
    }
}

TEST_F(Qrt2TextTest, BondMissingFromTheMapWritesNoSuffix) {
    Node* m = b.molecule(t.L);
    Node* c = b.site(m, t.l);
    g.set_node_state(b.bond_of(c), BOUND_STATE);
    EXPECT_EQ(m->get_QRT2_string(BondNumbers{}), "L(l)");
    EXPECT_EQ(m->get_QRT2_string(BondNumbers{{b.bond_of(c), 7}}), "L(l!7)");
}

TEST_F(Qrt2TextTest, PrintBeforeLabelling) {
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    EXPECT_EQ(printed(g),
              "/// PatternGraph::print_graph : @ ///\n"
              "number of nodes: 5\n"
              "canonical? 0\n"
              "QRT2 string:  L(l,l)\n"
              "// detailed graph spec //\n"
              "-1:L~[Null] : @ -> -1:l~[Null] : @, -1:l~[Null] : @, \n"
              "-1:l~[Null] : @ -> -1:Bond![Bond]- : @, \n"
              "-1:Bond![Bond]- : @ -> \n"
              "-1:l~[Null] : @ -> -1:Bond![Bond]- : @, \n"
              "-1:Bond![Bond]- : @ -> \n"
              "\n");
    EXPECT_FALSE(g.is_canonical());
}

TEST_F(Qrt2TextTest, PrintAfterLabellingShowsTheLabel) {
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    std::string const label = g.get_label();
    std::string const out = printed(g);
    EXPECT_NE(out.find("canonical? 1\nCanonical string:\n" + label + "\nQRT2 string:  L(l,l)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n2:L~[Null] : @ -> "), std::string::npos) << out;
}

TEST_F(Qrt2TextTest, PrintOfAnEmptyGraph) {
    EXPECT_EQ(printed(g),
              "/// PatternGraph::print_graph : @ ///\nnumber of nodes: 0\ncanonical? 0\n"
              "QRT2 string:  \n// detailed graph spec //\n\n");
}

}  // namespace
