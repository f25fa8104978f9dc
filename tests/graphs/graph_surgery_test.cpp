// Gathering, splitting, merging, splicing and embedding checks on whole regions
// of a graph.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace qrtcore_test;
using Nodes = std::vector<Node*>;

std::vector<Node*> nodes_of(PatternGraph const& graph) { return {graph.begin(), graph.end()}; }

// Counts each edge at its tail, so parallel edges count separately and a loop counts once.
std::size_t edge_count(PatternGraph const& graph) {
    std::size_t count = 0;
    for (Node const* n : graph) count += n->out_degree();
    return count;
}

// Builds L(l!0,l).R(r!0,r) and returns its nodes by name: the shared bond
// node is "b0", the unbound ones "bl2" and "br2".
std::map<std::string, Node*> add_complex(SpeciesBuilder& b, LigandReceptorTypes const& t) {
    std::map<std::string, Node*> named;
    named["L"] = b.molecule(t.L);
    named["l1"] = b.site(named["L"], t.l);
    named["l2"] = b.site(named["L"], t.l);
    named["R"] = b.molecule(t.R);
    named["r1"] = b.site(named["R"], t.r);
    named["r2"] = b.site(named["R"], t.r);
    // bind leaves l1 and r1 sharing one bond node, so the complex has 2 molecules, 4 sites and 3
    // bond nodes: 9 nodes joined by 8 edges.
    named["b0"] = b.bind(named["l1"], named["r1"]);
    named["bl2"] = SpeciesBuilder::bond_of(named["l2"]);
    named["br2"] = SpeciesBuilder::bond_of(named["r2"]);
    return named;
}

// Adds five nodes (the molecule, two sites and a bond node for each site) joined by four edges,
// and returns the molecule node.
Node* add_free_molecule(SpeciesBuilder& b, EntityType const& molecule, EntityType const& site) {
    Node* m = b.molecule(molecule);
    b.site(m, site);
    b.site(m, site);
    return m;
}

// A graph holding the complex and, apart from it, a lone bond node.
class RegionTest : public testing::Test {
protected:
    RegionTest() : named(add_complex(builder, types)) { named["lone"] = builder.node(BOND_NODE_TYPE); }

    // Looks names up with at(), so a misspelt name throws instead of slipping a null node into the
    // expected list.
    Nodes by_name(std::vector<std::string> const& names) {
        Nodes found;
        for (auto const& name : names) found.push_back(named.at(name));
        return found;
    }

    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder{graph};
    // Must stay declared after types, graph and builder: members are initialised in declaration
    // order, and the constructor fills this map through them.
    std::map<std::string, Node*> named;
};

// ---- gather_subtree -----------------------------------------------------------

TEST_F(RegionTest, GatherSubtreeStopsAtBondNodes) {
    struct Case {
        std::string start;
        // Contents of the tree vector before the call; the walk treats these nodes as visited and
        // appends behind them.
        std::vector<std::string> already_in_tree;
        std::vector<std::string> tree;
        std::vector<std::string> bonds;
    };
    // In the last case the tree starts as [l1]. The walk from L appends L, skips l1 and therefore
    // never reaches b0 behind it, then appends l2 and collects bl2. A start that is itself a bond
    // node goes to the bonds and leaves the tree empty.
    std::vector<Case> const cases = {
        {"L", {}, {"L", "l1", "l2"}, {"b0", "bl2"}},
        {"R", {}, {"R", "r1", "r2"}, {"b0", "br2"}},
        {"l1", {}, {"l1"}, {"b0"}},
        {"b0", {}, {}, {"b0"}},
        {"lone", {}, {}, {"lone"}},
        {"L", {"L"}, {"L"}, {}},
        {"L", {"l1"}, {"l1", "L", "l2"}, {"bl2"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("from " + c.start + " with " + std::to_string(c.already_in_tree.size()) + " gathered");
        Nodes tree = by_name(c.already_in_tree);
        Nodes bonds;
        graph.gather_subtree(named.at(c.start), tree, bonds);
        EXPECT_EQ(tree, by_name(c.tree));
        EXPECT_EQ(bonds, by_name(c.bonds));
    }
}

// The walk meets b0 before bl2, but bl2 is already in the list and keeps its place, so only b0 is
// appended.
TEST_F(RegionTest, GatherSubtreeKeepsBondNodesAlreadyCollected) {
    Nodes tree;
    Nodes bonds = by_name({"bl2"});
    graph.gather_subtree(named.at("L"), tree, bonds);
    EXPECT_EQ(tree, by_name({"L", "l1", "l2"}));
    EXPECT_EQ(bonds, by_name({"bl2", "b0"}));
}

// A null start is accepted by both gatherings and leaves the output vectors as they were.
TEST_F(RegionTest, GatheringFromNullGathersNothing) {
    Nodes tree;
    Nodes bonds;
    graph.gather_subtree(nullptr, tree, bonds);
    graph.gather_connected(nullptr, tree);
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(bonds.empty());
}

// ---- gather_connected ---------------------------------------------------------

TEST_F(RegionTest, GatherConnectedTakesTheWholeComplexInPreOrder) {
    struct Case {
        std::string start;
        std::vector<std::string> already_found;
        std::vector<std::string> found;
    };
    // From l1 the in-edge leads to L, whose other site gives l2 and bl2; only then does the
    // out-edge lead to b0 and, through its in-edge from r1, into the other molecule. In the
    // barrier case R is not walked through, so r2 and br2, which hang on it alone, are not found.
    std::vector<Case> const cases = {
        // In-edges before out-edges at every node.
        {"l1", {}, {"l1", "L", "l2", "bl2", "b0", "r1", "R", "r2", "br2"}},
        {"b0", {}, {"b0", "l1", "L", "l2", "bl2", "r1", "R", "r2", "br2"}},
        {"br2", {}, {"br2", "r2", "R", "r1", "b0", "l1", "L", "l2", "bl2"}},
        {"lone", {}, {"lone"}},
        // A node already found is a barrier.
        {"l1", {"R"}, {"R", "l1", "L", "l2", "bl2", "b0", "r1"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("from " + c.start);
        Nodes found = by_name(c.already_found);
        graph.gather_connected(named.at(c.start), found);
        EXPECT_EQ(found, by_name(c.found));
    }
}

TEST_F(RegionTest, GatheringChangesNothing) {
    // Labelling first makes the graph canonical, so the checks below would notice a gathering that
    // dropped the cached form.
    std::string const label = graph.get_label();
    Nodes tree;
    Nodes bonds;
    graph.gather_subtree(named.at("L"), tree, bonds);
    graph.gather_connected(named.at("L"), tree);
    EXPECT_TRUE(graph.is_canonical());
    EXPECT_EQ(graph.get_label(), label);
}

// A chain far deeper than the call stack would allow one frame per node.
TEST(DeepChain, GatheringAndSplittingDoNotRecursePerNode) {
    // The chain has 60000 link nodes and every one but the first brings a bond node, so the graph
    // holds 2 * 60000 - 1 = 119999 nodes.
    constexpr std::size_t length = 60000;
    // One type serves as both molecule and site, which lets every link carry the next one.
    EntityType link{"link", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    Nodes chain;
    chain.push_back(builder.molecule(link));
    while (chain.size() < length) chain.push_back(builder.site(chain.back(), link));

    Nodes tree;
    Nodes bonds;
    // Each link has the next link among its out-edges, so this walk goes 60000 levels deep before
    // it can turn back.
    graph.gather_subtree(chain.front(), tree, bonds);
    EXPECT_EQ(tree, chain);
    EXPECT_EQ(bonds.size(), length - 1);

    Nodes found;
    // Starting at the far end makes the in-edges lead all the way up to the front before any bond
    // node is visited.
    graph.gather_connected(chain.back(), found);
    ASSERT_EQ(found.size(), 2 * length - 1);
    // Up the chain through in-edges first, then down each bond node.
    EXPECT_TRUE(std::equal(chain.rbegin(), chain.rend(), found.begin()));

    // Everything hangs together, so the split must move all nodes into a single part and leave the
    // source graph empty.
    Vector<PatternGraph> parts;
    graph.split_connected(parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts.back()->size(), 2 * length - 1);
    EXPECT_EQ(graph.size(), 0u);
}

// ---- split_connected and quick_merge -----------------------------------------

TEST(SplitConnected, OneGraphPerSpeciesInOrderOfDiscovery) {
    LigandReceptorTypes types;
    PatternGraph mixture;
    SpeciesBuilder builder(mixture);
    add_complex(builder, types);
    add_free_molecule(builder, types.L, types.l);
    // Nine nodes of the complex and five of the free molecule: 14, which the two parts must share
    // out without loss.
    std::size_t const before = mixture.size();

    Vector<PatternGraph> parts;
    mixture.split_connected(parts);

    EXPECT_EQ(mixture.size(), 0u);
    ASSERT_EQ(parts.size(), 2u);
    PatternGraph const& first = **parts.begin();
    PatternGraph const& second = **(parts.begin() + 1);
    EXPECT_EQ(first.size() + second.size(), before);
    EXPECT_EQ(first.get_QRT2_string(), "L(l!0,l).R(r!0,r)");
    EXPECT_EQ(second.get_QRT2_string(), "L(l,l)");

    // A complex built on its own in a fresh graph must get the same label as the split-off part,
    // so nothing of the former mixture may remain in that part.
    PatternGraph complex;
    SpeciesBuilder complex_builder(complex);
    add_complex(complex_builder, types);
    EXPECT_EQ(first.get_label(), complex.get_label());
}

TEST(SplitConnected, EmptyGraphAppendsNothing) {
    PatternGraph empty;
    // Labels the graph beforehand so that the last check tests the split: the cached canonical
    // form is dropped even when there is no part to append.
    empty.get_label();
    Vector<PatternGraph> parts;
    empty.split_connected(parts);
    EXPECT_TRUE(parts.empty());
    EXPECT_FALSE(empty.is_canonical());
}

// Random mixtures of free molecules and complexes: splitting and merging back
// moves the nodes around but gives the same species mixture.
TEST(SplitConnected, MergingThePartsGivesTheSameLabel) {
    LigandReceptorTypes types;
    // The fixed seed makes a failing instance come up again on the next run.
    std::mt19937 generator(7);
    for (int instance = 0; instance < 100; ++instance) {
        PatternGraph mixture;
        SpeciesBuilder builder(mixture);
        int const species = std::uniform_int_distribution<int>(1, 6)(generator);
        for (int i = 0; i < species; ++i) {
            switch (std::uniform_int_distribution<int>(0, 2)(generator)) {
                case 0: add_free_molecule(builder, types.L, types.l); break;
                case 1: add_free_molecule(builder, types.R, types.r); break;
                default: add_complex(builder, types); break;
            }
        }
        std::string const label = mixture.get_label();
        SCOPED_TRACE(testing::PrintToString(mixture));

        Vector<PatternGraph> parts;
        mixture.split_connected(parts);
        // Each call above adds one connected piece, so the parts equal the number of additions;
        // two pieces of the same species stay two parts.
        EXPECT_EQ(parts.size(), static_cast<std::size_t>(species));
        mixture.quick_merge(parts);
        // The merge brings the parts back in another order than they had, which the label must not
        // reflect.
        EXPECT_EQ(mixture.get_label(), label);
    }
}

// The receiving graph's own nodes stay in front, followed by the graphs of the vector from last to
// first, each in its own node order.
TEST(QuickMerge, LastGraphsNodesComeFirst) {
    LigandReceptorTypes types;
    PatternGraph merged;
    SpeciesBuilder(merged).molecule(types.R);
    Vector<PatternGraph> graphs;
    graphs.push_back_default_element();
    SpeciesBuilder a(*graphs.back());
    add_free_molecule(a, types.L, types.l);
    // Recorded before the merge, because the merge moves these very Node objects and the check
    // below compares pointers, not equal copies.
    Nodes const nodes_a = nodes_of(*graphs.back());
    graphs.push_back_default_element();
    SpeciesBuilder b(*graphs.back());
    add_complex(b, types);
    Nodes const nodes_b = nodes_of(*graphs.back());
    // The order is the lone R, then the 9 nodes of the complex, then the 5 of the free molecule.
    Nodes expected = nodes_of(merged);
    expected.insert(expected.end(), nodes_b.begin(), nodes_b.end());
    expected.insert(expected.end(), nodes_a.begin(), nodes_a.end());
    // Gives the merge a cached form to drop; is_canonical must be false afterwards.
    merged.get_label();

    merged.quick_merge(graphs);

    EXPECT_TRUE(graphs.empty());
    EXPECT_EQ(nodes_of(merged), expected);
    EXPECT_FALSE(merged.is_canonical());
    // The text does not follow node order: the lone R is the first node of the graph but is
    // written last.
    EXPECT_EQ(merged.get_QRT2_string(), "L(l!0,l).L(l,l).R(r!0,r).R");
}

// The vector accepts null entries; the merge skips them wherever they stand.
TEST(QuickMerge, NullEntriesAreSkipped) {
    LigandReceptorTypes types;
    PatternGraph merged;
    Vector<PatternGraph> graphs;
    // With the deposits below the vector reads null, complex, null, R, null, so a null entry
    // stands at the front, in the middle and at the back.
    graphs.deposit_back(nullptr);
    graphs.push_back_default_element();
    SpeciesBuilder complex_builder(*graphs.back());
    add_complex(complex_builder, types);
    Nodes const complex = nodes_of(*graphs.back());
    graphs.deposit_back(nullptr);
    graphs.push_back_default_element();
    SpeciesBuilder(*graphs.back()).molecule(types.R);
    // R comes from the later graph, so its node precedes those of the complex.
    Nodes expected = nodes_of(*graphs.back());
    expected.insert(expected.end(), complex.begin(), complex.end());
    graphs.deposit_back(nullptr);

    merged.quick_merge(graphs);

    EXPECT_TRUE(graphs.empty());
    EXPECT_EQ(nodes_of(merged), expected);
}

TEST(QuickMerge, EmptyVectorOnlyClearsTheCache) {
    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    add_free_molecule(builder, types.L, types.l);
    Nodes const before = nodes_of(graph);
    graph.get_label();
    Vector<PatternGraph> none;
    graph.quick_merge(none);
    EXPECT_FALSE(graph.is_canonical());
    EXPECT_EQ(nodes_of(graph), before);
}

// Random graphs of entity, bond and other nodes with random (parallel and
// looping) edges, checked against the plain recursive walks and a plain
// split that removes nodes by linear search.
class RandomGraphs : public testing::Test {
protected:
    static constexpr int instances = 400;

    // Every test starts from the same seed, so its graphs do not depend on which other tests ran,
    // and the instance number in a failure message can be reached again.
    void SetUp() override { generator.seed(20240517); }

    // Adds 1 to 90 nodes, so there is always a node to start from, and up to one and a half times
    // as many edges: 10 nodes get 0 to 15. Both ends of an edge are drawn independently, which is
    // how loops and parallel edges arise.
    void fill_graph(PatternGraph& graph) {
        int const size = std::uniform_int_distribution<int>(1, 90)(generator);
        for (int i = 0; i < size; ++i) {
            NodeType const* kinds[] = {&entity, &other_entity, &BOND_NODE_TYPE, &neither};
            graph.add_node(new Node(*kinds[std::uniform_int_distribution<int>(0, 3)(generator)]));
        }
        Nodes const nodes = nodes_of(graph);
        int const edges = std::uniform_int_distribution<int>(0, size + size / 2)(generator);
        // The upper bound is inclusive; size() - 1 cannot wrap around because at least one node
        // was added.
        std::uniform_int_distribution<std::size_t> pick(0, nodes.size() - 1);
        for (int i = 0; i < edges; ++i) graph.add_edge(nodes[pick(generator)], nodes[pick(generator)]);
    }

    // Takes each node with a chance of one in ten, in graph order; the result may be empty.
    Nodes random_subset(PatternGraph const& graph) {
        Nodes subset;
        std::bernoulli_distribution take(0.1);
        for (Node* n : graph) {
            if (take(generator)) subset.push_back(n);
        }
        return subset;
    }

    static bool has(Nodes const& nodes, Node* n) { return std::find(nodes.begin(), nodes.end(), n) != nodes.end(); }

    // Recursive reference for gather_subtree. An entity is recorded before its out-edges are
    // followed, which ends the walk on cycles. A bond node is collected but not walked through,
    // and a node of any other kind is ignored together with what lies behind it.
    static void subtree_oracle(Node* n, Nodes& tree, Nodes& bonds) {
        if (n->is_entity()) {
            if (has(tree, n)) return;
            tree.push_back(n);
            for (Node* head : n->get_edges_out()) subtree_oracle(head, tree, bonds);
        } else if (n->is_link()) {
            if (!has(bonds, n)) bonds.push_back(n);
        }
    }

    // Recursive reference for gather_connected: it follows edges both ways through nodes of any
    // kind, in-edges first, and stops at nodes already found. At most 90 nodes per graph keep the
    // recursion shallow.
    static void connected_oracle(Node* n, Nodes& found) {
        if (has(found, n)) return;
        found.push_back(n);
        for (Node* tail : n->get_edges_in()) connected_oracle(tail, found);
        for (Node* head : n->get_edges_out()) connected_oracle(head, found);
    }

    // Reference for split_connected, taking its list by value because it consumes it. Each part
    // grows from the first node still listed.
    static std::vector<Nodes> split_oracle(Nodes nodes) {
        std::vector<Nodes> parts;
        while (!nodes.empty()) {
            Nodes part;
            connected_oracle(nodes.front(), part);
            // The last node fills each gap, so the order of removals decides where the next part
            // starts: taking a out of [a, b, c, d] leaves [d, b, c], and d comes next, not b. The
            // search always succeeds because a part is closed under edges and none of its nodes
            // can have left with an earlier one.
            for (Node* n : part) {
                *std::find(nodes.begin(), nodes.end(), n) = nodes.back();
                nodes.pop_back();
            }
            parts.push_back(part);
        }
        return parts;
    }

    std::mt19937 generator;
    EntityType entity{"E", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    // Initialised from entity, so it must stay declared after it.
    EntityType other_entity{"F", entity, NULL_STATE_TYPE};
    // Neither an entity nor a bond node: gather_subtree passes over it, while gather_connected and
    // the split treat it like any other node.
    NodeType neither{"N", NULL_STATE_TYPE};
};

TEST_F(RandomGraphs, GatheringsVisitInTheRecursiveOrder) {
    for (int instance = 0; instance < instances; ++instance) {
        PatternGraph graph;
        fill_graph(graph);
        SCOPED_TRACE("instance " + std::to_string(instance) + ": " + graph.get_label());
        // Serves as the starting content of all three lists, so bond nodes also stand in the tree
        // and entities among the bonds. The start node may be in it too, in which case a walk can
        // end at once.
        Nodes const prefilled = random_subset(graph);
        Node* start = *(graph.begin() + std::uniform_int_distribution<std::size_t>(0, graph.size() - 1)(generator));

        Nodes tree = prefilled;
        Nodes bonds = prefilled;
        graph.gather_subtree(start, tree, bonds);
        Nodes expected_tree = prefilled;
        Nodes expected_bonds = prefilled;
        subtree_oracle(start, expected_tree, expected_bonds);
        ASSERT_EQ(tree, expected_tree);
        ASSERT_EQ(bonds, expected_bonds);

        Nodes found = prefilled;
        graph.gather_connected(start, found);
        Nodes expected_found = prefilled;
        connected_oracle(start, expected_found);
        ASSERT_EQ(found, expected_found);
    }
}

TEST_F(RandomGraphs, SplitFollowsDiscoveryOrderAndMergeTakesEveryNodeBack) {
    for (int instance = 0; instance < instances; ++instance) {
        PatternGraph graph;
        fill_graph(graph);
        SCOPED_TRACE("instance " + std::to_string(instance) + ": " + graph.get_label());
        Nodes all = nodes_of(graph);
        // Must be worked out before the split, which takes the nodes out of the graph.
        std::vector<Nodes> const expected = split_oracle(nodes_of(graph));

        Vector<PatternGraph> parts;
        graph.split_connected(parts);
        // Stops the test on a mismatch, since the loop below indexes expected once per part.
        ASSERT_EQ(parts.size(), expected.size());
        std::size_t part_index = 0;
        for (PatternGraph const* part : parts) {
            ASSERT_EQ(nodes_of(*part), expected[part_index++]);
            EXPECT_FALSE(part->is_canonical());
        }

        // The parts come back last first, each in its own order.
        Nodes merged;
        for (auto part = expected.rbegin(); part != expected.rend(); ++part) {
            merged.insert(merged.end(), part->begin(), part->end());
        }
        graph.quick_merge(parts);
        EXPECT_TRUE(parts.empty());
        ASSERT_EQ(nodes_of(graph), merged);
        // Sorting by address compares the two lists as sets of nodes; it comes after the order
        // check because it destroys that order.
        std::sort(all.begin(), all.end());
        std::sort(merged.begin(), merged.end());
        EXPECT_EQ(all, merged);
    }
}

// ---- splice -------------------------------------------------------------------

TEST(Splice, EmptyMapAddsACopyWithEveryEdgeOnce) {
    LigandReceptorTypes types;
    PatternGraph other;
    SpeciesBuilder other_builder(other);
    add_complex(other_builder, types);
    other.add_edge(*other.begin(), *(other.begin() + 1));  // a parallel edge L -> l1
    std::string const other_label = other.get_label();

    PatternGraph graph;
    Map none;
    EXPECT_TRUE(graph.splice(other, none));

    EXPECT_EQ(graph.size(), other.size());
    // Nine edges: the eight of the complex and the parallel one. A copy that added an edge from
    // both of its ends would double them.
    EXPECT_EQ(edge_count(graph), edge_count(other));
    EXPECT_EQ(graph.get_label(), other_label);
    // The added nodes are not entered in the caller's map.
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(other.get_label(), other_label);
    // The added nodes are clones, in the other graph's order.
    Nodes const added = nodes_of(graph);
    Nodes const originals = nodes_of(other);
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_NE(added[i], originals[i]);
        EXPECT_TRUE(*added[i] == *originals[i]);
    }
}

TEST(Splice, EmptyMapOntoAnotherSpeciesGivesTheMixture) {
    LigandReceptorTypes types;
    PatternGraph other;
    SpeciesBuilder other_builder(other);
    add_complex(other_builder, types);

    PatternGraph graph;
    SpeciesBuilder graph_builder(graph);
    add_free_molecule(graph_builder, types.R, types.r);
    Map none;
    // With nothing mapped, all of other is added beside the R molecule and no edge joins the two.
    graph.splice(other, none);
    EXPECT_EQ(graph.get_QRT2_string(), "L(l!0,l).R(r,r).R(r!0,r)");

    PatternGraph mixture;
    SpeciesBuilder mixture_builder(mixture);
    add_free_molecule(mixture_builder, types.R, types.r);
    add_complex(mixture_builder, types);
    EXPECT_EQ(graph.get_label(), mixture.get_label());
}

TEST(Splice, OntoItselfAddsACopy) {
    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    add_free_molecule(builder, types.L, types.l);
    Map none;
    // Source and target are the same graph, so the splice must copy the five nodes present at the
    // start and not the copies it appends: ten nodes, not an endless growth.
    graph.splice(graph, none);

    PatternGraph twice;
    SpeciesBuilder twice_builder(twice);
    add_free_molecule(twice_builder, types.L, types.l);
    add_free_molecule(twice_builder, types.L, types.l);
    EXPECT_EQ(graph.get_label(), twice.get_label());
}

// The mapped part is taken to be present: only what is missing is added,
// joined to the images of its mapped neighbours.
TEST(Splice, PartialMapAddsOnlyWhatIsMissing) {
    LigandReceptorTypes types;
    PatternGraph other;
    SpeciesBuilder other_builder(other);
    Node* other_m = add_free_molecule(other_builder, types.L, types.l);
    Node* other_site = other_m->get_edges_out().front();

    PatternGraph graph;
    SpeciesBuilder graph_builder(graph);
    // The graph starts with one site only: 3 nodes and 2 edges, all of which the map covers.
    Node* m = graph_builder.molecule(types.L);
    Node* site = graph_builder.site(m, types.l);
    Map map(&other, &graph);
    map.insert(other_m, m);
    map.insert(other_site, site);
    map.insert(SpeciesBuilder::bond_of(other_site), SpeciesBuilder::bond_of(site));

    graph.splice(other, map);

    // Three nodes were there; the second site and its bond node are added, with the edges from the
    // molecule to the site and from the site to the bond node, which makes 5 nodes and 4 edges.
    EXPECT_EQ(graph.size(), 5u);
    EXPECT_EQ(m->out_degree(), 2u);
    // Still one edge: both ends of the edge from this site to its bond node are mapped, so it is
    // not added again.
    EXPECT_EQ(site->out_degree(), 1u);
    EXPECT_EQ(edge_count(graph), 4u);
    EXPECT_EQ(map.size(), 3u);
    PatternGraph full;
    SpeciesBuilder full_builder(full);
    add_free_molecule(full_builder, types.L, types.l);
    EXPECT_EQ(graph.get_label(), full.get_label());
}

TEST(Splice, WildcardImageTakesTheConcreteState) {
    PatternGraph other;
    SpeciesBuilder other_builder(other);
    Node* bound = other_builder.node(BOND_NODE_TYPE);
    other_builder.set_label(bound, "+");
    Node* unbound = other_builder.node(BOND_NODE_TYPE);

    PatternGraph graph;
    SpeciesBuilder graph_builder(graph);
    Node* wildcard = graph_builder.node(BOND_NODE_TYPE);
    graph_builder.set_label(wildcard, "?");
    Node* concrete = graph_builder.node(BOND_NODE_TYPE);
    graph_builder.set_label(concrete, "+");
    Map map(&other, &graph);
    map.insert(bound, wildcard);
    map.insert(unbound, concrete);

    // Every node of other is mapped, so no node is added and only states can change.
    graph.splice(other, map);

    EXPECT_EQ(graph.size(), 2u);
    EXPECT_TRUE(*wildcard->get_state() == BOUND_STATE);
    EXPECT_FALSE(wildcard->get_state()->is_wildcard());
    // Compares pointers: the state is equal in value but is not the object held by the other
    // graph, so the two graphs do not share it.
    EXPECT_NE(wildcard->get_state(), bound->get_state());
    // A concrete image keeps its own state.
    EXPECT_TRUE(*concrete->get_state() == BOUND_STATE);
}

// Against an oracle: every edge of the other graph with a new end appears
// once more between the images of its ends, and nothing else changes.
TEST_F(RandomGraphs, SpliceAddsExactlyTheEdgesTouchingNewNodes) {
    using Edge = std::pair<Node*, Node*>;
    // Lists every edge with its repeats, sorted, so two graphs can be compared whatever order
    // their edges were added in.
    auto const edges_of = [](PatternGraph const& graph) {
        std::vector<Edge> edges;
        for (Node* n : graph) {
            for (Node* head : n->get_edges_out()) edges.emplace_back(n, head);
        }
        std::sort(edges.begin(), edges.end());
        return edges;
    };
    for (int instance = 0; instance < instances; ++instance) {
        PatternGraph other;
        fill_graph(other);
        SCOPED_TRACE("instance " + std::to_string(instance) + ": " + other.get_label());
        // The pair holds a new graph and the map from other onto it; both are owned here.
        auto copied = other.copy_and_get_map();
        std::unique_ptr<PatternGraph> graph(copied.first);
        std::unique_ptr<Map> map(copied.second);
        // Erasing a pair leaves its image in the graph, so the splice has to add that node a
        // second time. Two draws unmap a node with a chance of 1 - 0.9 * 0.9 = 0.19.
        for (Node* n : random_subset(other)) map->erase(n);
        for (Node* n : random_subset(other)) map->erase(n);
        std::vector<Edge> expected = edges_of(*graph);
        std::size_t const size_before = graph->size();

        graph->splice(other, *map);

        Nodes const after = nodes_of(*graph);
        std::map<Node*, Node*> image;
        std::size_t next_new = size_before;
        // A mapped node keeps its image. The rest take the nodes appended behind the old ones, in
        // the order of other; this relies on the splice leaving the map unchanged. at() throws if
        // too few were added.
        for (Node* n : other) image[n] = map->mapf(n) != nullptr ? map->mapf(n) : after.at(next_new++);
        ASSERT_EQ(after.size(), next_new);
        for (Node* n : other) {
            for (Node* head : n->get_edges_out()) {
                // An edge with both ends mapped is taken to be present already, so only the others
                // are expected anew, parallel ones once each.
                if (map->mapf(n) == nullptr || map->mapf(head) == nullptr) expected.emplace_back(image[n], image[head]);
            }
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(edges_of(*graph), expected);
    }
}

// ---- check_embedding ----------------------------------------------------------

TEST(CheckEmbedding, SizeAndWildcardConsistency) {
    PatternGraph pattern;
    SpeciesBuilder pattern_builder(pattern);
    std::map<std::string, Node*> key;
    // The last character of a name gives the state: "-" for a bond node left as created, "?" for a
    // wildcard.
    key["p-"] = pattern_builder.node(BOND_NODE_TYPE);
    key["q?"] = pattern_builder.node(BOND_NODE_TYPE);
    pattern_builder.set_label(key["q?"], "?");
    key["w?"] = pattern_builder.node(BOND_NODE_TYPE);
    pattern_builder.set_label(key["w?"], "?");

    PatternGraph graph;
    SpeciesBuilder graph_builder(graph);
    std::map<std::string, Node*> image;
    image["x-"] = graph_builder.node(BOND_NODE_TYPE);
    image["y?"] = graph_builder.node(BOND_NODE_TYPE);
    graph_builder.set_label(image["y?"], "?");
    image["none"] = nullptr;

    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        bool embeds;
    };
    // The graph has two nodes and the pattern three, and a map needs exactly two pairs to pass:
    // the size is measured against the graph being embedded, not the pattern. Two pattern nodes
    // may share an image, as q? and w? do on y?.
    std::vector<Case> const cases = {
        {{{"p-", "x-"}}, false},                              // too few pairs
        {{{"p-", "x-"}, {"q?", "y?"}, {"w?", "y?"}}, false},  // too many pairs
        {{{"p-", "x-"}, {"q?", "y?"}}, true},
        {{{"p-", "x-"}, {"q?", "x-"}}, true},  // a wildcard may land on a concrete state
        {{{"q?", "y?"}, {"w?", "y?"}}, true},  // a wildcard on a wildcard
        {{{"p-", "y?"}, {"q?", "x-"}}, false},  // a concrete state on a wildcard
        {{{"p-", "x-"}, {"q?", "none"}}, false},
    };
    for (Case const& c : cases) {
        // A new map for each case, so no pairs carry over and the size check sees this case alone.
        Map map(&pattern, &graph);
        std::string trace;
        for (auto const& pair : c.pairs) {
            map.insert(key.at(pair.first), image.at(pair.second));
            trace += pair.first + "->" + pair.second + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(graph.check_embedding(map), c.embeds);
    }
}

}  // namespace
