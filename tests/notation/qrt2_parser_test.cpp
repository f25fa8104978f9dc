// Reading species and patterns from QRT2 text.

#include "qrtcore/qrt2_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "builder.h"

namespace {

using namespace qrtcore_test;

// The demo's L/l and R/r, and a few more molecule types: label and counter
// states, sites without bonds, nested components, sites with two bonds,
// other link types, and declarations the notation cannot express.
struct Vocabulary : LigandReceptorTypes {
    // New nodes of this state type start as "U", and the constructor adds "P". Species reading
    // fills an unwritten label with this default, which is why "B(b,d~P)" comes back as
    // "B(b~U,d~P)".
    LabelStateType phos{"phos", "U"};
    CounterStateType charge{"charge"};
    NodeType strand{"Strand", LINK_NODE_TYPE, BOND_STATE_TYPE};
    // A link type with the null state type has no bound or wildcard state to take, so "H(h!+)"
    // must be refused while plain "H(h)" is read.
    NodeType tether{"Tether", LINK_NODE_TYPE, NULL_STATE_TYPE};

    EntityType a{"a", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType b{"b", ENTITY_NODE_TYPE, phos};
    EntityType c{"c", ENTITY_NODE_TYPE, charge};
    EntityType d{"d", ENTITY_NODE_TYPE, phos};  // no bond
    EntityType A{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType B{"B", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType C{"C", ENTITY_NODE_TYPE, charge};

    // N holds n and n holds m, and both n and m have a bond. This gives two levels of components
    // with bonds at each, as in "N(n~P!0(m),n(m!0))".
    EntityType N{"N", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType n{"n", ENTITY_NODE_TYPE, phos};
    EntityType m{"m", ENTITY_NODE_TYPE, NULL_STATE_TYPE};

    EntityType T{"T", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType t{"t", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // two bonds
    EntityType S{"S", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType s{"s", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // bonds of type Strand
    EntityType H{"H", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType h{"h", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // a link type without bond states
    EntityType W{"W", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType w{"w", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // two link types
    EntityType V{"V", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    // Two distinct types share the name "q" inside V, so the text cannot say which one is meant.
    // Reading "V(q)" must fail, although V itself is accepted by the lookup.
    EntityType q1{"q", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType q2{"q", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType Z{"Z", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // nests itself

    // The lookup hands back the address of the type that was added, not of a copy, so the types
    // above must live as long as it does. Tests therefore pass the vocabulary around by reference.
    MoleculeTypes molecules;

    // The component declarations come before the types are added, because adding a type checks the
    // names and labels of everything nested in it.
    Vocabulary() {
        phos.add_state("P");
        // Site d is left out on purpose: "B(d!0)" has to fail with "'d' declares no bond". Site t
        // gets its bonds below because it needs two.
        for (EntityType* site : {&a, &b, &c, &m, &n}) site->add_edges_out(BOND_NODE_TYPE, 1);
        h.add_edges_out(tether, 1);
        A.add_edges_out(a, 2);
        A.add_edges_out(b, 1);
        B.add_edges_out(b, 2);
        B.add_edges_out(c, 1);
        B.add_edges_out(d, 1);
        C.add_edges_out(a, 1);
        C.add_edges_out(c, 1);
        N.add_edges_out(n, 2);
        n.add_edges_out(m, 1);
        T.add_edges_out(t, 2);
        t.add_edges_out(BOND_NODE_TYPE, 2);
        S.add_edges_out(s, 1);
        s.add_edges_out(strand, 1);
        H.add_edges_out(h, 1);
        W.add_edges_out(w, 1);
        w.add_edges_out(BOND_NODE_TYPE, 1);
        w.add_edges_out(strand, 1);
        V.add_edges_out(q1, 1);
        V.add_edges_out(q2, 1);
        // Since Z may contain one Z, the type sets no limit to the nesting. The depth tests rely
        // on this.
        Z.add_edges_out(Z, 1);
        // Only molecules go into the lookup. Components such as l are found through the molecule
        // that declares them, so "l" alone is an unknown molecule type.
        for (EntityType* molecule : {&L, &R, &A, &B, &C, &N, &T, &S, &H, &W, &V, &Z}) {
            molecules.add(*molecule);
        }
    }

    QRT2ParseResult parse(std::string const& text) const {
        return parse_QRT2_string(text, molecules);
    }
};

// Clones the node's present state so that the new value keeps the same state type, then puts the
// changed clone on the node. If the state type rejects the value, the && stops before the graph is
// touched and the result is false.
bool set_counter(PatternGraph& graph, Node* node, int value) {
    std::unique_ptr<State> changed(node->get_state()->clone());
    return changed->set_state(value) && graph.set_node_state(node, *changed);
}

// ---- Reading what a modeller writes -----------------------------------------

struct Example {
    std::string text;
    // The builder works on the same graph that is passed as the last argument. Examples use the
    // graph directly for steps they do not take through the builder, such as counters, second
    // bonds and other link types.
    std::function<void(Vocabulary&, SpeciesBuilder&, PatternGraph&)> build;
};

// Each text is read and compared with a graph built by hand. The comparison goes through
// get_label(), so the order in which the two sides create their nodes need not agree.
TEST(Qrt2Parser, ReadsSpeciesAndPatternsAsTheyAreBuilt) {
    Vocabulary v;
    std::vector<Example> const examples = {
        {"L(l,l)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* L = sb.molecule(v.L);
             sb.site(L, v.l);
             sb.site(L, v.l);
         }},
        {"L(l!0,l).R(r!0)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* L = sb.molecule(v.L);
             Node* l = sb.site(L, v.l);
             sb.site(L, v.l);
             // The bond number 0 in the text only pairs two sites. The second l is written without
             // a bond and stays free, yet it must still be present in the graph.
             sb.bind(l, sb.site(sb.molecule(v.R), v.r));
         }},
        {"L(l!0,l!1).L(l!1,l!0)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* L1 = sb.molecule(v.L);
             Node* L2 = sb.molecule(v.L);
             // Two bonds between the same two molecules. The text crosses the order of the
             // numbers, 0,1 against 1,0, and the graph is the same because only the pairing
             // counts.
             sb.bind(sb.site(L1, v.l), sb.site(L2, v.l));
             sb.bind(sb.site(L1, v.l), sb.site(L2, v.l));
         }},
        {"A(a!7,b~P,a!7)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* A = sb.molecule(v.A);
             // Both ends of the bond lie in one molecule. Its number is 7 in the text, which shows
             // that numbers need not start at 0 or be consecutive.
             sb.bind(sb.site(A, v.a), sb.site(A, v.a));
             sb.set_label(sb.site(A, v.b), "P");
         }},
        {"C~7(a,c~2147483647)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph& g) {
             Node* C = sb.molecule(v.C);
             // The counter belongs to the molecule itself, so it is written before the
             // parenthesis, while the one below belongs to a component.
             set_counter(g, C, 7);
             sb.site(C, v.a);
             // INT_MAX is the largest value that is read; 2147483648 is among the faults further
             // down.
             set_counter(g, sb.site(C, v.c), INT_MAX);
         }},
        {"N(n~P!0(m),n(m!0))",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* N = sb.molecule(v.N);
             Node* n1 = sb.site(N, v.n);
             sb.set_label(n1, "P");
             sb.site(n1, v.m);
             // The bond runs from the first n to the m inside the second n, so its ends sit at
             // different nesting levels. The m in the first n stays free.
             sb.bind(n1, sb.site(sb.site(N, v.n), v.m));
         }},
        {"T(t!0!1,t!1!0)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph& g) {
             Node* T = sb.molecule(v.T);
             Node* t1 = sb.site(T, v.t);
             Node* t2 = sb.site(T, v.t);
             sb.bind(t1, t2);
             // bind() has made the first of the two bonds. The second is added as a separate link
             // node with an edge from each site, since t declares two bonds.
             Node* second = sb.node(BOND_NODE_TYPE);
             g.set_node_state(second, BOUND_STATE);
             g.add_edge(t1, second);
             g.add_edge(t2, second);
         }},
        {"S(s!0).S(s!0)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph& g) {
             Node* s1 = sb.bare_site(sb.molecule(v.S), v.s);
             Node* s2 = sb.bare_site(sb.molecule(v.S), v.s);
             // The link node has type Strand, so it is created and connected here by hand on sites
             // that start without one.
             Node* bond = sb.node(v.strand);
             g.set_node_state(bond, BOUND_STATE);
             g.add_edge(s1, bond);
             g.add_edge(s2, bond);
         }},
        {"H(h)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph& g) {
             // Nothing in the text mentions the tether, but the declared link node must be there
             // all the same, attached to h as its only site.
             g.add_edge(sb.bare_site(sb.molecule(v.H), v.h), sb.node(v.tether));
         }},
        {"L(l!+,l!?)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph& g) {
             Node* L = sb.molecule(v.L);
             // "!+" is a bond node in the bound state with a single site: the partner exists but
             // is not shown. "!?" is the same shape with the wildcard label.
             g.set_node_state(SpeciesBuilder::bond_of(sb.site(L, v.l)), BOUND_STATE);
             g.set_node_state(SpeciesBuilder::bond_of(sb.site(L, v.l)),
                              BondState(BOND_STATE_TYPE, WILDCARD_STRING));
         }},
        {"B(b~?,d~P)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             Node* B = sb.molecule(v.B);
             sb.set_label(sb.site(B, v.b), "?");
             sb.set_label(sb.bare_site(B, v.d), "P");
         }},
        {"A.A(b)",
         [](Vocabulary& v, SpeciesBuilder& sb, PatternGraph&) {
             // Components left out of the text are not added to the graph, so the first A is a
             // lone node. The dot only lists molecules and does not require a bond between them.
             sb.molecule(v.A);
             sb.site(sb.molecule(v.A), v.b);
         }},
    };
    for (Example const& example : examples) {
        SCOPED_TRACE(example.text);
        PatternGraph expected;
        SpeciesBuilder builder(expected);
        example.build(v, builder, expected);

        QRT2ParseResult const result = v.parse(example.text);
        // A refused input leaves result.graph null, so the test must stop here before the lines
        // below dereference it.
        ASSERT_TRUE(result.ok()) << result.message << " at " << result.position;
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(result.graph->get_label(), expected.get_label());
        EXPECT_TRUE(result.graph->validate(false));
    }
}

// validate(true) demands all declared components, validate(false) accepts a graph with some left
// out. L declares two l sites, so "L(l)" passes only the second.
TEST(Qrt2Parser, SpeciesAreExactWhereTheTextIsComplete) {
    Vocabulary v;
    QRT2ParseResult const full = v.parse("L(l!0,l).R(r!0,r)");
    ASSERT_TRUE(full.ok());
    EXPECT_TRUE(full.graph->validate(true));
    QRT2ParseResult const partial = v.parse("L(l)");
    ASSERT_TRUE(partial.ok());
    EXPECT_FALSE(partial.graph->validate(true));
    EXPECT_TRUE(partial.graph->validate(false));
}

// As a pattern, a label state that is not written is "?"; a written one is
// kept, and "A()" is A with no component written, in both readings.
TEST(Qrt2Parser, PatternsReadUnwrittenStatesAsAny) {
    Vocabulary v;
    struct Case {
        char const* text;
        char const* as_species;
        char const* as_pattern;
    };
    // In the first case the unwritten b becomes "U" as species and "?" as pattern, while the
    // written d~P is kept by both. "L()" loses its empty parentheses when printed.
    for (Case const& c : {Case{"B(b,d~P)", "B(b~U,d~P)", "B(b~?,d~P)"},
                          Case{"B(b~U)", "B(b~U)", "B(b~U)"}, Case{"L()", "L", "L"},
                          Case{"A(b~?)", "A(b~?)", "A(b~?)"}}) {
        SCOPED_TRACE(c.text);
        QRT2ParseResult const species = v.parse(c.text);
        QRT2ParseResult const pattern = parse_QRT2_pattern(c.text, v.molecules);
        ASSERT_TRUE(species.ok() && pattern.ok()) << species.message << pattern.message;
        EXPECT_EQ(species.graph->get_QRT2_string(), c.as_species);
        EXPECT_EQ(pattern.graph->get_QRT2_string(), c.as_pattern);
    }
}

TEST(Qrt2Parser, TheLookupHoldsOnlyEntityTypesUnderDistinctNames) {
    LigandReceptorTypes types;
    EntityType other_L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    MoleculeTypes molecules;
    EXPECT_TRUE(molecules.add(types.L));
    // The name alone decides: other_L is a different object with a usable name, but "L" is taken.
    // The first type stays the one that is found.
    EXPECT_FALSE(molecules.add(other_L));
    EXPECT_FALSE(molecules.add(BOND_NODE_TYPE));
    EXPECT_EQ(molecules.find("L"), &types.L);
    EXPECT_EQ(molecules.find("Bond"), nullptr);
    // Adding L does not make its component l available as a molecule.
    EXPECT_EQ(molecules.find("l"), nullptr);
}

// Molecule types whose species would print as text that reads back as
// something else, or not at all.
struct UnwritableTypes {
    LabelStateType dotted{"dotted", "U"};     // allows "a.b" as well
    LabelStateType empty_default{"blank", ""};  // every new state is ""
    LabelStateType odd_bonds{"odd", "-"};     // a link type's labels are never printed
    NodeType odd_link{"odd link!", LINK_NODE_TYPE, odd_bonds};

    EntityType dot{"M.1", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType empty{"", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType blank{"M 1", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType newline{"M\n", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType bang{"M!", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType tilde{"~", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType paren{"M(", ENTITY_NODE_TYPE, NULL_STATE_TYPE};

    EntityType P{"P", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // component "x,y"
    EntityType comma{"x,y", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType Q{"Q", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // grandchild "g)" under a cycle
    EntityType q{"q", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType paren_grandchild{"g)", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType D{"D", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // component label "a.b"
    EntityType d{"d", ENTITY_NODE_TYPE, dotted};
    EntityType E{"E", ENTITY_NODE_TYPE, empty_default};  // its own default label ""

    EntityType Y{"Y", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // nests itself, names fine
    EntityType y{"y", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // bonds of an oddly named link type

    // Q and q contain each other, so a check that follows components must not run round the cycle,
    // yet must still reach "g)" below q.
    UnwritableTypes() {
        dotted.add_state("a.b");
        odd_bonds.add_state("+");
        odd_bonds.add_state("x y");
        P.add_edges_out(comma, 1);
        Q.add_edges_out(q, 1);
        q.add_edges_out(Q, 1);
        q.add_edges_out(paren_grandchild, 1);
        D.add_edges_out(d, 1);
        Y.add_edges_out(Y, 1);
        Y.add_edges_out(y, 2);
        y.add_edges_out(odd_link, 1);
    }
};

TEST(Qrt2Parser, TheLookupRefusesTypesWhoseNamesTheNotationCannotCarry) {
    LigandReceptorTypes ligand;
    UnwritableTypes types;
    MoleculeTypes molecules;
    // L has to be in the lookup before the refusals are tried, because the last one expects its
    // name to be taken already.
    ASSERT_TRUE(molecules.add(ligand.L));
    std::string const cannot = " cannot be written in QRT2 text: ";
    struct Refusal {
        // A reference, so the table holds the address of each type and depends on ligand and types
        // outliving it.
        NodeType const& type;
        std::string message;
    };
    std::vector<Refusal> const refusals = {
        {types.dot, "molecule type 'M.1'" + cannot + "its name contains '.'"},
        {types.empty, "molecule type ''" + cannot + "its name is empty"},
        {types.blank, "molecule type 'M 1'" + cannot + "its name contains a blank"},
        {types.newline, "molecule type 'M\\x0a'" + cannot + "its name contains byte 0x0a"},
        {types.bang, "molecule type 'M!'" + cannot + "its name contains '!'"},
        {types.tilde, "molecule type '~'" + cannot + "its name contains '~'"},
        {types.paren, "molecule type 'M('" + cannot + "its name contains '('"},
        {types.P, "molecule type 'P'" + cannot + "component type name 'x,y' contains ','"},
        {types.Q, "molecule type 'Q'" + cannot + "component type name 'g)' contains ')'"},
        {types.q, "molecule type 'q'" + cannot + "component type name 'g)' contains ')'"},
        {types.D, "molecule type 'D'" + cannot + "label 'a.b' of state type 'dotted' contains '.'"},
        {types.E, "molecule type 'E'" + cannot + "label '' of state type 'blank' is empty"},
        {BOND_NODE_TYPE, "'Bond' is not an entity type"},
        {types.odd_link, "'odd link!' is not an entity type"},
        {ligand.L, "a molecule type named 'L' is declared already"},
    };
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        // check() gives the reason as text, and an empty string means the type is acceptable.
        // add() must agree with it, so both are asked about the same type.
        EXPECT_EQ(molecules.check(refusal.type), refusal.message);
        EXPECT_FALSE(molecules.add(refusal.type));
    }
    // A refused type must leave no entry behind under its name.
    EXPECT_EQ(molecules.find("M.1"), nullptr);
    EXPECT_EQ(molecules.find("P"), nullptr);

    // Link types' names and labels never appear in the text.
    EXPECT_EQ(molecules.check(types.Y), "");
    EXPECT_TRUE(molecules.add(types.Y));
    // Y nests itself once, and each level has its two y sites. Reading and printing give the same
    // text although the link type is called "odd link!" and has labels such as "x y".
    QRT2ParseResult const read = parse_QRT2_string("Y(Y(y,y),y,y)", molecules);
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(read.graph->get_QRT2_string(), "Y(Y(y,y),y,y)");
}

// ---- Refusing what is wrong -------------------------------------------------

struct Fault {
    std::string text;
    std::string message;
    // Byte offset into the text, counted from 0. It equals the length of the text when the input
    // ends too early: "L(l" gives 3.
    std::size_t position;
};

// Positions follow a pattern. Faults in how a bond is used point at its '!', as in "L(l!0,l)" at
// 3; faults in how a number is written point at the number, one further. For a signed counter with
// padding the position is that of the first zero, so "C(c~-007)" gives 5, while "C(c~-0)" gives 4.
TEST(Qrt2Parser, RefusesBadInputWithMessageAndPosition) {
    Vocabulary v;
    // Where two complaints are possible the table fixes which one wins: "04294967296" has a
    // leading zero and is also too large for 32 bits, and the zero is reported. The input with a
    // zero byte is built with an explicit length of 5, since a plain C string would end before
    // that byte.
    std::vector<Fault> const faults = {
        {"", "empty input", 0},
        {"X(l)", "unknown molecule type 'X'", 0},
        {"l", "unknown molecule type 'l'", 0},
        {"Bond", "unknown molecule type 'Bond'", 0},
        {"L(x)", "'L' has no component 'x'", 2},
        {"L(r)", "'L' has no component 'r'", 2},
        {"L(Bond)", "'L' has no component 'Bond'", 2},
        {"N(m)", "'N' has no component 'm'", 2},
        {"L(l,l,l)", "too many 'l' components in 'L': its type declares 2", 6},
        {"B(d,b,d)", "too many 'd' components in 'B': its type declares 1", 6},
        {"Z(Z,Z)", "too many 'Z' components in 'Z': its type declares 1", 4},
        {"L(l", "missing ')' for the '(' at 1", 3},
        {"N(n(m)", "missing ')' for the '(' at 1", 6},
        {"L(l))", "')' without a matching '('", 4},

        {"L(l,)", "expected a component name, found ')'", 4},
        {"L(,l)", "expected a component name, found ','", 2},
        {"(L)", "expected a molecule name, found '('", 0},
        {".L", "expected a molecule name, found '.'", 0},
        {"L.", "expected a molecule name, found end of input", 2},
        {"L..R", "expected a molecule name, found '.'", 2},
        {"L(l!0,l)", "bond 0 is used only once", 3},
        {"L(l!1,l!0).R(r!1)", "bond 0 is used only once", 7},
        {"L(l!0,l!0).R(r!0)", "bond 0 is used more than twice", 14},
        {"T(t!0!0)", "bond 0 joins a site to itself", 5},
        {"L(l!0).S(s!0)", "bond 0 joins sites of different link types", 10},
        {"L(l!0!1)", "too many bonds on 'l': its type declares 1", 5},
        {"B(d!0)", "'d' declares no bond", 3},
        {"L!0(l)", "'L' declares no bond", 1},
        {"H(h!+)", "'Tether' cannot take the state '+'", 3},
        {"W(w)", "'w' declares more than one link type", 2},
        {"V(q)", "'V' declares component 'q' more than once", 2},
        {"L(l!)", "expected a bond number, '+' or '?' after '!', found ')'", 4},
        {"L(l!-)", "'-' is not a decimal bond number", 4},
        {"L(l!-1,l!-1)", "'-1' is not a bond number", 4},
        {"L(l!0x1)", "'0x1' is not a decimal bond number", 4},
        {"L(l!4294967296)", "bond number '4294967296' does not fit in 32 bits", 4},
        {"L(l!00,l!00)", "bond number '00' has a leading zero", 4},
        {"L(l!01,l!1)", "bond number '01' has a leading zero", 4},
        {"L(l!-0,l!-0)", "'-0' is not a bond number", 4},
        {"L(l!+0)", "'+0' is not a decimal bond number", 4},
        {"L(l!04294967296)", "bond number '04294967296' has a leading zero", 4},
        {"A(b~X)", "label 'X' is not allowed by state type 'phos'", 4},
        {"A(b~p)", "label 'p' is not allowed by state type 'phos'", 4},
        {"A(b~)", "expected a label after '~', found ')'", 4},
        {"C(c~2147483648)", "counter value '2147483648' does not fit in 32 bits", 4},
        {"C(c~-2147483649)", "counter value '-2147483649' does not fit in 32 bits", 4},
        {"C(c~-1)", "counter value '-1' is not allowed by state type 'charge'", 4},
        {"C(c~3x)", "'3x' is not a decimal counter value", 4},
        {"C(c~+3)", "'+3' is not a decimal counter value", 4},
        {"C(c~-0)", "counter value '-0' is zero with a sign", 4},
        {"C(c~00)", "counter value '00' has a leading zero", 4},
        {"C(c~007)", "counter value '007' has a leading zero", 4},
        {"C(c~-007)", "counter value '-007' has a leading zero", 5},
        {"C~01(a)", "counter value '01' has a leading zero", 2},
        {"C~(a)", "expected a counter value after '~', found '('", 2},
        {"L~P", "'L' has no state to set", 1},
        {"L(l!0~P)", "expected ',' or ')', found '~'", 5},
        {"L(l) ", "expected '.' or end of input, found a blank", 4},
        {"L (l)", "expected '.' or end of input, found a blank", 1},
        {"L(l)x", "expected '.' or end of input, found 'x'", 4},
        {std::string("L(l)\0", 5), "expected '.' or end of input, found byte 0x00", 4},
        {"L(l)\n", "expected '.' or end of input, found byte 0x0a", 4},
        {"L(l\xff)", "'L' has no component 'l\\xff'", 2},
        {"L(" + std::string(100, 'x') + ")",
         "'L' has no component '" + std::string(40, 'x') + "...'", 2},
    };
    for (Fault const& fault : faults) {
        SCOPED_TRACE("input \"" + fault.text + "\"");
        QRT2ParseResult const result = v.parse(fault.text);
        EXPECT_FALSE(result.ok());
        // No partly built graph is handed out on failure.
        EXPECT_EQ(result.graph, nullptr);
        EXPECT_EQ(result.message, fault.message);
        EXPECT_EQ(result.position, fault.position);
    }
}

// Names quoted in messages: cut between characters, with every byte that is
// not printable UTF-8 escaped.
TEST(Qrt2Parser, MessagesQuoteNamesWholeCharactersWithUnprintableBytesEscaped) {
    Vocabulary v;
    // These lengths put a character right at the 40-byte limit. After 38 bytes a two-byte
    // character ends at 40 and is kept; after 39 it would end at 41 and is dropped whole. The
    // limit counts bytes of the name, not of its escapes: 39 bytes and one \xff make 40, though
    // the escape prints as four characters.
    std::string const x39(39, 'x');
    std::string const x38(38, 'x');
    // Sequences that look like UTF-8 but are not are escaped byte by byte: c0 af is an overlong
    // form, ed a0 80 a surrogate, f4 90 80 80 lies above U+10FFFF. U+009B is well-formed but a
    // control character, so it is escaped too, while U+00A0 is kept. The literal "\xa9" "a" is
    // split because a hex escape would otherwise swallow the 'a'.
    std::vector<Fault> const faults = {
        {"L(" + x39 + "\xc3\xa9)", "'L' has no component '" + x39 + "...'", 2},
        {"L(" + x38 + "\xc3\xa9)", "'L' has no component '" + x38 + "\xc3\xa9'", 2},
        {"L(" + x38 + "\xc3\xa9y)", "'L' has no component '" + x38 + "\xc3\xa9...'", 2},
        {"L(" + x38 + "\xe2\x82\xac)", "'L' has no component '" + x38 + "...'", 2},
        {"L(" + x39 + "\xff\xff)", "'L' has no component '" + x39 + "\\xff...'", 2},
        {"L(\xe2\x82\xac)", "'L' has no component '\xe2\x82\xac'", 2},
        {"L(\xf0\x9f\x99\x82)", "'L' has no component '\xf0\x9f\x99\x82'", 2},
        {"L(a\xc3)", "'L' has no component 'a\\xc3'", 2},
        {"L(\xa9" "a)", "'L' has no component '\\xa9a'", 2},
        {"L(\xc0\xaf)", "'L' has no component '\\xc0\\xaf'", 2},
        {"L(\xed\xa0\x80)", "'L' has no component '\\xed\\xa0\\x80'", 2},
        {"L(\xf4\x90\x80\x80)", "'L' has no component '\\xf4\\x90\\x80\\x80'", 2},
        {"L(\xc2\x9b)", "'L' has no component '\\xc2\\x9b'", 2},
        {"L(\xc2\xa0)", "'L' has no component '\xc2\xa0'", 2},
        {"L(a\\b)", "'L' has no component 'a\\\\b'", 2},
        {"L(a'b)", "'L' has no component 'a\\'b'", 2},
    };
    for (Fault const& fault : faults) {
        SCOPED_TRACE("input \"" + fault.text + "\"");
        QRT2ParseResult const result = v.parse(fault.text);
        EXPECT_EQ(result.message, fault.message);
        EXPECT_EQ(result.position, fault.position);
    }
}

// Whether `text` is well-formed UTF-8, decoded the long way: every code point
// in the shortest form, outside the surrogates, at most U+10FFFF.
bool is_utf8(std::string const& text) {
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the length: 110 for two bytes, 1110 for three,
        // 11110 for four. A continuation byte or any other pattern gives 0.
        int const length = lead < 0x80         ? 1
                           : lead >> 5 == 0x06 ? 2
                           : lead >> 4 == 0x0e ? 3
                           : lead >> 3 == 0x1e ? 4
                                               : 0;
        // A length of 0 has to end the function here, as the loop would not advance. The second
        // test keeps the inner loop from reading past the end when the last character is cut
        // short.
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
        // The shifted mask keeps the payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
        // four. One byte is taken as it is, because 0x7f >> 1 would drop one of its seven bits.
        unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (next >> 6 != 2) return false;
            // Each continuation byte adds six bits. For c3 a9 the lead leaves 3, and 3 << 6 | 0x29
            // is 0xe9.
            code = code << 6 | (next & 0x3f);
        }
        // Smallest code point that needs each length, indexed by the length; entry 0 is never
        // used. For c0 af the code is 0x2f, below 0x80, so the form is too long and is refused.
        unsigned long const least[] = {0, 0, 0x80, 0x800, 0x10000};
        bool const surrogate = code >= 0xd800 && code <= 0xdfff;
        if (code < least[length] || code > 0x10ffff || surrogate) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// The bytes a quoted name stands for, escapes undone.
std::string unescaped(std::string const& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            bytes += shown[i];
        } else if (shown[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            // Together with the loop's own increment this skips the four characters of an escape
            // such as \xff.
            i += 3;
        } else {
            bytes += shown[++i];
        }
    }
    return bytes;
}

// Over many random names of high and low bytes: the quoted name is printable
// UTF-8 with no control character, and stands for a prefix of the name that
// ends between characters and falls short of 40 bytes only by less than one
// character.
TEST(Qrt2Parser, QuotedNamesAreAPrintablePrefixOfTheName) {
    Vocabulary v;
    std::string const prefix = "'L' has no component '";
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(1, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        // The loop counts accepted bytes, so a rejected draw is repeated and the name ends with
        // exactly n bytes.
        for (std::size_t n = length(rng); name.size() < n;) {
            auto const b = static_cast<unsigned char>(byte(rng));
            bool const punctuation =
                std::string("().,~!").find(static_cast<char>(b)) != std::string::npos;
            // Punctuation of the notation, blanks and control bytes are left out, as they could
            // end the name early and lead to a different message.
            if (b > 0x20 && b != 0x7f && !punctuation) {
                name += static_cast<char>(b);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        QRT2ParseResult const result = v.parse("L(" + name + ")");
        std::string const& message = result.message;
        ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
        ASSERT_EQ(message.back(), '\'');
        // Removes the fixed beginning and the closing quote, leaving the name as it is shown.
        std::string shown = message.substr(prefix.size(), message.size() - prefix.size() - 1);
        // The names hold no '.', so three dots at the end can only be the mark of a shortened
        // name.
        bool const cut = shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "...") == 0 &&
                         name.size() > 36;
        if (cut) shown.resize(shown.size() - 3);
        EXPECT_TRUE(is_utf8(shown));
        EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        }));
        std::string const bytes = unescaped(shown);
        EXPECT_EQ(bytes, name.substr(0, bytes.size()));
        if (cut) {
            EXPECT_LT(bytes.size(), name.size());
            // A UTF-8 character has at most four bytes, so cutting before one that does not fit
            // loses at most three of the 40. The kept part is thus 37 to 40 bytes long.
            EXPECT_GT(bytes.size() + 4, 40u);
            EXPECT_LE(bytes.size(), 40u);
        } else {
            EXPECT_EQ(bytes, name);
        }
    }
}

// A counter type that takes every value, so that negative counters can be
// read.
struct AnyCounterType : CounterStateType {
    AnyCounterType() : CounterStateType("any") {}
    using CounterStateType::check_state;
    bool check_state(int) const override { return true; }
};

// Accepted numbers must print exactly as they were written, which is why padded zeros and "-0" are
// refused. K takes negative counters, which the charge type does not, so the lower 32-bit limit
// can be tried as well.
TEST(Qrt2Parser, NumbersAreReadInTheFormThePrinterWrites) {
    Vocabulary v;
    AnyCounterType any;
    EntityType K("K", ENTITY_NODE_TYPE, any);
    ASSERT_TRUE(v.molecules.add(K));
    for (std::string const text :
         {"K~0", "K~7", "K~-7", "K~10", "K~-2147483648", "K~2147483647", "C~0(a,c~0)",
          "L(l!0,l!10).R(r!10,r!0)"}) {
        SCOPED_TRACE(text);
        QRT2ParseResult const result = v.parse(text);
        ASSERT_TRUE(result.ok()) << result.message;
        // The text with L is not compared, because the printer numbers bonds itself, counting up
        // from 0, and would not write the 10 again.
        if (text[0] != 'L') {
            EXPECT_EQ(result.graph->get_QRT2_string(), text);
        }
    }
    std::vector<Fault> const faults = {
        {"K~-0", "counter value '-0' is zero with a sign", 2},
        {"K~007", "counter value '007' has a leading zero", 2},
        {"K~-01", "counter value '-01' has a leading zero", 3},
        {"K~--1", "'--1' is not a decimal counter value", 2},
        {"K~-2147483649", "counter value '-2147483649' does not fit in 32 bits", 2},
    };
    for (Fault const& fault : faults) {
        SCOPED_TRACE(fault.text);
        QRT2ParseResult const result = v.parse(fault.text);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message, fault.message);
        EXPECT_EQ(result.position, fault.position);
    }
}

// Taken by value, the padded number would be 1 and would pair with the second site, making the
// input valid. It has to be refused for its form, and the message quotes only the first 40 of the
// zeros.
TEST(Qrt2Parser, ABondNumberPaddedWithMillionsOfZerosIsRefused) {
    Vocabulary v;
    std::string const zeros(10'000'000, '0');
    QRT2ParseResult const result = v.parse("L(l!" + zeros + "1,l!1)");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message, "bond number '" + std::string(40, '0') + "...' has a leading zero");
    EXPECT_EQ(result.position, 4u);
}

// "Z(Z(...))" nested `depth` times.
std::string nested_Z(std::size_t depth) {
    std::string text = "Z";
    for (std::size_t i = 0; i < depth; ++i) text += "(Z";
    return text + std::string(depth, ')');
}

TEST(Qrt2Parser, BoundsTheNestingDepth) {
    Vocabulary v;
    QRT2ParseResult const deepest = v.parse(nested_Z(QRT2_MAX_NESTING_DEPTH));
    ASSERT_TRUE(deepest.ok()) << deepest.message;
    // Z has no bonds, so the graph has one node per level plus the outermost molecule.
    EXPECT_EQ(deepest.graph->size(), QRT2_MAX_NESTING_DEPTH + 1);
    EXPECT_EQ(deepest.graph->get_QRT2_string(), nested_Z(QRT2_MAX_NESTING_DEPTH));

    // The number 64 is written out here and in the next test, while the depths come from
    // QRT2_MAX_NESTING_DEPTH. Both messages have to change along with the constant.
    std::string const refusal = "components nested deeper than 64 levels";
    // Each level adds the two characters "(Z" after the first Z, so the parenthesis that opens
    // level 65 is at 1 + 2 * 64 = 129. Much deeper input must be refused at the same place.
    std::size_t const first_too_deep = 1 + 2 * QRT2_MAX_NESTING_DEPTH;
    for (std::size_t depth : {QRT2_MAX_NESTING_DEPTH + 1, std::size_t{200000}}) {
        QRT2ParseResult const result = v.parse(nested_Z(depth));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message, refusal);
        EXPECT_EQ(result.position, first_too_deep);
    }
    // Here the parentheses never count as nesting, since the first character already fails for
    // want of a molecule name.
    QRT2ParseResult const open_only = v.parse(std::string(200000, '('));
    EXPECT_EQ(open_only.message, "expected a molecule name, found '('");
}

// The cap bounds the reader alone: a graph nested far deeper through the API
// prints in full, and only reading that text back is refused.
TEST(Qrt2Parser, TheNestingCapBoundsOnlyTheReader) {
    Vocabulary v;
    std::size_t const depth = 100000;
    PatternGraph deep;
    SpeciesBuilder builder(deep);
    Node* inner = builder.molecule(v.Z);
    // Each new Z becomes the parent of the next, which nests them without going through the
    // reader.
    for (std::size_t i = 0; i < depth; ++i) inner = builder.bare_site(inner, v.Z);
    std::string const printed = deep.get_QRT2_string();
    EXPECT_EQ(printed, nested_Z(depth));
    QRT2ParseResult const result = v.parse(printed);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message, "components nested deeper than 64 levels");
}

TEST(Qrt2Parser, ReadsLongInput) {
    Vocabulary v;
    // A ring of molecules, each bound to the next through one bond.
    int const molecules = 20000;
    std::string text;
    for (int i = 0; i < molecules; ++i) {
        if (i != 0) text += '.';
        // Molecule i uses the numbers i and i + 1, so each number occurs twice, in neighbouring
        // molecules. The remainder sends the last one, 19999 + 1, back to 0 and closes the ring.
        text += "L(l!" + std::to_string(i) + ",l!" + std::to_string((i + 1) % molecules) + ")";
    }
    QRT2ParseResult const result = v.parse(text);
    ASSERT_TRUE(result.ok()) << result.message;
    // One L, two l sites and one bond node for each molecule, since a bond shared by two molecules
    // is a single node: 80000 nodes in all.
    EXPECT_EQ(result.graph->size(), 4u * molecules);
    EXPECT_TRUE(result.graph->validate(true));
}

// Mutated valid strings must be either read or refused with a position inside
// the input; the sanitizer build catches anything worse.
TEST(Qrt2Parser, SurvivesMutatedInput) {
    Vocabulary v;
    std::vector<std::string> const seeds = {"L(l!0,l).R(r!0,r)", "B(b~?!+,c~3,d~P)",
                                            "N(n~P!0(m),n(m!0))", "T(t!0!1,t!1!0).C~2(a,c~0)"};
    // Holds the notation's punctuation, digits and letters from the type names, so that many edits
    // stay close to valid text, plus a blank, a control byte and a byte that cannot occur in
    // UTF-8.
    std::string const alphabet = "().,~!+?-0123456789LlRrABbcdNnmTtZ \x01\xff";
    std::mt19937 rng(20240611);
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest size.
    auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int read = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            // The extra position allows an insertion at the very end and keeps the range from
            // being empty when earlier edits have removed all the text. Erasing or replacing at
            // that position does nothing.
            std::size_t const at = pick(text.size() + 1);
            char const byte = alphabet[pick(alphabet.size())];
            switch (pick(3)) {
            case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = byte; break;
            }
        }
        SCOPED_TRACE("input \"" + text + "\"");
        QRT2ParseResult const result = v.parse(text);
        // An empty message and success must go together, so callers can test either one.
        EXPECT_EQ(result.ok(), result.message.empty());
        if (result.ok()) {
            ++read;
            EXPECT_TRUE(result.graph->validate(false));
        } else {
            // The position may equal the size, which stands for the end of the input.
            EXPECT_LE(result.position, text.size());
        }
    }
    // Without this the test would still pass if every mutated text were refused and the branch
    // above never ran.
    EXPECT_GT(read, 0);
}

// ---- Round trip over random species and patterns ----------------------------

bool declares_link(NodeType const& type) {
    for (auto entry = type.edges_out_begin(); entry != type.edges_out_end(); ++entry) {
        // The comparison asks whether the declared entry is a kind of link, rather than putting
        // two types in order.
        if (*entry->first < LINK_NODE_TYPE) return true;
    }
    return false;
}

// Builds random species (every declared component present, every bond with
// two ends) and patterns (components left out, wildcard labels, "!+" and "!?"
// sites) from the molecule types A, B, C, L, R and N.
class RandomGraphs {
public:
    // Keeps a reference to the vocabulary, which must outlive this object. The seed determines all
    // random choices, so a failing seed can be run again by itself.
    RandomGraphs(Vocabulary& v, unsigned seed) : v(v), rng(seed) {}

    // Adds one to five molecules, then connects sites that are still free. A site leaves its list
    // when it is bound, so none is bound twice. What remains at the end stays unbound in a species
    // and may be opened in a pattern.
    std::unique_ptr<PatternGraph> make(bool pattern) {
        auto graph = std::make_unique<PatternGraph>();
        SpeciesBuilder builder(*graph);
        std::vector<std::vector<Node*>> sites;  // free bond sites, per molecule
        NodeType const* const kinds[] = {&v.A, &v.B, &v.C, &v.L, &v.R, &v.N};
        for (int i = 1 + pick(5); i > 0; --i) {
            sites.emplace_back();
            // The reference to sites.back() holds during the call because add_entity only appends
            // to that inner list and never to the outer one.
            add_entity(*graph, builder, nullptr, *kinds[pick(6)], pattern, sites.back());
        }
        // A chain through the molecules, closed to a ring half of the time,
        // then a few more bonds anywhere.
        for (std::size_t i = 1; i < sites.size(); ++i) bind_between(builder, sites[i - 1], sites[i]);
        // With a single molecule, back() and front() are the same list, so this may bind two sites
        // of one molecule. bind_between handles that case.
        if (pick(2) == 0) bind_between(builder, sites.back(), sites.front());
        std::vector<Node*> rest;
        for (auto const& free : sites) rest.insert(rest.end(), free.begin(), free.end());
        std::shuffle(rest.begin(), rest.end(), rng);
        for (int extra = pick(3); extra > 0 && rest.size() >= 2; --extra) {
            // The list is shuffled, so its last two entries are a random pair. They are dropped
            // right after being bound.
            builder.bind(rest[rest.size() - 1], rest[rest.size() - 2]);
            rest.resize(rest.size() - 2);
        }
        if (pattern) {
            for (Node* site : rest) open_site(*graph, site);
        }
        return graph;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Adds the node and then calls itself for its components. It ends because the types chosen in
    // make() do not contain themselves; with Z in a species it would go on for ever.
    void add_entity(PatternGraph& graph, SpeciesBuilder& builder, Node* parent,
                    NodeType const& type, bool pattern, std::vector<Node*>& sites) {
        Node* node = parent == nullptr   ? builder.molecule(type)
                     : declares_link(type) ? builder.site(parent, type)
                                           : builder.bare_site(parent, type);
        if (parent != nullptr && declares_link(type)) sites.push_back(node);
        set_random_state(graph, builder, node, pattern);
        for (auto entry = type.edges_out_begin(); entry != type.edges_out_end(); ++entry) {
            // Link entries are skipped, as builder.site() has already given the node its bond.
            if (!(*entry->first < ENTITY_NODE_TYPE)) continue;
            int const declared = entry->second->map(*node);
            // A pattern keeps between none and all of the declared components, a species has
            // exactly the declared number.
            for (int k = pattern ? pick(declared + 1) : declared; k > 0; --k) {
                add_entity(graph, builder, node, *entry->first, pattern, sites);
            }
        }
    }

    void set_random_state(PatternGraph& graph, SpeciesBuilder& builder, Node* node, bool pattern) {
        State const* state = node->get_state();
        if (state->get_kind() == State::Kind::counter) {
            // No negative values, because the charge type refuses them and set_counter's result is
            // not looked at here.
            int const values[] = {0, 1, 2, 3, 17, INT_MAX};
            set_counter(graph, node, values[pick(6)]);
        } else if (state->get_kind() == State::Kind::label) {
            char const* const labels[] = {"U", "P", "?"};
            // The wildcard is last in the list, so the smaller range leaves it out for species.
            builder.set_label(node, labels[pick(pattern ? 3 : 2)]);
        }
    }

    void bind_between(SpeciesBuilder& builder, std::vector<Node*>& from, std::vector<Node*>& to) {
        if (from.empty() || to.empty()) return;
        Node* first = take(from);
        // Looks a second time because both arguments may be the same list. If it held a single
        // site, taking that site has emptied it, and the site is put back so that it still counts
        // as free.
        if (to.empty()) {
            from.push_back(first);
            return;
        }
        builder.bind(first, take(to));
    }

    // The list must not be empty, since pick(0) has no valid range. Removing the site here is what
    // keeps it from being bound again.
    Node* take(std::vector<Node*>& free) {
        std::size_t const at = static_cast<std::size_t>(pick(static_cast<int>(free.size())));
        Node* site = free[at];
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(at));
        return site;
    }

    // A site left free in a pattern is unbound, bound to something not
    // shown ("!+"), or either ("!?").
    void open_site(PatternGraph& graph, Node* site) {
        Node* bond = SpeciesBuilder::bond_of(site);
        switch (pick(3)) {
        case 0: graph.set_node_state(bond, BOUND_STATE); break;
        case 1: graph.set_node_state(bond, BondState(BOND_STATE_TYPE, WILDCARD_STRING)); break;
        default: break;
        }
    }

    Vocabulary& v;
    std::mt19937 rng;
};

// The printer writes a bound or wildcard bond node with one site as a bond
// number that occurs once; the readable text of such a site is "!+" or "!?".
// Bond numbers follow the printer's order: link nodes sorted by `Node::less`.
std::string with_open_sites(PatternGraph const& graph, std::string const& printed) {
    std::vector<Node*> sorted(graph.begin(), graph.end());
    // Must give the same order as the printer, otherwise a number in the text would be matched to
    // the wrong bond.
    std::stable_sort(sorted.begin(), sorted.end(), Node::less);
    std::map<std::string, std::string> open_form;
    int number = 0;
    for (Node const* node : sorted) {
        if (!node->is_link()) continue;
        if (node->in_degree() == 1) {
            // The state's value is the text itself, "+" or "?". The cast needs link nodes with a
            // label state, so graphs with a Tether link must not be passed in. A free bond is
            // recorded as well, but a free site is printed without '!', so its entry is not looked
            // up.
            open_form[std::to_string(number)] =
                static_cast<LabelState const*>(node->get_state())->get_value();
        }
        // Counts every link node, also those that need no replacement, to keep in step with the
        // printed numbers.
        ++number;
    }
    std::string text;
    for (std::size_t i = 0; i < printed.size();) {
        text += printed[i];
        // The increment happens in the test, so i stands just after the '!' when the digits are
        // read.
        if (printed[i++] != '!') continue;
        std::size_t end = i;
        while (end < printed.size() && std::isdigit(static_cast<unsigned char>(printed[end]))) ++end;
        std::string const digits = printed.substr(i, end - i);
        auto const form = open_form.find(digits);
        // If bond 1 has one bound site, "L(l!0,l!1).R(r!0)" becomes "L(l!0,l!+).R(r!0)". Numbers
        // with two sites are copied unchanged.
        text += form == open_form.end() ? digits : form->second;
        i = end;
    }
    return text;
}

TEST(Qrt2Parser, RoundTripKeepsTheCanonicalLabel) {
    Vocabulary v;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        // Odd seeds give species and even seeds patterns, 200 of each.
        bool const pattern = seed % 2 == 0;
        RandomGraphs random(v, seed);
        std::unique_ptr<PatternGraph> const graph = random.make(pattern);
        std::string const label = graph->get_label();
        std::string const printed = graph->get_QRT2_string();
        // The printed text cannot be read directly when a pattern has open sites, because a bond
        // number that occurs once is refused.
        std::string const text = with_open_sites(*graph, printed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);

        QRT2ParseResult const result = v.parse(text);
        ASSERT_TRUE(result.ok()) << result.message << " at " << result.position;
        EXPECT_EQ(result.graph->get_label(), label);
        // Compared with the printed string and not with the text that was read, since the printer
        // writes open sites as numbers again.
        EXPECT_EQ(result.graph->get_QRT2_string(), printed) << "the canonical string is a fixpoint";
        // Patterns may lack components, so strict validation can fail for them. What matters is
        // that the graph read back gets the same answer as the original.
        EXPECT_EQ(result.graph->validate(true), graph->validate(true));
        EXPECT_TRUE(result.graph->validate(false));
    }
}

}  // namespace
