/*
 * Checks how PatternGraph stores nodes and edges and when it forgets its cached label. Nodes are
 * followed by pointer, so the tests can tell a stored node from an equal clone and can pin the
 * exact node order after deletions. The largest test runs random operations on a graph and on a
 * plain vector side by side and compares the two after each step. Asking for a label fills the
 * cache, and the cache tests do this before they apply a change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/pattern_graph.h"

namespace {

using namespace QRTcore;

std::vector<Node*> nodes_of(PatternGraph const& g) { return {g.begin(), g.end()}; }

class PatternGraphTest : public ::testing::Test {
protected:
    EntityType X{"X", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    PatternGraph graph;

    // The graph keeps this very pointer, so a test can use it to name the node until the node is
    // deleted; no test frees it itself.
    Node* add() {
        auto* n = new Node(X);
        graph.add_node(n);
        return n;
    }
};

TEST_F(PatternGraphTest, NewGraphIsEmptyAndNotCanonical) {
    EXPECT_EQ(graph.size(), 0u);
    EXPECT_FALSE(graph.is_canonical());
    // The label of an empty graph is itself empty, so an empty string does not mean that nothing
    // is cached; is_canonical tells the two apart.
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
    // w leaves slot 0 of {w, x, y, z} and the last node, z, fills it, while x and y stay where
    // they were.
    EXPECT_EQ(nodes_of(graph), (std::vector<Node*>{z, x, y}));
}

TEST_F(PatternGraphTest, DeleteNodeUnlinksItsNeighbours) {
    Node* m = add();
    Node* c = add();
    Node* b = add();
    graph.add_edge(m, c);
    graph.add_edge(c, b);
    // The loop makes c its own neighbour, listed in both of its edge lists, so unlinking has to
    // cope with entries that point back at the node being deleted.
    graph.add_edge(c, c);
    EXPECT_TRUE(graph.delete_node(c));
    EXPECT_EQ(m->out_degree(), 0u);
    EXPECT_EQ(b->in_degree(), 0u);
    EXPECT_EQ(graph.size(), 2u);
}

TEST_F(PatternGraphTest, DeleteNodeOfAnotherGraphLeavesIt) {
    Node stranger(X);
    EXPECT_FALSE(graph.delete_node(&stranger));
    // The node lives on the stack, so a refused deletion must not free it; reading its label
    // afterwards touches its type and state.
    EXPECT_EQ(stranger.get_label(), "-1:X~[Null]");
}

// The node order after any run of additions and deletions, the nodes moved
// between graphs by splitting and merging among them, is that of a plain list
// whose removal looks the node up and moves the last node into its slot. A
// null pointer, a free node, a node of another graph and a clone of one of
// this graph's nodes are refused and change nothing.
TEST_F(PatternGraphTest, NodeOrderIsThatOfAListWithTheSwapWithTheLastNode) {
    // The fixed seed, with plain remainders instead of library distributions, gives the same run
    // of operations on each platform, so a failing round can be repeated.
    std::mt19937 random(20261217);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PatternGraph mixed;
        PatternGraph other;
        other.add_node(new Node(X));
        Node free_node(X);
        std::vector<Node*> expected;
        // The model of removal. When the node is already last, the assignment copies it onto
        // itself and pop_back alone removes it.
        auto const remove_expected = [&expected](Node* node) {
            auto const slot = std::find(expected.begin(), expected.end(), node);
            if (slot == expected.end()) return false;
            *slot = expected.back();
            expected.pop_back();
            return true;
        };
        for (int step = 0; step < 60; ++step) {
            // Of eight outcomes, 0 to 2 add, 3 to 5 delete, 6 tries refusals and 7 splits and
            // merges. An empty list forces an addition, so the later branches never take a
            // remainder by zero or the front of nothing.
            std::size_t const choice = random() % 8;
            if (choice < 3 || expected.empty()) {
                auto* node = new Node(X);
                mixed.add_node(node);
                expected.push_back(node);
                // Now and then an edge, so that deletions unlink neighbours.
                if (expected.size() > 1 && choice == 0) {
                    // The new node is already in the list, so the random tail may be the node
                    // itself, which gives a loop.
                    mixed.add_edge(expected[random() % expected.size()], node);
                }
            } else if (choice < 6) {
                Node* victim = expected[random() % expected.size()];
                ASSERT_TRUE(remove_expected(victim));
                EXPECT_TRUE(mixed.delete_node(victim));
            } else if (choice == 6) {
                std::unique_ptr<Node> clone(expected.front()->clone());
                // The clone equals a stored node by value, so refusing it shows that membership
                // goes by identity. The cast gives the braced list one element type.
                for (Node* stranger : {static_cast<Node*>(nullptr), &free_node, *other.begin(), clone.get()}) {
                    EXPECT_FALSE(mixed.delete_node(stranger));
                }
            } else {
                // Split into components and merge them back: every node moves
                // to another graph and back, in an order the library sets.
                Vector<PatternGraph> parts;
                mixed.split_connected(parts);
                mixed.quick_merge(parts);
                // The model takes over the order left by the merge, so later steps test deletion
                // on nodes that have changed graphs.
                expected = nodes_of(mixed);
            }
            ASSERT_EQ(nodes_of(mixed), expected);
        }
        mixed.add_node(static_cast<Node*>(nullptr));
        EXPECT_EQ(nodes_of(mixed), expected) << "a null pointer is not added";
    }
}

TEST_F(PatternGraphTest, EveryChangeClearsTheCache) {
    Node* a = add();
    Node* b = add();
    Node spare(X);
    struct Change {
        char const* name;
        std::function<void()> apply;
    };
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
        // Labelling again before each change fills the cache; otherwise a change that failed to
        // clear it could pass on the clearing done by the one before.
        graph.get_label();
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
    // The type X was declared with the null state type, so a bond state does not fit and the old
    // state has to survive the refusal.
    EXPECT_FALSE(graph.set_node_state(a, BOUND_STATE));
    EXPECT_EQ(a->get_state()->get_label(), "~[Null]");
}

}  // namespace
