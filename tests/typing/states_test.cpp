/*
 * Tests the states that nodes carry and the state types that make them: labels, bonds, counters
 * and the plain base. A state type holds the name, and for labels and bonds the allowed labels and
 * the default; `get_state_object` makes a state from it. Updates return false when refused, and
 * several tests then read the state back to show that it did not change. Equality and order go by
 * type name and content, not by object, with a wildcard equal to every label of its type.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "qrtcore/builtins.h"
#include "qrtcore/states.h"
#include "static_init_probe.h"

namespace {

using namespace QRTcore;

// The caller owns the new object, so the pointer is wrapped at once. Called through the base
// reference, it still gives the state class that belongs to the derived type.
std::unique_ptr<State> make(StateType const& type) {
    return std::unique_ptr<State>(type.get_state_object());
}

TEST(LabelStateType, WildcardDefaultAllowsOnlyTheWildcard) {
    LabelStateType m("m", "?");
    // The wildcard is allowed whatever the default, so a default of "?" leaves one entry, while
    // the default "U" in the next test gives two.
    EXPECT_EQ(m.get_allowed_labels(), (std::set<std::string>{"?"}));
    EXPECT_TRUE(make(m)->is_wildcard());
}

TEST(LabelStateType, AddedLabelsBecomeSettable) {
    LabelStateType m("m", "U");
    EXPECT_EQ(m.get_allowed_labels(), (std::set<std::string>{"?", "U"}));
    EXPECT_TRUE(m.add_state("P"));
    EXPECT_FALSE(m.add_state("P"));
    auto state = make(m);
    EXPECT_TRUE(state->set_state(std::string("P")));
    EXPECT_TRUE(state->set_state(std::string("?")));
    // A refused label leaves the state alone: it still shows the "?" set just before.
    EXPECT_FALSE(state->set_state(std::string("X")));
    EXPECT_EQ(state->get_label(), "~[m]?");
    EXPECT_FALSE(state->set_state(3)) << "a label state holds no counter";
}

TEST(BondStateType, MakesUnboundOrBoundStates) {
    EXPECT_EQ(make(BOND_STATE_TYPE)->get_QRT2_string(), "!-");
    std::unique_ptr<State> bound(BOND_STATE_TYPE.get_state_object(true));
    std::unique_ptr<State> unbound(BOND_STATE_TYPE.get_state_object(false));
    // Labels name the type in brackets, as in "![Bond]+", while the QRT2 string leaves it out, as
    // in "!-".
    EXPECT_EQ(bound->get_label(), "![Bond]+");
    EXPECT_EQ(unbound->get_label(), "![Bond]-");
    EXPECT_TRUE(*bound == BOUND_STATE);
    EXPECT_TRUE(*unbound == UNBOUND_STATE);
}

// State types defined at namespace scope in a file that does not include
// builtins.h, built before the built-in constants: they get the same labels
// as any other (once "" instead of "?", and a bond type without "+").
TEST(StaticInitialisation, StateTypesBuiltBeforeTheBuiltInsAreComplete) {
    using qrtcore_test::early_bond_type;
    using qrtcore_test::early_label_type;
    // C++ fixes no order of dynamic initialisation between source files, so a constructor that
    // took its labels from the built-in constants could read them before they exist.
    EXPECT_EQ(early_label_type.get_allowed_labels(), (std::set<std::string>{"?", "U"}));
    EXPECT_EQ(early_label_type.get_default_label(), "U");
    EXPECT_EQ(early_bond_type.get_allowed_labels(), (std::set<std::string>{"+", "-", "?"}));
    EXPECT_EQ(early_bond_type.get_default_label(), "-");
    std::unique_ptr<State> bound(early_bond_type.get_state_object(true));
    EXPECT_EQ(bound->get_label(), "![early bond]+");
    EXPECT_EQ(make(early_bond_type)->get_label(), "![early bond]-");
}

TEST(BondState, EqualAcrossDistinctTypeObjectsOfOneName) {
    BondStateType other_bond("Bond");
    BondState a(other_bond, "+");
    EXPECT_TRUE(a == BOUND_STATE);
    EXPECT_TRUE(BOUND_STATE == a);
    EXPECT_FALSE(a == UNBOUND_STATE);
}

TEST(LabelState, WildcardEqualsEveryLabelOfItsTypeOnly) {
    LabelStateType p("p", "U");
    p.add_state("P");
    LabelStateType q("q", "U");
    LabelState wild(p, "?"), u(p, "U"), phos(p, "P"), other(q, "U");
    // The casts make the comparisons run through the base class, so the wildcard rule must hold
    // for plain `State` operands too.
    for (State const* s : {static_cast<State const*>(&u), static_cast<State const*>(&phos)}) {
        EXPECT_TRUE(wild == *s);
        EXPECT_TRUE(*s == wild);
    }
    // Equality is therefore not transitive: "U" equals "?" and "?" equals "P", yet "U" differs
    // from "P". Code that groups or removes duplicates by `==` must allow for this.
    EXPECT_FALSE(u == phos);
    EXPECT_FALSE(wild == other);
    EXPECT_FALSE(other == wild);
}

TEST(PlainState, RefusesEveryUpdate) {
    auto state = make(LABEL_STATE_TYPE);
    EXPECT_FALSE(state->set_state(std::string("?")));
    EXPECT_FALSE(state->set_state(0));
    EXPECT_FALSE(state->add(1));
    EXPECT_FALSE(state->increment());
    EXPECT_FALSE(state->decrement());
    EXPECT_EQ(state->get_label(), "~[Label]");
    EXPECT_EQ(state->get_QRT2_string(), "");
    EXPECT_FALSE(state->is_wildcard());
}

TEST(CounterState, StaysNonNegativeAndInRange) {
    CounterStateType p("p");
    CounterState c(p, 0);
    EXPECT_FALSE(c.decrement());
    EXPECT_EQ(c.get_value(), 0);
    EXPECT_TRUE(c.set_state(1));
    // A negative step is fine as long as the result is not below zero: 1 - 1 gives 0.
    EXPECT_TRUE(c.add(-1));
    EXPECT_EQ(c.get_value(), 0);
    EXPECT_FALSE(c.set_state(-5));

    CounterState top(p, INT_MAX);
    EXPECT_FALSE(top.increment());
    EXPECT_FALSE(top.add(INT_MAX));
    EXPECT_EQ(top.get_value(), INT_MAX);

    // Wrapped to 32 bits, INT_MIN - 1 would become INT_MAX and INT_MIN + INT_MIN would become 0,
    // both of which pass a test for non-negative values. The range must therefore be checked on
    // the unwrapped result.
    CounterState bottom(p, INT_MIN);  // constructors do not check
    EXPECT_FALSE(bottom.decrement()) << "the candidate would leave the 32-bit range";
    EXPECT_FALSE(bottom.add(INT_MIN));
    EXPECT_EQ(bottom.get_value(), INT_MIN);
}

TEST(CounterState, RendersNegativeValues) {
    CounterStateType p("p");
    // Only the constructor can give a negative value here, as `set_state` refuses one.
    CounterState c(p, -2);
    EXPECT_EQ(c.get_label(), "~[p]-2");
    EXPECT_EQ(c.get_QRT2_string(), "~-2");
    EXPECT_EQ(std::unique_ptr<State>(p.get_state_object())->get_label(), "~[p]0");
}

TEST(StateOrder, TypeNameFirstThenContent) {
    LabelStateType a("a", "Z"), b("b", "A");
    LabelState az(a, "Z"), ba(b, "A"), aa(a, "A");
    // The type name decides first: by content alone "A" would come before "Z" and turn this result
    // round.
    EXPECT_TRUE(az.less(ba));
    EXPECT_FALSE(ba.less(az));
    EXPECT_TRUE(aa.less(az));
    EXPECT_FALSE(az.less(aa));
    EXPECT_TRUE(BOUND_STATE.less(UNBOUND_STATE)) << "'+' sorts before '-'";
}

TEST(StateOrder, DifferentKindsUnderOneNameAreUnequalAndOrdered) {
    LabelStateType label_kind("x", "A");
    CounterStateType counter_kind("x");
    LabelState l(label_kind, "A");
    CounterState c(counter_kind, 0);
    State plain(LABEL_STATE_TYPE);
    StateType plain_kind("x");
    State p(plain_kind);
    EXPECT_FALSE(l == c);
    EXPECT_FALSE(c == l);
    EXPECT_FALSE(p == l);
    EXPECT_FALSE(l == p);
    // Exactly one direction must hold, whichever it is. If neither did, a sort would treat these
    // unequal states as equivalent.
    EXPECT_NE(l.less(c), c.less(l));
    EXPECT_NE(p.less(l), l.less(p));
}

TEST(StateType, SubtypeTestFollowsParentsUpwardOnly) {
    StateType root("root");
    StateType child("child", root);
    StateType grandchild("grandchild", child);
    StateType other("other");
    EXPECT_TRUE(root < root);
    EXPECT_TRUE(grandchild < root);
    EXPECT_TRUE(grandchild < child);
    EXPECT_FALSE(root < child);
    EXPECT_FALSE(child < other);
    // Unlike `<`, which is false for unrelated types, `less` must put one of two differently named
    // types first.
    EXPECT_TRUE(root.less(other) != other.less(root));
}

TEST(State, CloneIsASeparateObjectOfTheSameClass) {
    LabelStateType m("m", "U");
    m.add_state("P");
    LabelState original(m, "U");
    std::unique_ptr<State> copy(original.clone());
    EXPECT_TRUE(*copy == original);
    copy->set_state(std::string("P"));
    EXPECT_EQ(original.get_value(), "U");
    std::unique_ptr<State> bond_copy(BOUND_STATE.clone());
    // A copy cut down to a plain `State` would render as an empty string, so "!+" shows that the
    // bond class survived.
    EXPECT_EQ(bond_copy->get_QRT2_string(), "!+");
}

}  // namespace
