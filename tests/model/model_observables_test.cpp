// Model files with observables, functions and functional rates: every field
// read in the file's order, and each kind of bad input refused with its
// exact message and position, with nothing built.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network_description.h"

using namespace QRTcore;

namespace {

// Model text for the first test. Its expressions are written with blanks, which the test expects
// to be gone after reading. The observables cover both kinds and the three bound keys, and the
// second rule pairs a functional forward rate with a constant reverse rate, so that one reversible
// rule shows both cases.
char const* const cascade = R"toml(
[parameters]
kcat = 2
Km = "10 * kcat"
E0 = 5

[molecules]
E = "E(s)"
S = "S(e,y~u~p)"

[species]
"E(s)" = "E0"
"S(e,y~u)" = 100

[observables]
Sfree = { molecules = "S(y~u)" }
Sp = { molecules = ["S(y~p)"] }
Bound = { molecules = ["E(s!+)", "S(e!+)"] }
Pairs = { species = "S", at_least = 2 }
Lone = { species = "S", exactly = 1 }
Few = { species = "S(y~p)", at_most = 3 }

[functions]
rate_mm = "kcat * E0 / (Km + Sfree)"
ramp = "rate_mm * (1 + t / 10)"
weight = "Sp / (Sp + Sfree)"

[[rules]]
name = "phosphorylate"
rule = "S(y~u) -> S(y~p)"
rates = ["rate_mm"]

[[rules]]
name = "dephosphorylate"
rule = "S(y~p) <-> S(y~u)"
rates = ["0.1 * weight + t", "kcat"]
)toml";

TEST(ModelObservables, ReadsObservablesFunctionsAndFunctionalRates) {
    ModelReadResult read = read_model_string(cascade, "cascade.toml");
    ASSERT_TRUE(read.ok()) << read.message;
    Model const& model = *read.model;

    // One row of the expected observables, kept as plain values so that a failure prints readable
    // texts and numbers. An empty at_most means that there is no upper bound.
    struct Expected {
        char const* name;
        ObservableKind kind;
        std::vector<std::string> patterns;
        unsigned long long at_least;
        std::optional<unsigned long long> at_most;
    };
    // The rows stand in the order of the [observables] section, because the loop below pairs them
    // by index. They also fix the defaults: without a bound, at_least is 1 and at_most is empty.
    // exactly = 1 sets both bounds to 1, and at_most = 3 alone leaves at_least at 1, so Few does
    // not hold a species in which its pattern is absent.
    std::vector<Expected> const expected = {
        {"Sfree", ObservableKind::molecules, {"S(y~u)"}, 1, std::nullopt},
        {"Sp", ObservableKind::molecules, {"S(y~p)"}, 1, std::nullopt},
        {"Bound", ObservableKind::molecules, {"E(s!+)", "S(e!+)"}, 1, std::nullopt},
        {"Pairs", ObservableKind::species, {"S"}, 2, std::nullopt},
        {"Lone", ObservableKind::species, {"S"}, 1, 1},
        {"Few", ObservableKind::species, {"S(y~p)"}, 1, 3},
    };
    // This has to be an ASSERT: the loop indexes the model's observables by the expected rows, and
    // a shorter list would be read past its end.
    ASSERT_EQ(model.get_observables().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ModelObservable const& observable = model.get_observables()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(observable.definition.get_name(), expected[i].name);
        EXPECT_EQ(observable.definition.get_kind(), expected[i].kind);
        EXPECT_EQ(observable.pattern_texts, expected[i].patterns);
        // The pattern texts are compared word for word, the parsed patterns by their number alone.
        // Bound shows the pairing: two texts give two patterns.
        EXPECT_EQ(observable.definition.get_patterns().size(), expected[i].patterns.size());
        EXPECT_EQ(observable.definition.get_bounds().at_least, expected[i].at_least);
        EXPECT_EQ(observable.definition.get_bounds().at_most, expected[i].at_most);
    }

    // Name and expression are joined into one string, so that a single comparison checks order,
    // number and content. The expected texts have no blanks: "kcat * E0 / (Km + Sfree)" is held as
    // "kcat*E0/(Km+Sfree)".
    std::vector<std::string> functions;
    for (ModelFunction const& function : model.get_functions()) {
        functions.push_back(function.name + " = " + function.expression);
    }
    EXPECT_EQ(functions,
              (std::vector<std::string>{"rate_mm = kcat*E0/(Km+Sfree)", "ramp = rate_mm*(1+t/10)",
                                        "weight = Sp/(Sp+Sfree)"}));

    // A functional rate has no one value: NaN, which no check for a rate
    // constant accepts.
    std::vector<std::string> rates;
    // A reversible rule arrives as two entries, so the two rules in the text give three. "0.1 *
    // weight + t" is functional because it names a function and the time, while "kcat" names a
    // parameter and keeps its value. std::to_string writes six decimals, hence "2.000000" for kcat
    // = 2.
    for (ModelRule const& rule : model.get_rules()) {
        rates.push_back(rule.rule.get_name() + " " + rule.rate_expression +
                        (rule.functional ? " functional" : "") + " " +
                        (std::isnan(rule.rate) ? "NaN" : std::to_string(rule.rate)));
    }
    EXPECT_EQ(rates, (std::vector<std::string>{"phosphorylate rate_mm functional NaN",
                                               "dephosphorylate 0.1*weight+t functional NaN",
                                               "dephosphorylate_reverse kcat 2.000000"}));
}

// Aggregates of a bivalent ligand and a bivalent receptor (chains and rings
// of up to eight molecules), weighed by their observables and by counting in
// each species' text: R molecules, free r sites, aggregates by size.
TEST(ModelObservables, AggregatesWeighAsTheirTextCounts) {
    // The first rule joins two aggregates, and the second binds a free r to a free l within one
    // aggregate, which closes a ring. Both molecules have two binding sites, so chains could grow
    // without end. The limit of 8 molecules is what makes the network finite, and it must stay if
    // the rules are changed.
    ModelReadResult read = read_model_string(R"toml(
[molecules]
L = "L(r,r)"
R = "R(l,l)"
[species]
"L(r,r)" = 10
"R(l,l)" = 30
[observables]
Rall = { molecules = "R" }
Lfree_sites = { molecules = "L(r)" }
Agg3 = { species = "R", at_least = 3 }
Pairs = { species = "R", exactly = 2 }
Small = { species = ["R", "L"], at_most = 2 }
[[rules]]
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = [1, 1]
[[rules]]
rule = "L(r).R(l) -> L(r!1).R(l!1)"
rates = [1]
[limits]
molecules = 8
)toml",
                                             "aggregates.toml");
    ASSERT_TRUE(read.ok()) << read.message;
    // The order matters: the network is generated from the model, and the description is then
    // drawn from both. The ASSERTs between the steps keep a failed result from being dereferenced.
    NetworkResult generated = generate_network(*read.model);
    ASSERT_TRUE(generated.ok()) << generated.message;
    NetworkDescriptionResult described = describe_network(*read.model, *generated.network);
    ASSERT_TRUE(described.ok()) << described.message;
    auto const& species = described.description.species;
    // Open chains of one to eight molecules come to 12 species: two for each odd size, ending in L
    // or in R, and one for each even size. A pool of more than 12 therefore has to include closed
    // rings too.
    ASSERT_GT(species.size(), 12u);

    // The words of a QRT2 text: molecule and site names, bonds dropped.
    auto const words = [](std::string const& text) {
        // Splits at brackets, commas and dots, and keeps a bond mark with its site. "L(r,r!1)"
        // gives "L", "r", "r!1" and an empty word after the bracket. A bound site is thus a
        // different word from a free one, and counting the word "r" counts free r sites.
        std::vector<std::string> out(1);
        for (char c : text) {
            if (c == '(' || c == ')' || c == ',' || c == '.') {
                out.emplace_back();
            } else {
                out.back() += c;
            }
        }
        return out;
    };
    // One row for each observable in the order of [observables], and one column for each species.
    // The row numbers 0 to 4 below depend on that order, so a new observable in the text needs its
    // row at the same place.
    std::vector<std::vector<double>> expected(5, std::vector<double>(species.size(), 0.0));
    bool ring = false;
    for (std::size_t s = 0; s < species.size(); ++s) {
        std::vector<std::string> const w = words(species[s].text);
        auto const r_molecules = static_cast<double>(std::count(w.begin(), w.end(), "R"));
        auto const l_molecules = static_cast<double>(std::count(w.begin(), w.end(), "L"));
        // The two molecules observables weigh a species by the number of matches, so an aggregate
        // with three R counts 3 in Rall. The species observables further down weigh it 1 or 0,
        // however often the pattern occurs.
        expected[0][s] = r_molecules;
        expected[1][s] = static_cast<double>(std::count(w.begin(), w.end(), "r"));
        expected[2][s] = r_molecules >= 3 ? 1 : 0;
        expected[3][s] = r_molecules == 2 ? 1 : 0;
        // Small has two patterns, and their occurrences are added before the bounds are applied.
        // One L bound to one R gives 1 + 1 = 2 and is held, while a chain of three gives 3 and is
        // not. The lower bound of 1 is the default.
        expected[4][s] = r_molecules + l_molecules >= 1 && r_molecules + l_molecules <= 2 ? 1 : 0;
        ring |= std::count(w.begin(), w.end(), "r") == 0 && r_molecules > 1;
    }
    EXPECT_TRUE(ring) << "the pool holds a ring";
    auto const& rows = described.description.observables;
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t o = 0; o < rows.size(); ++o) {
        // A described row is sparse: species indices and weights lie side by side in two lists,
        // and a species that is not listed weighs zero. It is spread over all species here so that
        // a missing or surplus entry shows up too. The weights are small whole numbers, so exact
        // comparison of doubles holds.
        std::vector<double> dense(species.size(), 0.0);
        for (std::size_t k = 0; k < rows[o].species.size(); ++k)
            dense[rows[o].species[k]] = rows[o].weights[k];
        EXPECT_EQ(dense, expected[o]) << rows[o].name;
    }
}

// The sections a bad input is put into: two molecule types, a parameter
// and an observable (lines 1 to 7).
std::string with_model(std::string const& rest) {
    return "[molecules]\nL = \"L(r)\"\nR = \"R(l,d)\"\n[parameters]\nk = 1\n"
           "[observables]\nLfree = { molecules = \"L(r)\" }\n" +
           rest;
}

// The label names the case in a failure trace. The text is a std::string because most cases build
// it with the helper above, and the message is compared whole, position included.
struct BadInput {
    char const* what;
    std::string text;
    char const* message;
};

TEST(ModelObservables, RefusesEachBadInputWithItsExactMessage) {
    // A fault in a name points at the key, one in a value at the value: in X = { molecules =
    // "Q(r)" } the pattern starts at column 19. Where bounds contradict each other, the place is
    // the value of at_most. The byte in brackets counts from 0 within the quoted text, so the x of
    // 'L(x)' is at byte 2. A cycle is reported at the function it starts from and lists the path
    // back to it.
    std::vector<BadInput> const cases = {
        {"observable named as a parameter", with_model("k = { molecules = \"R\" }\n"),
         "model.toml:8:1: observable name 'k' is already the name of a parameter"},
        {"function named as an observable", with_model("[functions]\nLfree = \"2 * k\"\n"),
         "model.toml:9:1: function name 'Lfree' is already the name of an observable"},
        {"function named as a parameter", with_model("[functions]\nk = \"2\"\n"),
         "model.toml:9:1: function name 'k' is already the name of a parameter"},
        {"parameter named t", "[parameters]\nt = 1\n",
         "model.toml:2:1: parameter name 't' is reserved for the time"},
        {"observable named t", with_model("t = { molecules = \"R\" }\n"),
         "model.toml:8:1: observable name 't' is reserved for the time"},
        {"function name not a name", with_model("[functions]\n\"f-1\" = \"2\"\n"),
         "model.toml:9:1: function name 'f-1' is not a name (a letter or '_', then letters, "
         "digits or '_')"},
        {"observable without a pattern", with_model("X = { at_least = 2 }\n"),
         "model.toml:8:5: observable 'X' has no pattern (give molecules = ... or species = ...)"},
        {"observable with an empty list", with_model("X = { molecules = [] }\n"),
         "model.toml:8:19: observable 'X' has no pattern"},
        {"observable not a table", with_model("X = \"R\"\n"),
         "model.toml:8:5: observable 'X' must be a table such as { molecules = \"A(x)\" }"},
        {"pattern of an undeclared molecule", with_model("X = { molecules = \"Q(r)\" }\n"),
         "model.toml:8:19: observable 'X' pattern 'Q(r)': unknown molecule type 'Q' (at byte 0)"},
        {"pattern of an undeclared site", with_model("X = { species = [\"R\", \"L(x)\"] }\n"),
         "model.toml:8:23: observable 'X' pattern 'L(x)': 'L' has no component 'x' (at byte 2)"},
        {"pattern not text", with_model("X = { molecules = [\"R\", 3] }\n"),
         "model.toml:8:25: observable 'X': a pattern must be QRT2 text in a string"},
        {"both kinds", with_model("X = { molecules = \"R\", species = \"R\" }\n"),
         "model.toml:8:24: observable 'X' counts molecules or species, not both"},
        {"unknown key", with_model("X = { molecules = \"R\", atleast = 2 }\n"),
         "model.toml:8:24: unknown key 'atleast' in observable 'X' (expected molecules, species, "
         "at_least, at_most or exactly)"},
        {"bound on a molecules observable", with_model("X = { molecules = \"R\", at_least = 2 }\n"),
         "model.toml:8:24: observable 'X' counts molecules; 'at_least' bounds a species "
         "observable"},
        {"negative bound", with_model("X = { species = \"R\", at_most = -1 }\n"),
         "model.toml:8:32: observable 'X': 'at_most' must be a non-negative integer"},
        {"exactly with at_least",
         with_model("X = { species = \"R\", exactly = 2, at_least = 1 }\n"),
         "model.toml:8:22: observable 'X': 'exactly' goes with neither 'at_least' nor 'at_most'"},
        {"bounds that hold nothing",
         with_model("X = { species = \"R\", at_least = 3, at_most = 2 }\n"),
         "model.toml:8:46: observable 'X' holds no species: at least 3 and at most 2 occurrences"},
        {"a pattern too symmetric to count",
         with_model("X = { molecules = \"R.R.R.R.R.R.R.R.R.R.R.R.R.R\" }\n"),
         "model.toml:8:19: observable 'X' pattern 'R.R.R.R.R.R.R.R.R.R.R.R.R.R' has too many "
         "symmetries to be counted exactly"},
        {"cyclic functions", with_model("[functions]\nf = \"g + 1\"\ng = \"2 * h\"\nh = \"f\"\n"),
         "model.toml:9:5: function 'f' is defined in a cycle: f -> g -> h -> f"},
        {"function defined by itself", with_model("[functions]\nf = \"Lfree * f\"\n"),
         "model.toml:9:5: function 'f' is defined in a cycle: f -> f"},
        {"function of an unknown name", with_model("[functions]\nf = \"Rfree / 2\"\n"),
         "model.toml:9:5: function 'f' refers to unknown name 'Rfree' (not a parameter, "
         "observable or function)"},
        {"function not text", with_model("[functions]\nf = 2\n"),
         "model.toml:9:5: function 'f' must be an expression in a string"},
        {"function syntax", with_model("[functions]\nf = \"(Lfree\"\n"),
         "model.toml:9:5: function 'f' cannot be read: Missing parenthesis"},
        {"function with a control character", with_model("[functions]\nf = \"Lfree\\u0001\"\n"),
         "model.toml:9:5: function 'f' has a control character (at byte 5)"},
        {"function calling an unknown function", with_model("[functions]\nf = \"hill(Lfree)\"\n"),
         "model.toml:9:5: function 'f' calls unknown function 'hill'"},
        {"function list", with_model("[functions]\nf = \"Lfree, 2\"\n"),
         "model.toml:9:5: function 'f' must be one expression, not a list"},
        {"rule rate naming an unknown function",
         with_model("[[rules]]\nname = \"b\"\nrule = \"L(r) -> 0\"\nrates = [\"kdeg_fn\"]\n"),
         "model.toml:11:10: rate of rule 'b' refers to unknown name 'kdeg_fn' (not a parameter, "
         "observable or function)"},
        {"functional rate that does not read",
         with_model("[[rules]]\nname = \"b\"\nrule = \"L(r) -> 0\"\nrates = [\"k * Lfree)\"]\n"),
         "model.toml:11:10: rate of rule 'b' cannot be read: Unexpected parenthesis \")\" at "
         "position 7"},
        {"parameter of an observable (parameters are constant)",
         "[molecules]\nL = \"L(r)\"\n[observables]\nLfree = { molecules = \"L(r)\" }\n"
         "[parameters]\nk2 = \"Lfree\"\n",
         "model.toml:6:6: parameter 'k2' refers to unknown parameter 'Lfree'"},
        {"amount of an observable", with_model("[species]\n\"L(r)\" = \"Lfree\"\n"),
         "model.toml:9:10: amount of species 'L(r)' refers to unknown parameter 'Lfree'"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the trace names
    // the case. The null model shows that a refused text leaves no partly built model behind.
    for (BadInput const& c : cases) {
        SCOPED_TRACE(c.what);
        ModelReadResult read = read_model_string(c.text, "model.toml");
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.model, nullptr);
        EXPECT_EQ(read.message, c.message);
    }
}

}  // namespace
