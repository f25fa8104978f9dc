/*
 * Checks the QRT2 text of a PatternGraph: molecules joined by dots, components in brackets, states
 * after a tilde and bond numbers after an exclamation mark. Graphs are put together with
 * SpeciesBuilder or by direct edges, then compared with the expected line, in some tests again
 * after get_label() has given the nodes new indices. Order follows index and then label, so where
 * equal nodes tie, a test accepts either numbering. The last tests capture print(), which sets the
 * same text in a fuller listing.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

// Addresses differ from run to run; turning each into @ lets a whole listing be compared as fixed
// text.
std::string masked(std::string text) {
    return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "@");
}

// The capture has to be closed by GetCapturedStdout before another can start, so print() runs
// between the two calls.
std::string printed(PatternGraph const& g) {
    testing::internal::CaptureStdout();
    g.print();
    return masked(testing::internal::GetCapturedStdout());
}

class Qrt2TextTest : public ::testing::Test {
protected:
    LigandReceptorTypes t;
    PatternGraph g;
    // Built from g, so it has to be declared after it.
    SpeciesBuilder b{g};
};

TEST_F(Qrt2TextTest, DemoSpeciesBeforeAndAfterLabelling) {
    Node* m = b.molecule(t.L);
    // site() also adds an unbound bond node behind the site, which leaves no trace in the text;
    // bare_site() adds the site alone.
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
    // l2 now has index 3 and is written first, so the bound site comes second. The bond keeps
    // index 0 and with it number 0.
    l1->set_index(4);
    l2->set_index(3);
    EXPECT_EQ(g.get_QRT2_string(), "L(l,l!0).R(r!0)");
    // Labelling replaces the indices set by hand, so either order of the two sites may come out.
    g.get_label();
    std::string const canonical = g.get_QRT2_string();
    EXPECT_TRUE(canonical == "L(l!0,l).R(r!0)" || canonical == "L(l,l!0).R(r!0)") << canonical;
}

TEST_F(Qrt2TextTest, BothSitesBoundPrintsEitherNumberingBeforeLabelling) {
    Node* m = b.molecule(t.L);
    Node* l1 = b.site(m, t.l);
    Node* l2 = b.site(m, t.l);
    g.set_node_state(b.bond_of(l1), BOUND_STATE);
    g.set_node_state(b.bond_of(l2), BOUND_STATE);
    std::string const before = g.get_QRT2_string();
    // All indices are still -1 and the two sites are alike, so nothing fixes which bond goes with
    // which site; only the numbers 0 and 1 are certain.
    EXPECT_TRUE(before == "L(l!0,l!1)" || before == "L(l!1,l!0)") << before;
    g.get_label();
    std::string const after = g.get_QRT2_string();
    EXPECT_TRUE(after == "L(l!0,l!1)" || after == "L(l!1,l!0)") << after;
}

TEST_F(Qrt2TextTest, GraphsWithoutMoleculesPrintNothing) {
    EXPECT_EQ(g.get_QRT2_string(), "");
    b.node(BOND_NODE_TYPE);
    EXPECT_EQ(g.get_QRT2_string(), "");
    Node* u = b.node(t.l);
    Node* v = b.node(t.l);
    // A molecule is an entity node that no other entity points to. Here u and v point to each
    // other, so neither qualifies.
    g.add_edge(u, v);
    g.add_edge(v, u);
    EXPECT_EQ(g.get_QRT2_string(), "") << "a cycle of entity edges has no molecule";
}

TEST_F(Qrt2TextTest, UnboundBondsTakeNumbersButPrintNothing) {
    Node* m = b.molecule(t.L);
    Node* bound_site = b.site(m, t.l);
    b.site(m, t.l);
    // Both bonds have index -1, so their states decide. The unbound one takes number 1, which is
    // never printed.
    g.set_node_state(b.bond_of(bound_site), BOUND_STATE);  // '+' sorts before '-': number 0
    std::string const text = g.get_QRT2_string();
    EXPECT_TRUE(text == "L(l!0,l)" || text == "L(l,l!0)") << text;
}

TEST_F(Qrt2TextTest, SuffixesComeBeforeComponents) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType y("y", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType z("z", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node* x = b.molecule(X);
    // z goes in before y, yet the text has (y,z): components are sorted, not kept in the order of
    // adding.
    b.bare_site(x, z);
    b.bare_site(x, y);
    Node* first = b.node(BOND_NODE_TYPE);
    Node* second = b.node(BOND_NODE_TYPE);
    g.set_node_state(first, BOUND_STATE);
    BondState wildcard(BOND_STATE_TYPE, "?");
    g.set_node_state(second, wildcard);
    g.add_edge(x, first);
    g.add_edge(x, second);
    EXPECT_EQ(g.get_QRT2_string(), "X!0!1(y,z)") << "a wildcard bond prints like a bound one";
}

TEST_F(Qrt2TextTest, LinkInNeighbourDoesNotMakeAComponent) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node* bond = b.node(BOND_NODE_TYPE);
    Node* x = b.molecule(X);
    // The edge runs from the bond to x, the reverse of a site's edge to its bond. A parent that is
    // no entity leaves x a molecule.
    g.add_edge(bond, x);
    EXPECT_EQ(g.get_QRT2_string(), "X");
}

TEST_F(Qrt2TextTest, MoleculesOfOneTypeFollowTheirStates) {
    // Nodes of a type built on p start in U, so the unmodified molecule needs no call to set its
    // state.
    LabelStateType p("p", "U");
    p.add_state("P");
    EntityType K("K", ENTITY_NODE_TYPE, p);
    Node* unmodified = b.molecule(K);
    Node* modified = b.molecule(K);
    g.set_node_state(modified, LabelState(p, "P"));
    (void)unmodified;
    // Neither molecule has an index yet, so the states decide: P sorts before U although the U
    // molecule was added first.
    EXPECT_EQ(g.get_QRT2_string(), "K~P.K~U");
}

TEST_F(Qrt2TextTest, ComponentStateThenItsBondNumber) {
    LabelStateType p("p", "U");
    p.add_state("P");
    EntityType site("l", ENTITY_NODE_TYPE, p);
    Node* m = b.molecule(t.L);
    Node* c = b.site(m, site);
    g.set_node_state(c, LabelState(p, "P"));
    Node* bond = b.bond_of(c);
    g.set_node_state(bond, BOUND_STATE);
    // Three bound bonds that sort before it by index give it number 3.
    for (int i = 0; i < 3; ++i) {
        // No site points to these bonds and they never show in the text, yet they count: indices
        // 0, 1 and 2 take numbers 0, 1 and 2.
        Node* other = b.node(BOND_NODE_TYPE);
        g.set_node_state(other, BOUND_STATE);
        other->set_index(i);
    }
    // Left at -1, the bond would sort ahead of the other three and print as !0.
    bond->set_index(3);
    EXPECT_EQ(g.get_QRT2_string(), "L(l~P!3)");
}

TEST_F(Qrt2TextTest, CyclesBelowAMoleculeAreWrittenOnce) {
    Node* m = b.molecule(t.L);
    Node* u = b.bare_site(m, t.l);
    Node* v = b.node(t.r);
    g.add_edge(u, v);
    g.add_edge(v, u);
    // The walk goes from l to r, finds l again and stops there.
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
    // l sorts before r and is written with everything below it, so R lands in its brackets.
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
    // Each text has 1 + 2 * 300000 + 300000 = 900001 characters; EXPECT_EQ would print both on a
    // mismatch.
    EXPECT_TRUE(g.get_QRT2_string() == expected);
}

TEST_F(Qrt2TextTest, BondMissingFromTheMapWritesNoSuffix) {
    Node* m = b.molecule(t.L);
    Node* c = b.site(m, t.l);
    g.set_node_state(b.bond_of(c), BOUND_STATE);
    EXPECT_EQ(m->get_QRT2_string(BondNumbers{}), "L(l)");
    // The number comes from the caller's map and is written as it stands: 7 gives !7 though no
    // other bond is numbered.
    EXPECT_EQ(m->get_QRT2_string(BondNumbers{{b.bond_of(c), 7}}), "L(l!7)");
}

TEST_F(Qrt2TextTest, PrintBeforeLabelling) {
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    // Nodes are listed in the order of adding, each with its out-neighbours, and a comma and a
    // space follow every neighbour, the last one too.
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
    // Writing the QRT2 text does not label the graph, so print() leaves it as it found it.
    EXPECT_FALSE(g.is_canonical());
}

TEST_F(Qrt2TextTest, PrintAfterLabellingShowsTheLabel) {
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    std::string const label = g.get_label();
    std::string const out = printed(g);
    // The canonical string appears only once get_label() has run; the listing of an unlabelled
    // graph goes straight to the QRT2 line.
    EXPECT_NE(out.find("canonical? 1\nCanonical string:\n" + label + "\nQRT2 string:  L(l,l)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n2:L~[Null] : @ -> "), std::string::npos) << out;
}

TEST_F(Qrt2TextTest, PrintOfAnEmptyGraph) {
    // Having no nodes does not make a graph canonical: the flag is 0 until get_label() is called.
    EXPECT_EQ(printed(g),
              "/// PatternGraph::print_graph : @ ///\nnumber of nodes: 0\ncanonical? 0\n"
              "QRT2 string:  \n// detailed graph spec //\n\n");
}

}  // namespace
