/*
 * Exercises the three owning containers by watching what they destroy and which pointers they hand
 * back. Tracked objects write their name to a log on destruction, so the Vector and List tests
 * read destruction order and copy counts from a log declared outside the container's scope. The
 * LabeledList tests use small graphs from two_site instead, and compare pointers, sizes and labels
 * to see which graph the list kept.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

// Records its destruction in a shared log.
struct Tracked {
    std::vector<std::string>* log = nullptr;
    std::string name;
    Tracked() = default;
    Tracked(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    // A copy keeps the log pointer, so destroying a copy adds an entry just as destroying the
    // original does.
    Tracked(Tracked const&) = default;
    Tracked* clone() const { return new Tracked(*this); }
    ~Tracked() {
        if (log != nullptr) log->push_back(name);
    }
};

TEST(Vector, DestroysFromTheBackAndHandsOverWithdrawnElements) {
    std::vector<std::string> log;
    std::unique_ptr<Tracked> kept;
    {
        Vector<Tracked> v;
        EXPECT_TRUE(v.empty());
        for (char const* name : {"p", "q", "r", "s"}) v.deposit_back(new Tracked(&log, name));
        EXPECT_EQ(v.back()->name, "s");
        // Withdrawing passes ownership of "s" to kept, so it outlives v and its name is missing
        // from the log checked below.
        kept.reset(v.withdraw_back());
        // Its log is null, so this element leaves no entry although it stands last when v is
        // destroyed.
        v.push_back_default_element();
        EXPECT_EQ(v.back()->log, nullptr);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"r", "q", "p"}));
    EXPECT_EQ(kept->name, "s");
}

TEST(Vector, ClearingAnEmptyVectorDoesNothing) {
    Vector<Tracked> v;
    v.clear();
    EXPECT_TRUE(v.empty());
}

TEST(List, StoresIndependentCopies) {
    std::vector<std::string> log;
    Tracked original(&log, "x");
    {
        List<Tracked> list;
        EXPECT_TRUE(list.push_back(original));
        original.name = "changed";
        ASSERT_EQ(list.size(), 1u);
        EXPECT_NE(*list.begin(), &original);
        EXPECT_EQ((*list.begin())->name, "x");
    }
    // One entry means one logged copy was destroyed; original is still alive, and its new name did
    // not reach the list.
    EXPECT_EQ(log, std::vector<std::string>{"x"});
    original.log = nullptr;
}

class LabeledListTest : public ::testing::Test {
protected:
    LigandReceptorTypes t;

    // Returns a new graph the caller owns: one molecule node with two equal sites, each leading to
    // its own bond node.
    PatternGraph* two_site(NodeType const& molecule, NodeType const& site, bool reversed = false) {
        auto* g = new PatternGraph();
        SpeciesBuilder b(*g);
        if (reversed) {
            // Same species, nodes and edges added in another order.
            Node* c2 = b.node(site);
            Node* bond2 = b.node(BOND_NODE_TYPE);
            Node* c1 = b.node(site);
            Node* m = b.node(molecule);
            Node* bond1 = b.node(BOND_NODE_TYPE);
            g->add_edge(c1, bond1);
            g->add_edge(m, c2);
            g->add_edge(c2, bond2);
            g->add_edge(m, c1);
        } else {
            Node* m = b.molecule(molecule);
            b.site(m, site);
            b.site(m, site);
        }
        return g;
    }
};

TEST_F(LabeledListTest, KeepsOneGraphPerLabelInDepositOrder) {
    LabeledList<PatternGraph> species;
    PatternGraph* ligand = two_site(t.L, t.l);
    PatternGraph* receptor = two_site(t.R, t.r);
    EXPECT_TRUE(species.deposit_back(ligand));
    EXPECT_TRUE(species.deposit_back(receptor));
    EXPECT_EQ(species.size(), 2u);
    std::vector<PatternGraph*> order;
    for (auto it = species.begin(); it != species.end(); ++it) order.push_back(&*it);
    EXPECT_EQ(order, (std::vector<PatternGraph*>{ligand, receptor}));

    // The reversed build gives another node order but the same label, and the label decides what
    // counts as a duplicate.
    std::unique_ptr<PatternGraph> duplicate(two_site(t.L, t.l, true));
    // get() keeps ownership here, because a refused graph is not taken over by the list.
    EXPECT_FALSE(species.deposit_back(duplicate.get()));
    EXPECT_EQ(species.size(), 2u);
    EXPECT_TRUE(duplicate->is_canonical()) << "the rejected graph is labelled and still the caller's";
    EXPECT_EQ(duplicate->get_QRT2_string(), "L(l,l)");
    EXPECT_EQ(species.find(ligand->get_label()), ligand);
}

TEST_F(LabeledListTest, ClearDestroysEverything) {
    LabeledList<PatternGraph> species;
    species.clear();
    species.deposit_back(two_site(t.L, t.l));
    species.clear();
    EXPECT_EQ(species.size(), 0u);
    EXPECT_TRUE(species.deposit_back(two_site(t.L, t.l))) << "its label is free again";
}

}  // namespace
