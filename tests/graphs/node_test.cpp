/*
 * Checks a Node by itself, outside a graph: its starting state and label, cloning, edge removal,
 * ordering, state replacement and equality. The tests edit the edge lists directly, so a link that
 * should show at both ends has to be entered at both ends. Several tests add a label to the
 * fixture's state type first, since a node can take "P" only once its type knows it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/node.h"

namespace {

using namespace QRTcore;

std::vector<Node*> out_list(Node const& n) { return {n.get_edges_out().begin(), n.get_edges_out().end()}; }

class NodeTest : public ::testing::Test {
protected:
    LabelStateType site_state{"p", "U"};
    EntityType X{"X", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType L{"L", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    // Must stay below site_state: members are initialised in declaration order, and this one is
    // built from it.
    EntityType l{"l", ENTITY_NODE_TYPE, site_state};
};

TEST_F(NodeTest, NewNodeHasDefaultStateAndNothingElse) {
    Node n(l);
    EXPECT_EQ(n.get_index(), -1);
    EXPECT_EQ(n.in_degree(), 0u);
    EXPECT_EQ(n.out_degree(), 0u);
    std::unique_ptr<State> expected(site_state.get_state_object());
    EXPECT_TRUE(*n.get_state() == *expected);
    EXPECT_EQ(n.get_label(), "-1:l~[p]U");
    EXPECT_EQ(n.find_out_edge(&n), n.edges_out_end());
}

TEST_F(NodeTest, CopyKeepsTypeStateIndexButNoEdges) {
    Node a(X), b(X);
    a.set_index(4);
    a.add_edge_out(&b);
    b.add_edge_in(&a);
    std::unique_ptr<Node> copy(a.clone());
    EXPECT_EQ(copy->get_index(), 4);
    EXPECT_EQ(copy->out_degree(), 0u);
    EXPECT_EQ(copy->in_degree(), 0u);
    EXPECT_TRUE(*copy == a);
    EXPECT_NE(copy->get_state(), a.get_state());
}

TEST_F(NodeTest, RemovalMovesTheLastEntryIntoTheHole) {
    Node n(X), a(X), b(X), c(X), d(X), x(X);
    for (Node* m : {&a, &b, &c, &d}) n.add_edge_out(m);
    EXPECT_TRUE(n.delete_edge_out(&b));
    // b held slot 1 of {a, b, c, d}, so d moves there and c keeps slot 2.
    EXPECT_EQ(out_list(n), (std::vector<Node*>{&a, &d, &c}));
    EXPECT_FALSE(n.delete_edge_out(&x));
    EXPECT_EQ(out_list(n), (std::vector<Node*>{&a, &d, &c}));
}

TEST_F(NodeTest, ParallelEntriesGoOneAtATime) {
    Node n(X), a(X), b(X);
    for (Node* m : {&b, &a, &b}) n.add_edge_in(m);
    EXPECT_TRUE(n.delete_edge_in(&b));
    // Dropping either b from {b, a, b} leaves {b, a}, so this pins one removal per call, not which
    // entry went.
    EXPECT_EQ(n.get_edges_in(), (std::vector<Node*>{&b, &a}));
    EXPECT_TRUE(n.delete_edge_in(&b));
    EXPECT_EQ(n.get_edges_in(), (std::vector<Node*>{&a}));
    EXPECT_FALSE(n.delete_edge_in(&b));
    EXPECT_EQ(n.find_in_edge(&a), n.edges_in_begin());
}

TEST_F(NodeTest, OrderIsTypeNameThenStateThenIndex) {
    Node upper(L), lower(l);
    // Index 9 against -1 would put upper last, so a true result shows that the type name is
    // compared first.
    upper.set_index(9);
    EXPECT_TRUE(Node::less(&upper, &lower)) << "'L' sorts before 'l'";
    EXPECT_FALSE(Node::less(&lower, &upper));

    site_state.add_state("P");
    Node u(l), p(l);
    LabelState phosphorylated(site_state, "P");
    p.set_state(phosphorylated);
    p.set_index(-1);
    u.set_index(-1);
    EXPECT_TRUE(Node::less(&p, &u)) << "'P' sorts before 'U'";

    Node first(X), second(X);
    second.set_index(0);
    EXPECT_TRUE(Node::less(&first, &second));
    EXPECT_FALSE(Node::less(&second, &first));
    // With type, state and index alike, neither node may precede the other, as a strict ordering
    // for sorting requires.
    second.set_index(-1);
    EXPECT_FALSE(Node::less(&first, &second));
    EXPECT_FALSE(Node::less(&second, &first));
    EXPECT_TRUE(Node::less_by_index(&first, &upper));
}

TEST_F(NodeTest, SetStateClonesAcceptedStatesOnly) {
    Node n(l);
    State const* before = n.get_state();
    // The argument is the object being replaced, so it has to be cloned before the old state is
    // destroyed.
    EXPECT_TRUE(n.set_state(*n.get_state())) << "its own state is a valid argument";
    EXPECT_NE(n.get_state(), before);
    EXPECT_EQ(n.get_state()->get_label(), "~[p]U");
    EXPECT_FALSE(n.set_state(BOUND_STATE));
    EXPECT_EQ(n.get_state()->get_label(), "~[p]U");
}

TEST_F(NodeTest, EqualityIgnoresIndexAndEdgesButNotTypeOrState) {
    Node a(l), b(l), c(L);
    b.set_index(3);
    a.add_edge_out(&c);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    site_state.add_state("P");
    b.set_state(LabelState(site_state, "P"));
    EXPECT_FALSE(a == b);
    // The wildcard equals "U" here although "P" did not, so equality between nodes is not
    // transitive.
    b.set_state(LabelState(site_state, "?"));
    EXPECT_TRUE(a == b) << "the wildcard matches";
}

}  // namespace
