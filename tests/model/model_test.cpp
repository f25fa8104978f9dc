// Model files: every field read from text, in the file's order, and each
// kind of bad input refused with its exact message.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qrtcore/model.h"

using namespace QRTcore;

namespace {

// Shared by the test of all fields and the test that sets a parameter anew, so a changed number
// must be followed up in both. kd stands before the k2 it depends on, which makes the reader
// resolve names regardless of order. The values work out as koff = 0.1, kd = 0.25 * 2 = 0.5, and 2
// * 50 + 1 = 101 for the amount of P(s~p).
char const* const full_model = R"toml(# every section and field
[parameters]
kon = 1e6
koff = "0.1 * kon / 1e6"
kd = "k2 * 2"
k2 = 0.25
n = 50

[molecules]
L = "L(r)"
R = "R(l,d)"
P = "P(s~u~p)"

[species]
"R(l,d)" = "n"
"L(r)" = 100
"P(s~p)" = "2 * n + 1"

[[rules]]
name = "bind"
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = ["kon", "koff"]

[[rules]]
name = "dephosphorylate"
rule = "P(s~p) -> P(s~u)"
rates = [ 3 ]

[[rules]]
name = "pair"
rule = "R(d) + R(d) -> R(d!1).R(d!1)"
rates = ["kd * 4"]

[limits]
rounds = 20
molecules = 10
molecules_per_type = { R = 4, L = 2 }
species = 100000
reactions = 1000000
)toml";

// Reads a text that is meant to be good and hands over its model. The checks are EXPECTs because
// an ASSERT returns without a value and would not compile in a function that returns a pointer.
// After a failed read the caller can therefore receive null, and should test for it before using
// the model.
std::unique_ptr<Model> read_ok(std::string const& text) {
    ModelReadResult read = read_model_string(text, "model.toml");
    EXPECT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(read.message, "");
    return std::move(read.model);
}

TEST(Model, ReadsEveryFieldInTheOrderOfTheFile) {
    auto model = read_ok(full_model);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->get_source_name(), "model.toml");

    struct P {
        std::string name, expression;
        double value;
    };
    // A number in the file is held as text in the reader's own form, so 1e6 becomes "1000000". An
    // expression in a string keeps its own spelling apart from the blanks, so the 1e6 within koff
    // stays as it is.
    std::vector<P> const parameters = {{"kon", "1000000", 1e6},  {"koff", "0.1*kon/1e6", 0.1},
                                       {"kd", "k2*2", 0.5},      {"k2", "0.25", 0.25},
                                       {"n", "50", 50}};
    ASSERT_EQ(model->get_parameters().size(), parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        SCOPED_TRACE(parameters[i].name);
        EXPECT_EQ(model->get_parameters()[i].name, parameters[i].name);
        EXPECT_EQ(model->get_parameters()[i].expression, parameters[i].expression);
        // koff is computed as 0.1 * 1e6 / 1e6, where rounding may touch the last digits. The
        // comparison therefore allows a few units in the last place.
        EXPECT_DOUBLE_EQ(model->get_parameters()[i].value, parameters[i].value);
    }

    EXPECT_EQ(model->get_molecules().get_texts(),
              (std::vector<std::string>{"L(r)", "R(l,d)", "P(s~u~p)"}));

    ASSERT_EQ(model->get_seeds().size(), 3u);
    std::vector<std::string> seed_texts, amount_expressions;
    std::vector<double> amounts;
    for (ModelSeed const& seed : model->get_seeds()) {
        seed_texts.push_back(seed.text);
        amount_expressions.push_back(seed.amount_expression);
        amounts.push_back(seed.amount);
        // The seed keeps the text as the file wrote it, while its graph prints the sites in its
        // own order. R(l,d) therefore comes back as R(d,l), and the other two seeds, with one site
        // each, read the same both ways.
        EXPECT_EQ(seed.graph->get_QRT2_string(), seed.text == "R(l,d)" ? "R(d,l)" : seed.text);
    }
    EXPECT_EQ(seed_texts, (std::vector<std::string>{"R(l,d)", "L(r)", "P(s~p)"}));
    EXPECT_EQ(amount_expressions, (std::vector<std::string>{"n", "100", "2*n+1"}));
    EXPECT_EQ(amounts, (std::vector<double>{50, 100, 101}));

    std::vector<std::string> names, rates;
    std::vector<double> rate_values;
    // The reversible rule "bind" gives two entries next to each other. The second takes the name
    // with "_reverse" added and the second rate of the array. Three rules in the file thus become
    // four here, and the last rate is kd * 4 = 0.5 * 4 = 2.
    for (ModelRule const& rule : model->get_rules()) {
        names.push_back(rule.rule.get_name());
        rates.push_back(rule.rate_expression);
        rate_values.push_back(rule.rate);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bind", "bind_reverse", "dephosphorylate", "pair"}));
    EXPECT_EQ(rates, (std::vector<std::string>{"kon", "koff", "3", "kd*4"}));
    EXPECT_EQ(rate_values, (std::vector<double>{1e6, 0.1, 3, 2}));
    // The file wrote this rule with "<->". The forward entry holds its own direction alone, with
    // "->".
    EXPECT_EQ(model->get_rules()[0].rule.get_text(), "L(r) + R(l) -> L(r!1).R(l!1)");

    NetworkLimits const& limits = model->get_limits();
    EXPECT_EQ(limits.rounds, 20u);
    EXPECT_EQ(limits.molecules, 10u);
    EXPECT_EQ(limits.species, 100000u);
    EXPECT_EQ(limits.reactions, 1000000u);
    // The limits by type are held in a map sorted by name, so the order in which the file gives R
    // and L does not matter here.
    EXPECT_EQ(limits.molecules_per_type, (std::map<std::string, std::size_t>{{"L", 2}, {"R", 4}}));
}

// An empty text is a valid model. With no seeds there is nothing for a rule to act on, and
// generation succeeds with an empty network instead of reporting a fault. A limit that is not
// given stays unset, which differs from a limit of zero.
TEST(Model, EverySectionIsOptional) {
    auto model = read_ok("");
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->get_parameters().empty());
    EXPECT_TRUE(model->get_seeds().empty());
    EXPECT_TRUE(model->get_rules().empty());
    EXPECT_FALSE(model->get_limits().rounds.has_value());
    NetworkResult generated = generate_network(*model);
    ASSERT_TRUE(generated.ok()) << generated.message;
    EXPECT_TRUE(generated.network->get_species().empty());
}

TEST(Model, GeneratesItsNetworkWithinItsLimitsOrOthers) {
    // The tail of one A binds the head of another, so the species are chains and the limit on
    // molecules decides how long they get. The rule has no reverse, which keeps the number of
    // reactions easy to count by hand.
    auto model = read_ok(R"toml(
[molecules]
A = "A(h,t)"
[species]
"A(h,t)" = 1
[[rules]]
name = "join"
rule = "A(t) + A(h) -> A(t!1).A(h!1)"
rates = [1]
[limits]
molecules = 5
)toml");
    ASSERT_NE(model, nullptr);
    std::size_t reports = 0;
    NetworkResult own = generate_network(*model, [&](NetworkProgress const&) { ++reports; });
    ASSERT_TRUE(own.ok()) << own.message;
    // Chains of one to five molecules make five species. A reaction joins two chains whose lengths
    // add up to at most 5: 1+1, 1+2, 1+3, 1+4, 2+2 and 2+3, which makes six.
    EXPECT_EQ(own.network->get_species().size(), 5u);
    EXPECT_EQ(own.network->get_reactions().size(), 6u);
    EXPECT_GT(reports, 0u);
    // Limits passed by the caller take effect in place of the 5 in the file. With at most 3
    // molecules the chains of one, two and three remain, and the result names the limit that cut
    // the network short.
    NetworkLimits other;
    other.molecules = 3;
    NetworkResult smaller = generate_network(*model, other);
    ASSERT_TRUE(smaller.ok()) << smaller.message;
    EXPECT_EQ(smaller.network->get_species().size(), 3u);
    EXPECT_EQ(smaller.network->get_limits_reached(), std::vector<std::string>{"molecules"});
}

// Rules may go without a name: they are named by their place among the rules.
TEST(Model, RulesWithoutNamesAreNamedByTheirPlace) {
    // The place counts from 1 and includes rules that have a name, so the unnamed rule after
    // "named" is rule3 and not rule2. The reverse direction of the first rule takes no place of
    // its own.
    ModelReadResult read = read_model_string(
        "[molecules]\nP = \"P(s~u~p)\"\n"
        "[[rules]]\nrule = \"P(s~u) <-> P(s~p)\"\nrates = [1, 2]\n"
        "[[rules]]\nname = \"named\"\nrule = \"P(s~p) -> P(s~u)\"\nrates = [1]\n"
        "[[rules]]\nrule = \"P() -> 0\"\nrates = [3]\n",
        "model.toml");
    ASSERT_TRUE(read.ok()) << read.message;
    std::vector<std::string> names;
    for (ModelRule const& rule : read.model->get_rules()) names.push_back(rule.rule.get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"rule1", "rule1_reverse", "named", "rule3"}));
}

// The sections a bad input is put into.
std::string with_types(std::string const& rest) {
    return "[molecules]\nL = \"L(r)\"\nR = \"R(l,d)\"\nP = \"P(s~u~p)\"\n" + rest;
}

// The message is a plain C string and would end at a NUL byte. This works because the reader
// writes such a byte as the four characters \x00 in what it reports.
struct BadInput {
    char const* what;
    std::string text;
    char const* message;
};

TEST(Model, RefusesEachBadInputWithItsExactMessage) {
    std::vector<BadInput> const cases = {
        {"malformed TOML", "[parameters]\nkon = = 1\n",
         "model.toml:2:7: Error while parsing value: could not determine value type"},
        {"unknown section", "[parameter]\nkon = 1\n",
         "model.toml:1:2: unknown section 'parameter' (expected parameters, molecules, species, "
         "observables, functions, rules, limits or units)"},
        {"section not a table", "species = 3\n", "model.toml:1:1: 'species' must be a table"},
        {"rules not an array", "[rules]\nname = \"x\"\n",
         "model.toml:1:2: 'rules' must be an array of tables ([[rules]])"},
        {"parameter not a number", "[parameters]\nk = true\n",
         "model.toml:2:5: parameter 'k' must be a number, or a parameter or expression in a string"},
        {"parameter name", "[parameters]\n\"k-on\" = 1\n",
         "model.toml:2:1: parameter name 'k-on' is not a name (a letter or '_', then letters, "
         "digits or '_')"},
        {"parameter name built in", "[parameters]\nsin = 1\n",
         "model.toml:2:1: parameter name 'sin' is taken by a built-in function or constant"},
        {"parameter not finite", "[parameters]\nk = inf\n",
         "model.toml:2:5: parameter 'k' is not a finite number"},
        {"unknown parameter", "[parameters]\nk = \"2 * kn\"\n",
         "model.toml:2:5: parameter 'k' refers to unknown parameter 'kn'"},
        {"expression syntax", "[parameters]\nk = \"2 * (1\"\n",
         "model.toml:2:5: parameter 'k' cannot be read: Missing parenthesis"},
        {"blank inside a name", "[parameters]\nkon = 1\nk = \"2 * k on\"\n",
         "model.toml:3:5: parameter 'k' has a blank inside a name or number"},
        {"list of expressions", "[parameters]\nk = \"1, 2\"\n",
         "model.toml:2:5: parameter 'k' must be one expression, not a list"},
        {"cyclic parameters", "[parameters]\na = \"b + 1\"\nb = \"2 * c\"\nc = \"a\"\n",
         "model.toml:2:5: parameter 'a' is defined in a cycle: a -> b -> c -> a"},
        {"parameter defined by itself", "[parameters]\na = \"a\"\n",
         "model.toml:2:5: parameter 'a' is defined in a cycle: a -> a"},
        {"molecule not a string", "[molecules]\nL = 1\n",
         "model.toml:2:5: molecule 'L' must be a declaration in a string"},
        {"molecule under another name", "[molecules]\nL = \"R(l)\"\n",
         "model.toml:2:5: molecule 'L' is declared under another name: 'R(l)'"},
        {"bad declaration", "[molecules]\nL = \"L(r~)\"\n",
         "model.toml:2:5: molecule 'L': expected a label, found ')' (at byte 4)"},
        {"unknown molecule type", with_types("[species]\n\"Q(r)\" = 1\n"),
         "model.toml:6:1: species 'Q(r)': unknown molecule type 'Q' (at byte 0)"},
        {"unknown site", with_types("[species]\n\"L(x)\" = 1\n"),
         "model.toml:6:1: species 'L(x)': 'L' has no component 'x' (at byte 2)"},
        {"seed not connected", with_types("[species]\n\"L(r).R(l,d)\" = 1\n"),
         "model.toml:6:1: species 'L(r).R(l,d)' is not one connected complex"},
        {"seed given twice", with_types("[species]\n\"R(l,d)\" = 1\n\"R(d,l)\" = 2\n"),
         "model.toml:7:1: species 'R(d,l)' is the same species as 'R(l,d)'"},
        {"negative amount", with_types("[species]\n\"L(r)\" = -5\n"),
         "model.toml:6:10: amount of species 'L(r)' is negative (-5)"},
        {"negative amount by expression",
         with_types("[parameters]\nn = 3\n[species]\n\"L(r)\" = \"1 - n\"\n"),
         "model.toml:8:10: amount of species 'L(r)' is negative (-2)"},
        {"amount of unknown parameter", with_types("[species]\n\"L(r)\" = \"L0\"\n"),
         "model.toml:6:10: amount of species 'L(r)' refers to unknown parameter 'L0'"},
        {"rule that does not parse",
         with_types("[[rules]]\nname = \"b\"\nrule = \"L(r) + R(l) -> L(r!1).R(l!1\"\nrates = [1]\n"),
         "model.toml:7:8: rule 'b': missing ')' for the '(' at 8 (at byte 27)"},
        {"rule that cannot be expressed",
         with_types("[[rules]]\nname = \"b\"\nrule = \"L(r) -> R(l)\"\nrates = [1]\n"),
         "model.toml:7:8: rule 'b': molecule 1 is 'L' on the reactant side and 'R' on the product "
         "side (at byte 8)"},
        {"reversible rule with one rate",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) <-> P(s~p)\"\nrates = [1]\n"),
         "model.toml:8:9: rule 'b' is reversible and needs two rates in an array"},
        {"irreversible rule with two rates",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [1, 2]\n"),
         "model.toml:8:9: rule 'b' is irreversible and needs one rate in an array"},
        {"negative rate",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) <-> P(s~p)\"\nrates = [1, -2]\n"),
         "model.toml:8:13: rate of rule 'b_reverse' is negative (-2)"},
        {"rate of unknown parameter",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [\"kp\"]\n"),
         "model.toml:8:10: rate of rule 'b' refers to unknown name 'kp' (not a parameter, "
         "observable or function)"},
        {"unknown key in a rule",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\nrate = [1]\n"),
         "model.toml:8:1: unknown key 'rate' in a rule (expected name, rule or rates)"},
        {"rule without rates", with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\n"),
         "model.toml:5:1: a rule needs 'rates'"},
        {"rule name with a blank",
         with_types("[[rules]]\nname = \"b c\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [1]\n"),
         "model.toml:6:8: rule name 'b c' is not a name (no blanks, control bytes or any of "
         "\"().,~!\")"},
        {"rule name used twice",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [1]\n"
                    "[[rules]]\nname = \"b\"\nrule = \"P(s~p) -> P(s~u)\"\nrates = [1]\n"),
         "model.toml:12:9: rule name 'b' is used twice"},
        {"rule named as an unnamed rule is",
         with_types("[[rules]]\nname = \"rule2\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [1]\n"
                    "[[rules]]\nrule = \"P(s~p) -> P(s~u)\"\nrates = [1]\n"),
         "model.toml:11:9: rule name 'rule2' is used twice"},
        {"unknown limit", with_types("[limits]\nround = 3\n"),
         "model.toml:6:1: unknown limit 'round' (expected rounds, molecules, molecules_per_type, "
         "species or reactions)"},
        {"negative limit", with_types("[limits]\nrounds = -1\n"),
         "model.toml:6:10: limit 'rounds' must be a non-negative integer"},
        {"fractional limit", with_types("[limits]\nspecies = 2.5\n"),
         "model.toml:6:11: limit 'species' must be a non-negative integer"},
        {"limit per unknown type", with_types("[limits]\nmolecules_per_type = { Q = 2 }\n"),
         "model.toml:6:24: limit 'molecules_per_type' names unknown molecule type 'Q'"},
        {"bad limit per type", with_types("[limits]\nmolecules_per_type = { R = \"4\" }\n"),
         "model.toml:6:28: limit 'molecules_per_type.R' must be a non-negative integer"},
        {"seed with an open state", with_types("[species]\n\"P(s~?)\" = 1\n"),
         "model.toml:6:1: species 'P(s~?)' is a pattern, not a species: '~?' leaves a state open (at byte 3)"},
        {"seed with a bond to no partner", with_types("[species]\n\"R(l!+,d)\" = 1\n"),
         "model.toml:6:1: species 'R(l!+,d)' is a pattern, not a species: '!+' binds a site to a partner it "
         "does not give (at byte 3)"},
        {"seed with an open bond", with_types("[species]\n\"R(l,d!?)\" = 1\n"),
         "model.toml:6:1: species 'R(l,d!?)' is a pattern, not a species: '!?' leaves open whether a site is "
         "bound (at byte 5)"},
        {"seed without a declared site", with_types("[species]\n\"L(r!1).R(l!1)\" = 1\n"),
         "model.toml:6:1: species 'L(r!1).R(l!1)' leaves out site 'd' of molecule 'R' (declared as 'R(l,d)'): "
         "a seed writes every declared site (at byte 7)"},
        {"seed without its sites", with_types("[species]\n\"P\" = 1\n"),
         "model.toml:6:1: species 'P' leaves out site 's' of molecule 'P' (declared as 'P(s~u~p)'): a seed "
         "writes every declared site (at byte 0)"},
        {"newline in a rate",
         with_types("[[rules]]\nname = \"b\"\nrule = \"P(s~u) -> P(s~p)\"\nrates = [\"2 *\\n3\"]\n"),
         "model.toml:8:10: rate of rule 'b' has a control character (at byte 3)"},
        {"NUL in an amount", with_types("[parameters]\nk = 1\n[species]\n\"L(r)\" = \"k\\u0000+100\"\n"),
         "model.toml:8:10: amount of species 'L(r)' has a control character (at byte 1)"},
        {"unknown function", "[parameters]\nk = \"2 * foo(2)\"\n",
         "model.toml:2:5: parameter 'k' calls unknown function 'foo'"},
        {"parameter called as a function", "[parameters]\nk = 1\nj = \"k(2)\"\n",
         "model.toml:3:5: parameter 'j' calls unknown function 'k'"},
        {"NUL in a name", "[\"sec\\u0000tion\"]\n",
         "model.toml:1:2: unknown section 'sec\\x00tion' (expected parameters, molecules, species, "
         "observables, functions, rules, limits or units)"},
        {"integer beyond 64 bits", "[parameters]\nk = 100000000000000000000\n",
         "model.toml:2:26: Error while parsing decimal integer: '100000000000000000000' is not "
         "representable in 64 bits"},
    };
    // Each case is read on its own under the same source name, which is the first part of every
    // expected message. The loop goes on after a failure, so one run shows all the messages that
    // differ.
    for (BadInput const& c : cases) {
        SCOPED_TRACE(c.what);
        ModelReadResult read = read_model_string(c.text, "model.toml");
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.model, nullptr);
        EXPECT_EQ(read.message, c.message);
        // The diagnostic holds the place apart and prints as the message.
        EXPECT_EQ(read.diagnostic.kind, FaultKind::text);
        // The message and the diagnostic are two forms of the same fault. Comparing both with the
        // expected text keeps them from drifting apart. The kind is text for all these cases,
        // whether the fault lies in the TOML syntax or in what the model says.
        EXPECT_EQ(read.diagnostic.text(), c.message);
    }
}

TEST(Model, FaultsKeepTheirPlaceAndKind) {
    // Line and column give the place in the file, and byte gives the place within the quoted
    // pattern: the x of "L(x)" is at byte 2. The diagnostic's own message leaves all three out,
    // and they are added when it is printed as text.
    ModelReadResult read = read_model_string(with_types("[species]\n\"L(x)\" = 1\n"), "model.toml");
    Diagnostic const& fault = read.diagnostic;
    EXPECT_EQ(fault.kind, FaultKind::text);
    EXPECT_EQ(fault.source, "model.toml");
    EXPECT_EQ(fault.line, 6u);
    EXPECT_EQ(fault.column, 1u);
    EXPECT_EQ(fault.byte, 2u);
    EXPECT_EQ(fault.message, "species 'L(x)': 'L' has no component 'x'");

    // This replaces the first result. The reference taken above points into the same object, so it
    // would show the new fault from here on. A value missing after "=" is a fault of TOML syntax
    // and not of a pattern, hence a line but no byte.
    read = read_model_string("[parameters]\nk = \n", "model.toml");
    EXPECT_EQ(read.diagnostic.kind, FaultKind::text);
    EXPECT_EQ(read.diagnostic.line, 2u);
    EXPECT_EQ(read.diagnostic.byte, Diagnostic::no_byte);

    // A file that cannot be read has no place inside it. The line stays 0, the printed message
    // goes from the path straight to the reason, and the kind tells this fault apart from a fault
    // in the text.
    read = read_model_file("/nonexistent/model.toml");
    EXPECT_EQ(read.diagnostic.kind, FaultKind::file_read);
    EXPECT_EQ(read.diagnostic.line, 0u);
    EXPECT_EQ(read.message, "/nonexistent/model.toml: no such file");
}

// Numbers keep their values: integers beyond 2^53 as the nearest double
// (10^17 exactly), and the built-in constants at full precision.
TEST(Model, NumbersKeepTheirValues) {
    // The odd value is 2^53 + 1, which lies halfway between two doubles and is rounded to the even
    // one, 9007199254740992. The amount is 2^60, which a double holds exactly although it is far
    // beyond 2^53. The constants are reached by name through expressions in strings.
    auto model = read_ok(with_types(R"toml(
[parameters]
big = 100000000000000000
odd = 9007199254740993
pi = "_pi"
e = "_e"
[species]
"L(r)" = 1152921504606846976
[[rules]]
name = "b"
rule = "P(s~u) -> P(s~p)"
rates = [123456789012345678]
)toml"));
    ASSERT_NE(model, nullptr);
    auto const& parameters = model->get_parameters();
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[0].value, 1e17);
    // The text made from a number in the file switches to exponent form for large values, so 10^17
    // is held as "1e+17" although the file writes out its digits.
    EXPECT_EQ(parameters[0].expression, "1e+17");
    EXPECT_EQ(parameters[1].value, 9007199254740992.0);
    EXPECT_EQ(parameters[2].value, 3.141592653589793);
    EXPECT_EQ(parameters[3].value, 2.718281828459045);
    EXPECT_EQ(model->get_seeds()[0].amount, 1152921504606846976.0);
    // A double cannot hold this integer exactly. The literal on the right is rounded to the
    // nearest double as well, so exact equality shows that the reader rounds in the same way.
    EXPECT_EQ(model->get_rules()[0].rate, 123456789012345678.0);
}

// A seed written in full is a species: bonds between molecules, states
// given or left to their default.
TEST(Model, SeedsInFullAreSpecies) {
    // Every site is written in all three seeds, as a seed requires, but the order is free: the
    // third gives d before l in one molecule and after it in the other. P(s) names its site
    // without a state, which is accepted, unlike the open state in P(s~?).
    auto model = read_ok(with_types("[species]\n\"L(r!1).R(l!1,d)\" = 1\n\"P(s)\" = 2\n\"R(d!1,l).R(l,d!1)\" = 3\n"));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->get_seeds().size(), 3u);
    // The site left without a state takes u, the first state in the declaration P(s~u~p).
    EXPECT_EQ(model->get_seeds()[1].graph->get_QRT2_string(), "P(s~u)");
}

// Parameters may refer to later ones; a long chain is evaluated without
// deep recursion, and a chain closed into a loop is reported from its start.
TEST(Model, ParametersInAnyOrderAndLongChains) {
    // Each parameter is the next one plus 1, and the last is 0.5. The first in the file therefore
    // needs all 3000 others before it has a value, which is the worst order for a reader that
    // follows names as it meets them.
    constexpr int length = 3000;
    std::string text = "[parameters]\n";
    for (int i = 0; i < length; ++i) text += "p" + std::to_string(i) + " = \"p" + std::to_string(i + 1) + " + 1\"\n";
    text += "p" + std::to_string(length) + " = 0.5\n";
    auto model = read_ok(text);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->get_parameters().size(), static_cast<std::size_t>(length + 1));
    EXPECT_EQ(model->get_parameters()[0].name, "p0");
    // 3000 steps of 1 on top of 0.5 give 3000.5. Each sum on the way is a multiple of one half and
    // exact in a double, so plain equality is enough.
    EXPECT_EQ(model->get_parameters()[0].value, length + 0.5);

    std::string loop = "[parameters]\n";
    // The remainder sends p3 back to p0 and closes the loop. No parameter in it has a number, so
    // evaluation has no place to start, and the reader has to report the cycle rather than wait on
    // it.
    for (int i = 0; i < 4; ++i) loop += "p" + std::to_string(i) + " = \"p" + std::to_string((i + 1) % 4) + "\"\n";
    ModelReadResult read = read_model_string(loop, "loop.toml");
    EXPECT_EQ(read.message, "loop.toml:2:6: parameter 'p0' is defined in a cycle: p0 -> p1 -> p2 -> p3 -> p0");
}

TEST(Model, AFileIsNamedInItsMessages) {
    ModelReadResult missing = read_model_file("/nonexistent/model.toml");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.message, "/nonexistent/model.toml: no such file");
    // The folder is joined to the texts beside it by placing literals next to each other, so the
    // macro has to be defined as a string literal, not as a variable. A folder and a missing path
    // get different reasons.
    EXPECT_EQ(read_model_file(QRTCORE_EXAMPLES_DIR).message, QRTCORE_EXAMPLES_DIR ": is a folder");

    // This reads an example from disk, so the counts of 6 species and 12 reactions belong to that
    // file. A change to its rules, seeds or limits has to be carried over here.
    ModelReadResult example = read_model_file(QRTCORE_EXAMPLES_DIR "/receptor_dimerisation.toml");
    ASSERT_TRUE(example.ok()) << example.message;
    NetworkResult generated = generate_network(*example.model);
    ASSERT_TRUE(generated.ok()) << generated.message;
    EXPECT_TRUE(generated.network->is_complete());
    EXPECT_EQ(generated.network->get_species().size(), 6u);
    EXPECT_EQ(generated.network->get_reactions().size(), 12u);
}

// [units]: counts by default; concentrations with a volume (a number or an
// expression of parameters); every fault with its place.
TEST(Model, ReadsUnits) {
    // A model without a [units] section and one that asks for counts must agree. With counts the
    // volume stays 0, a value that concentrations refuse, so it cannot be mistaken for a volume
    // that was given.
    EXPECT_FALSE(read_ok("")->get_units().concentrations);
    std::unique_ptr<Model> counts = read_ok("[units]\namounts = \"counts\"\n");
    EXPECT_FALSE(counts->get_units().concentrations);
    EXPECT_EQ(counts->get_units().volume, 0);
    std::unique_ptr<Model> molar =
        read_ok("[parameters]\nV = 2e-12\n[units]\namounts = \"concentrations\"\nvolume = \"V / 2\"\n");
    EXPECT_TRUE(molar->get_units().concentrations);
    // V / 2 is 2e-12 / 2 = 1e-12. Halving a double of this size loses no digits, so exact equality
    // holds. The expression is kept without blanks, like those of parameters and rates.
    EXPECT_EQ(molar->get_units().volume, 1e-12);
    EXPECT_EQ(molar->get_units().volume_expression, "V/2");

    std::vector<BadInput> const cases = {
        {"units not a table", "units = 1\n", "model.toml:1:1: 'units' must be a table"},
        {"no amounts", "[units]\nvolume = 1\n",
         "model.toml:1:1: [units] needs 'amounts' (\"counts\" or \"concentrations\")"},
        {"unknown amounts", "[units]\namounts = \"moles\"\n",
         "model.toml:2:11: units 'amounts' must be \"counts\" or \"concentrations\""},
        {"amounts not a string", "[units]\namounts = 1\n",
         "model.toml:2:11: units 'amounts' must be \"counts\" or \"concentrations\""},
        {"unknown key", "[units]\namounts = \"counts\"\ntime = \"s\"\n",
         "model.toml:3:1: unknown key 'time' in [units] (expected amounts or volume)"},
        {"volume with counts", "[units]\namounts = \"counts\"\nvolume = 1\n",
         "model.toml:3:1: units 'volume' applies to concentrations, not counts"},
        {"concentrations without a volume", "[units]\namounts = \"concentrations\"\n",
         "model.toml:1:1: concentrations need a 'volume' in litres in [units]"},
        {"zero volume", "[units]\namounts = \"concentrations\"\nvolume = 0\n",
         "model.toml:3:10: units 'volume' must be positive"},
        {"negative volume", "[units]\namounts = \"concentrations\"\nvolume = -1e-15\n",
         "model.toml:3:10: units 'volume' is negative (-1e-15)"},
        {"volume not finite", "[units]\namounts = \"concentrations\"\nvolume = nan\n",
         "model.toml:3:10: units 'volume' is not a finite number"},
        {"volume of an unknown parameter", "[units]\namounts = \"concentrations\"\nvolume = \"V\"\n",
         "model.toml:3:10: units 'volume' refers to unknown parameter 'V'"},
    };
    for (BadInput const& c : cases) {
        SCOPED_TRACE(c.what);
        ModelReadResult read = read_model_string(c.text, "model.toml");
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.message, c.message);
    }
}

// A scan's point: the parameter set, those derived from it, amounts and
// rate constants follow; each refusal says why.
TEST(Model, ValuesWithAParameterSetAnew) {
    std::unique_ptr<Model> model = read_ok(full_model);
    // Setting k2 to 1 changes what depends on it: kd = 1 * 2 = 2, and the rate of "pair" is 2 * 4
    // = 8. The other values stay as read. The lists follow the order of the file, and the rate
    // constants have one entry for each direction, so the reverse of "bind" comes second.
    ModelValues values = model_values_with(*model, "k2", 1.0);
    ASSERT_TRUE(values.ok()) << values.message;
    EXPECT_EQ(values.parameters, (std::vector<double>{1e6, 0.1, 2.0, 1.0, 50}));
    EXPECT_EQ(values.seed_amounts, (std::vector<double>{50, 100, 101}));
    EXPECT_EQ(values.rate_constants, (std::vector<double>{1e6, 0.1, 3, 8.0}));
    // Here the amounts move instead: R(l,d) takes n = 7 directly, and P(s~p) becomes 2 * 7 + 1 =
    // 15. L(r) is a plain number in the file and stays at 100.
    values = model_values_with(*model, "n", 7);
    ASSERT_TRUE(values.ok()) << values.message;
    EXPECT_EQ(values.seed_amounts, (std::vector<double>{7, 100, 15}));

    struct Refused {
        char const* name;
        double value;
        char const* message;
    };
    // A parameter given by an expression cannot be set, since its value follows from others. A
    // negative parameter is not refused for itself, but for what it leads to: k2 = -1 gives kd =
    // -2 and a rate of -8. With n = -1 two amounts turn negative, R(l,d) and P(s~p), and the first
    // in the file is the one named. HUGE_VAL is infinity here and is refused before anything is
    // computed from it.
    for (Refused const& c : std::vector<Refused>{
             {"kx", 1, "no parameter 'kx' in the model"},
             {"kd", 1, "parameter 'kd' is given by an expression (k2*2), not a number: set one of the parameters it names"},
             {"k2", -1, "with k2 = -1, the rate of rule 'pair' is negative (-8)"},
             {"n", -1, "with n = -1, the amount of species 'R(l,d)' is negative (-1)"},
             {"kon", HUGE_VAL, "parameter 'kon' cannot be inf"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model_values_with(*model, c.name, c.value).message, c.message);
    }
}

}  // namespace
