/*
 * Tests how node types declare and look up their edges, compare with one another and render as
 * text. An edge table maps the address of another type object to a node function, and the number
 * of edges comes from calling that function's `map` on a node. Comparisons of types go by name
 * instead, so two objects can be equal as types and still be separate keys. The tests declare
 * edges only on local types, so no table filled in one reaches another. The last tests check the
 * built-in bond type and the function that turns bond states into counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/node.h"

namespace {

using namespace QRTcore;

// Matches the key by address, then asks the stored function for its count on `n`. A missing entry
// gives -1, which differs from a function that counts 0.
int out_count(NodeType const& type, NodeType const& key, Node const& n) {
    for (auto it = type.edges_out_begin(); it != type.edges_out_end(); ++it) {
        if (it->first == &key) return it->second->map(n);
    }
    return -1;
}

TEST(NodeType, FirstDeclarationWins) {
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    Node molecule(L);
    EXPECT_TRUE(L.add_edges_out(l, 2));
    // The refused call must leave the table as it was: the count below is still 2, not 3.
    EXPECT_FALSE(L.add_edges_out(l, 3));
    EXPECT_EQ(out_count(L, l, molecule), 2);
}

TEST(NodeType, DeclaringWithAFunctionStoresAClone) {
    EntityType l("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    auto f = std::make_unique<ConstantNodeFunction>(7);
    EXPECT_TRUE(l.add_edges_in(L, *f));
    // Destroys the caller's function before the table is read, so the 7 below can only come from a
    // copy that the table holds.
    f.reset();
    Node component(l);
    // Has to stop the test on failure, as the next line dereferences the iterator.
    ASSERT_NE(l.edges_in_begin(), l.edges_in_end());
    EXPECT_EQ(l.edges_in_begin()->second->map(component), 7);
}

TEST(NodeType, SameNamedObjectsAreDistinctKeys) {
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l1("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l2("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EXPECT_TRUE(l1 == l2);
    EXPECT_TRUE(L.add_edges_out(l1, 1));
    // Accepted although `l1 == l2`, because keys are addresses; only a repeat with the same object
    // is refused.
    EXPECT_TRUE(L.add_edges_out(l2, 1));
}

// A name key is a shortcut for the name order: keys that differ order as
// the names do, equal names have equal keys. Names differing past the eighth
// byte, prefixes, a zero byte and bytes above 127 included.
TEST(NodeType, NameKeysOrderAsTheNamesWhereTheyDiffer) {
    // The explicit length 3 keeps the bytes after the zero, where a plain literal would end at
    // "A". "Receptor1" stands twice so that two distinct objects with equal names meet.
    std::vector<std::string> const names = {
        "", "A", std::string("A\0B", 3), "AB", "Receptor", "Receptor1", "Receptor10",
        "Receptor2", "Receptor1", "\xC3\xA9t", "z", "Bond"};
    std::vector<std::unique_ptr<NodeType>> types;
    for (std::string const& name : names) {
        types.push_back(std::make_unique<NodeType>(name, NULL_STATE_TYPE));
    }
    for (auto const& a : types) {
        for (auto const& b : types) {
            SCOPED_TRACE(a->get_type_name() + " / " + b->get_type_name());
            // Different names with equal keys fall through both branches unchecked: a tie is
            // allowed, and the names themselves must then decide.
            if (a->get_type_name() == b->get_type_name()) {
                EXPECT_EQ(a->get_name_key(), b->get_name_key());
            } else if (a->get_name_key() != b->get_name_key()) {
                EXPECT_EQ(a->get_name_key() < b->get_name_key(), a->less(*b));
            }
        }
    }
}

TEST(NodeType, KindOfFollowsTheHierarchy) {
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType sub("L2", L, NULL_STATE_TYPE);
    EXPECT_TRUE(BOND_NODE_TYPE < LINK_NODE_TYPE);
    EXPECT_FALSE(BOND_NODE_TYPE < ENTITY_NODE_TYPE);
    EXPECT_TRUE(L < ENTITY_NODE_TYPE);
    EXPECT_FALSE(ENTITY_NODE_TYPE < L);
    EXPECT_TRUE(sub < ENTITY_NODE_TYPE);
    // The relation is reflexive, so it is no strict order and cannot serve `std::sort` or an
    // ordered container; `less` is the one for ordering.
    EXPECT_TRUE(sub < sub);
    NodeType another_entity("Entity", NULL_STATE_TYPE);
    EXPECT_TRUE(L < another_entity) << "kind-of compares names, whichever object";
}

TEST(NodeType, NewTypeHasEmptyTablesAndNoInstanceFlag) {
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EXPECT_EQ(L.edges_in_begin(), L.edges_in_end());
    EXPECT_EQ(L.edges_out_begin(), L.edges_out_end());
    EXPECT_FALSE(L.get_instance_flag());
    // Compares addresses: the type refers to the state type and parent it was given, so both must
    // outlive it.
    EXPECT_EQ(L.get_state_type(), &NULL_STATE_TYPE);
    EXPECT_EQ(L.get_parent(), &ENTITY_NODE_TYPE);
}

TEST(NodeType, Qrt2FragmentsIgnoreTheFlag) {
    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    NodeType plain("P", NULL_STATE_TYPE);
    for (bool flag : {false, true}) {
        EXPECT_EQ(L.get_QRT2_string(flag), "L");
        EXPECT_EQ(plain.get_QRT2_string(flag), "P");
        EXPECT_EQ(BOND_NODE_TYPE.get_QRT2_string(flag), "");
    }
    EXPECT_EQ(BOND_NODE_TYPE.get_label(), "Bond");
}

TEST(BondNodeType, IsBuiltAsDeclared) {
    EXPECT_EQ(BOND_NODE_TYPE.get_type_name(), "Bond");
    // Parent and state type are compared as values, but the edge key further down by address, as
    // the table looks it up.
    EXPECT_EQ(*BOND_NODE_TYPE.get_parent(), LINK_NODE_TYPE);
    EXPECT_EQ(*BOND_NODE_TYPE.get_state_type(), BOND_STATE_TYPE);
    ASSERT_NE(BOND_NODE_TYPE.edges_in_begin(), BOND_NODE_TYPE.edges_in_end());
    EXPECT_EQ(BOND_NODE_TYPE.edges_in_begin()->first, &ENTITY_NODE_TYPE);
    // Shows that there is exactly one entry. Advancing is valid only because the assertion above
    // ruled out an empty table.
    EXPECT_EQ(std::next(BOND_NODE_TYPE.edges_in_begin()), BOND_NODE_TYPE.edges_in_end());
    EXPECT_EQ(BOND_NODE_TYPE.edges_out_begin(), BOND_NODE_TYPE.edges_out_end());
}

TEST(BondTypingFunction, CountsByBondState) {
    Node bond(BOND_NODE_TYPE);
    EXPECT_EQ(BOND_TYPING_FCN.map(bond), 1);
    bond.set_state(BOUND_STATE);
    EXPECT_EQ(BOND_TYPING_FCN.map(bond), 2);
    BondState wildcard(BOND_STATE_TYPE, "?");
    bond.set_state(wildcard);
    EXPECT_EQ(BOND_TYPING_FCN.map(bond), 2) << "the wildcard counts as bound";
    Node plain(ENTITY_NODE_TYPE);
    EXPECT_EQ(BOND_TYPING_FCN.map(plain), 1);

    Node unbound(BOND_NODE_TYPE);
    // `bond` still holds the wildcard here. The form with two nodes gives 2 for two bound bonds,
    // but 1 for the wildcard paired with itself, although the form with one node counts that same
    // wildcard as 2.
    EXPECT_EQ(BOND_TYPING_FCN.map(unbound, bond), 1);
    EXPECT_EQ(BOND_TYPING_FCN.map(bond, unbound), 1);
    EXPECT_EQ(BOND_TYPING_FCN.map(bond, bond), 1) << "the wildcard counts as unbound here";
    Node bound(BOND_NODE_TYPE);
    bound.set_state(BOUND_STATE);
    EXPECT_EQ(BOND_TYPING_FCN.map(bound, bound), 2);
    EXPECT_EQ(NodeFunction().map(bound), 0);
    EXPECT_EQ(ConstantNodeFunction(4).map(bound, bound), 4);
}

TEST(BondNodeType, ChecksStatesByStateTypeName) {
    BondStateType other_bond("Bond");
    std::unique_ptr<State> foreign_bound(other_bond.get_state_object(true));
    State plain(NULL_STATE_TYPE);
    EXPECT_TRUE(BOND_NODE_TYPE.check_state(BOUND_STATE));
    EXPECT_TRUE(BOND_NODE_TYPE.check_state(UNBOUND_STATE));
    EXPECT_TRUE(BOND_NODE_TYPE.check_state(*foreign_bound));
    EXPECT_FALSE(BOND_NODE_TYPE.check_state(plain));
}

}  // namespace
