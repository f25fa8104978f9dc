/*
 * Tests the graph-rewriting steps: adding and deleting nodes, edges and bonds, and changing a
 * node's state. A step names nodes, and a Map leads from those to nodes of the target graph. A
 * test either runs steps on a copy through rewrite_copy and compares the product with a species
 * drawn by hand, or applies a step in place and inspects the nodes, map and log. Steps share state
 * through the map: adding a node enters its template there for later steps, and deleting a node
 * removes its entries, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::SpeciesBuilder;

// How a pointer is written to a stream is implementation-defined, and a null one differs most
// between platforms. Expected lines therefore get their addresses from this function instead of
// spelling them out.
std::string address_text(void const* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// The capture redirects the stdout of the whole process, and googletest allows one stdout capture
// at a time. A call must therefore not be nested inside another capture.
std::string printed(Transformation const& step) {
    testing::internal::CaptureStdout();
    step.print();
    return testing::internal::GetCapturedStdout();
}

// The edges of a graph as pairs of node positions, in out-list order.
std::vector<std::pair<long, long>> edge_positions(PatternGraph const& g) {
    std::vector<Node*> const nodes(g.begin(), g.end());
    // The search is linear, so listing all edges is quadratic, which is fine for graphs of about
    // ten nodes. A head that is not in the graph gets the position nodes.size(), so an edge
    // leading out of the graph shows up as a changed pair.
    auto const position = [&](Node* n) { return std::find(nodes.begin(), nodes.end(), n) - nodes.begin(); };
    std::vector<std::pair<long, long>> edges;
    for (Node* tail : nodes) {
        // Parallel edges give one pair each, so a duplicated edge changes the result.
        for (Node* head : tail->get_edges_out()) edges.emplace_back(position(tail), position(head));
    }
    return edges;
}

// Everything a step could change in a graph, for before/after comparisons.
struct Snapshot {
    // The members are initialised in this order, so the label is computed before the string and
    // the edge positions are read. Moving the declarations would change when the graph gets
    // labelled relative to the other two reads.
    std::string label;
    std::string qrt2;
    std::vector<std::pair<long, long>> edges;

    explicit Snapshot(PatternGraph const& g)
        : label(g.get_label()), qrt2(g.get_QRT2_string()), edges(edge_positions(g)) {}
    bool operator==(Snapshot const& other) const {
        // The edges come from the out-lists and are compared by position, not by address. In-lists
        // are not part of the comparison, which is why tests that care about them check
        // get_edges_in() themselves.
        return label == other.label && qrt2 == other.qrt2 && edges == other.edges;
    }
};

// Isomorphic species: equal canonical labels, and equal QRT2 strings once both
// are numbered canonically.
void expect_same_species(PatternGraph const& actual, PatternGraph const& expected) {
    // The labels are asked for first on purpose: before that, equal sites may be written in either
    // order, and two isomorphic species could give different strings.
    EXPECT_EQ(actual.get_label(), expected.get_label());
    EXPECT_EQ(actual.get_QRT2_string(), expected.get_QRT2_string());
}

// Applies `steps`, in order, to a copy of the matched graph through `match`
// re-aimed at the copy, and checks that the matched graph is left unchanged.
std::unique_ptr<PatternGraph> rewrite_copy(Map const& match,
                                           std::vector<Transformation const*> const& steps) {
    // Taken before the copy is made, so the comparison at the end covers the copying as well as
    // the steps.
    Snapshot const before(*match.get_target_graph());
    auto const [moved, copy] = match.copy_map_and_target();
    // The copy and its map arrive as raw pointers and are owned from here on. Only the graph is
    // returned; the map dies with this function, so a caller can't look up product nodes through
    // it and has to compare whole species instead.
    std::unique_ptr<Map> owned_map(moved);
    std::unique_ptr<PatternGraph> owned_copy(copy);
    // All steps go through the one map, so each sees the entries that earlier steps added or
    // erased. The steps themselves stay owned by the caller.
    for (Transformation const* step : steps) step->transform(*moved);
    EXPECT_TRUE(Snapshot(*match.get_target_graph()) == before) << "the matched graph changed";
    return owned_copy;
}

// Holds the entity types that the species of all tests are drawn from, and helpers that draw the
// common species. In the graphs built here a site made with build.site() brings its own bond node,
// so L(l,l) has five nodes: the molecule, two sites and two bond nodes.
class TransformationTest : public ::testing::Test {
protected:
    qrtcore_test::LigandReceptorTypes types;
    // Declared before y because y is constructed from it, and members are initialised in
    // declaration order.
    LabelStateType phosphorylation{"phos", "u"};
    EntityType Y{"Y", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType y{"y", ENTITY_NODE_TYPE, phosphorylation};

    // The second state is added after y has been constructed. The tests that put a y site into
    // state p rely on y accepting a state added this late.
    TransformationTest() { phosphorylation.add_state("p"); }

    // L(l,l) in `g`; returns the molecule and sets the two sites.
    Node* ligand(PatternGraph& g, Node** l1 = nullptr, Node** l2 = nullptr) {
        SpeciesBuilder build(g);
        Node* molecule = build.molecule(types.L);
        Node* first = build.site(molecule, types.l);
        Node* second = build.site(molecule, types.l);
        // Both out-parameters are optional; a caller that needs only the molecule passes none.
        if (l1) *l1 = first;
        if (l2) *l2 = second;
        return molecule;
    }

    // R with `sites` r sites in `g`; returns the first site.
    Node* receptor(PatternGraph& g, int sites) {
        SpeciesBuilder build(g);
        Node* molecule = build.molecule(types.R);
        // The first site is made outside the loop because it is the return value. A count below
        // one therefore still gives one site.
        Node* first = build.site(molecule, types.r);
        for (int i = 1; i < sites; ++i) build.site(molecule, types.r);
        return first;
    }

    // L(l!0,l).R(r!0,r) in `g`: the bound sites, the free ones, their bond.
    struct BoundBesideFree {
        // Tests unpack this struct with structured bindings, which go by position. Reordering the
        // members would silently swap nodes there, since all five have the same type.
        Node* l1;
        Node* l2;
        Node* r1;
        Node* r2;
        Node* shared;
    };
    BoundBesideFree bound_beside_free(PatternGraph& g) {
        BoundBesideFree sites{};
        ligand(g, &sites.l1, &sites.l2);
        sites.r1 = receptor(g, 2);
        // R is built last, and each of its sites is followed by its bond node, so the list ends
        // with the free r site and then its bond node. This has to be read before bind() below,
        // which changes the node list.
        sites.r2 = g.end()[-2];
        // Binding leaves one shared bond node where the two sites had one each, so the graph goes
        // from ten nodes to nine.
        sites.shared = SpeciesBuilder(g).bind(sites.l1, sites.r1);
        return sites;
    }
};

// ---- Each rewrite against the species built by hand --------------------------

TEST_F(TransformationTest, AddBondJoinsTwoSpeciesHeldInOneGraph) {
    // With one r site the product has a text that can be checked directly. With two, a free r site
    // lies beside the bound one, and the step must leave it alone.
    for (int receptor_sites : {1, 2}) {
        SCOPED_TRACE(receptor_sites);
        // The reactant pattern: one l site and one r site with their bond nodes.
        PatternGraph pattern;
        SpeciesBuilder draw(pattern);
        Node* pl = draw.node(types.l);
        Node* pl_bond = draw.node(BOND_NODE_TYPE);
        Node* pr = draw.node(types.r);
        Node* pr_bond = draw.node(BOND_NODE_TYPE);
        pattern.add_edge(pl, pl_bond);
        pattern.add_edge(pr, pr_bond);

        PatternGraph mixture;
        Node* l1 = nullptr;
        ligand(mixture, &l1);
        Node* r1 = receptor(mixture, receptor_sites);
        // The map holds just the four nodes of the pattern. The molecules and the other sites of
        // the mixture have no key, and the step has to work without them.
        Map match(&pattern, &mixture);
        match.insert(pl, l1);
        match.insert(pl_bond, SpeciesBuilder::bond_of(l1));
        match.insert(pr, r1);
        match.insert(pr_bond, SpeciesBuilder::bond_of(r1));

        AddBond const bond(pl, pl_bond, pr, pr_bond);
        auto const product = rewrite_copy(match, {&bond});

        PatternGraph complex;
        Node* h1 = nullptr;
        ligand(complex, &h1);
        SpeciesBuilder(complex).bind(h1, receptor(complex, receptor_sites));
        if (receptor_sites == 1) {
            // The two l sites are equal, so either may be written first.
            std::string const text = product->get_QRT2_string();
            EXPECT_TRUE(text == "L(l!0,l).R(r!0)" || text == "L(l,l!0).R(r!0)") << text;
            EXPECT_EQ(complex.get_QRT2_string(), "L(l!0,l).R(r!0)");
        }
        // Two unbound bond nodes go and one bound node comes. For one r site that is 5 + 3 = 8
        // nodes before and 7 after.
        EXPECT_EQ(product->size(), mixture.size() - 1);
        expect_same_species(*product, complex);
    }
}

// The reverse of bonding: the shared bond node goes and each partner gets an unbound one of its
// own, so seven nodes become eight.
TEST_F(TransformationTest, DeleteBondTakesTheComplexBackToTwoSpecies) {
    PatternGraph complex;
    Node* l1 = nullptr;
    ligand(complex, &l1);
    Node* r1 = receptor(complex, 1);
    Node* shared = SpeciesBuilder(complex).bind(l1, r1);

    DeleteBond const unbind(l1, shared, r1);
    // Map(complex) sends each node to itself, so the step can name nodes of the species directly.
    // rewrite_copy re-aims the map at the copy, which is why l1, shared and r1 still serve as keys
    // while the copy is rewritten.
    auto const product = rewrite_copy(Map(complex), {&unbind});

    PatternGraph mixture;
    ligand(mixture);
    receptor(mixture, 1);
    EXPECT_EQ(product->size(), complex.size() + 1);
    expect_same_species(*product, mixture);
    EXPECT_EQ(product->get_QRT2_string(), "L(l,l).R(r)");
    // Checks the degrees as well as the species: a bond node left with both partners, or with
    // none, would be caught here by name.
    for (Node* n : *product) {
        if (n->is_link()) {
            EXPECT_EQ(n->in_degree(), 1u);
        }
    }
}

// The two y sites are equal until the step runs, so the state must reach the node that was named
// and not its twin. The untouched site keeps its initial state u.
TEST_F(TransformationTest, ChangeStateChangesOneComponentsLabel) {
    PatternGraph species;
    SpeciesBuilder build(species);
    Node* molecule = build.molecule(Y);
    Node* first = build.site(molecule, y);
    build.site(molecule, y);

    ChangeState const phosphorylate(first, LabelState(phosphorylation, "p"));
    auto const product = rewrite_copy(Map(species), {&phosphorylate});

    PatternGraph expected;
    SpeciesBuilder draw(expected);
    Node* m = draw.molecule(Y);
    draw.set_label(draw.site(m, y), "p");
    draw.site(m, y);
    expect_same_species(*product, expected);
    EXPECT_EQ(product->get_QRT2_string(), "Y(y~p,y~u)");
}

// The l site was not declared with the phosphorylation states, so its type turns the new state
// down. The step then leaves the node as it was instead of failing.
TEST_F(TransformationTest, ChangeStateRefusedByTheTypeLeavesTheNode) {
    PatternGraph species;
    Node* site = nullptr;
    ligand(species, &site);
    ChangeState const wrong(site, LabelState(phosphorylation, "p"));
    auto const product = rewrite_copy(Map(species), {&wrong});
    expect_same_species(*product, species);
}

// The template owned by the AddNode serves as the key for a node that does not exist yet. Running
// the AddNode enters template to new node in the map, and the AddEdge then finds its head there.
// In the opposite order the head would have no image and no edge would be made.
TEST_F(TransformationTest, AddNodeThenAddEdgeToItsTemplateReachesTheNewNode) {
    PatternGraph species;
    SpeciesBuilder build(species);
    Node* molecule = build.molecule(types.L);
    build.site(molecule, types.l);

    AddNode const add(Node(types.l));
    AddEdge const link(molecule, add.get_pointer());
    auto const product = rewrite_copy(Map(species), {&add, &link});

    PatternGraph expected;
    SpeciesBuilder draw(expected);
    Node* m = draw.molecule(types.L);
    draw.site(m, types.l);
    // AddNode adds the one node and no bond node with it, so the hand-drawn species needs a site
    // without a bond node. A plain site would make five nodes instead of four.
    draw.bare_site(m, types.l);
    expect_same_species(*product, expected);
}

// Deleting the bond node also takes the edge from l1 to it, and the second step then cuts l1 off
// its molecule. The site itself stays in the graph, unconnected, so five nodes become four.
TEST_F(TransformationTest, DeleteNodeAndEdgeRewrites) {
    PatternGraph species;
    Node* l1 = nullptr;
    Node* molecule = ligand(species, &l1);
    Node* bond1 = SpeciesBuilder::bond_of(l1);

    DeleteNode const drop_bond(bond1);
    DeleteEdge const detach(molecule, l1);
    auto const product = rewrite_copy(Map(species), {&drop_bond, &detach});

    // L(l) with its second site, plus a loose l without a bond node.
    PatternGraph expected;
    SpeciesBuilder draw(expected);
    draw.site(draw.molecule(types.L), types.l);
    draw.node(types.l);
    EXPECT_EQ(product->size(), species.size() - 1);
    expect_same_species(*product, expected);
}

// ---- Single steps on a graph ------------------------------------------------

TEST_F(TransformationTest, AddEdgeTwiceGivesParallelEdges) {
    PatternGraph g;
    Node* molecule = ligand(g);
    Node* extra = SpeciesBuilder(g).node(types.l);
    Map identity(g);
    AddEdge const link(molecule, extra);
    link.transform(identity);
    link.transform(identity);
    // Edges are kept as lists, not sets: the second application adds another entry at both ends,
    // and the in-list below must agree with the out-list.
    EXPECT_EQ(std::count(molecule->get_edges_out().begin(), molecule->get_edges_out().end(), extra), 2);
    EXPECT_EQ(extra->get_edges_in(), (std::vector<Node*>{molecule, molecule}));
}

// Both sites are in the graph and in the map, so what is missing here is the edge alone. Sites of
// one molecule hang from the molecule and have no edge between them.
TEST_F(TransformationTest, DeleteEdgeOfAMissingEdgeChangesNoList) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    ligand(g, &l1, &l2);
    Snapshot const before(g);
    Map identity(g);
    DeleteEdge(l1, l2).transform(identity);
    EXPECT_TRUE(Snapshot(g) == before);
}

// The map keeps the node from the first application when the step runs again, so later steps that
// name the template still reach the first node. The second node is in the graph but has no entry.
TEST_F(TransformationTest, AddNodeEntersItsTemplateOnceAndAddsANodeEachTime) {
    PatternGraph g;
    // The step needs a target graph but no source graph, since its key is a template that belongs
    // to no graph.
    Map map(nullptr, &g);
    Node argument(types.l);
    argument.set_index(4);
    AddNode const add(argument);
    Node* tmpl = add.get_pointer();
    EXPECT_NE(tmpl, &argument);

    add.transform(map);
    Node* first = map.mapf(tmpl);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, tmpl);
    EXPECT_TRUE(*first == *tmpl);
    // The template is a copy of the argument, index included, and the new node is a copy of the
    // template. The 4 set on the argument thus arrives in the graph.
    EXPECT_EQ(first->get_index(), 4);
    EXPECT_EQ(first->in_degree() + first->out_degree(), 0u);

    add.transform(map);
    EXPECT_EQ(g.size(), 2u);
    EXPECT_EQ(map.mapf(tmpl), first);
    EXPECT_EQ(tmpl->in_degree() + tmpl->out_degree(), 0u) << "the template joins no graph";
}

// The entry is keyed by the pattern node p while the deleted node is its image l1. With distinct
// graphs on the two sides, erasing by the wrong one of the two would show.
TEST_F(TransformationTest, DeleteNodeErasesThePatternNodesEntry) {
    PatternGraph pattern;
    Node* p = SpeciesBuilder(pattern).node(types.l);
    PatternGraph g;
    Node* l1 = nullptr;
    ligand(g, &l1);
    Map map(&pattern, &g);
    map.insert(p, l1);
    std::size_t const size = g.size();
    DeleteNode(p).transform(map);
    EXPECT_EQ(g.size(), size - 1);
    EXPECT_EQ(map.find(p), map.end());
}

// Runs both bond steps in place on one graph and one map, so the node count goes 8, 7, 8.
TEST_F(TransformationTest, AddBondAndDeleteBondReplaceBondNodes) {
    PatternGraph g;
    Node* l1 = nullptr;
    ligand(g, &l1);
    Node* r1 = receptor(g, 1);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    Node* b2 = SpeciesBuilder::bond_of(r1);
    Map identity(g);
    std::size_t const size = g.size();

    AddBond(l1, b1, r1, b2).transform(identity);
    EXPECT_EQ(g.size(), size - 1);
    Node* bound = SpeciesBuilder::bond_of(l1);
    ASSERT_EQ(SpeciesBuilder::bond_of(r1), bound);
    EXPECT_TRUE(*bound->get_state() == BOUND_STATE);
    // The in-list order follows the order in which the step names its sites: l1 first, then r1.
    EXPECT_EQ(bound->get_edges_in(), (std::vector<Node*>{l1, r1}));
    // The deleted bond nodes' entries go, so the map never names a freed node.
    EXPECT_EQ(identity.find(b1), identity.end());
    EXPECT_EQ(identity.find(b2), identity.end());

    // The bound node was created by the step and has no entry, as AddBond adds none for it.
    // Without this pair the DeleteBond below could not find the bond node it names.
    identity.insert(bound, bound);
    DeleteBond(l1, bound, r1).transform(identity);
    EXPECT_EQ(g.size(), size);
    EXPECT_EQ(identity.find(bound), identity.end());
    Node* u1 = SpeciesBuilder::bond_of(l1);
    Node* u2 = SpeciesBuilder::bond_of(r1);
    ASSERT_NE(u1, u2);
    for (auto const& [site, bond] : {std::pair{l1, u1}, std::pair{r1, u2}}) {
        EXPECT_TRUE(*bond->get_state() == UNBOUND_STATE);
        EXPECT_EQ(bond->get_edges_in(), std::vector<Node*>{site});
    }
}

// Two pattern nodes may have the same image. Here b1 is deleted once and one bound node is added,
// so five nodes stay five; deleting per reference would free b1 twice.
TEST_F(TransformationTest, AddBondWhoseBondNodesShareAnImageDeletesItOnce) {
    PatternGraph pattern;
    SpeciesBuilder draw(pattern);
    Node* p1 = draw.node(types.l);
    Node* pb1 = draw.node(BOND_NODE_TYPE);
    Node* p2 = draw.node(types.l);
    Node* pb2 = draw.node(BOND_NODE_TYPE);

    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    ligand(g, &l1, &l2);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    Map map(&pattern, &g);
    map.insert(p1, l1);
    map.insert(p2, l2);
    map.insert(pb1, b1);
    map.insert(pb2, b1);
    std::size_t const size = g.size();

    AddBond(p1, pb1, p2, pb2).transform(map);
    EXPECT_EQ(g.size(), size);
    Node* bound = SpeciesBuilder::bond_of(l1);
    EXPECT_EQ(bound->get_edges_in(), (std::vector<Node*>{l1, l2}));
    // Of four pairs two are left: both keys that led to b1 are gone, not just the first one found.
    // A remaining key would name a freed node.
    EXPECT_EQ(map.size(), 2u);
}

// A rule (or a map) that names one node both as a component and as a bond
// node to replace: the component receives the new edge, so it stays.
TEST_F(TransformationTest, BondStepsKeepABondNodeThatIsAlsoAComponent) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    ligand(g, &l1, &l2);
    Node* b2 = SpeciesBuilder::bond_of(l2);
    Map map(g);
    std::size_t const size = g.size();

    AddBond(l1, l1, l2, b2).transform(map);
    EXPECT_EQ(g.size(), size) << "b2 deleted, a bound bond node added";
    EXPECT_EQ(map.mapf(l1), l1);
    // l1 keeps its old bond node beside the new one, so it has two. The new node is therefore
    // taken from the end of the node list, where it was appended, and not looked up from l1.
    Node* bound = g.end()[-1];
    EXPECT_EQ(bound->get_edges_in(), (std::vector<Node*>{l1, l2}));

    DeleteBond(l1, l2, l2).transform(map);
    EXPECT_EQ(g.size(), size + 2) << "nothing deleted, two unbound bond nodes added";
    EXPECT_EQ(map.mapf(l2), l2);
    // b2 was deleted by the first step, so l2 had the bound node alone before this step gave it
    // another.
    EXPECT_EQ(l2->out_degree(), 2u) << "the bound bond node and its new unbound one";
}

// L(l!0,l).R(r!0,r): AddBond of the free l and r sites, one of whose bond
// images is the bond l!0-r!0. Taking that bond from its two partners would
// leave them without a bond node; rebinding those two partners themselves
// is allowed.
TEST_F(TransformationTest, AddBondOfABondSharedWithAThirdComponentIsRefused) {
    // The two flags choose which bond references name the shared node; the last one chooses
    // whether the step's sites are that node's own partners. Only this last choice decides between
    // refusal and rebinding.
    struct Case {
        char const* name;
        bool bond1_shared;
        bool bond2_shared;
        bool rebind_the_bound_pair;
    };
    for (Case const c : {Case{"first bond node shared", true, false, false},
                         Case{"second bond node shared", false, true, false},
                         Case{"both bond nodes shared", true, true, false},
                         Case{"the bound pair itself", true, true, true}}) {
        SCOPED_TRACE(c.name);
        // Graph and map are built afresh for each case, because the rebinding case does change
        // them.
        PatternGraph g;
        auto const [l1, l2, r1, r2, shared] = bound_beside_free(g);
        Map identity(g);
        Snapshot const before(g);
        std::size_t const pairs = identity.size();
        std::size_t const size = g.size();
        Node* first = c.rebind_the_bound_pair ? l1 : l2;
        Node* second = c.rebind_the_bound_pair ? r1 : r2;
        Node* bond1 = c.bond1_shared ? shared : SpeciesBuilder::bond_of(l2);
        Node* bond2 = c.bond2_shared ? shared : SpeciesBuilder::bond_of(r2);

        AddBond(first, bond1, second, bond2).transform(identity);

        if (c.rebind_the_bound_pair) {
            EXPECT_EQ(g.size(), size) << "the shared bond node deleted once, a bound one added";
            EXPECT_EQ(identity.find(shared), identity.end());
            EXPECT_EQ(SpeciesBuilder::bond_of(l1), SpeciesBuilder::bond_of(r1));
            // Rebinding replaces the bond node by an equal one between the same two sites, so the
            // node is new but the species is the same, and the canonical label with it.
            EXPECT_EQ(g.get_label(), before.label);
        } else {
            EXPECT_TRUE(Snapshot(g) == before) << "the step must change nothing";
            EXPECT_EQ(identity.size(), pairs);
            EXPECT_EQ(shared->get_edges_in(), (std::vector<Node*>{l1, r1}));
        }
    }
}

// L(l!0,l).R(r!0,r): DeleteBond of the free l and r sites naming the bond
// l!0-r!0 would take it from its two partners; naming the partners themselves
// unbinds them.
TEST_F(TransformationTest, DeleteBondOfABondSharedWithAThirdComponentIsRefused) {
    // The bond node is the same in both rounds; only the sites differ. With l2 and r2 the node has
    // partners the step does not name, so it is refused. With l1 and r1 it goes and two unbound
    // nodes come, nine nodes becoming ten.
    for (bool const unbind_the_bound_pair : {false, true}) {
        SCOPED_TRACE(unbind_the_bound_pair ? "the bound pair itself" : "a third pair");
        PatternGraph g;
        auto const [l1, l2, r1, r2, shared] = bound_beside_free(g);
        Map identity(g);
        Snapshot const before(g);
        std::size_t const pairs = identity.size();
        std::size_t const size = g.size();

        DeleteBond(unbind_the_bound_pair ? l1 : l2, shared, unbind_the_bound_pair ? r1 : r2)
            .transform(identity);

        if (unbind_the_bound_pair) {
            EXPECT_EQ(g.size(), size + 1) << "the bond node deleted, two unbound ones added";
            EXPECT_EQ(identity.find(shared), identity.end());
            EXPECT_NE(SpeciesBuilder::bond_of(l1), SpeciesBuilder::bond_of(r1));
        } else {
            EXPECT_TRUE(Snapshot(g) == before) << "the step must change nothing";
            EXPECT_EQ(identity.size(), pairs);
            EXPECT_EQ(shared->get_edges_in(), (std::vector<Node*>{l1, r1}));
        }
    }
}

// A missing bond node is tolerated where a missing site is not: the bond can still be made, there
// is just one node fewer to delete. Since l1's bond node was not named, l1 keeps it and ends with
// two out-edges, while r1 has the bound node alone.
TEST_F(TransformationTest, AddBondWithoutAnImageForABondNodeStillBonds) {
    PatternGraph g;
    Node* l1 = nullptr;
    ligand(g, &l1);
    Node* r1 = receptor(g, 1);
    Node* r_bond = SpeciesBuilder::bond_of(r1);
    Map map(g);
    std::size_t const size = g.size();
    PatternGraph elsewhere;
    Node* stranger = SpeciesBuilder(elsewhere).node(BOND_NODE_TYPE);

    AddBond(l1, stranger, r1, r_bond).transform(map);
    EXPECT_EQ(g.size(), size) << "one bond node deleted, one added";
    // Looked up from r1 because r1 has a single bond node now, whereas l1 has two.
    Node* bound = SpeciesBuilder::bond_of(r1);
    EXPECT_EQ(bound->get_edges_in(), (std::vector<Node*>{l1, r1}));
    EXPECT_EQ(l1->out_degree(), 2u);
}

// Follows who owns the state: the step copies the caller's, a clone copies the step's, and the
// node gets one of its own. Sharing at any of these points would tie the lifetime or the value of
// one to another.
TEST_F(TransformationTest, ChangeStateKeepsItsOwnState) {
    PatternGraph g;
    Node* site = SpeciesBuilder(g).node(y);
    LabelState callers(phosphorylation, "p");
    ChangeState const step(site, callers);
    // Changes the caller's state after the step was built. The node still ends in p below, so the
    // step did not keep a reference to it.
    callers.set_state("u");
    ASSERT_NE(step.get_state(), &callers);
    std::unique_ptr<Transformation> copy(step.clone());
    EXPECT_NE(static_cast<ChangeState&>(*copy).get_state(), step.get_state());

    Map identity(g);
    // Destroys the clone, and the state it owns, before the original is applied. If the two shared
    // one state, the original would now be using freed memory.
    copy.reset();
    step.transform(identity);
    EXPECT_EQ(site->get_state()->get_label(), "~[phos]p");
    EXPECT_NE(site->get_state(), step.get_state());
}

// ---- References without an image ---------------------------------------------

// A reference that has no image in the map, or that `remap` has set to null,
// makes a step that would dereference it leave the graph as it was.
TEST_F(TransformationTest, StepsWithAReferenceWithoutAnImageLeaveTheGraph) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    Node* molecule = ligand(g, &l1, &l2);
    Node* r1 = receptor(g, 1);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    Node* b2 = SpeciesBuilder::bond_of(r1);
    PatternGraph elsewhere;
    Node* stranger = SpeciesBuilder(elsewhere).node(types.l);
    Map map(g);

    // The two rounds cover both ways a reference can fail: a real node that the map has no entry
    // for, and a null pointer.
    for (Node* missing : {stranger, static_cast<Node*>(nullptr)}) {
        SCOPED_TRACE(missing ? "no image" : "null reference");
        std::vector<std::unique_ptr<Transformation>> steps;
        steps.emplace_back(new AddEdge(missing, l1));
        steps.emplace_back(new AddEdge(molecule, missing));
        steps.emplace_back(new DeleteEdge(missing, l1));
        steps.emplace_back(new DeleteEdge(molecule, missing));
        // Only the sites of the bond steps are left out here. AddBond without an image for a bond
        // node still bonds, so that case does not belong in this list.
        steps.emplace_back(new AddBond(missing, b1, r1, b2));
        steps.emplace_back(new AddBond(l1, b1, missing, b2));
        steps.emplace_back(new DeleteBond(missing, b1, l2));
        steps.emplace_back(new DeleteBond(l1, b1, missing));
        steps.emplace_back(new ChangeState(missing, LabelState(phosphorylation, "p")));
        steps.emplace_back(new DeleteNode(missing));
        for (auto const& step : steps) {
            SCOPED_TRACE(printed(*step));
            // One graph and one map serve all steps of both rounds. This works because each step
            // must leave them as they were, and a step that did not would be caught before the
            // next one runs.
            Snapshot const before(g);
            step->transform(map);
            EXPECT_TRUE(Snapshot(g) == before);
            EXPECT_EQ(map.size(), g.size());
        }
    }
}

// The entries still lead to live nodes of g, so a step that looked up its references without
// checking the target first would change g through them. The AddNode must not enter its template
// either, or the map would outgrow the graph.
TEST_F(TransformationTest, StepsThroughAMapWithoutATargetDoNothing) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    Node* molecule = ligand(g, &l1, &l2);
    Snapshot const before(g);
    Map map(g);
    map.set_target_graph(nullptr);
    AddNode const add(Node(types.l));
    std::vector<std::unique_ptr<Transformation>> steps;
    steps.emplace_back(add.clone());
    steps.emplace_back(new AddEdge(molecule, l1));
    steps.emplace_back(new DeleteEdge(molecule, l1));
    steps.emplace_back(new AddBond(l1, SpeciesBuilder::bond_of(l1), l2, SpeciesBuilder::bond_of(l2)));
    steps.emplace_back(new ChangeState(l1, LabelState(phosphorylation, "p")));
    for (auto const& step : steps) step->transform(map);
    EXPECT_TRUE(Snapshot(g) == before);
    EXPECT_EQ(map.size(), g.size());
}

// ---- Copying and translating steps ----------------------------------------------

TEST_F(TransformationTest, RemapTranslatesEveryReferenceAndNullsThoseWithoutAnImage) {
    PatternGraph pattern;
    SpeciesBuilder draw(pattern);
    Node* a = draw.node(types.l);
    Node* b = draw.node(BOND_NODE_TYPE);
    Node* c = draw.node(types.r);
    Node* d = draw.node(BOND_NODE_TYPE);
    PatternGraph g;
    SpeciesBuilder build(g);
    Node* ga = build.node(types.l);
    Node* gb = build.node(BOND_NODE_TYPE);
    Node* gc = build.node(types.r);
    Map map(&pattern, &g);
    map.insert(a, ga);
    map.insert(b, gb);
    map.insert(c, gc);  // d has no image

    // Four different nodes are used, so a remap that mixed up two references would be seen. The
    // one without an image becomes null and does not keep its old pattern node.
    AddBond bond(a, b, c, d);
    bond.remap(map);
    EXPECT_EQ(bond.get_node1(), ga);
    EXPECT_EQ(bond.get_bond1(), gb);
    EXPECT_EQ(bond.get_node2(), gc);
    EXPECT_EQ(bond.get_bond2(), nullptr);

    DeleteBond unbind(a, d, c);
    unbind.remap(map);
    EXPECT_EQ(unbind.get_node1(), ga);
    EXPECT_EQ(unbind.get_bond(), nullptr);
    EXPECT_EQ(unbind.get_node2(), gc);

    DeleteEdge cut(d, a);
    cut.remap(map);
    EXPECT_EQ(cut.get_node1(), nullptr);
    EXPECT_EQ(cut.get_node2(), ga);

    AddNode add(*a);
    Node* tmpl = add.get_pointer();
    // Gives the template an image on purpose. An AddNode that followed it would lose the template
    // it owns and point at a node belonging to g.
    map.insert(tmpl, gc);
    add.remap(map);
    EXPECT_EQ(add.get_pointer(), tmpl) << "an AddNode translates nothing";
}

// Copying a rule onto other nodes has to keep the link between an AddNode and the steps that name
// its template. clone_and_remap on the AddNode writes the pair of old and new template into the
// map, and the steps copied after it pick the new template up from there.
TEST_F(TransformationTest, CloneAndRemapCarriesAddNodeTemplatesToLaterSteps) {
    PatternGraph pattern;
    Node* molecule = SpeciesBuilder(pattern).node(types.L);
    AddNode const add(Node(types.l));
    AddEdge const link(molecule, add.get_pointer());
    PatternGraph other;
    Node* other_molecule = SpeciesBuilder(other).node(types.L);
    Map map(&pattern, &other);
    map.insert(molecule, other_molecule);

    // In rule order: the AddNode first, so the AddEdge reaches the copy's template.
    std::unique_ptr<Transformation> add_copy(add.clone_and_remap(map));
    std::unique_ptr<Transformation> link_copy(link.clone_and_remap(map));
    Node* copy_template = static_cast<AddNode&>(*add_copy).get_pointer();
    EXPECT_NE(copy_template, add.get_pointer());
    EXPECT_EQ(map.mapf(add.get_pointer()), copy_template);
    EXPECT_EQ(static_cast<AddEdge&>(*link_copy).get_node1(), other_molecule);
    EXPECT_EQ(static_cast<AddEdge&>(*link_copy).get_node2(), copy_template);
    EXPECT_EQ(link.get_node2(), add.get_pointer()) << "the original is untouched";

    // Translated before its AddNode, the reference has no image yet.
    Map fresh(&pattern, &other);
    fresh.insert(molecule, other_molecule);
    std::unique_ptr<Transformation> early(link.clone_and_remap(fresh));
    EXPECT_EQ(static_cast<AddEdge&>(*early).get_node2(), nullptr);

    // Applied to `other` through a map from the copied steps' own nodes.
    Map apply(other);
    // This map starts with the nodes of `other` only. The copied AddNode enters its own template,
    // and the copied AddEdge finds it there, so the copies work without the original steps or the
    // map they were translated with.
    add_copy->transform(apply);
    link_copy->transform(apply);
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(other_molecule->get_edges_out(), std::vector<Node*>{apply.mapf(copy_template)});
}

// Includes the base class itself, which is a usable step of its own here. A derived class that
// forgot to override clone() would show up as a different typeid.
TEST_F(TransformationTest, ClonesHaveTheSameClassAndOwnTheirCopies) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    Node* molecule = ligand(g, &l1, &l2);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    Node* b2 = SpeciesBuilder::bond_of(l2);
    Vector<Transformation> steps;  // destroys each through the virtual destructor
    steps.deposit_back(new Transformation());
    steps.deposit_back(new AddNode(*l1));
    steps.deposit_back(new DeleteNode(b1));
    steps.deposit_back(new AddEdge(molecule, l1));
    steps.deposit_back(new DeleteEdge(molecule, l2));
    steps.deposit_back(new AddBond(l1, b1, l2, b2));
    steps.deposit_back(new DeleteBond(l1, b1, l2));
    steps.deposit_back(new ChangeState(l1, *l1->get_state()));
    // With an empty map no reference has an image, so the remapped copies hold nulls. They must
    // still be built with the right class and destroyed without harm.
    Map empty;
    for (Transformation* step : steps) {
        std::string const line = printed(*step);
        SCOPED_TRACE(line);
        std::unique_ptr<Transformation> copy(step->clone());
        std::unique_ptr<Transformation> remapped_copy(step->clone_and_remap(empty));
        std::type_info const& type = typeid(*step);
        // typeid is applied to references so that it reports the dynamic class of the object
        // without evaluating a smart pointer expression inside it.
        Transformation const& copied = *copy;
        Transformation const& remapped = *remapped_copy;
        EXPECT_EQ(typeid(copied), type);
        EXPECT_EQ(typeid(remapped), type);
        std::string const copy_line = printed(copied);
        // The printed line contains addresses, so equal lines mean equal references. These two
        // classes own an object whose address is printed, and a clone that printed the same line
        // would share it with the original.
        if (type == typeid(AddNode) || type == typeid(ChangeState)) {
            EXPECT_NE(copy_line, line) << "owns a separate template or state";
        } else {
            EXPECT_EQ(copy_line, line);
        }
        std::vector<Node*> center;
        step->get_center(center);
        std::vector<Node*> copy_center;
        copy->get_center(copy_center);
        // The center of an AddNode is its template, and the clone has a template of its own, so
        // the two centers differ there by design.
        if (type != typeid(AddNode)) {
            EXPECT_EQ(copy_center, center);
        }
    }
}

TEST_F(TransformationTest, GetCenterAppendsTheChangedNodes) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    Node* molecule = ligand(g, &l1, &l2);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    AddNode const add(*l1);
    struct Case {
        std::unique_ptr<Transformation> step;
        std::vector<Node*> appended;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<Transformation>(), {}});
    cases.push_back({std::unique_ptr<Transformation>(add.clone()), {}});
    cases.push_back({std::make_unique<DeleteNode>(b1), {b1}});
    cases.push_back({std::make_unique<AddEdge>(molecule, l1), {molecule, l1}});
    cases.push_back({std::make_unique<DeleteEdge>(l2, molecule), {l2, molecule}});
    // The bond nodes are not part of the center: for both bond steps just the two sites are
    // appended, in the order the step names them.
    cases.push_back({std::make_unique<AddBond>(l1, b1, l2, b1), {l1, l2}});
    cases.push_back({std::make_unique<DeleteBond>(l2, b1, l1), {l2, l1}});
    cases.push_back({std::make_unique<ChangeState>(l2, *l2->get_state()), {l2}});
    // Null references are appended too: each position answers to one reference.
    cases.push_back({std::make_unique<AddEdge>(nullptr, l1), {nullptr, l1}});
    cases.push_back({std::make_unique<DeleteEdge>(l1, nullptr), {l1, nullptr}});
    cases.push_back({std::make_unique<AddBond>(nullptr, b1, l2, nullptr), {nullptr, l2}});
    cases.push_back({std::make_unique<DeleteBond>(l1, b1, nullptr), {l1, nullptr}});
    cases.push_back({std::make_unique<DeleteNode>(nullptr), {nullptr}});
    cases.push_back({std::make_unique<ChangeState>(nullptr, *l2->get_state()), {nullptr}});
    // The template's address is known only once the clone exists, so the expectation is filled in
    // afterwards. The index 1 is tied to the place of the AddNode in the list above.
    cases[1].appended = {static_cast<AddNode&>(*cases[1].step).get_pointer()};
    for (auto const& c : cases) {
        SCOPED_TRACE(printed(*c.step));
        // The vector starts with one node already in it, so a step that cleared or overwrote the
        // vector, instead of appending, would fail.
        std::vector<Node*> center{g.begin()[0]};
        c.step->get_center(center);
        std::vector<Node*> expected{g.begin()[0]};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(center, expected);
    }
}

// ---- Printing ------------------------------------------------------------------

TEST_F(TransformationTest, PrintWritesOneLinePerClass) {
    PatternGraph g;
    Node* l1 = nullptr;
    Node* l2 = nullptr;
    Node* molecule = ligand(g, &l1, &l2);
    Node* r1 = receptor(g, 1);
    Node* b1 = SpeciesBuilder::bond_of(l1);
    Node* b2 = SpeciesBuilder::bond_of(r1);
    // Gives l1 a recognisable number that must turn up as the 2 in the expected labels. It is set
    // before the AddNode is built, because the template copies the index at that point.
    l1->set_index(2);
    auto const at = [](void const* p) { return address_text(p); };

    AddNode const add(*l1);
    ChangeState const change(l1, LabelState(phosphorylation, "p"));
    std::vector<std::pair<Transformation const*, std::string>> const cases{
        {new Transformation(), "> Transformation(Transformation)"},
        {add.clone(), ""},  // filled below: the clone has its own template
        {new DeleteNode(b1), "> Transformation(DeleteNode): " + at(b1)},
        {new AddEdge(molecule, l2), "> Transformation(AddEdge): " + at(molecule) + " -> " + at(l2)},
        {new DeleteEdge(l2, molecule),
         "> Transformation(DeleteEdge): " + at(l2) + " -> " + at(molecule)},
        {new AddBond(l1, b1, r1, b2), "> Transformation(AddBond): l ! " + at(b1) + " -> r ! " + at(b2)},
        {new DeleteBond(l1, b1, r1),
         "> Transformation(DeleteBond): " + at(l1) + " ! " + at(b1) + " -> " + at(r1) + " ! " + at(b1)},
        {change.clone(), ""},
    };
    // Elements of an initializer list are const and can't be moved from, so the list holds raw
    // pointers. They are handed to their owners here, before the first expectation runs.
    std::vector<std::unique_ptr<Transformation const>> owned;
    for (auto const& c : cases) owned.emplace_back(c.first);
    for (auto const& [step, line] : cases) {
        std::string expected = line;
        // The clone prints the address of its own template or state, which did not exist when the
        // table was written. The lines for these two classes are therefore composed here, from the
        // clone itself.
        if (auto const* adds = dynamic_cast<AddNode const*>(step)) {
            expected = "> Transformation(AddNode): " + at(adds->get_pointer()) + " [2:l~[Null]]";
        } else if (auto const* changes = dynamic_cast<ChangeState const*>(step)) {
            expected = "> Transformation(ChangeState): " + at(l1) + " : 2:l~[Null] -> " +
                       at(changes->get_state()) + " : ~[phos]p";
        }
        EXPECT_EQ(printed(*step), expected + "\n");
    }
}

TEST_F(TransformationTest, PrintOfNullReferencesWritesNull) {
    Map empty;
    PatternGraph g;
    Node* n = SpeciesBuilder(g).node(types.l);
    std::string const null = address_text(nullptr);
    // Remapping through an empty map is the way to a step whose references are all null. Sites
    // print as the word NULL because their name would have to be read, while bond nodes print as a
    // null address.
    std::unique_ptr<Transformation> bond(AddBond(n, n, n, n).clone_and_remap(empty));
    EXPECT_EQ(printed(*bond), "> Transformation(AddBond): NULL ! " + null + " -> NULL ! " + null + "\n");
    ChangeState change(n, *n->get_state());
    // Only the node is lost; the state belongs to the step and is still printed with its address
    // and label.
    change.remap(empty);
    EXPECT_EQ(printed(change), "> Transformation(ChangeState): " + null + " : NULL -> " +
                                   address_text(change.get_state()) + " : ~[Null]\n");
    std::unique_ptr<Transformation> unbind(DeleteBond(n, n, n).clone_and_remap(empty));
    EXPECT_EQ(printed(*unbind), "> Transformation(DeleteBond): " + null + " ! " + null + " -> " +
                                    null + " ! " + null + "\n");
}

}  // namespace

// ---- Steps that report ------------------------------------------------------

// L(l!0,l).R(r!0,r): each step through `apply` says whether it was refused
// and logs exactly what `transform` would have done; a refused step logs
// nothing and leaves the graph as it was.
TEST_F(TransformationTest, ApplyReportsRefusalAndLogsWhatChanged) {
    // Expected status and the sizes of the log's lists, in the order of the fields, so the rows
    // below can be checked by counting nodes and edges.
    struct Outcome {
        StepStatus status;
        std::size_t added_nodes, removed_nodes, added_edges, removed_edges, states;
    };
    struct Case {
        char const* name;
        // A function and not a finished step, because the step has to name nodes of the graph that
        // is built anew for each case.
        std::function<std::unique_ptr<Transformation>(BoundBesideFree const&)> step;
        Outcome expected;
    };
    Outcome const refused{StepStatus::refused, 0, 0, 0, 0, 0};
    std::vector<Case> const cases{
        // The two unbound bond nodes go (each with its one in-edge), one bound
        // node comes with an edge from each site.
        {"bond the free sites",
         [](BoundBesideFree const& s) {
             return std::make_unique<AddBond>(s.l2, SpeciesBuilder::bond_of(s.l2), s.r2,
                                              SpeciesBuilder::bond_of(s.r2));
         },
         {StepStatus::applied, 1, 2, 2, 2, 0}},
        {"bond through a shared bond node",
         [](BoundBesideFree const& s) {
             return std::make_unique<AddBond>(s.l2, s.shared, s.r2, SpeciesBuilder::bond_of(s.r2));
         },
         refused},
        {"unbind the bound pair",
         [](BoundBesideFree const& s) { return std::make_unique<DeleteBond>(s.l1, s.shared, s.r1); },
         {StepStatus::applied, 2, 1, 2, 2, 0}},
        {"unbind a third pair", [](BoundBesideFree const& s) {
             return std::make_unique<DeleteBond>(s.l2, s.shared, s.r2);
         }, refused},
        {"delete a missing edge",
         [](BoundBesideFree const& s) { return std::make_unique<DeleteEdge>(s.l1, s.r1); }, refused},
        {"delete a site's edge",
         [](BoundBesideFree const& s) { return std::make_unique<DeleteEdge>(s.l1, s.shared); },
         {StepStatus::applied, 0, 0, 0, 1, 0}},
        {"delete a site", [](BoundBesideFree const& s) { return std::make_unique<DeleteNode>(s.l2); },
         {StepStatus::applied, 0, 1, 0, 2, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PatternGraph g;
        BoundBesideFree const sites = bound_beside_free(g);
        Map identity(g);
        Snapshot const before(g);
        std::unique_ptr<Transformation> const step = c.step(sites);
        ChangeLog log;
        StepStatus const status = step->apply(identity, &log);
        EXPECT_EQ(status, c.expected.status);
        EXPECT_EQ(log.added_nodes.size(), c.expected.added_nodes);
        EXPECT_EQ(log.removed_nodes.size(), c.expected.removed_nodes);
        EXPECT_EQ(log.added_edges.size(), c.expected.added_edges);
        EXPECT_EQ(log.removed_edges.size(), c.expected.removed_edges);
        EXPECT_EQ(log.changed_states.size(), c.expected.states);
        if (status == StepStatus::refused) {
            EXPECT_TRUE(log.empty());
            EXPECT_TRUE(Snapshot(g) == before);
        }
        // The counts alone would accept wrong entries, so the logged nodes and edges are also
        // looked up in the graph as it is after the step.
        for (Node* added : log.added_nodes) EXPECT_TRUE(g.contains(added));
        for (auto const& [tail, head] : log.added_edges) {
            EXPECT_NE(tail->find_out_edge(head), tail->edges_out_end());
        }
    }
}

// A state the type refuses is a refused step; an accepted one is logged.
TEST_F(TransformationTest, ApplyOfChangeStateReportsTheType) {
    PatternGraph g;
    Node* ligand_site = nullptr;
    ligand(g, &ligand_site);
    Node* site = SpeciesBuilder(g).node(y);
    LabelState const phosphorylated(phosphorylation, "p");
    Map identity(g);
    ChangeLog log;
    // The refused step comes first so that the log can be checked for being empty. The accepted
    // one then uses the same log, and the list below shows that it holds this one change and
    // nothing from before.
    EXPECT_EQ(ChangeState(ligand_site, phosphorylated).apply(identity, &log), StepStatus::refused);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ChangeState(site, phosphorylated).apply(identity, &log), StepStatus::applied);
    EXPECT_EQ(log.changed_states, (std::vector<Node*>{site}));
    EXPECT_EQ(site->get_state()->get_label(), phosphorylated.get_label());
}

// A node added and deleted within one log leaves the added list, so every
// node listed there is alive; its removal is still logged.
TEST_F(TransformationTest, ALogListsOnlyLiveAddedNodes) {
    PatternGraph g;
    ligand(g);
    Node const template_site(types.l);
    AddNode const add(template_site);
    Map map(g);
    ChangeLog log;
    ASSERT_EQ(add.apply(map, &log), StepStatus::applied);
    ASSERT_EQ(log.added_nodes.size(), 1u);
    Node* added = log.added_nodes.front();
    EXPECT_EQ(map.mapf(add.get_pointer()), added);
    // The node is named through the template, which the map leads to the added node. The deletion
    // erases that entry, so the next application can enter the template again.
    EXPECT_EQ(DeleteNode(add.get_pointer()).apply(map, &log), StepStatus::applied);
    EXPECT_TRUE(log.added_nodes.empty());
    // The removed node is gone by now, so its pointer is compared as an address and must not be
    // followed. A node added later may even get the same address.
    EXPECT_EQ(log.removed_nodes, (std::vector<Node*>{added}));
    EXPECT_EQ(add.apply(map, &log), StepStatus::applied);
    ASSERT_EQ(log.added_nodes.size(), 1u);
    EXPECT_TRUE(g.contains(log.added_nodes.front()));
}
