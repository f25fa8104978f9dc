/*
 * Tests the bookkeeping of a PatternGraph: node storage, degree counts, removal, state changes and
 * the cached label. Every test starts from an empty graph and one entity type without states, and
 * reads results back through the graph's iterators or the nodes themselves. get_label() is what
 * makes a graph canonical, so a check that a change clears the cache has to call it first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace {

using namespace QRTcore;

std::vector<Node*> nodes_of(PatternGraph const& g) { return {g.begin(), g.end()}; }

class PatternGraphTest : public ::testing::Test {
protected:
    // Declared before the graph, so it is destroyed after it and outlives the graph whose nodes
    // are made from it.
    EntityType X{"X", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    PatternGraph graph;

    // Hands over a heap node by pointer; the graph stores that very node, so the tests compare
    // against the returned pointer and never delete it.
    Node* add() {
        auto* n = new Node(X);
        graph.add_node(n);
        return n;
    }
};

TEST_F(PatternGraphTest, NewGraphIsEmptyAndNotCanonical) {
    EXPECT_EQ(graph.size(), 0u);
    EXPECT_FALSE(graph.is_canonical());
    EXPECT_EQ(graph.get_label(), "");
    EXPECT_TRUE(graph.is_canonical());
}

TEST_F(PatternGraphTest, AddingByReferenceStoresAClone) {
    Node original(X);
    original.set_index(5);
    Node* stored = graph.add_node(original);
    EXPECT_NE(stored, &original);
    EXPECT_EQ(stored->get_index(), 5);
    EXPECT_TRUE(*stored == original);
    EXPECT_EQ(nodes_of(graph), std::vector<Node*>{stored});
}

TEST_F(PatternGraphTest, ParallelEdgesAreKeptAndRemovedOneByOne) {
    Node* a = add();
    Node* b = add();
    graph.add_edge(a, b);
    graph.add_edge(a, b);
    EXPECT_EQ(a->out_degree(), 2u);
    EXPECT_EQ(b->in_degree(), 2u);
    graph.delete_edge(a, b);
    EXPECT_EQ(a->out_degree(), 1u);
    EXPECT_EQ(b->in_degree(), 1u);
    // One edge from a to b is left, but direction counts: b to a matches nothing.
    EXPECT_TRUE(graph.delete_edge(b, a)) << "a missing edge is no failure";
    EXPECT_EQ(a->in_degree(), 0u);
    EXPECT_EQ(b->out_degree(), 0u);
}

TEST_F(PatternGraphTest, DeleteNodeMovesTheLastNodeIntoItsSlot) {
    Node* w = add();
    Node* x = add();
    Node* y = add();
    Node* z = add();
    EXPECT_TRUE(graph.delete_node(w));
    // w held slot 0, so z moves from the end to the front; after a removal, iteration no longer
    // follows the order of adding.
    EXPECT_EQ(nodes_of(graph), (std::vector<Node*>{z, x, y}));
}

TEST_F(PatternGraphTest, DeleteNodeUnlinksItsNeighbours) {
    Node* m = add();
    Node* c = add();
    Node* b = add();
    graph.add_edge(m, c);
    graph.add_edge(c, b);
    // The loop makes c its own neighbour on both sides, so the removal edits the edge lists of the
    // node it is deleting.
    graph.add_edge(c, c);
    EXPECT_TRUE(graph.delete_node(c));
    EXPECT_EQ(m->out_degree(), 0u);
    EXPECT_EQ(b->in_degree(), 0u);
    EXPECT_EQ(graph.size(), 2u);
}

TEST_F(PatternGraphTest, DeleteNodeOfAnotherGraphLeavesIt) {
    Node stranger(X);
    EXPECT_FALSE(graph.delete_node(&stranger));
    EXPECT_EQ(stranger.get_label(), "-1:X~[Null]");
}

TEST_F(PatternGraphTest, EveryChangeClearsTheCache) {
    Node* a = add();
    Node* b = add();
    Node spare(X);
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
    // The entries run in turn on one graph. Three leave it as it was (a stranger, a missing edge,
    // a refused state), so it is the call that clears the cache, not its effect.
    std::vector<Change> const changes = {
        {"add_node(Node&)", [&] { graph.add_node(spare); }},
        {"add_node(Node*)", [&] { graph.add_node(new Node(X)); }},
        {"delete_node", [&] { graph.delete_node(graph.add_node(spare)); }},
        {"delete_node of a stranger", [&] { graph.delete_node(&spare); }},
        {"add_edge", [&] { graph.add_edge(a, b); }},
        {"delete_edge that removes nothing", [&] { graph.delete_edge(b, a); }},
        {"set_node_state refused", [&] { graph.set_node_state(a, BOUND_STATE); }},
        {"reset_index", [&] { graph.reset_index(); }},
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        graph.get_label();
        // With an empty cache the check after the change would pass whatever the change did.
        ASSERT_TRUE(graph.is_canonical());
        change.apply();
        EXPECT_FALSE(graph.is_canonical());
    }
}

TEST_F(PatternGraphTest, SetNodeStateReportsTheNodesAnswer) {
    auto* bond = new Node(BOND_NODE_TYPE);
    graph.add_node(bond);
    EXPECT_TRUE(graph.set_node_state(bond, BOUND_STATE));
    EXPECT_EQ(bond->get_state()->get_label(), "![Bond]+");
    Node* a = add();
    EXPECT_FALSE(graph.set_node_state(a, BOUND_STATE));
    EXPECT_EQ(a->get_state()->get_label(), "~[Null]");
}

}  // namespace
