// Deleting a molecule's subtree or a whole complex through a rule's node map.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"
#include "builder.h"

namespace {

using namespace qrtcore_test;

// A one-node pattern whose node stands for `image` in `graph`, and the map
// between them.
struct OneNodeMatch {
    OneNodeMatch(PatternGraph& graph, Node* image)
        : node(pattern.add_node(*image)), map(&pattern, &graph) {
        map.insert(node, image);
    }

    PatternGraph pattern;
    Node* node;
    Map map;
};

template <typename Step>
void apply_at(PatternGraph& graph, Node* image) {
    OneNodeMatch match(graph, image);
    Step(match.node).transform(match.map);
}

Node* add_molecule(SpeciesBuilder& b, EntityType const& molecule, EntityType const& site, int sites) {
    Node* m = b.molecule(molecule);
    for (int i = 0; i < sites; ++i) b.site(m, site);
    return m;
}

Node* nth_site(Node const* molecule, std::size_t n) { return molecule->get_edges_out().at(n); }

// A species before the step, where the step is rooted, and the species the
// modeller expects afterwards.
struct DeletionCase {
    std::string name;
    std::function<Node*(SpeciesBuilder&, LigandReceptorTypes const&)> build;
    std::function<void(SpeciesBuilder&, LigandReceptorTypes const&)> expected;
    std::string expected_QRT2;
};

void PrintTo(DeletionCase const& c, std::ostream* os) { *os << c.name; }

// L(l!0,l).R(r!0); returns the L molecule.
Node* bound_pair(SpeciesBuilder& b, LigandReceptorTypes const& t) {
    Node* ligand = add_molecule(b, t.L, t.l, 2);
    Node* receptor = add_molecule(b, t.R, t.r, 1);
    b.bind(nth_site(ligand, 0), nth_site(receptor, 0));
    return ligand;
}

std::vector<DeletionCase> subtree_cases() {
    return {
        {"molecule_of_a_bound_complex", bound_pair,
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { add_molecule(b, t.R, t.r, 1); }, "R(r)"},
        {"molecule_bound_to_itself",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             Node* ligand = add_molecule(b, t.L, t.l, 2);
             b.bind(nth_site(ligand, 0), nth_site(ligand, 1));
             return ligand;
         },
         [](SpeciesBuilder&, LigandReceptorTypes const&) {}, ""},
        {"molecule_with_unbound_sites",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { return add_molecule(b, t.L, t.l, 2); },
         [](SpeciesBuilder&, LigandReceptorTypes const&) {}, ""},
        {"bound_component",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { return nth_site(bound_pair(b, t), 0); },
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             add_molecule(b, t.L, t.l, 1);
             add_molecule(b, t.R, t.r, 1);
         },
         "L(l).R(r)"},
        {"unbound_component",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             return nth_site(add_molecule(b, t.L, t.l, 2), 1);
         },
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { add_molecule(b, t.L, t.l, 1); }, "L(l)"},
        {"bond_node_of_a_bound_pair",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             return SpeciesBuilder::bond_of(nth_site(bound_pair(b, t), 0));
         },
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { bound_pair(b, t); }, "L(l!0,l).R(r!0)"},
        {"bound_bond_node_with_one_partner",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             Node* bond = SpeciesBuilder::bond_of(nth_site(add_molecule(b, t.L, t.l, 2), 0));
             b.set_label(bond, "+");
             return bond;
         },
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { add_molecule(b, t.L, t.l, 2); }, "L(l,l)"},
        {"bond_node_without_partners",
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) {
             add_molecule(b, t.R, t.r, 1);
             return b.node(BOND_NODE_TYPE);
         },
         [](SpeciesBuilder& b, LigandReceptorTypes const& t) { add_molecule(b, t.R, t.r, 1); }, "R(r)"},
    };
}

class DeleteSubtreeCases : public testing::TestWithParam<DeletionCase> {};

TEST_P(DeleteSubtreeCases, LeavesWhatTheModellerExpects) {
    DeletionCase const& c = GetParam();
    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    Node* root = c.build(builder, types);
    SCOPED_TRACE(testing::PrintToString(graph));

    apply_at<DeleteSubtree>(graph, root);

    EXPECT_EQ(graph.get_QRT2_string(), c.expected_QRT2);
    PatternGraph expected;
    SpeciesBuilder expected_builder(expected);
    c.expected(expected_builder, types);
    EXPECT_EQ(graph.get_label(), expected.get_label());
}

INSTANTIATE_TEST_SUITE_P(Species, DeleteSubtreeCases, testing::ValuesIn(subtree_cases()),
                         [](testing::TestParamInfo<DeletionCase> const& info) { return info.param.name; });

TEST(DeleteSubtree, FreedSiteIsTheOldBondNodeNowUnbound) {
    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder(graph);
    Node* ligand = bound_pair(builder, types);
    Node* shared = SpeciesBuilder::bond_of(nth_site(ligand, 0));

    apply_at<DeleteSubtree>(graph, ligand);

    ASSERT_EQ(graph.size(), 3u);
    EXPECT_EQ(shared->in_degree(), 1u);
    EXPECT_TRUE(*shared->get_state() == UNBOUND_STATE);
    EXPECT_FALSE(shared->get_state()->is_wildcard());
}

// Every node of the complex reaches the whole complex, and a species that is
// not connected to it keeps its nodes and edges.
TEST(DeleteConnected, RemovesOneComplexAndNothingElse) {
    LigandReceptorTypes types;
    PatternGraph reference;
    SpeciesBuilder reference_builder(reference);
    add_molecule(reference_builder, types.R, types.r, 2);

    for (std::size_t root_index = 0;; ++root_index) {
        PatternGraph graph;
        SpeciesBuilder builder(graph);
        bound_pair(builder, types);
        std::size_t const complex_size = graph.size();
        if (root_index == complex_size) break;
        Node* root = *(graph.begin() + static_cast<std::ptrdiff_t>(root_index));
        Node* bystander = add_molecule(builder, types.R, types.r, 2);
        std::vector<Node*> const untouched(graph.begin() + static_cast<std::ptrdiff_t>(complex_size), graph.end());
        SCOPED_TRACE("rooted at " + root->get_label());

        apply_at<DeleteConnected>(graph, root);

        EXPECT_EQ(graph.get_QRT2_string(), "R(r,r)");
        EXPECT_EQ(graph.get_label(), reference.get_label());
        std::vector<Node*> remaining(graph.begin(), graph.end());
        EXPECT_TRUE(std::is_permutation(remaining.begin(), remaining.end(), untouched.begin(), untouched.end()));
        EXPECT_EQ(bystander->out_degree(), 2u);
    }
}

// ---- What both steps share ------------------------------------------------------

template <typename Step>
struct StepName;
template <>
struct StepName<DeleteSubtree> {
    static constexpr char const* value = "DeleteSubtree";
};
template <>
struct StepName<DeleteConnected> {
    static constexpr char const* value = "DeleteConnected";
};

template <typename Step>
class CascadingStep : public testing::Test {
protected:
    CascadingStep() : ligand(bound_pair(builder, types)) {}

    LigandReceptorTypes types;
    PatternGraph graph;
    SpeciesBuilder builder{graph};
    Node* ligand;
};

using Steps = testing::Types<DeleteSubtree, DeleteConnected>;

// Names the typed cases after their step (and gives the suite macro its
// optional argument, which pedantic clang wants present).
struct CaseNameOfStep {
    template <typename Step>
    static std::string GetName(int) {
        return StepName<Step>::value;
    }
};
TYPED_TEST_SUITE(CascadingStep, Steps, CaseNameOfStep);

// A node without an image names nothing to delete: the step changes nothing,
// not even the graph's cached label.
TYPED_TEST(CascadingStep, NodeWithoutImageChangesNothing) {
    std::string const label = this->graph.get_label();
    std::size_t const size = this->graph.size();
    PatternGraph pattern;
    Node* unmatched = SpeciesBuilder(pattern).molecule(this->types.L);
    Map map(&pattern, &this->graph);
    TypeParam(unmatched).transform(map);

    Map without_target(&pattern, nullptr);
    without_target.insert(unmatched, this->ligand);
    TypeParam(unmatched).transform(without_target);

    EXPECT_TRUE(this->graph.is_canonical());
    EXPECT_EQ(this->graph.get_label(), label);
    EXPECT_EQ(this->graph.size(), size);
}

TYPED_TEST(CascadingStep, MapLosesTheEntryOfItsRootAndGraphIsNoLongerCanonical) {
    this->graph.get_label();
    OneNodeMatch match(this->graph, this->ligand);
    TypeParam(match.node).transform(match.map);
    EXPECT_FALSE(this->graph.is_canonical());
    EXPECT_EQ(match.map.size(), 0u);
    EXPECT_EQ(match.map.mapf(match.node), nullptr);
}

// ---- Further steps through the same map -------------------------------------------

// A rule whose pattern is the species itself, applied to a copy of it: the
// map sends every node of the species to its copy.
struct RuleOnCopy {
    explicit RuleOnCopy(PatternGraph const& species) {
        auto const [copy_pointer, map_pointer] = species.copy_and_get_map();
        copy.reset(copy_pointer);
        map.reset(map_pointer);
    }

    // The pairs whose image is still a node of the copy are all that is left.
    void expect_only_live_pairs(std::vector<std::pair<Node*, Node*>> const& before) const {
        std::vector<Node*> const alive(copy->begin(), copy->end());
        std::size_t live = 0;
        for (auto const& [key, image] : before) {
            bool const kept = std::find(alive.begin(), alive.end(), image) != alive.end();
            live += kept ? 1 : 0;
            EXPECT_EQ(map->mapf(key), kept ? image : nullptr);
        }
        EXPECT_EQ(map->size(), live);
    }

    std::unique_ptr<PatternGraph> copy;
    std::unique_ptr<Map> map;
};

// The map loses exactly the pairs whose image the step deleted.
TYPED_TEST(CascadingStep, MapLosesExactlyThePairsOfDeletedNodes) {
    for (Node* root : std::vector<Node*>(this->graph.begin(), this->graph.end())) {
        SCOPED_TRACE("rooted at " + root->get_label());
        RuleOnCopy rule(this->graph);
        std::vector<std::pair<Node*, Node*>> const before(rule.map->begin(), rule.map->end());
        TypeParam(root).transform(*rule.map);
        rule.expect_only_live_pairs(before);
    }
}

// Before the pairs were erased, a later step reached the freed site: a
// use-after-free under the address checker, a crash without it.
TYPED_TEST(CascadingStep, ChangeStateOfADeletedNodeChangesNothing) {
    Node* unbound_bond = SpeciesBuilder::bond_of(nth_site(this->ligand, 1));
    RuleOnCopy rule(this->graph);
    TypeParam(this->ligand).transform(*rule.map);
    std::string const text = rule.copy->get_QRT2_string();
    std::size_t const size = rule.copy->size();

    ChangeState(nth_site(this->ligand, 0), *nth_site(this->ligand, 0)->get_state()).transform(*rule.map);
    ChangeState(unbound_bond, BOUND_STATE).transform(*rule.map);

    EXPECT_EQ(rule.copy->get_QRT2_string(), text);
    EXPECT_EQ(rule.copy->size(), size);
}

// The molecule added after the deletion can take the address of a deleted
// node; the stale pair then named it, and DeleteNode deleted it.
TYPED_TEST(CascadingStep, DeleteNodeOfADeletedNodeLeavesTheNodeAddedSince) {
    RuleOnCopy rule(this->graph);
    TypeParam(this->ligand).transform(*rule.map);
    std::size_t const remaining = rule.copy->size();
    AddNode const add(*this->ligand);
    add.transform(*rule.map);
    Node* added = rule.map->mapf(add.get_pointer());

    DeleteNode(this->ligand).transform(*rule.map);

    EXPECT_EQ(rule.copy->size(), remaining + 1);
    EXPECT_NE(std::find(rule.copy->begin(), rule.copy->end(), added), rule.copy->end());
    EXPECT_EQ(rule.map->mapf(add.get_pointer()), added);
}

// Two deletions whose regions overlap, in both orders: the second finds what
// is left of its region, or no image at all.
TYPED_TEST(CascadingStep, OverlappingDeletionsInEitherOrder) {
    Node* site = nth_site(this->ligand, 0);
    for (bool site_first : {true, false}) {
        SCOPED_TRACE(site_first ? "site first" : "molecule first");
        RuleOnCopy rule(this->graph);
        TypeParam(site_first ? site : this->ligand).transform(*rule.map);
        TypeParam(site_first ? this->ligand : site).transform(*rule.map);
        std::string const expected = std::is_same<TypeParam, DeleteSubtree>::value ? "R(r)" : "";
        EXPECT_EQ(rule.copy->get_QRT2_string(), expected);
        for (auto const& pair : *rule.map) {
            EXPECT_NE(std::find(rule.copy->begin(), rule.copy->end(), pair.second), rule.copy->end());
        }
    }
}

TYPED_TEST(CascadingStep, CopiesTranslateTheirNodeThroughTheMap) {
    OneNodeMatch match(this->graph, this->ligand);
    TypeParam const step(match.node);

    std::unique_ptr<Transformation> copy(step.clone());
    std::vector<Node*> center{this->ligand};
    copy->get_center(center);
    EXPECT_EQ(center, (std::vector<Node*>{this->ligand, match.node}));

    std::unique_ptr<Transformation> translated(step.clone_and_remap(match.map));
    EXPECT_EQ(dynamic_cast<TypeParam&>(*translated).get_node(), this->ligand);
    EXPECT_EQ(step.get_node(), match.node);
    EXPECT_EQ(match.map.size(), 1u);

    Map empty;
    translated->remap(empty);
    EXPECT_EQ(dynamic_cast<TypeParam&>(*translated).get_node(), nullptr);
    center.clear();
    translated->get_center(center);
    EXPECT_EQ(center, std::vector<Node*>{nullptr}) << "a null reference keeps its position";
}

TYPED_TEST(CascadingStep, PrintsAddressAndCurrentLabel) {
    Node* node = this->ligand;
    std::string const caption = std::string("> Transformation(") + StepName<TypeParam>::value + "): ";
    std::ostringstream address;
    address << static_cast<void const*>(node);
    this->graph.get_label();  // the label shows the index as it is when printed

    TypeParam step(node);
    testing::internal::CaptureStdout();
    step.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), caption + address.str() + " : " + node->get_label() + "\n");

    // A node lost through translation is printed, not read.
    Map empty;
    step.remap(empty);
    std::ostringstream null_address;
    null_address << static_cast<void const*>(nullptr);
    testing::internal::CaptureStdout();
    step.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), caption + null_address.str() + " : NULL\n");
}

}  // namespace
