/*
 * Checks how maps between pattern graphs insert, look up, compose, invert, merge and print, and
 * how copying a graph reports which new node stands for which old one through such a map. The
 * fixture builds three small graphs of named nodes, and tables written in those names become real
 * maps as well as std::map pairs to compare against. Seeded random inputs are checked against a
 * plain recomputation of the expected result. Maps and graphs handed back as raw pointers are the
 * caller's to delete, mostly through unique_ptr. Copies are compared by node position, since
 * copied nodes have new addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using Pairs = std::map<Node*, Node*>;
using Named = std::vector<std::pair<char const*, char const*>>;

// Copying into a std::map makes comparisons depend on the pairs alone, not on the order in which
// the map iterates.
Pairs pairs_of(Map const& map) { return {map.begin(), map.end()}; }

std::vector<Node*> nodes_of(PatternGraph const& g) { return {g.begin(), g.end()}; }

// Replaces lowercase hexadecimal with a 0x prefix, so text holding node addresses that change from
// run to run can be compared with a fixed string.
std::string mask_addresses(std::string const& text) {
    return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDR");
}

// Goes through a stream as void const*, so a pointer of whatever type is formatted as an address
// and can be searched for in printed output.
std::string address_text(void const* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// Three graphs P, Q, R with named nodes a1..a3, b1..b3, c1..c3, and maps
// written as named pairs between them. Graph codes: 'P', 'Q', 'R', '0' (null).
class MapTest : public ::testing::Test {
protected:
    // The types are declared before the graphs, and members are destroyed in reverse, so the types
    // outlive the graphs whose nodes were built from them.
    EntityType X{"X", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType Y{"Y", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    PatternGraph P, Q, R;
    // Borrowed pointers into P, Q and R. Reading with operator[] and a misspelt name would quietly
    // add a null entry, while pairs() uses at() and throws.
    std::map<std::string, Node*> named;

    MapTest() {
        for (auto const* name : {"a1", "a2", "a3"}) named[name] = add(P, X);
        for (auto const* name : {"b1", "b2", "b3"}) named[name] = add(Q, X);
        for (auto const* name : {"c1", "c2", "c3"}) named[name] = add(R, X);
    }

    // The new node is handed to the graph and no test deletes it. Nodes are added in call order,
    // which the position-based checks further down rely on.
    static Node* add(PatternGraph& g, NodeType const& type) {
        auto* node = new Node(type);
        g.add_node(node);
        return node;
    }

    // Codes other than the three letters fall to the default and give null; '0' is just the one
    // the tables use.
    PatternGraph* graph(char code) {
        switch (code) {
            case 'P': return &P;
            case 'Q': return &Q;
            case 'R': return &R;
            default: return nullptr;
        }
    }

    // Turns names into node pointers. An unknown name throws from at(), and emplace keeps the
    // first image if a key is listed twice.
    Pairs pairs(Named const& list) {
        Pairs result;
        for (auto const& [key, image] : list) result.emplace(named.at(key), named.at(image));
        return result;
    }

    // Inserts in key address order, because pairs() returns a std::map, so the order written in a
    // table has no influence. The map refers to the fixture's own graphs, which lets tests compare
    // graph pointers.
    Map make(char source, char target, Named const& list) {
        Map map(graph(source), graph(target));
        for (auto const& [key, image] : pairs(list)) map.insert(key, image);
        return map;
    }
};

TEST_F(MapTest, NewMapIsEmpty) {
    Map map;
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.get_source_graph(), nullptr);
    EXPECT_EQ(map.get_target_graph(), nullptr);
    EXPECT_EQ(map.mapf(named["a1"]), nullptr);
    // mapf also accepts a whole map for composition; the cast selects the overload that takes a
    // node.
    EXPECT_EQ(map.mapf(static_cast<Node*>(nullptr)), nullptr);
    EXPECT_EQ(map.find(named["a1"]), map.end());
}

TEST_F(MapTest, InsertKeepsTheFirstImageAndEraseCountsPairs) {
    Node* a = named["a1"];
    Map map(&P, &Q);
    EXPECT_TRUE(map.insert(a, named["b1"]));
    // A second insert for the same key returns false and leaves b1 in place instead of overwriting
    // it with b2.
    EXPECT_FALSE(map.insert(a, named["b2"]));
    EXPECT_EQ(map.mapf(a), named["b1"]);
    EXPECT_EQ(map.find(a)->second, named["b1"]);
    // The return value is the number of pairs removed: 1 while the key is present, 0 once it is
    // gone.
    EXPECT_EQ(map.erase(a), 1u);
    EXPECT_EQ(map.erase(a), 0u);
    EXPECT_EQ(map.size(), 0u);
}

// Building a map from a graph pairs its nodes with themselves and uses that graph as both source
// and target.
TEST_F(MapTest, IdentityMapCoversItsGraph) {
    Map identity(P);
    EXPECT_EQ(identity.size(), 3u);
    EXPECT_EQ(identity.get_source_graph(), &P);
    EXPECT_EQ(identity.get_target_graph(), &P);
    for (Node* node : P) EXPECT_EQ(identity.mapf(node), node);
}

TEST_F(MapTest, ImageAppendsOnlyNodesWithPairsInRangeOrder) {
    Map map = make('P', 'Q', {{"a1", "b3"}, {"a3", "b1"}});
    std::vector<Node*> images{named["c1"]};
    std::vector<Node*> const range{named["a1"], named["a2"], named["a3"]};
    // The output vector is appended to, not cleared: c1 stays first, a1 adds b3, a2 has no pair
    // and adds nothing, and a3 adds b1.
    map.image(range.begin(), range.end(), images);
    EXPECT_EQ(images, (std::vector<Node*>{named["c1"], named["b3"], named["b1"]}));
    // An empty range must leave the three collected images as they are.
    map.image(range.begin(), range.begin(), images);
    EXPECT_EQ(images.size(), 3u);
}

TEST_F(MapTest, CloneIsASeparateMap) {
    Map map = make('P', 'Q', {{"a1", "b1"}});
    // The clone shares the graph pointers but has its own pairs, so inserting a2 takes it to two
    // pairs while the original stays at one. The caller owns it.
    std::unique_ptr<Map> copy(map.clone());
    copy->insert(named["a2"], named["b2"]);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(copy->size(), 2u);
    EXPECT_EQ(copy->get_source_graph(), &P);
    EXPECT_EQ(copy->get_target_graph(), &Q);
}

struct CompositionCase {
    char const* name;
    char outer_source, outer_target;
    Named outer;
    char inner_source, inner_target;
    Named inner;
    // False when the composition must return null, in which case expected is not looked at.
    bool exists;
    Named expected;  // from the inner map's source to the outer map's target
};

TEST_F(MapTest, CompositionTable) {
    // Two maps compose when the inner target and the outer source are the same pointer, so null
    // meets null but not a graph. In the first row a1 goes to b1 and on to c1, while a2 stops at
    // b2, which the outer map lacks. In the self-composition row a1 goes to a2 and then a3, but a2
    // reaches a3, which has no image, so one pair remains.
    std::vector<CompositionCase> const cases{
        {"pairs whose image has no image are dropped", 'Q', 'R', {{"b1", "c1"}}, 'P', 'Q',
         {{"a1", "b1"}, {"a2", "b2"}}, true, {{"a1", "c1"}}},
        {"graphs that do not meet give null", 'P', 'Q', {{"a1", "b1"}}, 'Q', 'R',
         {{"b1", "c1"}}, false, {}},
        {"two null graph pointers meet", '0', '0', {{"b1", "c1"}}, '0', '0', {{"a1", "b1"}},
         true, {{"a1", "c1"}}},
        {"a null graph does not meet a graph", '0', 'R', {{"b1", "c1"}}, 'P', 'Q',
         {{"a1", "b1"}}, false, {}},
        {"shared images compose", 'Q', 'R', {{"b1", "c1"}, {"b2", "c2"}}, 'P', 'Q',
         {{"a1", "b1"}, {"a2", "b1"}, {"a3", "b2"}}, true,
         {{"a1", "c1"}, {"a2", "c1"}, {"a3", "c2"}}},
        {"a map composed with itself", 'P', 'P', {{"a1", "a2"}, {"a2", "a3"}}, 'P', 'P',
         {{"a1", "a2"}, {"a2", "a3"}}, true, {{"a1", "a3"}}},
        {"an empty inner map gives an empty map", 'Q', 'R', {{"b1", "c1"}}, 'P', 'Q', {}, true,
         {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Map const outer = make(c.outer_source, c.outer_target, c.outer);
        Map const inner = make(c.inner_source, c.inner_target, c.inner);
        // The map the method is called on is applied second: outer.mapf(inner) sends a key through
        // inner first.
        std::unique_ptr<Map> composed(outer.mapf(inner));
        ASSERT_EQ(composed != nullptr, c.exists);
        // Rows that expect null are finished here; going on would dereference a null pointer.
        if (!composed) continue;
        EXPECT_EQ(composed->get_source_graph(), graph(c.inner_source));
        EXPECT_EQ(composed->get_target_graph(), graph(c.outer_target));
        EXPECT_EQ(pairs_of(*composed), pairs(c.expected));
    }
}

struct InversionCase {
    char const* name;
    char source, target;
    Named pairs;
    Named expected;
};

// Inverting swaps the graphs as well as the pairs, so the checks below expect the case's target as
// the source and its source as the target.
TEST_F(MapTest, InversionTable) {
    std::vector<InversionCase> const cases{
        {"one-to-one pairs are reversed", 'P', 'Q', {{"a1", "b2"}, {"a2", "b1"}},
         {{"b2", "a1"}, {"b1", "a2"}}},
        {"an empty map without graphs", '0', '0', {}, {}},
        {"a map within one graph", 'P', 'P', {{"a1", "a2"}, {"a2", "a3"}},
         {{"a2", "a1"}, {"a3", "a2"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The map from make() is a temporary destroyed at the end of this statement, so the
        // inverse must not depend on it afterwards.
        std::unique_ptr<Map> inverse(make(c.source, c.target, c.pairs).invert());
        EXPECT_EQ(inverse->get_source_graph(), graph(c.target));
        EXPECT_EQ(inverse->get_target_graph(), graph(c.source));
        EXPECT_EQ(pairs_of(*inverse), pairs(c.expected));
    }
}

// When a1 and a2 both map to b1, the inverse has room for one of them and keeps the lower address.
// Which node that is can vary between runs, so the expected key is computed.
TEST_F(MapTest, InversionOfASharedImageKeepsTheFirstKeyInAddressOrder) {
    Node* a = named["a1"];
    Node* b = named["a2"];
    Map map(&P, &Q);
    map.insert(a, named["b1"]);
    map.insert(b, named["b1"]);
    std::unique_ptr<Map> inverse(map.invert());
    // std::less is used because the built-in < on pointers to unrelated objects has no guaranteed
    // order.
    EXPECT_EQ(pairs_of(*inverse), (Pairs{{named["b1"], std::min(a, b, std::less<Node*>())}}));
}

// Composition and inversion over many random partial maps, against direct
// definitions: (outer . inner)(k) = outer(inner(k)) where both exist, and the
// inverse sends each image to the least key (by address) that reaches it.
TEST_F(MapTest, CompositionAndInversionMatchTheirDefinitionsOnRandomMaps) {
    std::vector<Node*> const from = nodes_of(P);
    std::vector<Node*> const via = nodes_of(Q);
    std::vector<Node*> const to = nodes_of(R);
    // Keys are visited in graph order and draw from the shared generator, so a seed fixes which
    // positions are paired. Images are drawn with replacement, which produces the shared images
    // that inversion has to resolve.
    auto const random_map = [](std::mt19937& rng, std::vector<Node*> const& keys,
                               std::vector<Node*> const& images, PatternGraph* s,
                               PatternGraph* t) {
        Map map(s, t);
        for (Node* key : keys) {
            // Leaves out about a third of the keys, so the maps are partial and some compositions
            // break off halfway.
            if (rng() % 3 == 0) continue;
            map.insert(key, images[rng() % images.size()]);
        }
        return map;
    };
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // Inner must be drawn before outer, as both advance the same generator; swapping the lines
        // would change what a reported seed stands for.
        Map const inner = random_map(rng, from, via, &P, &Q);
        Map const outer = random_map(rng, via, to, &Q, &R);

        Pairs expected_composition;
        for (Node* key : from) {
            Node* middle = inner.mapf(key);
            // A key without a middle node is not looked up further, and a middle node without an
            // image yields null, so neither adds a pair.
            Node* end = middle ? outer.mapf(middle) : nullptr;
            if (end) expected_composition[key] = end;
        }
        std::unique_ptr<Map> composed(outer.mapf(inner));
        // Cannot be null here, since the inner target and the outer source are both &Q.
        ASSERT_NE(composed, nullptr);
        EXPECT_EQ(pairs_of(*composed), expected_composition);

        Pairs expected_inverse;
        for (Node* key : from) {
            Node* image = inner.mapf(key);
            if (!image) continue;
            auto const slot = expected_inverse.find(image);
            if (slot == expected_inverse.end()) {
                expected_inverse[image] = key;
            } else {
                // Keeps the lesser address however the keys are visited, so the expected result
                // does not rely on the order of nodes in P.
                slot->second = std::min(slot->second, key, std::less<Node*>());
            }
        }
        std::unique_ptr<Map> inverse(inner.invert());
        EXPECT_EQ(pairs_of(*inverse), expected_inverse);
    }
}

struct MergeCase {
    char const* name;
    Named own;
    std::vector<Named> maps;  // in vector order; the last is taken first
    Named expected;
};

TEST_F(MapTest, QuickMergeTable) {
    // In the first row a1 keeps its own b1. The last map is merged first and supplies a2 to c1 and
    // a3 to c2, so the earlier map's a2 to b3 comes too late.
    std::vector<MergeCase> const cases{
        {"own images win, then the map nearest the end",
         {{"a1", "b1"}},
         {{{"a1", "b2"}, {"a2", "b3"}}, {{"a2", "c1"}, {"a3", "c2"}}},
         {{"a1", "b1"}, {"a2", "c1"}, {"a3", "c2"}}},
        {"an empty vector changes nothing", {{"a1", "b1"}}, {}, {{"a1", "b1"}}},
        {"an empty map takes every pair", {}, {{{"a1", "b1"}, {"a2", "b2"}}},
         {{"a1", "b1"}, {"a2", "b2"}}},
        {"of three maps on one key the last wins",
         {},
         {{{"a1", "b1"}}, {{"a1", "b2"}}, {{"a1", "b3"}, {"a2", "c3"}}},
         {{"a1", "b3"}, {"a2", "c3"}}},
    };
    // Each case also with a null entry before, between and after the maps,
    // which the vector accepts and the merge skips.
    for (bool with_nulls : {false, true}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_nulls ? ", with null entries" : ""));
            Map merged = make('P', 'Q', c.own);
            Vector<Map> maps;
            // Together with the null after each map, this gives n + 1 nulls for n maps, and a
            // vector holding a single null in the case without maps.
            if (with_nulls) maps.deposit_back(nullptr);
            for (auto const& list : c.maps) {
                // The maps to merge are built on R while the receiver runs from P to Q, so the
                // graph checks below show that merging leaves the receiver's graphs alone.
                maps.deposit_back(make('R', 'R', list).clone());
                if (with_nulls) maps.deposit_back(nullptr);
            }
            merged.quick_merge(maps);
            // Merging uses up the vector: its entries, nulls included, are gone afterwards, so a
            // caller cannot read the maps from it again.
            EXPECT_TRUE(maps.empty());
            EXPECT_EQ(pairs_of(merged), pairs(c.expected));
            EXPECT_EQ(merged.get_source_graph(), &P);
            EXPECT_EQ(merged.get_target_graph(), &Q);
        }
    }
}

TEST_F(MapTest, PrintWithoutGraphsListsThePairs) {
    Map map;
    map.insert(named["a1"], named["b1"]);
    testing::internal::CaptureStdout();
    map.print();
    std::string const out = testing::internal::GetCapturedStdout();
    // How a null pointer is printed depends on the standard library, so the expected text is taken
    // from a stream instead of being written out.
    std::string const null = address_text(nullptr);
    EXPECT_EQ(mask_addresses(out), "/// Map::print_map ///\n"
                                    "PatternGraph:  " + null + " -> " + null + "\n\n"
                                    "source graph: " + null + "\n"
                                    "target graph: " + null + "\n"
                                    "// detailed map spec: //\n"
                                    "-1:X~[Null] : ADDR -> -1:X~[Null] : ADDR\n"
                                    "\n");
    // Masking hides which node was printed, so the unmasked output is searched for the real
    // address of a1 in the key position.
    EXPECT_NE(out.find(address_text(named["a1"]) + " -> "), std::string::npos);
}

TEST_F(MapTest, PrintWithGraphsFollowsTheSourceGraphAndMarksMissingImages) {
    PatternGraph source;
    PatternGraph target;
    Node* s0 = add(source, X);
    Node* s1 = add(source, X);
    Node* t0 = add(target, Y);
    // s1 and t0 keep the index they were built with, which prints as -1, so the 0 in the expected
    // text identifies s0.
    s0->set_index(0);
    Map map(&source, &target);
    map.insert(s0, t0);
    map.insert(named["a1"], t0);  // a key outside the source graph is not shown

    testing::internal::CaptureStdout();
    map.print();
    std::string const out = testing::internal::GetCapturedStdout();
    std::string const head = "/// Map::print_map ///\nPatternGraph:  " + address_text(&source) +
                             " -> " + address_text(&target) + "\n\nsource graph: " +
                             address_text(&source) + "\n/// PatternGraph::print_graph : " +
                             address_text(&source) + " ///\n";
    // Only the start, the target heading and the end are compared; the node listings of the two
    // graphs between them are left open.
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("target graph: " + address_text(&target) +
                       "\n/// PatternGraph::print_graph : " + address_text(&target) + " ///\n"),
              std::string::npos);
    // With a source graph the listing walks that graph's nodes: s0 shows its image, and s1, which
    // has no pair, shows NULL. The extra key a1 would have added a third line.
    std::string const tail = "// detailed map spec: //\n"
                             "0:X~[Null] : " + address_text(s0) + " -> -1:Y~[Null] : " +
                             address_text(t0) + "\n"
                             "-1:X~[Null] : " + address_text(s1) + " -> NULL\n"
                             "\n";
    // Guards the subtraction below: with shorter output the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(MapTest, PrintOfNullKeysAndImagesDoesNotReadThem) {
    Map map;
    // A map accepts null as a key and as an image, and print must write NULL on that side instead
    // of reading a node.
    map.insert(nullptr, named["a1"]);
    map.insert(named["b1"], nullptr);
    testing::internal::CaptureStdout();
    map.print();
    std::string const out = mask_addresses(testing::internal::GetCapturedStdout());
    EXPECT_NE(out.find("NULL -> -1:X~[Null] : ADDR\n"), std::string::npos);
    EXPECT_NE(out.find("-1:X~[Null] : ADDR -> NULL\n"), std::string::npos);
}

// ---- Copying ----------------------------------------------------------------

// The edges of a graph as pairs of node positions, in out-list order.
std::vector<std::pair<std::size_t, std::size_t>> edge_positions(PatternGraph const& g) {
    std::vector<Node*> const nodes = nodes_of(g);
    // A node that is not in the graph gets the position one past the end, for example 3 in a graph
    // of three nodes, so a foreign edge shows up as an odd number instead of being lost.
    auto const position = [&](Node* n) {
        return static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), n) - nodes.begin());
    };
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (Node* tail : nodes) {
        for (Node* head : tail->get_edges_out()) edges.emplace_back(position(tail), position(head));
    }
    return edges;
}

// Everything a copy must keep: node order, types, states, indices, the edges
// (out-lists in order, in-lists as multisets), and that no node is shared.
void expect_same_structure(PatternGraph const& source, PatternGraph const& copy,
                           Map const& map) {
    std::vector<Node*> const original = nodes_of(source);
    std::vector<Node*> const copied = nodes_of(copy);
    // Keeps copied[i] within bounds. A failure returns from this helper alone; the calling test
    // carries on.
    ASSERT_EQ(copied.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(i);
        // Ties the map to node order: the node at position i must map to the copy's node at
        // position i.
        EXPECT_EQ(map.mapf(original[i]), copied[i]);
        EXPECT_NE(copied[i], original[i]);
        EXPECT_TRUE(*copied[i] == *original[i]);
        EXPECT_EQ(copied[i]->get_index(), original[i]->get_index());
        EXPECT_EQ(copied[i]->in_degree(), original[i]->in_degree());
        std::vector<Node*> expected_in;
        std::vector<Node*> const original_in(original[i]->get_edges_in().begin(),
                                             original[i]->get_edges_in().end());
        // Translates the original's in-neighbours into copied nodes so both lists hold comparable
        // pointers. They are then sorted, as in-list order is not promised, while duplicates still
        // count.
        map.image(original_in.begin(), original_in.end(), expected_in);
        std::vector<Node*> actual_in(copied[i]->get_edges_in().begin(), copied[i]->get_edges_in().end());
        std::sort(expected_in.begin(), expected_in.end(), std::less<Node*>());
        std::sort(actual_in.begin(), actual_in.end(), std::less<Node*>());
        EXPECT_EQ(actual_in, expected_in);
    }
    // Out-lists are compared without sorting, so a copy that reorders or merges parallel edges
    // fails here.
    EXPECT_EQ(edge_positions(copy), edge_positions(source));
}

TEST_F(MapTest, CopyOfAnEmptyGraphIsEmpty) {
    PatternGraph empty;
    PatternGraph copy(empty);
    EXPECT_EQ(copy.size(), 0u);
    // Must be checked before get_label(), because asking for the label makes a graph canonical.
    EXPECT_FALSE(copy.is_canonical());
    EXPECT_EQ(copy.get_label(), "");
}

TEST_F(MapTest, CopyKeepsParallelEdgesSelfLoopsAndDegrees) {
    Node* a = named["a1"];
    Node* b = named["a2"];
    Node* c = named["a3"];
    // The two edges from a to b are added with another edge between them, and c points to itself,
    // so a copy that drops repeats or mishandles loops is noticed.
    P.add_edge(a, b);
    P.add_edge(b, c);
    P.add_edge(a, b);
    P.add_edge(c, c);
    // Returns the graph first and the map second, both for the caller to delete.
    auto const [copy, map] = P.copy_and_get_map();
    std::unique_ptr<PatternGraph> owned_copy(copy);
    std::unique_ptr<Map> owned_map(map);
    EXPECT_EQ(map->get_source_graph(), &P);
    EXPECT_EQ(map->get_target_graph(), copy);
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(map->mapf(named["b1"]), nullptr) << "a node of another graph has no image";
    expect_same_structure(P, *copy, *map);
    // Both parallel edges must survive, so the image of b appears twice in the out-list of the
    // image of a.
    EXPECT_EQ(std::count(map->mapf(a)->get_edges_out().begin(),
                         map->mapf(a)->get_edges_out().end(), map->mapf(b)),
              2);
}

TEST_F(MapTest, CopyOfRandomGraphsKeepsTheirStructure) {
    // The last seeds give graphs of hundreds of nodes, whose lookups during
    // the copy collide and wrap around.
    for (unsigned seed = 1; seed <= 70; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        PatternGraph source;
        // Seeds 1 to 60 give 1 to 9 nodes and seeds 61 to 70 give 100 to 499. There is at least
        // one node, which keeps the modulo operations below valid.
        std::size_t const n = seed <= 60 ? 1 + rng() % 9 : 100 + rng() % 400;
        std::vector<Node*> nodes;
        for (std::size_t i = 0; i < n; ++i) nodes.push_back(add(source, rng() % 2 ? X : Y));
        // Draws from 0 to 3n - 1 edges with independent ends, so self-loops and parallel edges
        // occur by chance.
        for (std::size_t e = rng() % (3 * n); e > 0; --e) {
            source.add_edge(nodes[rng() % n], nodes[rng() % n]);
        }
        if (seed % 2 == 0) source.get_label();  // half of them canonical
        auto const [copy, map] = source.copy_and_get_map();
        std::unique_ptr<PatternGraph> owned_copy(copy);
        std::unique_ptr<Map> owned_map(map);
        expect_same_structure(source, *copy, *map);
        EXPECT_EQ(copy->is_canonical(), source.is_canonical());
    }
}

TEST_F(MapTest, CopyOfALabelledSpeciesInheritsTheCachedLabel) {
    qrtcore_test::LigandReceptorTypes types;
    PatternGraph complex;
    qrtcore_test::SpeciesBuilder build(complex);
    Node* ligand = build.molecule(types.L);
    Node* l1 = build.site(ligand, types.l);
    build.site(ligand, types.l);
    Node* receptor = build.molecule(types.R);
    build.bind(l1, build.site(receptor, types.r));
    // Labelling before the copy is what fills the cache that the copy is expected to take over.
    std::string const label = complex.get_label();

    PatternGraph copy(complex);
    ASSERT_TRUE(copy.is_canonical());
    EXPECT_EQ(copy.get_QRT2_string(), complex.get_QRT2_string());
    // A changed index survives get_label() only if the cache is answered from.
    copy.begin()[0]->set_index(99);
    EXPECT_EQ(copy.get_label(), label);
    EXPECT_EQ(copy.begin()[0]->get_index(), 99);
}

TEST_F(MapTest, CopyOfAnUnlabelledGraphIsNotCanonical) {
    // Labels P first, then changes it: adding the edge withdraws the canonical state, and the copy
    // must not bring it back.
    P.get_label();
    P.add_edge(named["a1"], named["a2"]);
    PatternGraph copy(P);
    EXPECT_FALSE(copy.is_canonical());
    EXPECT_EQ(edge_positions(copy), edge_positions(P));
}

TEST_F(MapTest, CopyIntoANonEmptyGraphIsNotCanonical) {
    P.get_label();
    PatternGraph receiver;
    add(receiver, Y);
    std::unique_ptr<Map> map(receiver.copy_from_source(P));
    // copy_from_source leaves the map's source graph null, unlike copy_and_get_map, which sets it
    // to the copied graph.
    EXPECT_EQ(map->get_source_graph(), nullptr);
    EXPECT_EQ(map->get_target_graph(), &receiver);
    // The one node already in the receiver stays and three are added. A label for P alone would
    // not describe this mixture, so the result must not count as canonical.
    EXPECT_EQ(receiver.size(), 4u);
    EXPECT_FALSE(receiver.is_canonical());
}

TEST_F(MapTest, CopyOfAGraphIntoItselfDoublesIt) {
    Node* a = named["a1"];
    Node* b = named["a2"];
    P.add_edge(a, b);
    // Source and receiver are the same graph, so the copy has to stop at the three nodes present
    // at the start and not follow the ones it appends.
    std::unique_ptr<Map> map(P.copy_from_source(P));
    ASSERT_EQ(P.size(), 6u);
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(map->mapf(a)->get_edges_out(), std::vector<Node*>{map->mapf(b)});
    EXPECT_EQ(a->get_edges_out(), std::vector<Node*>{b});
    // The new nodes take positions 3 to 5 after the originals, so the edge from 0 to 1 reappears
    // as 3 to 4, with none crossing between the halves.
    EXPECT_EQ(edge_positions(P), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {3, 4}}));
}

TEST_F(MapTest, CopySkipsAnEdgeToANodeTheSourceDoesNotOwn) {
    Node* outside = named["b1"];
    P.add_edge(named["a1"], outside);
    P.add_edge(named["a1"], named["a2"]);
    auto const [copy, map] = P.copy_and_get_map();
    std::unique_ptr<PatternGraph> owned_copy(copy);
    std::unique_ptr<Map> owned_map(map);
    EXPECT_EQ(map->mapf(named["a1"])->get_edges_out(), std::vector<Node*>{map->mapf(named["a2"])});
    // Still 1 after the copy: the foreign node has not gained a second incoming edge from the
    // copied a1.
    EXPECT_EQ(outside->in_degree(), 1u);
    // The foreign edge belongs to this test; unlink it before the graphs go.
    P.delete_edge(named["a1"], outside);
}

TEST_F(MapTest, CopyMapAndTargetReAimsAPartialMapAtTheCopy) {
    Q.add_edge(named["b1"], named["b2"]);
    Q.add_edge(named["b2"], named["b3"]);
    Map match = make('P', 'Q', {{"a1", "b2"}, {"a2", "b3"}});
    // Here the map comes first and the graph second, the reverse of copy_and_get_map.
    auto const [moved, copy] = match.copy_map_and_target();
    std::unique_ptr<Map> owned_map(moved);
    std::unique_ptr<PatternGraph> owned_copy(copy);

    EXPECT_EQ(moved->get_source_graph(), &P);
    EXPECT_EQ(moved->get_target_graph(), copy);
    ASSERT_EQ(copy->size(), Q.size());
    EXPECT_EQ(edge_positions(*copy), edge_positions(Q));
    std::vector<Node*> const copied = nodes_of(*copy);
    // b2 and b3 sit at positions 1 and 2 in Q, so a1 and a2 must now point at the nodes in those
    // positions of the copy. a3 had no image and still has none.
    EXPECT_EQ(pairs_of(*moved), (Pairs{{named["a1"], copied[1]}, {named["a2"], copied[2]}}));
    EXPECT_EQ(pairs_of(match), pairs({{"a1", "b2"}, {"a2", "b3"}})) << "the original is kept";
}

TEST_F(MapTest, CopyMapAndTargetWithoutATargetGivesAnEmptyCopy) {
    Map dangling(&P, nullptr);
    // b1 is a real node, but without a target graph nothing is copied that could replace it, so
    // the pair is dropped from the new map.
    dangling.insert(named["a1"], named["b1"]);
    auto const [moved, copy] = dangling.copy_map_and_target();
    std::unique_ptr<Map> owned_map(moved);
    std::unique_ptr<PatternGraph> owned_copy(copy);
    // A missing target still yields a graph object, empty but not null, and the new map points to
    // it.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size(), 0u);
    EXPECT_EQ(moved->size(), 0u);
    EXPECT_EQ(moved->get_source_graph(), &P);
    EXPECT_EQ(moved->get_target_graph(), copy);
}

}  // namespace
