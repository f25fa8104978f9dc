// Typing validation of nodes and graphs, and trees built from declarations.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace qrtcore_test;

// Gives type name and state without the index that Node::get_label puts in front, so expected
// lists depend on node order and not on numbering.
std::vector<std::string> labels_in_order(PatternGraph const& graph) {
    std::vector<std::string> labels;
    for (Node const* n : graph) labels.push_back(n->get_type()->get_type_name() + n->get_state()->get_label());
    return labels;
}

// One graph held against the declarations: the node under scrutiny must give
// the expected result in each mode, and so must the graph as a whole.
struct ValidationCase {
    // Also becomes the test's name once other characters are turned into underscores, so two cases
    // must still differ after that; GoogleTest rejects duplicate names.
    std::string name;
    // Builds the graph and returns the node under scrutiny.
    std::function<Node*(PatternGraph&, LigandReceptorTypes const&)> build;
    // Exact mode wants the declared number of neighbours; bounded mode takes that number as an
    // upper limit, so too few pass there and too many fail in both.
    bool node_exact;
    bool node_bounded;
    bool graph_exact;
    bool graph_bounded;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(ValidationCase const& c, std::ostream* os) { *os << c.name; }

std::vector<ValidationCase> validation_cases() {
    return {
        {"molecule with both sites unbound",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             // The builder is a local helper; the nodes belong to the graph, so the returned
             // pointer outlives it.
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             b.site(m, t.l);
             b.site(m, t.l);
             return m;
         },
         true, true, true, true},
        {"molecule missing one site",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             // L declares two l sites and gets one: too few for exact mode, within the limit for
             // bounded mode.
             b.site(m, t.l);
             return m;
         },
         false, true, false, true},
        {"component without its bond node",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             b.site(m, t.l);
             // A bare site comes without the bond node that site() adds, so it has none of its one
             // declared neighbour.
             return b.bare_site(m, t.l);
         },
         false, true, false, true},
        {"two sites on one unbound bond node",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             Node* shared = b.bind(b.site(m, t.l), b.site(m, t.l));
             // bind leaves the shared node bound; setting it back to "-" allows one partner, and
             // two exceed that in both modes.
             b.set_label(shared, "-");
             return shared;
         },
         false, false, false, false},
        {"two sites on one bound bond node",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             // A bound node wants two partners, and both may come from the same molecule.
             return b.bind(b.site(m, t.l), b.site(m, t.l));
         },
         true, true, true, true},
        {"bound bond node with one partner",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             Node* bond = SpeciesBuilder::bond_of(b.site(m, t.l));
             b.site(m, t.l);
             b.set_label(bond, "+");
             return bond;
         },
         false, true, false, true},
        {"wildcard bond node with two partners",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             Node* shared = b.bind(b.site(m, t.l), b.site(m, t.l));
             // Exact mode refuses the wildcard even with two partners, while bounded mode accepts
             // two; the next case shows that three are too many.
             b.set_label(shared, "?");
             return shared;
         },
         false, true, false, true},
        {"wildcard bond node with three partners",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             Node* shared = b.bind(b.site(m, t.l), b.site(m, t.l));
             b.set_label(shared, "?");
             // The bare site adds a third partner without a bond node of its own. R is also one
             // site short, but bounded mode would accept that, so the bounded failure comes from
             // the shared node.
             g.add_edge(b.bare_site(b.molecule(t.R), t.r), shared);
             return shared;
         },
         false, false, false, false},
        {"component with an edge to an undeclared kind of node",
         [](PatternGraph& g, LigandReceptorTypes const& t) {
             SpeciesBuilder b(g);
             Node* m = b.molecule(t.L);
             Node* site = b.site(m, t.l);
             b.site(m, t.l);
             Node* stray = b.molecule(t.R);
             b.site(stray, t.r);
             b.site(stray, t.r);
             // Neighbours of a kind the type does not declare are not counted. The stray molecule
             // gets both of its sites so that it passes exact validation itself and cannot spoil
             // the graph's result.
             g.add_edge(site, stray);
             return site;
         },
         true, true, true, true},
    };
}

class ValidationTable : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTable, NodeAndGraphInBothModes) {
    ValidationCase const& c = GetParam();
    // Declared before the graph, so destroyed after it: the nodes point to these types.
    LigandReceptorTypes types;
    PatternGraph graph;
    Node const* scrutinised = c.build(graph, types);
    SCOPED_TRACE(testing::PrintToString(graph));

    EXPECT_EQ(scrutinised->validate_typing(true), c.node_exact);
    EXPECT_EQ(scrutinised->validate_typing(false), c.node_bounded);
    EXPECT_EQ(graph.validate(true), c.graph_exact);
    EXPECT_EQ(graph.validate(false), c.graph_bounded);
    // No type can be marked as an instance type, so instance validation is
    // bounded validation.
    EXPECT_FALSE(graph.contains_instance_nodes());
    EXPECT_EQ(graph.validate_instance_types(), graph.validate(false));
}

INSTANTIATE_TEST_SUITE_P(Declarations, ValidationTable, testing::ValuesIn(validation_cases()),
                         [](testing::TestParamInfo<ValidationCase> const& info) {
                             std::string name;
                             // For example, "molecule missing one site" becomes
                             // "molecule_missing_one_site". The cast matters because isalnum is
                             // undefined for negative char values.
                             for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Validation, EmptyGraphIsValid) {
    PatternGraph graph;
    EXPECT_TRUE(graph.validate(true));
    EXPECT_TRUE(graph.validate(false));
    EXPECT_TRUE(graph.validate_instance_types());
    EXPECT_FALSE(graph.contains_instance_nodes());
}

TEST(Validation, LeavesTheGraphAsItWas) {
    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    Node* m = builder.molecule(types.L);
    builder.site(m, types.l);
    // Fills the cache first, so the checks below can show that even a failed validation neither
    // clears it nor changes the label.
    std::string const label = graph.get_label();
    EXPECT_FALSE(graph.validate(true));
    EXPECT_TRUE(graph.is_canonical());
    EXPECT_EQ(graph.get_label(), label);
}

// A neighbour whose type is a kind of two keys counts for both entries.
TEST(Validation, NeighbourCountsForEveryKeyItIsAKindOf) {
    EntityType site{"site", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType special{"special", site, NULL_STATE_TYPE};
    EntityType holder{"holder", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    holder.add_edges_out(site, 1);
    holder.add_edges_out(special, 1);

    PatternGraph graph;
    SpeciesBuilder builder(graph);
    Node* h = builder.molecule(holder);
    builder.bare_site(h, special);
    // The one neighbour is a special, which is also a kind of site, so both entries count 1 and
    // both are met.
    EXPECT_TRUE(h->validate_typing(true));
    builder.bare_site(h, site);
    // The plain site raises the count for site to 2 against a declared 1, while special stays at
    // 1; too many fails in both modes.
    EXPECT_FALSE(h->validate_typing(true));
    EXPECT_FALSE(h->validate_typing(false));
}

// ---- Trees built from declarations ------------------------------------------

TEST(BuildTreeGraph, LigandTypeGivesTheDemonstrationMolecule) {
    LigandReceptorTypes types;
    PatternGraph graph;
    Node* root = graph.build_tree_graph(types.L);

    ASSERT_EQ(graph.size(), 5u);
    EXPECT_EQ(root, *graph.begin());
    // Nodes are appended depth first: the first l and its bond node come before the second l, so
    // the root's children sit at positions 1 and 3.
    EXPECT_EQ(labels_in_order(graph),
              (std::vector<std::string>{"L~[Null]", "l~[Null]", "Bond![Bond]-", "l~[Null]", "Bond![Bond]-"}));
    std::vector<Node*> const nodes(graph.begin(), graph.end());
    EXPECT_EQ(root->get_edges_out(), (Node::EdgeList{nodes[1], nodes[3]}));
    EXPECT_EQ(nodes[1]->get_edges_out(), (Node::EdgeList{nodes[2]}));
    EXPECT_EQ(nodes[3]->get_edges_out(), (Node::EdgeList{nodes[4]}));
    EXPECT_EQ(graph.get_QRT2_string(), "L(l,l)");
    EXPECT_TRUE(graph.validate(true));
    EXPECT_FALSE(graph.is_canonical());

    PatternGraph drawn;
    SpeciesBuilder builder(drawn);
    Node* m = builder.molecule(types.L);
    builder.site(m, types.l);
    builder.site(m, types.l);
    EXPECT_EQ(graph.get_label(), drawn.get_label());
}

TEST(BuildTreeGraph, AppendsToWhatTheGraphHolds) {
    LigandReceptorTypes types;
    PatternGraph graph;
    graph.build_tree_graph(types.R);
    Node* root = graph.build_tree_graph(types.L);
    EXPECT_EQ(graph.size(), 10u);
    // The R tree fills positions 0 to 4, so the returned root is the sixth node and not the
    // graph's first.
    EXPECT_EQ(root, *(graph.begin() + 5));
    EXPECT_EQ(graph.get_QRT2_string(), "L(l,l).R(r,r)");
    EXPECT_TRUE(graph.validate(true));
}

TEST(BuildTreeGraph, BondTypeGivesOneUnboundBondNode) {
    PatternGraph graph;
    Node* root = graph.build_tree_graph(BOND_NODE_TYPE);
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_EQ(root, *graph.begin());
    EXPECT_TRUE(*root->get_state() == UNBOUND_STATE);
    // An unbound bond node wants one partner and this one has none, which only bounded mode
    // accepts.
    EXPECT_FALSE(graph.validate(true));
    EXPECT_TRUE(graph.validate(false));
}

// Counts are asked of a fresh node of the key type, so a typing function that
// reads the state sees the type's initial state.
TEST(BuildTreeGraph, CountsComeFromAFreshNodeOfTheKeyType) {
    EntityType holder{"holder", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    holder.add_edges_out(BOND_NODE_TYPE, BOND_TYPING_FCN);  // 1 for an unbound bond node
    PatternGraph graph;
    graph.build_tree_graph(holder);
    // The holder plus one bond node; a count taken from a bound node would be 2 and give three
    // nodes.
    EXPECT_EQ(graph.size(), 2u);
}

TEST(BuildTreeGraph, NegativeCountAddsNoChildren) {
    EntityType holder{"holder", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType part{"part", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    // A negative count has to act as zero; converted to an unsigned number it would ask for a vast
    // number of children.
    holder.add_edges_out(part, -3);
    PatternGraph graph;
    Node* root = graph.build_tree_graph(holder);
    EXPECT_EQ(graph.size(), 1u);
    EXPECT_EQ(root->out_degree(), 0u);
}

// A type that is already being expanded further up is added as a leaf, so a
// cycle of declarations still gives a finite tree.
TEST(BuildTreeGraph, CycleOfDeclarationsEndsInLeaves) {
    EntityType a{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType b{"B", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    a.add_edges_out(b, 2);
    b.add_edges_out(a, 1);
    PatternGraph graph;
    Node* root = graph.build_tree_graph(a);

    EXPECT_EQ(labels_in_order(graph),
              (std::vector<std::string>{"A~[Null]", "B~[Null]", "A~[Null]", "B~[Null]", "A~[Null]"}));
    std::vector<Node*> const nodes(graph.begin(), graph.end());
    // The root A gets a B at 1 and at 3, each followed by its own A at 2 and 4. Those inner A
    // nodes stay leaves because A is still being expanded at the root.
    EXPECT_EQ(root->get_edges_out(), (Node::EdgeList{nodes[1], nodes[3]}));
    EXPECT_EQ(nodes[1]->get_edges_out(), (Node::EdgeList{nodes[2]}));
    EXPECT_EQ(nodes[2]->out_degree(), 0u);
    EXPECT_EQ(nodes[4]->out_degree(), 0u);
}

TEST(BuildTreeGraph, SelfDeclaringTypeGetsLeafChildren) {
    EntityType chain{"chain", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    chain.add_edges_out(chain, 2);
    PatternGraph graph;
    Node* root = graph.build_tree_graph(chain);
    // Both children have the type being expanded at the root, so neither grows further: 1 + 2
    // nodes.
    EXPECT_EQ(graph.size(), 3u);
    EXPECT_EQ(root->out_degree(), 2u);
}

// Sibling subtrees of one type are both expanded: only the current path counts.
TEST(BuildTreeGraph, SiblingsOfOneTypeAreEachExpanded) {
    EntityType top{"top", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType mid{"mid", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType leaf{"leaf", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    top.add_edges_out(mid, 3);
    mid.add_edges_out(leaf, 2);
    PatternGraph graph;
    graph.build_tree_graph(top);
    // One top, three mid and two leaves under each mid; if a finished sibling blocked the next
    // one, only two leaves would appear and exact validation would fail.
    EXPECT_EQ(graph.size(), 1u + 3u + 6u);
    EXPECT_TRUE(graph.validate(true));
}

TEST(BuildTreeGraph, LongChainOfDeclarations) {
    // Deep enough that building or validating with one nested call per level could exhaust the
    // call stack.
    constexpr int depth = 30000;
    std::vector<std::unique_ptr<EntityType>> types;
    types.reserve(depth);
    for (int i = 0; i < depth; ++i) {
        types.push_back(std::make_unique<EntityType>("T" + std::to_string(i), ENTITY_NODE_TYPE, NULL_STATE_TYPE));
        // Each type declares the next, so expanding the first one reaches them all.
        if (i > 0) types[i - 1]->add_edges_out(*types[i], 1);
    }
    PatternGraph graph;
    Node* root = graph.build_tree_graph(*types.front());
    ASSERT_EQ(graph.size(), static_cast<std::size_t>(depth));
    Node const* n = root;
    // Takes depth - 1 steps, 29999 here, from the root to the last node. The assertion on the
    // degree stops the walk before front() could be called on an empty list.
    for (int i = 0; i + 1 < depth; ++i) {
        ASSERT_EQ(n->out_degree(), 1u);
        n = n->get_edges_out().front();
    }
    EXPECT_EQ(n->get_type(), types.back().get());
    EXPECT_TRUE(graph.validate(true));
}

}  // namespace
