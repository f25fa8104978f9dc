#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

// L(l,l) with its nodes added in the order L, l1, b1, l2, b2.
void build_L_l_l(PatternGraph& g, LigandReceptorTypes const& t) {
    SpeciesBuilder b(g);
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
}

TEST(CanonicalLabel, EmptyGraphHasTheEmptyLabel) {
    PatternGraph g;
    EXPECT_EQ(g.get_label(), "");
    EXPECT_TRUE(g.is_canonical());
}

TEST(CanonicalLabel, SingleNode) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    PatternGraph g;
    g.add_node(new Node(X));
    EXPECT_EQ(g.get_label(), "0:X~[Null]");
}

TEST(CanonicalLabel, DemoSpeciesGetTheirKnownLabels) {
    LigandReceptorTypes t;
    PatternGraph ligand, receptor;
    build_L_l_l(ligand, t);
    SpeciesBuilder b(receptor);
    Node* m = b.molecule(t.R);
    b.site(m, t.r);
    b.site(m, t.r);
    EXPECT_EQ(ligand.get_label(),
              "0:Bond![Bond]-; 1:Bond![Bond]-; 2:L~[Null]->3,4; 3:l~[Null]->1; 4:l~[Null]->0");
    EXPECT_EQ(receptor.get_label(),
              "0:Bond![Bond]-; 1:Bond![Bond]-; 2:R~[Null]->3,4; 3:r~[Null]->1; 4:r~[Null]->0");
}

TEST(CanonicalLabel, DistinctTypesAreOrderedByName) {
    EntityType a("a", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType B("B", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    PatternGraph g;
    auto* lower = new Node(a);
    auto* upper = new Node(B);
    g.add_node(lower);
    g.add_node(upper);
    g.add_edge(lower, upper);
    EXPECT_EQ(g.get_label(), "0:B~[Null]; 1:a~[Null]->0");
    EXPECT_EQ(upper->get_index(), 0);
    EXPECT_EQ(lower->get_index(), 1);
}

// Names that share long prefixes, differ only past the eighth byte, are
// prefixes of one another, are empty, hold a zero or a byte above 127; and
// two type objects of one name, whose nodes form one class. Added in
// shuffled orders, the nodes always come out in the byte order of the names,
// among a few classes and among many.
void expect_ordered_by_whole_name(std::vector<std::string> const& names) {
    std::vector<std::unique_ptr<EntityType>> types;
    for (std::string const& name : names) {
        types.push_back(std::make_unique<EntityType>(name, ENTITY_NODE_TYPE, NULL_STATE_TYPE));
    }
    types.push_back(std::make_unique<EntityType>("Receptor1", ENTITY_NODE_TYPE, NULL_STATE_TYPE));
    std::vector<std::string> sorted = names;
    sorted.push_back("Receptor1");
    std::sort(sorted.begin(), sorted.end());
    std::string expected;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i != 0) expected += "; ";
        expected += std::to_string(i) + ":" + sorted[i] + "~[Null]";
    }
    int const first_twin =
        static_cast<int>(std::find(sorted.begin(), sorted.end(), "Receptor1") - sorted.begin());
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::shuffle(types.begin(), types.end(), rng);
        PatternGraph g;
        for (auto const& type : types) g.add_node(new Node(*type));
        EXPECT_EQ(g.get_label(), expected);
        // The two nodes named "Receptor1" are one class: both indices are theirs.
        std::vector<int> twins;
        for (Node* node : g) {
            if (node->get_type()->get_type_name() == "Receptor1") twins.push_back(node->get_index());
        }
        std::sort(twins.begin(), twins.end());
        EXPECT_EQ(twins, (std::vector<int>{first_twin, first_twin + 1}));
    }
}

TEST(CanonicalLabel, NodesAreOrderedByTheirWholeTypeName) {
    std::vector<std::string> names = {
        "Receptor2", "Receptor10", "Receptor", "Recept", "R", "", std::string("A\0B", 3),
        "A", "\xC3\xA9t", "z", "Receptor1", "Receptor1x"};
    expect_ordered_by_whole_name(names);
    for (char const* more : {"B1", "B2", "Bb", "Receptor0", "Receptor3", "Receptor21", "receptor"}) {
        names.push_back(more);
    }
    expect_ordered_by_whole_name(names);
}

// A node's out-neighbours are listed ascending whatever the order of its
// edges, for short lists and for long ones (a hub with 3, 9 and 40 leaves).
TEST(CanonicalLabel, OutNeighboursAreListedAscending) {
    EntityType hub_type("H", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    std::vector<std::unique_ptr<EntityType>> leaf_types;
    for (int k = 0; k < 40; ++k) {
        std::string const name = std::string("L") + char('0' + k / 10) + char('0' + k % 10);
        leaf_types.push_back(std::make_unique<EntityType>(name, ENTITY_NODE_TYPE, NULL_STATE_TYPE));
    }
    std::mt19937 rng(3);
    for (int leaves : {3, 9, 40}) {
        SCOPED_TRACE(leaves);
        std::vector<int> order(static_cast<std::size_t>(leaves));
        for (int k = 0; k < leaves; ++k) order[static_cast<std::size_t>(k)] = k;
        std::shuffle(order.begin(), order.end(), rng);
        PatternGraph g;
        std::vector<Node*> leaf_nodes;
        for (int k : order) {
            leaf_nodes.push_back(new Node(*leaf_types[static_cast<std::size_t>(k)]));
            g.add_node(leaf_nodes.back());
        }
        auto* hub = new Node(hub_type);
        g.add_node(hub);
        std::shuffle(leaf_nodes.begin(), leaf_nodes.end(), rng);
        for (Node* leaf : leaf_nodes) g.add_edge(hub, leaf);
        std::string expected = "0:H~[Null]->";
        for (int k = 1; k <= leaves; ++k) expected += (k == 1 ? "" : ",") + std::to_string(k);
        for (int k = 0; k < leaves; ++k) {
            expected += "; " + std::to_string(k + 1) + ":" +
                        leaf_types[static_cast<std::size_t>(k)]->get_type_name() + "~[Null]";
        }
        EXPECT_EQ(g.get_label(), expected);
    }
}

// Nodes whose types are distinct objects of one name are one class: a
// random graph over many type objects, several per name, gets the label of
// the same graph built with one object per name. Forty names with three
// objects each make the objects collide wherever the labelling files them
// by address.
TEST(CanonicalLabel, TypeObjectsOfOneNameShareTheirClasses) {
    constexpr int names = 40;
    constexpr int copies = 3;
    std::vector<std::unique_ptr<EntityType>> types;  // copies of each name in a row
    for (int k = 0; k < names; ++k) {
        for (int c = 0; c < copies; ++c) {
            types.push_back(std::make_unique<EntityType>("T" + std::to_string(k % 7) + "_" +
                                                             std::to_string(k),
                                                         ENTITY_NODE_TYPE, NULL_STATE_TYPE));
        }
    }
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        int const n = 2 + static_cast<int>(rng() % 60);
        int const used_names = 1 + static_cast<int>(rng() % names);
        std::vector<int> name_of;
        for (int i = 0; i < n; ++i) name_of.push_back(static_cast<int>(rng() % used_names));
        std::vector<std::pair<int, int>> edges;
        for (int e = static_cast<int>(rng() % (2 * n)); e > 0; --e) {
            int const a = static_cast<int>(rng() % n);
            int const b = static_cast<int>(rng() % n);
            if (a != b && name_of[a] != name_of[b]) edges.emplace_back(a, b);
        }
        auto const build = [&](PatternGraph& g, bool mixed) {
            std::vector<Node*> nodes;
            for (int i = 0; i < n; ++i) {
                int const copy = mixed ? static_cast<int>(rng() % copies) : 0;
                nodes.push_back(new Node(*types[static_cast<std::size_t>(name_of[i] * copies + copy)]));
                g.add_node(nodes.back());
            }
            for (auto const& [a, b] : edges) g.add_edge(nodes[a], nodes[b]);
        };
        PatternGraph plain, mixed;
        build(plain, false);
        build(mixed, true);
        EXPECT_EQ(mixed.get_label(), plain.get_label());
    }
}

// Two objects of one name give one colour only where their states are equal,
// also when every object holds a single node, and whichever object comes
// first in the node list.
TEST(CanonicalLabel, TypeObjectsOfOneNameFormOneCellPerState) {
    LabelStateType digit("digit", "0");
    digit.add_state("1");
    digit.add_state("2");
    EntityType first("T", ENTITY_NODE_TYPE, digit);
    EntityType second("T", ENTITY_NODE_TYPE, digit);
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    struct Case {
        char const* name;
        std::vector<std::pair<EntityType const*, char const*>> typed;  // type, state label
        std::string label;
    };
    // Node 0 of each case is the one bound to X; X is added last.
    std::vector<Case> const cases = {
        {"one node per object", {{&first, "1"}, {&second, "1"}},
         "0:T~[digit]1; 1:T~[digit]1->2; 2:X~[Null]"},
        {"bound node on the second object", {{&second, "1"}, {&first, "1"}},
         "0:T~[digit]1; 1:T~[digit]1->2; 2:X~[Null]"},
        {"states differ", {{&first, "2"}, {&second, "1"}},
         "0:T~[digit]1; 1:T~[digit]2->2; 2:X~[Null]"},
        {"one state on both objects, another on one",
         {{&second, "1"}, {&first, "2"}, {&first, "1"}, {&second, "2"}},
         "0:T~[digit]1; 1:T~[digit]1->4; 2:T~[digit]2; 3:T~[digit]2; 4:X~[Null]"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool reversed : {false, true}) {
            PatternGraph g;
            std::vector<Node*> nodes;
            for (auto const& [type, value] : c.typed) {
                nodes.push_back(new Node(*type));
                ASSERT_TRUE(nodes.back()->set_state(LabelState(digit, value)));
            }
            Node* x = new Node(X);
            std::vector<Node*> order = nodes;
            if (reversed) std::reverse(order.begin(), order.end());
            for (Node* node : order) g.add_node(node);
            g.add_node(x);
            g.add_edge(nodes[0], x);
            EXPECT_EQ(g.get_label(), c.label);
        }
    }
}

TEST(CanonicalLabel, CacheAnswersUntilTheGraphChanges) {
    LigandReceptorTypes t;
    PatternGraph g;
    build_L_l_l(g, t);
    std::string const first = g.get_label();
    Node* some = *g.begin();
    int const index = some->get_index();
    some->set_index(99);  // behind the graph's back: the cache must not look
    EXPECT_EQ(g.get_label(), first);
    EXPECT_EQ(some->get_index(), 99);
    some->set_index(index);

    g.add_edge(some, some);
    EXPECT_FALSE(g.is_canonical());
    EXPECT_NE(g.get_label(), first);
    g.delete_edge(some, some);
    EXPECT_EQ(g.get_label(), first);
}

TEST(CanonicalLabel, OrderingAloneDoesNotFillTheCache) {
    LigandReceptorTypes t;
    PatternGraph g;
    build_L_l_l(g, t);
    g.find_canonical_order(false);
    EXPECT_FALSE(g.is_canonical());
    std::vector<int> indices;
    for (Node const* n : g) indices.push_back(n->get_index());
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CanonicalLabel, KeptIndicesBreakTies) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    PatternGraph g;
    auto* a = new Node(X);
    auto* b = new Node(X);
    g.add_node(a);
    g.add_node(b);
    a->set_index(1);
    b->set_index(0);
    g.add_edge(a, b);
    EXPECT_EQ(g.get_label(true), "0:X~[Null]; 1:X~[Null]->0");
    EXPECT_EQ(a->get_index(), 1);
    EXPECT_EQ(b->get_index(), 0);
}

// Direction inside one colour class is part of the order: one edge between
// two X nodes gets one label whichever way it was added, by either engine.
TEST(CanonicalLabel, DirectionInsideOneClassIsCanonicalised) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    for (auto engine : {PatternGraph::LabelEngine::nauty, PatternGraph::LabelEngine::traces}) {
        PatternGraph::set_label_engine(engine);
        std::vector<std::string> labels;
        for (bool forward : {true, false}) {
            PatternGraph g;
            auto* a = new Node(X);
            auto* b = new Node(X);
            g.add_node(a);
            g.add_node(b);
            forward ? g.add_edge(a, b) : g.add_edge(b, a);
            labels.push_back(g.get_label());
        }
        EXPECT_EQ(labels[0], labels[1]);
        EXPECT_TRUE(labels[0] == "0:X~[Null]->1; 1:X~[Null]" ||
                    labels[0] == "0:X~[Null]; 1:X~[Null]->0")
            << labels[0];
    }
    PatternGraph::set_label_engine(PatternGraph::LabelEngine::by_size);
}

// The same with seventy further classes of one node each, past the number
// of classes whose edges are noted as bits of a word: an edge between the
// two X nodes, and edges both ways between the classes A and B.
TEST(CanonicalLabel, DirectionIsCanonicalisedAmongManyClasses) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType B("B", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    std::vector<std::unique_ptr<EntityType>> others;
    for (int k = 0; k < 70; ++k) {
        others.push_back(std::make_unique<EntityType>("T" + std::to_string(k), ENTITY_NODE_TYPE,
                                                      NULL_STATE_TYPE));
    }
    std::vector<std::string> labels;
    for (bool flipped : {false, true}) {
        PatternGraph g;
        for (auto const& type : others) g.add_node(new Node(*type));
        Node* x[2] = {new Node(X), new Node(X)};
        Node* a[2] = {new Node(A), new Node(A)};
        Node* b[2] = {new Node(B), new Node(B)};
        for (Node* node : {x[0], x[1], a[0], a[1], b[0], b[1]}) g.add_node(node);
        g.add_edge(x[flipped ? 1 : 0], x[flipped ? 0 : 1]);
        // a0 -> b0 and b1 -> a1, or the same with the B nodes swapped.
        g.add_edge(a[0], b[flipped ? 1 : 0]);
        g.add_edge(b[flipped ? 0 : 1], a[1]);
        labels.push_back(g.get_label());
    }
    EXPECT_EQ(labels[0], labels[1]);
}

// The wildcard equals every label, yet the order of colour classes must not
// depend on the order in which nodes were added: wildcard sites sort by their
// text like any label.
TEST(CanonicalLabel, WildcardSitesDoNotDependOnInsertionOrder) {
    LabelStateType p("p", "U");
    p.add_state("P");
    EntityType M("M", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType x("x", ENTITY_NODE_TYPE, p);
    std::vector<std::string> labels{"U", "?", "P"};
    std::sort(labels.begin(), labels.end());
    std::string first_label;
    do {
        PatternGraph g;
        SpeciesBuilder b(g);
        Node* m = b.molecule(M);
        for (std::string const& state : labels) b.set_label(b.site(m, x), state);
        std::string const label = g.get_label();
        if (first_label.empty()) first_label = label;
        EXPECT_EQ(label, first_label) << "order " << labels[0] << labels[1] << labels[2];
    } while (std::next_permutation(labels.begin(), labels.end()));
}

// Parallel edges and self-loops among many interchangeable nodes: every
// parallel edge is written, and the label does not depend on the order in
// which nodes and edges were added. (Listing a neighbour twice to nauty made
// it lose its automorphism pruning: this graph then took minutes.)
TEST(CanonicalLabel, ParallelEdgesAndLoopsAmongManyEqualNodes) {
    EntityType M("M", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType c("c", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    constexpr int isolated = 17;
    constexpr int bound_pairs = 3;
    std::string first_label;
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Node*> nodes;
        std::vector<std::pair<Node*, Node*>> edges;
        for (int i = 0; i < isolated; ++i) nodes.push_back(new Node(M));
        for (int i = 0; i < bound_pairs; ++i) {
            auto* molecule = new Node(M);
            auto* component = new Node(c);
            nodes.push_back(molecule);
            nodes.push_back(component);
            edges.emplace_back(molecule, component);
            edges.emplace_back(molecule, component);
            edges.emplace_back(component, component);
        }
        std::shuffle(nodes.begin(), nodes.end(), rng);
        std::shuffle(edges.begin(), edges.end(), rng);
        PatternGraph g;
        for (Node* node : nodes) g.add_node(node);
        for (auto const& [from, to] : edges) g.add_edge(from, to);
        std::string const label = g.get_label();
        if (first_label.empty()) first_label = label;
        EXPECT_EQ(label, first_label) << "seed " << seed;
    }
    // "M" sorts before "c": the isolated molecules, the bound ones listing
    // their component twice, then the components with their loops.
    std::string expected;
    for (int i = 0; i < isolated; ++i) expected += std::to_string(i) + ":M~[Null]; ";
    for (int i = 0; i < bound_pairs; ++i) {
        std::string const component = std::to_string(isolated + 2 * bound_pairs - 1 - i);
        expected += std::to_string(isolated + i) + ":M~[Null]->" + component + "," + component + "; ";
    }
    for (int i = 0; i < bound_pairs; ++i) {
        std::string const component = std::to_string(isolated + bound_pairs + i);
        expected += component + ":c~[Null]->" + component + (i + 1 < bound_pairs ? "; " : "");
    }
    EXPECT_EQ(first_label, expected);
}

// A state class of the caller's with its own node-label text.
class TaggedState : public State {
public:
    explicit TaggedState(StateType const& type) : State(type) {}
    State* clone() const override { return new TaggedState(*this); }
    std::string get_label() const override { return "~tagged"; }
};

class TaggedStateType : public StateType {
public:
    TaggedStateType() : StateType("Tagged") {}
    State* get_state_object() const override { return new TaggedState(*this); }
};

// The label text is made of each node's own label, whatever class its state
// is: plain, label, bond, counter (negative too) or a class of the caller's.
TEST(CanonicalLabel, EntriesAreTheNodesOwnLabels) {
    LabelStateType p("p", "U");
    CounterStateType count("count");
    TaggedStateType tagged;
    EntityType M("M", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType x("x", ENTITY_NODE_TYPE, p);
    EntityType k("k", ENTITY_NODE_TYPE, count);
    EntityType t("t", ENTITY_NODE_TYPE, tagged);
    PatternGraph g;
    auto* molecule = new Node(M);
    g.add_node(molecule);
    std::vector<Node*> parts{new Node(x), new Node(k), new Node(k), new Node(t),
                             new Node(BOND_NODE_TYPE)};
    for (Node* part : parts) {
        g.add_node(part);
        g.add_edge(molecule, part);
    }
    ASSERT_TRUE(g.set_node_state(parts[1], CounterState(count, -2)));
    ASSERT_TRUE(g.set_node_state(parts[2], CounterState(count, 40)));
    ASSERT_TRUE(g.set_node_state(parts[4], BOUND_STATE));

    // Every class is a single node, so the order is the node order alone.
    EXPECT_EQ(g.get_label(),
              "0:Bond![Bond]+; 1:M~[Null]->0,2,3,4,5; 2:k~[count]-2; 3:k~[count]40; "
              "4:t~tagged; 5:x~[p]U");
    for (Node const* node : g) {
        EXPECT_NE(g.get_label().find(node->get_label()), std::string::npos) << node->get_label();
    }
}

// Node texts are kept from call to call per type object and state: a type
// made where a destroyed one lived (same size, so often the same address)
// shows its own names, and a counter type with more values than are kept
// per type, changed between calls, shows each node's current value.
TEST(CanonicalLabel, NodeTextsFollowTheTypesAndStatesOfEachCall) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string const suffix = std::to_string(round);
        auto states = std::make_unique<LabelStateType>("S" + suffix, "u");
        auto type = std::make_unique<EntityType>("T" + suffix, ENTITY_NODE_TYPE, *states);
        PatternGraph g;
        g.add_node(new Node(*type));
        EXPECT_EQ(g.get_label(), "0:T" + suffix + "~[S" + suffix + "]u");
    }

    CounterStateType count("count");
    EntityType k("k", ENTITY_NODE_TYPE, count);
    PatternGraph g;
    std::vector<Node*> sites;
    for (int i = 0; i < 40; ++i) {
        sites.push_back(new Node(k));
        g.add_node(sites.back());
    }
    for (int shift : {0, 7, 0}) {
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(g.set_node_state(sites[static_cast<std::size_t>(i)],
                                         CounterState(count, i + shift)));
            expected += (i != 0 ? "; " : "") + std::to_string(i) + ":k~[count]" +
                        std::to_string(i + shift);
        }
        g.reset_index();
        EXPECT_EQ(g.get_label(), expected) << "values from " << shift;
    }
}

// An edge to or from a node outside the graph is left out of the order and
// the label, whatever index that node carries: far out of range, -1, or the
// index of a node of the graph (the outside node is not that node). Both
// directions, a single node (no nauty call) and a class of two (nauty).
TEST(CanonicalLabel, EdgesToNodesOutsideTheGraphAreLeftOut) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType Y("Y", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    for (int outside_index : {100000000, -1, 0, 1}) {
        for (bool outgoing : {true, false}) {
            for (bool pair : {false, true}) {
                SCOPED_TRACE(std::to_string(outside_index) + (outgoing ? " out" : " in") +
                             (pair ? " pair" : " single"));
                Node outside(X);
                PatternGraph g;
                auto* a = new Node(X);
                g.add_node(a);
                if (pair) {
                    auto* b = new Node(X);
                    auto* y = new Node(Y);
                    g.add_node(b);
                    g.add_node(y);
                    g.add_edge(b, y);
                }
                outside.set_index(outside_index);
                outgoing ? g.add_edge(a, &outside) : g.add_edge(&outside, a);
                EXPECT_EQ(g.get_label(), pair ? "0:X~[Null]; 1:X~[Null]->2; 2:Y~[Null]"
                                              : "0:X~[Null]");
                outgoing ? g.delete_edge(a, &outside) : g.delete_edge(&outside, a);
            }
        }
    }
}

// The label of L(l,l), built with types of its own.
std::string label_of_fresh_L_l_l() {
    LigandReceptorTypes t;
    PatternGraph g;
    build_L_l_l(g, t);
    return g.get_label();
}

// Labels a graph in its destructor and leaves the label where it was told.
class LabelsWhenDestroyed {
public:
    explicit LabelsWhenDestroyed(std::string* out) : out(out) {}
    ~LabelsWhenDestroyed() { *out = label_of_fresh_L_l_l(); }

private:
    std::string* out;  // the caller's
};

// A thread_local object made before the thread first labels is destroyed
// after the thread's labelling workspace; its destructor still labels.
TEST(CanonicalLabel, LabellingWorksFromAThreadLocalDestructor) {
    std::string const expected = label_of_fresh_L_l_l();
    std::string seen;
    std::thread([&seen, &expected] {
        thread_local LabelsWhenDestroyed labeller(&seen);
        EXPECT_EQ(label_of_fresh_L_l_l(), expected);
    }).join();
    EXPECT_EQ(seen, expected);
}

TEST(CanonicalLabel, UnorderedNodeLabelStartsWithMinusOne) {
    EntityType X("X", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node n(X);
    EXPECT_EQ(n.get_label().substr(0, 3), "-1:");
}

// The issue's multigraph: two A -> B edges on one A or on the other.
TEST(CanonicalLabel, ParallelEdgesOnEitherOfTwoEqualNodesGiveOneLabel) {
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType B("B", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    std::vector<std::string> labels;
    for (int doubled : {0, 1}) {
        PatternGraph g;
        Node* a[2] = {new Node(A), new Node(A)};
        auto* b = new Node(B);
        g.add_node(a[0]);
        g.add_node(a[1]);
        g.add_node(b);
        g.add_edge(a[0], b);
        g.add_edge(a[1], b);
        g.add_edge(a[doubled], b);
        labels.push_back(g.get_label());
    }
    EXPECT_EQ(labels[0], labels[1]);
    EXPECT_EQ(labels[0], "0:A~[Null]->2; 1:A~[Null]->2,2; 2:B~[Null]");
}

// ---- Labels of random graphs against a brute-force isomorphism test -------------

// A small directed multigraph with loops over nodes of a few colours.
struct SmallGraph {
    std::vector<int> colour;                 // per node: index into SmallVocabulary::types
    std::vector<std::pair<int, int>> edges;  // tail, head; repeats are parallel edges
};

// Two types of one state type with two labels: four colours.
struct SmallVocabulary {
    LabelStateType mark{"m", "u"};
    EntityType X{"X", ENTITY_NODE_TYPE, mark};
    EntityType Y{"Y", ENTITY_NODE_TYPE, mark};
    SmallVocabulary() { mark.add_state("v"); }
    EntityType const& type_of(int colour) const { return colour < 2 ? X : Y; }
    static char const* label_of(int colour) { return colour % 2 == 0 ? "u" : "v"; }
};

// Edge multiplicities by (tail, head) under a renumbering of the nodes.
std::vector<int> multiplicities(SmallGraph const& g, std::vector<int> const& place) {
    std::size_t const n = g.colour.size();
    std::vector<int> count(n * n, 0);
    for (auto const& [tail, head] : g.edges) {
        ++count[static_cast<std::size_t>(place[tail]) * n + static_cast<std::size_t>(place[head])];
    }
    return count;
}

// Whether some renumbering that keeps every colour maps `a` onto `b`: all
// permutations, for graphs of a few nodes.
bool brute_force_isomorphic(SmallGraph const& a, SmallGraph const& b) {
    std::size_t const n = a.colour.size();
    if (b.colour.size() != n || a.edges.size() != b.edges.size()) return false;
    std::vector<int> identity(n);
    for (std::size_t i = 0; i < n; ++i) identity[i] = static_cast<int>(i);
    std::vector<int> const target = multiplicities(b, identity);
    std::vector<int> place = identity;
    do {
        bool keeps_colours = true;
        for (std::size_t i = 0; i < n && keeps_colours; ++i) {
            keeps_colours = a.colour[i] == b.colour[static_cast<std::size_t>(place[i])];
        }
        if (keeps_colours && multiplicities(a, place) == target) return true;
    } while (std::next_permutation(place.begin(), place.end()));
    return false;
}

SmallGraph random_small_graph(std::mt19937& rng) {
    SmallGraph g;
    int const n = std::uniform_int_distribution<int>(1, 6)(rng);
    int const colours = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < n; ++i) g.colour.push_back(std::uniform_int_distribution<int>(0, colours - 1)(rng));
    int const edges = std::uniform_int_distribution<int>(0, 2 * n)(rng);
    for (int e = 0; e < edges; ++e) {
        int const tail = std::uniform_int_distribution<int>(0, n - 1)(rng);
        // Loops, parallel and opposite edges come often enough.
        int const head = rng() % 8 == 0 ? tail : std::uniform_int_distribution<int>(0, n - 1)(rng);
        g.edges.emplace_back(tail, head);
        if (rng() % 4 == 0) g.edges.emplace_back(tail, head);
    }
    return g;
}

// `g` with its nodes renumbered at random.
SmallGraph relabelled(SmallGraph const& g, std::mt19937& rng) {
    std::vector<int> place(g.colour.size());
    for (std::size_t i = 0; i < place.size(); ++i) place[i] = static_cast<int>(i);
    std::shuffle(place.begin(), place.end(), rng);
    SmallGraph out;
    out.colour.resize(g.colour.size());
    for (std::size_t i = 0; i < place.size(); ++i) out.colour[static_cast<std::size_t>(place[i])] = g.colour[i];
    for (auto const& [tail, head] : g.edges) out.edges.emplace_back(place[tail], place[head]);
    return out;
}

// `g` with one edge moved, added, removed, reversed, or one node recoloured:
// isomorphic to `g` or not, as the brute-force test tells.
SmallGraph nudged(SmallGraph g, std::mt19937& rng) {
    int const n = static_cast<int>(g.colour.size());
    auto const any_node = [&] { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::size_t const edge = g.edges.empty() ? 0 : rng() % g.edges.size();
    switch (rng() % 5) {
        case 0:
            if (!g.edges.empty()) g.edges[edge].second = any_node();
            break;
        case 1: g.edges.emplace_back(any_node(), any_node()); break;
        case 2:
            if (!g.edges.empty()) g.edges.erase(g.edges.begin() + static_cast<std::ptrdiff_t>(edge));
            break;
        case 3:
            if (!g.edges.empty()) std::swap(g.edges[edge].first, g.edges[edge].second);
            break;
        default: g.colour[static_cast<std::size_t>(any_node())] ^= 1; break;
    }
    return g;
}

// Builds `g` with its nodes, and separately its edges, added in a shuffled order.
std::unique_ptr<PatternGraph> build_small(SmallVocabulary const& v, SmallGraph const& g,
                                          std::mt19937& rng) {
    std::vector<Node*> nodes;
    for (int colour : g.colour) {
        nodes.push_back(new Node(v.type_of(colour)));
        nodes.back()->set_state(LabelState(v.mark, SmallVocabulary::label_of(colour)));
    }
    std::vector<Node*> order = nodes;
    std::shuffle(order.begin(), order.end(), rng);
    auto graph = std::make_unique<PatternGraph>();
    for (Node* node : order) graph->add_node(node);
    std::vector<std::pair<int, int>> edges = g.edges;
    std::shuffle(edges.begin(), edges.end(), rng);
    for (auto const& [tail, head] : edges) graph->add_edge(nodes[tail], nodes[head]);
    return graph;
}

// Labels are equal exactly when the brute-force test finds the graphs
// isomorphic, over random small multigraphs with loops, in-class and opposite
// edges, built in shuffled orders, by each engine.
TEST(CanonicalLabelProperty, EqualLabelsExactlyForIsomorphicMultigraphs) {
    SmallVocabulary v;
    using Engine = PatternGraph::LabelEngine;
    for (Engine engine : {Engine::by_size, Engine::nauty, Engine::traces}) {
        PatternGraph::set_label_engine(engine);
        int isomorphic_pairs = 0;
        int other_pairs = 0;
        for (unsigned seed = 1; seed <= 1500; ++seed) {
            std::mt19937 rng(seed);
            SmallGraph const g = random_small_graph(rng);
            SmallGraph const same = relabelled(g, rng);
            SmallGraph const other = relabelled(nudged(g, rng), rng);
            std::string const label = build_small(v, g, rng)->get_label();
            ASSERT_EQ(build_small(v, same, rng)->get_label(), label)
                << "engine " << static_cast<int>(engine) << ", seed " << seed;
            bool const isomorphic = brute_force_isomorphic(g, other);
            ASSERT_EQ(build_small(v, other, rng)->get_label() == label, isomorphic)
                << "engine " << static_cast<int>(engine) << ", seed " << seed;
            ++(isomorphic ? isomorphic_pairs : other_pairs);
        }
        // Both outcomes occur often.
        EXPECT_GT(isomorphic_pairs, 100);
        EXPECT_GT(other_pairs, 500);
    }
    PatternGraph::set_label_engine(Engine::by_size);
}

// Whether an automorphism of `g` (keeping colours and edge multiplicities)
// carries node `a` onto node `b`: whether `g` with `a` in a colour of its
// own is isomorphic to `g` with `b` in that colour.
bool brute_force_same_orbit(SmallGraph const& g, int a, int b) {
    SmallGraph marked_a = g;
    SmallGraph marked_b = g;
    marked_a.colour[static_cast<std::size_t>(a)] = -1;
    marked_b.colour[static_cast<std::size_t>(b)] = -1;
    return brute_force_isomorphic(marked_a, marked_b);
}

// The orbits a labelling records: two nodes with one entry are always
// carried onto each other by an automorphism (what rule application relies
// on to skip isomorphic products); with nauty, which finds the whole group,
// exactly those are. Random small multigraphs, by each engine.
TEST(CanonicalLabelProperty, RecordedOrbitsAreOrbitsOfTheAutomorphismGroup) {
    SmallVocabulary v;
    using Engine = PatternGraph::LabelEngine;
    for (Engine engine : {Engine::by_size, Engine::nauty, Engine::traces}) {
        PatternGraph::set_label_engine(engine);
        int shared = 0;
        for (unsigned seed = 1; seed <= 600; ++seed) {
            SCOPED_TRACE("engine " + std::to_string(static_cast<int>(engine)) + ", seed " +
                         std::to_string(seed));
            std::mt19937 rng(seed);
            SmallGraph const g = random_small_graph(rng);
            std::vector<Node*> nodes;
            PatternGraph graph;
            for (int colour : g.colour) {
                nodes.push_back(new Node(v.type_of(colour)));
                nodes.back()->set_state(LabelState(v.mark, SmallVocabulary::label_of(colour)));
                graph.add_node(nodes.back());
            }
            for (auto const& [tail, head] : g.edges) graph.add_edge(nodes[tail], nodes[head]);
            EXPECT_TRUE(graph.get_orbits().empty()) << "known only once labelled";
            graph.get_label();
            std::vector<std::uint32_t> const orbits = graph.get_orbits();
            // None stored for a graph without symmetry: each node alone.
            ASSERT_TRUE(orbits.empty() || orbits.size() == nodes.size());
            for (int a = 0; a < static_cast<int>(nodes.size()); ++a) {
                for (int b = 0; b < static_cast<int>(nodes.size()); ++b) {
                    auto const index = [&](int x) { return static_cast<std::size_t>(nodes[static_cast<std::size_t>(x)]->get_index()); };
                    bool const recorded = orbits.empty() ? a == b : orbits[index(a)] == orbits[index(b)];
                    if (recorded && a != b) ++shared;
                    if (recorded || engine == Engine::nauty) {
                        ASSERT_EQ(recorded, brute_force_same_orbit(g, a, b)) << "nodes " << a << ", " << b;
                    }
                }
            }
            // A copy of a labelled graph keeps them; a change forgets them.
            PatternGraph const copy(graph);
            EXPECT_EQ(copy.get_orbits(), orbits);
            if (!g.edges.empty()) {
                graph.delete_edge(nodes[g.edges[0].first], nodes[g.edges[0].second]);
                EXPECT_TRUE(graph.get_orbits().empty());
            }
        }
        // Traces orders a graph that is not connected piece by piece and
        // then records each node alone.
        EXPECT_GT(shared, engine == Engine::traces ? 50 : 300) << "symmetric nodes should be common";
    }
    PatternGraph::set_label_engine(Engine::by_size);
}

// A random graph of 520 to 700 nodes over the same four colours, large
// enough to be numbered and written the way of large graphs. `kind` 0: edges
// only from each colour to the next (as molecules send edges to sites and
// sites to bonds), fewer than nodes, so tree-like; 1: the same with more
// edges than nodes; 2: any edges, with parallel, opposite and in-class
// edges, which the engine's lists cannot show; 3: the same with loops.
SmallGraph random_large_graph(std::mt19937& rng, int kind) {
    SmallGraph g;
    int const n = std::uniform_int_distribution<int>(520, 700)(rng);
    for (int i = 0; i < n; ++i) g.colour.push_back(static_cast<int>(rng() % 4));
    std::vector<std::vector<int>> of_colour(4);
    for (int i = 0; i < n; ++i) of_colour[static_cast<std::size_t>(g.colour[static_cast<std::size_t>(i)])].push_back(i);
    auto const pick = [&](int colour) {
        std::vector<int> const& nodes = of_colour[static_cast<std::size_t>(colour)];
        return nodes[rng() % nodes.size()];
    };
    int const edges = kind == 0 ? n - 40 : 3 * n / 2;
    for (int e = 0; e < edges; ++e) {
        if (kind >= 2) {
            int const tail = static_cast<int>(rng() % static_cast<unsigned>(n));
            int head = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (kind == 3 && rng() % 16 == 0) head = tail;
            if (kind == 2 && head == tail) continue;
            g.edges.emplace_back(tail, head);
            if (rng() % 8 == 0) g.edges.emplace_back(tail, head);
            continue;
        }
        int const from = static_cast<int>(rng() % 3);
        std::pair<int, int> const edge(pick(from), pick(from + 1));
        // Repeats would be parallel edges, which this kind leaves out.
        if (std::find(g.edges.begin(), g.edges.end(), edge) == g.edges.end()) g.edges.push_back(edge);
    }
    return g;
}

// Large random graphs of each kind, by each engine: shuffled and renumbered
// rebuilds share one label, which is also the label given with kept indices
// all unset (the way of small graphs), and a nudged copy gets another label
// unless it is isomorphic (moving, adding or removing one edge changes the
// edge count or the degree sequence in all but rare cases, which the check
// on degrees below tells apart).
TEST(CanonicalLabelProperty, LargeRandomGraphsShareLabelsAcrossRebuildsAndWays) {
    SmallVocabulary v;
    using Engine = PatternGraph::LabelEngine;
    auto const degree_profile = [](SmallGraph const& g) {
        // Sorted (colour, out-degree, in-degree, loops) of every node.
        std::vector<std::tuple<int, int, int, int>> profile(g.colour.size());
        for (std::size_t i = 0; i < g.colour.size(); ++i) std::get<0>(profile[i]) = g.colour[i];
        for (auto const& [tail, head] : g.edges) {
            ++std::get<1>(profile[static_cast<std::size_t>(tail)]);
            ++std::get<2>(profile[static_cast<std::size_t>(head)]);
            if (tail == head) ++std::get<3>(profile[static_cast<std::size_t>(tail)]);
        }
        std::sort(profile.begin(), profile.end());
        return profile;
    };
    for (Engine engine : {Engine::by_size, Engine::nauty, Engine::traces}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (unsigned seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE("engine " + std::to_string(static_cast<int>(engine)) + ", kind " +
                             std::to_string(kind) + ", seed " + std::to_string(seed));
                std::mt19937 rng(seed * 7919u + static_cast<unsigned>(kind));
                SmallGraph const g = random_large_graph(rng, kind);
                PatternGraph::set_label_engine(engine);
                auto const graph = build_small(v, g, rng);
                std::string const label = graph->get_label();
                EXPECT_EQ(build_small(v, relabelled(g, rng), rng)->get_label(), label);
                graph->reset_index();
                EXPECT_EQ(graph->get_label(true), label);
                SmallGraph const other = nudged(g, rng);
                if (degree_profile(other) != degree_profile(g)) {
                    EXPECT_NE(build_small(v, relabelled(other, rng), rng)->get_label(), label);
                }
                PatternGraph::set_label_engine(Engine::by_size);
            }
        }
    }
}

// Identical copies of a small random tree (two to five nodes), two to four
// of them, and a few lone nodes, and half of the time a hub that joins the
// copies: the case where Traces, given a colour partition, returned orders
// that were not canonical (two copies of a three-node path came out in
// either of two orders). Renumbered and rebuilt in shuffled orders, each
// engine gives one label.
TEST(CanonicalLabelProperty, IdenticalComponentsGetOneLabelByEachEngine) {
    using Engine = PatternGraph::LabelEngine;
    SmallVocabulary v;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        int const size = std::uniform_int_distribution<int>(2, 5)(rng);
        int const copies = std::uniform_int_distribution<int>(2, 4)(rng);
        SmallGraph piece;
        for (int i = 0; i < size; ++i) piece.colour.push_back(static_cast<int>(rng() % 4));
        for (int i = 1; i < size; ++i) {
            int const parent = static_cast<int>(rng() % static_cast<unsigned>(i));
            rng() % 2 == 0 ? piece.edges.emplace_back(parent, i) : piece.edges.emplace_back(i, parent);
        }
        SmallGraph g;
        for (int c = 0; c < copies; ++c) {
            int const base = static_cast<int>(g.colour.size());
            for (int colour : piece.colour) g.colour.push_back(colour);
            for (auto const& [tail, head] : piece.edges) g.edges.emplace_back(base + tail, base + head);
        }
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) g.colour.push_back(static_cast<int>(rng() % 4));
        if (seed % 2 == 0) {
            // Connected instead: a hub joined to the first node of every copy.
            int const hub = static_cast<int>(g.colour.size());
            g.colour.push_back(static_cast<int>(rng() % 4));
            for (int c = 0; c < copies; ++c) g.edges.emplace_back(hub, c * size);
        }
        for (Engine engine : {Engine::nauty, Engine::traces}) {
            PatternGraph::set_label_engine(engine);
            std::string const label = build_small(v, g, rng)->get_label();
            for (int again = 0; again < 3; ++again) {
                ASSERT_EQ(build_small(v, relabelled(g, rng), rng)->get_label(), label)
                    << "engine " << static_cast<int>(engine) << ", seed " << seed;
            }
        }
    }
    PatternGraph::set_label_engine(Engine::by_size);
}

// ---- Labels of random molecule-shaped species --------------------------------

// A species described independently of the order in which it is built.
struct SiteShape {
    int molecule;
    int type;   // index into Vocabulary::site_types
    int value;  // label index or counter value, by the site type's state type
    bool bound = false;
};

struct SpeciesShape {
    std::vector<int> molecule_types;  // index into Vocabulary::molecule_types
    std::vector<SiteShape> sites;
    std::vector<std::pair<int, int>> bonds;  // pairs of site ids
};

// Three molecule types: A(a,b,c) with a label site, B(x,x,y) with a counter
// site, C(z,z,z,z) with four identical label sites.
struct Vocabulary {
    LabelStateType phospho{"p", "U"};
    LabelStateType charge{"q", "0"};
    CounterStateType count{"n"};
    EntityType A{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType B{"B", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType C{"C", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType a{"a", ENTITY_NODE_TYPE, phospho};
    EntityType b{"b", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType c{"c", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType x{"x", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType y{"y", ENTITY_NODE_TYPE, count};
    EntityType z{"z", ENTITY_NODE_TYPE, charge};
    std::vector<EntityType const*> molecule_types{&A, &B, &C};
    std::vector<EntityType const*> site_types{&a, &b, &c, &x, &y, &z};
    std::vector<std::vector<int>> sites_of{{0, 1, 2}, {3, 3, 4}, {5, 5, 5, 5}};
    std::vector<std::string> phospho_labels{"U", "P"};
    std::vector<std::string> charge_labels{"0", "1", "2"};

    Vocabulary() {
        phospho.add_state("P");
        charge.add_state("1");
        charge.add_state("2");
    }

    // How many distinct values a site of this type can take.
    int value_count(int site_type) const {
        StateType const* s = site_types[site_type]->get_state_type();
        if (*s == phospho) return 2;
        if (*s == charge) return 3;
        if (*s == count) return 3;
        return 1;
    }

    std::unique_ptr<State> state_for(SiteShape const& site) const {
        StateType const* s = site_types[site.type]->get_state_type();
        std::unique_ptr<State> state(s->get_state_object());
        if (*s == phospho) state->set_state(phospho_labels[site.value]);
        if (*s == charge) state->set_state(charge_labels[site.value]);
        if (*s == count) state->set_state(site.value);
        return state;
    }
};

SpeciesShape random_species(Vocabulary const& v, std::mt19937& rng) {
    SpeciesShape shape;
    int const molecules = std::uniform_int_distribution<int>(1, 5)(rng);
    for (int m = 0; m < molecules; ++m) {
        int const type = std::uniform_int_distribution<int>(0, 2)(rng);
        shape.molecule_types.push_back(type);
        for (int site_type : v.sites_of[type]) {
            int const value =
                std::uniform_int_distribution<int>(0, v.value_count(site_type) - 1)(rng);
            shape.sites.push_back({m, site_type, value});
        }
    }
    auto free_site_of = [&](int molecule_or_any) {
        std::vector<int> free;
        for (int s = 0; s < static_cast<int>(shape.sites.size()); ++s) {
            if (shape.sites[s].bound) continue;
            if (molecule_or_any >= 0 && shape.sites[s].molecule != molecule_or_any) continue;
            free.push_back(s);
        }
        if (free.empty()) return -1;
        return free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(rng)];
    };
    auto bind = [&](int s, int t) {
        if (s < 0 || t < 0 || s == t) return;
        shape.sites[s].bound = shape.sites[t].bound = true;
        shape.bonds.emplace_back(s, t);
    };
    // A chain that links every molecule to an earlier one, then extra bonds
    // that close rings (within a molecule too).
    for (int m = 1; m < molecules; ++m) {
        int const earlier = std::uniform_int_distribution<int>(0, m - 1)(rng);
        bind(free_site_of(m), free_site_of(earlier));
    }
    int const extra = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int k = 0; k < extra; ++k) bind(free_site_of(-1), free_site_of(-1));
    return shape;
}

// A graph of `nodes` and `edges` (tail, head), each added in a random order.
std::unique_ptr<PatternGraph> graph_in_shuffled_order(std::vector<Node*> nodes,
                                                      std::vector<std::pair<Node*, Node*>> edges,
                                                      std::mt19937& rng) {
    std::shuffle(nodes.begin(), nodes.end(), rng);
    std::shuffle(edges.begin(), edges.end(), rng);
    auto graph = std::make_unique<PatternGraph>();
    for (Node* node : nodes) graph->add_node(node);
    for (auto const& [tail, head] : edges) graph->add_edge(tail, head);
    return graph;
}

// Builds `shape` with its nodes, and separately its edges, added in a random order.
std::unique_ptr<PatternGraph> build_shuffled(Vocabulary const& v, SpeciesShape const& shape,
                                             std::mt19937& rng) {
    std::vector<Node*> nodes;
    std::vector<std::pair<Node*, Node*>> edges;
    std::vector<Node*> molecules;
    for (int type : shape.molecule_types) {
        molecules.push_back(new Node(*v.molecule_types[type]));
        nodes.push_back(molecules.back());
    }
    std::vector<Node*> sites;
    for (SiteShape const& s : shape.sites) {
        auto* site = new Node(*v.site_types[s.type]);
        site->set_state(*v.state_for(s));
        sites.push_back(site);
        nodes.push_back(site);
        edges.emplace_back(molecules[s.molecule], site);
        if (!s.bound) {
            auto* bond = new Node(BOND_NODE_TYPE);
            nodes.push_back(bond);
            edges.emplace_back(site, bond);
        }
    }
    for (auto const& [s, t] : shape.bonds) {
        auto* bond = new Node(BOND_NODE_TYPE);
        bond->set_state(BOUND_STATE);
        nodes.push_back(bond);
        edges.emplace_back(sites[s], bond);
        edges.emplace_back(sites[t], bond);
    }
    return graph_in_shuffled_order(std::move(nodes), std::move(edges), rng);
}

// Species that differ from `shape` in exactly one state, bond or component.
std::vector<std::pair<std::string, SpeciesShape>> one_step_variants(Vocabulary const& v,
                                                                  SpeciesShape const& shape) {
    std::vector<std::pair<std::string, SpeciesShape>> variants;
    for (std::size_t s = 0; s < shape.sites.size(); ++s) {
        if (v.value_count(shape.sites[s].type) > 1) {
            SpeciesShape changed = shape;
            changed.sites[s].value = (changed.sites[s].value + 1) % v.value_count(changed.sites[s].type);
            variants.emplace_back("state of site " + std::to_string(s), changed);
            break;
        }
    }
    if (!shape.bonds.empty()) {
        SpeciesShape broken = shape;
        auto const [s, t] = broken.bonds.back();
        broken.bonds.pop_back();
        broken.sites[s].bound = broken.sites[t].bound = false;
        variants.emplace_back("bond removed", broken);
    }
    for (std::size_t s = 0; s < shape.sites.size(); ++s) {
        if (shape.sites[s].bound) continue;
        SpeciesShape smaller = shape;
        smaller.sites.erase(smaller.sites.begin() + static_cast<std::ptrdiff_t>(s));
        for (auto& [a, b] : smaller.bonds) {
            if (a > static_cast<int>(s)) --a;
            if (b > static_cast<int>(s)) --b;
        }
        variants.emplace_back("component removed", smaller);
        break;
    }
    return variants;
}

TEST(CanonicalLabelProperty, IsomorphicSpeciesShareLabelsAndOthersDoNot) {
    Vocabulary v;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        SpeciesShape const shape = random_species(v, rng);
        auto const reference = build_shuffled(v, shape, rng);
        std::string const label = reference->get_label();
        std::string const text = reference->get_QRT2_string();
        for (int rebuild = 0; rebuild < 4; ++rebuild) {
            auto const again = build_shuffled(v, shape, rng);
            ASSERT_EQ(again->get_label(), label) << "seed " << seed << ": " << text;
            ASSERT_EQ(again->get_QRT2_string(), text) << "seed " << seed;
        }
        for (auto const& [what, variant] : one_step_variants(v, shape)) {
            auto const other = build_shuffled(v, variant, rng);
            ASSERT_NE(other->get_label(), label) << "seed " << seed << ", " << what << ": " << text;
        }
    }
}

// Appends a copy of `one` to `all`, as a component of its own.
void append_copy(SpeciesShape& all, SpeciesShape const& one) {
    int const molecule_base = static_cast<int>(all.molecule_types.size());
    int const site_base = static_cast<int>(all.sites.size());
    for (int type : one.molecule_types) all.molecule_types.push_back(type);
    for (SiteShape site : one.sites) {
        site.molecule += molecule_base;
        all.sites.push_back(site);
    }
    for (auto const& [a, b] : one.bonds) all.bonds.emplace_back(a + site_base, b + site_base);
}

// Species and unions of species with identical copies among them (the case
// where Traces, given a colour partition, once returned orders that were
// not canonical), rebuilt in shuffled orders, get one label by each engine;
// the two engines' labels may differ.
TEST(CanonicalLabelProperty, ShuffledRebuildsOfSpeciesUnionsShareLabelsByEachEngine) {
    using Engine = PatternGraph::LabelEngine;
    Vocabulary v;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        // Up to three species, each one to three times.
        SpeciesShape all;
        int const kinds = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int k = 0; k < kinds; ++k) {
            SpeciesShape const one = random_species(v, rng);
            int const copies = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int c = 0; c < copies; ++c) append_copy(all, one);
        }
        for (Engine engine : {Engine::by_size, Engine::nauty, Engine::traces}) {
            PatternGraph::set_label_engine(engine);
            std::string const label = build_shuffled(v, all, rng)->get_label();
            for (int rebuild = 0; rebuild < 3; ++rebuild) {
                ASSERT_EQ(build_shuffled(v, all, rng)->get_label(), label)
                    << "engine " << static_cast<int>(engine) << ", seed " << seed;
            }
        }
    }
    PatternGraph::set_label_engine(Engine::by_size);
}

// Mixtures of many copies of a few small species, large enough to go to
// Traces by size and so ordered component by component, with each small
// component ordered by nauty (and its order reused for components built
// alike): shuffled rebuilds share one label, and changing one copy changes it.
TEST(CanonicalLabelProperty, MixturesOrderedPieceByPieceShareLabelsAndTellOneChangedCopy) {
    using Engine = PatternGraph::LabelEngine;
    Vocabulary v;
    int by_traces = 0;  // mixtures whose label is not nauty's: Traces took them
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::vector<SpeciesShape> kinds;
        for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) {
            kinds.push_back(random_species(v, rng));
        }
        SpeciesShape all;
        while (all.sites.size() + all.molecule_types.size() < 300) {
            append_copy(all, kinds[rng() % kinds.size()]);
        }
        auto const variants = one_step_variants(v, kinds[0]);
        SpeciesShape changed = all;
        if (!variants.empty()) append_copy(changed, variants.front().second);
        append_copy(all, kinds[0]);
        std::string const label = build_shuffled(v, all, rng)->get_label();
        for (int rebuild = 0; rebuild < 3; ++rebuild) {
            ASSERT_EQ(build_shuffled(v, all, rng)->get_label(), label) << "seed " << seed;
        }
        if (!variants.empty()) {
            EXPECT_NE(build_shuffled(v, changed, rng)->get_label(), label)
                << "seed " << seed << ", " << variants.front().first;
        }
        PatternGraph::set_label_engine(Engine::nauty);
        by_traces += build_shuffled(v, all, rng)->get_label() != label ? 1 : 0;
        PatternGraph::set_label_engine(Engine::by_size);
    }
    // Most mixtures are forests, which go to Traces from 64 vertices.
    EXPECT_GE(by_traces, 20);
}

// Two chains of 40 molecules A(l,r), each r bound to the next one's l, in
// one graph, built in a shuffled order; in chain k the l site of molecule
// marks[k] (none if negative) is in state "p", all others in "u". The two
// components are long and alike: their certificates agree in their first
// words, so ranking them must compare them whole.
std::unique_ptr<PatternGraph> marked_chain_pair(EntityType const& A, EntityType const& l,
                                                EntityType const& r, LabelStateType const& mark,
                                                std::array<int, 2> marks, std::mt19937& rng) {
    std::vector<Node*> nodes;
    std::vector<std::pair<Node*, Node*>> edges;
    auto const add = [&](NodeType const& type) {
        nodes.push_back(new Node(type));
        return nodes.back();
    };
    auto const bond = [&](Node* a, Node* b) {
        Node* node = add(BOND_NODE_TYPE);
        node->set_state(b != nullptr ? BOUND_STATE : UNBOUND_STATE);
        edges.emplace_back(a, node);
        if (b != nullptr) edges.emplace_back(b, node);
    };
    for (int marked : marks) {
        Node* previous_r = nullptr;
        for (int i = 0; i < 40; ++i) {
            Node* molecule = add(A);
            Node* left = add(l);
            Node* right = add(r);
            left->set_state(LabelState(mark, i == marked ? "p" : "u"));
            edges.emplace_back(molecule, left);
            edges.emplace_back(molecule, right);
            bond(left, previous_r);
            previous_r = right;
        }
        bond(previous_r, nullptr);
    }
    return graph_in_shuffled_order(std::move(nodes), std::move(edges), rng);
}

// Pairs of long chains, ordered piece by piece by Traces: two pairs get one
// label exactly when their marks are the same two positions, in either
// chain, whatever the order the nodes and edges were added in.
TEST(CanonicalLabelProperty, LongAlikeComponentsAreRankedByTheirWholeCertificates) {
    LabelStateType mark("mark", "u");
    mark.add_state("p");
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l("l", ENTITY_NODE_TYPE, mark);
    EntityType r("r", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    std::vector<std::array<int, 2>> const pairs = {{-1, -1}, {-1, 38}, {38, -1}, {30, 38},
                                                   {38, 30}, {30, 30}, {38, 38}, {3, 38}};
    std::mt19937 rng(5);
    std::vector<std::string> labels;
    for (auto const& marks : pairs) {
        labels.push_back(marked_chain_pair(A, l, r, mark, marks, rng)->get_label());
        EXPECT_EQ(marked_chain_pair(A, l, r, mark, marks, rng)->get_label(), labels.back());
    }
    for (std::size_t a = 0; a < pairs.size(); ++a) {
        for (std::size_t b = 0; b < pairs.size(); ++b) {
            std::array<int, 2> x = pairs[a], y = pairs[b];
            std::sort(x.begin(), x.end());
            std::sort(y.begin(), y.end());
            EXPECT_EQ(labels[a] == labels[b], x == y) << a << " and " << b;
        }
    }
}

// Molecules A(l,r), each r bound to the next one's l, closed into a ring or
// with both ends unbound, built in a shuffled order: 4 nodes per molecule,
// plus 2 for a chain's unbound ends. `spare_site`: the first molecule has a
// further unbound site l, whose bond node is a vertex with one neighbour.
std::unique_ptr<PatternGraph> molecule_chain(EntityType const& A, EntityType const& l,
                                             EntityType const& r, int molecules, bool ring,
                                             bool spare_site, std::mt19937& rng) {
    std::vector<Node*> nodes;
    std::vector<std::pair<Node*, Node*>> edges;
    std::vector<Node*> left, right;
    for (int i = 0; i < molecules; ++i) {
        nodes.push_back(new Node(A));
        left.push_back(new Node(l));
        right.push_back(new Node(r));
        nodes.push_back(left.back());
        nodes.push_back(right.back());
        edges.emplace_back(nodes[nodes.size() - 3], left.back());
        edges.emplace_back(nodes[nodes.size() - 3], right.back());
    }
    auto const bond = [&](Node* a, Node* b) {
        auto* node = new Node(BOND_NODE_TYPE);
        node->set_state(b != nullptr ? BOUND_STATE : UNBOUND_STATE);
        nodes.push_back(node);
        edges.emplace_back(a, node);
        if (b != nullptr) edges.emplace_back(b, node);
    };
    for (int i = 0; i + 1 < molecules; ++i) bond(right[i], left[i + 1]);
    if (spare_site) {
        Node* site = new Node(l);
        nodes.push_back(site);
        edges.emplace_back(nodes.front(), site);
        bond(site, nullptr);
    }
    if (ring) {
        bond(right.back(), left.front());
    } else {
        bond(left.front(), nullptr);
        bond(right.back(), nullptr);
    }
    return graph_in_shuffled_order(std::move(nodes), std::move(edges), rng);
}

// Around the sizes where tree-like graphs (64 vertices) and graphs of
// cycles alone (200) change engine, and for rings with one vertex of
// another degree, which stay with nauty below 2,000 vertices, the label by
// size is the label of the engine the sizes name, and shuffled rebuilds
// share it.
TEST(CanonicalLabelProperty, EngineChangesAtItsSizes) {
    using Engine = PatternGraph::LabelEngine;
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType r("r", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    struct Case {
        int molecules;
        bool ring;
        bool spare_site;
        Engine expected;
    };
    // Chains have one adjacent pair fewer than nodes; rings as many as
    // nodes (four per molecule), every node with two neighbours unless a
    // spare site is added (two more nodes and pairs).
    std::vector<Case> const cases = {
        {15, false, false, Engine::nauty},  {16, false, false, Engine::traces},
        {49, true, false, Engine::nauty},   {50, true, false, Engine::traces},
        {600, true, false, Engine::traces}, {600, true, true, Engine::nauty}};
    std::mt19937 rng(9);
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.molecules) + (c.ring ? " ring" : " chain") +
                     (c.spare_site ? " with a spare site" : ""));
        auto const label_by = [&](Engine engine) {
            PatternGraph::set_label_engine(engine);
            std::string label = molecule_chain(A, l, r, c.molecules, c.ring, c.spare_site, rng)->get_label();
            PatternGraph::set_label_engine(Engine::by_size);
            return label;
        };
        std::string const by_size = label_by(Engine::by_size);
        EXPECT_EQ(label_by(Engine::by_size), by_size);
        EXPECT_EQ(label_by(c.expected), by_size);
        // The other engine labels these graphs differently, so the check
        // above tells the engines apart.
        Engine const other = c.expected == Engine::nauty ? Engine::traces : Engine::nauty;
        EXPECT_NE(label_by(other), by_size);
    }
}

// Large graphs are numbered, and their labels written, by a way of their own
// when no index is kept (reading each node as few times as possible). With
// kept indices that are all unset, which takes the way of small graphs, the
// label and the indices must come out the same: over large rings and chains
// as they are, with a parallel edge, a loop, an edge inside a class, or an
// edge to a node outside the graph (whatever index it carries), by the
// engine the sizes name and by each engine pinned.
TEST(CanonicalLabelProperty, LargeGraphsAreLabelledAsWithUnsetKeptIndices) {
    using Engine = PatternGraph::LabelEngine;
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType r("r", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    enum class Change { none, parallel_edge, loop, in_class_edge, outside_edge };
    std::mt19937 rng(21);
    for (int molecules : {130, 700}) {
        for (bool ring : {true, false}) {
            for (Change change : {Change::none, Change::parallel_edge, Change::loop,
                                  Change::in_class_edge, Change::outside_edge}) {
                for (Engine engine : {Engine::by_size, Engine::nauty, Engine::traces}) {
                    SCOPED_TRACE(std::to_string(molecules) + (ring ? " ring" : " chain") +
                                 " change " + std::to_string(static_cast<int>(change)) +
                                 " engine " + std::to_string(static_cast<int>(engine)));
                    auto g = molecule_chain(A, l, r, molecules, ring, false, rng);
                    std::vector<Node*> const nodes(g->begin(), g->end());
                    std::vector<Node*> molecules_of_a;
                    for (Node* node : nodes) {
                        if (node->get_type() == &A) molecules_of_a.push_back(node);
                    }
                    Node* const first = molecules_of_a[0];
                    Node outside(A);
                    outside.set_index(static_cast<int>(rng() % 3) == 0 ? -1 : 5);
                    switch (change) {
                        case Change::none: break;
                        case Change::parallel_edge: g->add_edge(first, first->get_edges_out()[0]); break;
                        case Change::loop: g->add_edge(first, first); break;
                        case Change::in_class_edge: g->add_edge(first, molecules_of_a[1]); break;
                        case Change::outside_edge: g->add_edge(first, &outside); break;
                    }
                    PatternGraph::set_label_engine(engine);
                    std::string const label = g->get_label();
                    std::vector<int> indices;
                    for (Node* node : nodes) indices.push_back(node->get_index());
                    g->reset_index();
                    EXPECT_EQ(g->get_label(true), label);
                    PatternGraph::set_label_engine(Engine::by_size);
                    for (std::size_t k = 0; k < nodes.size(); ++k) {
                        ASSERT_EQ(nodes[k]->get_index(), indices[k]) << "node " << k;
                    }
                    if (change == Change::outside_edge) g->delete_edge(first, &outside);
                }
            }
        }
    }
}

// Threads label distinct graphs at once, each its own rebuilds of a set of
// random species, with each engine (a thread's setting is its own), and all
// read the label of one graph labelled before they started (the sharing the
// class documents as safe). scripts/threadcheck.sh runs it under
// ThreadSanitizer.
TEST(CanonicalLabelThreads, DistinctGraphsInParallelAndOneSharedLabelledGraph) {
    using Engine = PatternGraph::LabelEngine;
    std::vector<Engine> const engines = {Engine::nauty, Engine::traces};
    Vocabulary v;
    std::vector<SpeciesShape> shapes;
    std::vector<std::vector<std::string>> labels(engines.size());  // per engine
    std::mt19937 rng(11);
    for (int k = 0; k < 30; ++k) shapes.push_back(random_species(v, rng));
    for (std::size_t e = 0; e < engines.size(); ++e) {
        PatternGraph::set_label_engine(engines[e]);
        for (SpeciesShape const& shape : shapes) labels[e].push_back(build_shuffled(v, shape, rng)->get_label());
    }
    PatternGraph::set_label_engine(Engine::by_size);
    auto const shared = build_shuffled(v, shapes[0], rng);
    std::string const shared_label = shared->get_label();
    constexpr int thread_count = 4;
    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 own(static_cast<unsigned>(100 + t));
            for (int round = 0; round < 6; ++round) {
                std::size_t const e = static_cast<std::size_t>(round + t) % engines.size();
                PatternGraph::set_label_engine(engines[e]);
                for (std::size_t k = 0; k < shapes.size(); ++k) {
                    if (build_shuffled(v, shapes[k], own)->get_label() != labels[e][k]) ++mismatches[t];
                    if (!shared->is_canonical() || shared->get_label() != shared_label) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(thread_count, 0));
}

}  // namespace
