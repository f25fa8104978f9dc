// Networks described without their model: the text with observables and
// functions, written and read back as the same network; the reader's
// refusals with their positions; functional rates against right-hand sides
// written by hand; and SBML evaluated by libSBML against the library's
// right-hand side at random states.

#include "qrtcore/network_description.h"

#include <gtest/gtest.h>
#include <sbml/SBMLTransforms.h>
#include <sbml/SBMLTypes.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network_export.h"
#include "qrtcore/network_kinetics.h"

// libSBML declares its classes in the global namespace, its own Model among
// them, so QRTcore names are written out in full here.
namespace {

// Michaelis-Menten with the enzyme as an observable, and a return that
// slows with time.
char const* const michaelis_menten = R"toml(
[parameters]
kcat = 2
Km = 50

[molecules]
E = "E"
S = "S(y~u~p)"

[species]
"E" = 5
"S(y~u)" = 100

[observables]
Etot = { molecules = "E" }
Su = { molecules = "S(y~u)" }

[functions]
mm = "kcat * Etot / (Km + Su)"
late = "mm * exp(-t)"

[[rules]]
name = "phosphorylate"
rule = "S(y~u) -> S(y~p)"
rates = ["mm"]

[[rules]]
name = "back"
rule = "S(y~p) -> S(y~u)"
rates = ["late + Su / 1000"]
)toml";

// The enzyme as a reactant, dimers whose forming and breaking depend on
// observables and time, and creation at a functional rate.
char const* const dimers = R"toml(
[parameters]
kcat = 3
Km = 20
kd = 0.5
kdeg = 0.1

[molecules]
E = "E(s)"
S = "S(y~u~p,d)"

[species]
"E(s)" = 4
"S(y~u,d)" = 50

[observables]
Su = { molecules = "S(y~u)" }
Dimers = { molecules = "S(d!1).S(d!1)" }
Big = { species = "S", at_least = 2 }

[functions]
mm = "kcat / (Km + Su)"
slow = "kd / (1 + Dimers) * (1 + 0.1 * t)"

[[rules]]
name = "phosphorylate"
rule = "E(s) + S(y~u) -> E(s) + S(y~p)"
rates = ["mm"]

[[rules]]
name = "pair"
rule = "S(d) + S(d) <-> S(d!1).S(d!1)"
rates = ["slow", "kdeg * Big"]

[[rules]]
name = "make"
rule = "0 -> S(y~u,d)"
rates = ["0.5 * Su / (1 + Su)"]
)toml";

// Keeps a model beside the network generated from it, because describe_network, network_text and
// network_sbml take the two together. Both pointers are null when the model could not be read.
struct Generated {
    std::unique_ptr<QRTcore::Model> model;
    std::unique_ptr<QRTcore::ReactionNetwork> network;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns void.
// A failure is therefore recorded here but does not end the test, so callers have to check network
// against null before they dereference it.
Generated generate(QRTcore::ModelReadResult read) {
    EXPECT_TRUE(read.ok()) << read.message;
    if (!read.ok()) return {};
    QRTcore::NetworkResult generated = QRTcore::generate_network(*read.model);
    EXPECT_TRUE(generated.ok()) << generated.message;
    // The network was generated from *read.model, and moving the unique_ptr changes only its
    // owner: the Model object stays at the same address.
    return {std::move(read.model), std::move(generated.network)};
}

Generated from_text(char const* text) {
    return generate(QRTcore::read_model_string(text, "model.toml"));
}

// QRTCORE_EXAMPLES_DIR has to be defined by the build as a string literal, since it is joined to
// "/" by literal concatenation.
Generated example(char const* name) {
    return generate(QRTcore::read_model_file(std::string(QRTCORE_EXAMPLES_DIR "/") + name));
}

// Dereferences both pointers, so the caller must have asserted that the network is not null. A
// failure to describe is recorded as a test failure, and whatever description the result holds is
// still returned.
QRTcore::NetworkDescription describe(Generated const& g) {
    QRTcore::NetworkDescriptionResult described = QRTcore::describe_network(*g.model, *g.network);
    EXPECT_TRUE(described.ok()) << described.message;
    return described.description;
}

// Returns the built kinetics, after recording a test failure if build refused the description;
// callers then assert that the pointer is not null. The explicit move is needed because a member
// of a local object is not moved implicitly on return.
std::unique_ptr<QRTcore::NetworkKinetics> kinetics_of(
    QRTcore::NetworkDescription const& description) {
    QRTcore::NetworkKineticsResult built = QRTcore::NetworkKinetics::build(description);
    EXPECT_TRUE(built.ok()) << built.message;
    return std::move(built.kinetics);
}

// Pins the text format down to the byte; the line and column numbers in the reader's test below
// are counted in this same text. Species are numbered from 1, an observable's lines are species
// index and weight, and a reaction line holds index, reactants, products, rate and rule name.
// S(y~p) is listed with amount 0 although the model never lists it, because the first rule
// produces it. Expressions lose their blanks, so "late + Su / 1000" becomes late+Su/1000.
TEST(NetworkText, ObservablesAndFunctionsExactly) {
    Generated g = from_text(michaelis_menten);
    ASSERT_NE(g.network, nullptr);
    EXPECT_EQ(QRTcore::network_text(*g.model, *g.network),
              "# reaction network: 3 species, 2 reactions\n"
              "# closed after 2 rounds\n"
              "parameters 2\n"
              "kcat 2\n"
              "Km 50\n"
              "species 3\n"
              "1 E 5\n"
              "2 S(y~u) 100\n"
              "3 S(y~p) 0\n"
              "observables 2\n"
              "Etot 1\n"
              "1 1\n"
              "Su 1\n"
              "2 1\n"
              "functions 2\n"
              "mm kcat*Etot/(Km+Su)\n"
              "late mm*exp(-t)\n"
              "reactions 2\n"
              "1 2 3 mm phosphorylate\n"
              "2 3 2 late+Su/1000 back\n");
}

// Checks the round trip in both directions. The text made from a description must equal the text
// made straight from model and network, the description read back must equal the one written, and
// writing that again must reproduce the text. The last step would catch a difference that the
// description's equality operator does not see.
TEST(NetworkText, WrittenAndReadBackIsTheSameNetwork) {
    std::vector<Generated> networks;
    networks.push_back(from_text(michaelis_menten));
    networks.push_back(from_text(dimers));
    networks.push_back(example("receptor_dimerisation.toml"));
    networks.push_back(example("kinase_cascade.toml"));
    networks.push_back(example("capped_polymer.toml"));  // stopped by a limit
    networks.push_back(example("multisite_phosphorylation.toml"));
    for (Generated const& g : networks) {
        ASSERT_NE(g.network, nullptr);
        SCOPED_TRACE(g.model->get_source_name());
        QRTcore::NetworkDescription const described = describe(g);
        std::string const text = QRTcore::network_text(described);
        EXPECT_EQ(text, QRTcore::network_text(*g.model, *g.network));
        QRTcore::NetworkDescriptionResult read = QRTcore::read_network_text(text, "net.txt");
        ASSERT_TRUE(read.ok()) << read.message;
        EXPECT_TRUE(read.description == described);
        EXPECT_EQ(QRTcore::network_text(read.description), text);
    }
}

// The Michaelis-Menten network's text with line `line` (1-based) replaced;
// an empty replacement removes the line, a "+" before it inserts it there.
std::string edited(int line, std::string const& replacement) {
    // Generates and writes the network afresh on every call, so edits never build on one another
    // and each case differs from the good text by one line.
    Generated g = from_text(michaelis_menten);
    std::string const text = QRTcore::network_text(*g.model, *g.network);
    std::vector<std::string> lines;
    // Counts on the text ending in a newline, as the exact text above does: find then always
    // succeeds, and end + 1 is either the start of the next line or the end of the text.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t const end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The text has 20 lines, so replacing or removing needs a line from 1 to 20. Inserting also
    // accepts 21, where the iterator equals end() and the new line goes after the last reaction.
    auto const at = lines.begin() + (line - 1);
    if (replacement.empty()) {
        lines.erase(at);
    } else if (replacement[0] == '+') {
        // Only the part after the "+" is inserted, so a lone "+" inserts an empty line, which an
        // empty replacement cannot do because it means removal.
        lines.insert(at, replacement.substr(1));
    } else {
        *at = replacement;
    }
    std::string out;
    for (std::string const& l : lines) out += l + "\n";
    return out;
}

// Messages begin with source name, line and column, both counted from 1. The column is normally
// where the offending field starts: in "1 3,2 3 mm phosphorylate" it is 5, the index 2 that
// follows the larger 3. For "Km 5\r" it is 4, the start of the value, although the control byte
// itself is at column 5.
TEST(NetworkTextReader, RefusesEachFaultWithItsPosition) {
    struct Case {
        char const* what;
        std::string text;
        char const* message;
    };
    std::vector<Case> const cases = {
        {"header counts", edited(1, "# reaction network: 3 species, 3 reactions"),
         "net.txt:1:21: the header says '3 species, 3 reactions'; the network has 3 species, 2 "
         "reactions"},
        {"no header", edited(1, "reaction network"),
         "net.txt:1:1: expected '# reaction network: S species, R reactions'"},
        {"no status", edited(2, "#"), "net.txt:2:1: expected '# ' and how generation ended"},
        {"count not a number", edited(3, "parameters two"), "net.txt:3:12: 'two' is not a count"},
        {"block misnamed", edited(3, "parameter 2"),
         "net.txt:3:1: expected 'parameters COUNT', found 'parameter'"},
        {"parameter twice", edited(5, "kcat 50"),
         "net.txt:5:1: parameter name 'kcat' is already the name of a parameter"},
        {"parameter named t", edited(5, "t 50"),
         "net.txt:5:1: parameter name 't' is reserved for the time"},
        {"value not a number", edited(5, "Km fifty"),
         "net.txt:5:4: parameter 'Km': value 'fifty' is not a number"},
        {"value not finite", edited(5, "Km inf"),
         "net.txt:5:4: parameter 'Km': value 'inf' is not a finite number"},
        {"two blanks", edited(5, "Km  50"),
         "net.txt:5:4: expected 'NAME VALUE': one blank between fields, none at either end"},
        {"control byte", edited(5, "Km 5\r"), "net.txt:5:4: a control byte in 'NAME VALUE'"},
        {"species out of order", edited(9, "4 S(y~p) 0"),
         "net.txt:9:1: expected index 3, found '4'"},
        {"negative amount", edited(8, "2 S(y~u) -1"),
         "net.txt:8:10: species 2: amount is negative"},
        {"fewer species than counted", edited(6, "species 4"),
         "net.txt:10:1: expected 'INDEX TEXT AMOUNT', found 2 fields"},
        {"observable of no species", edited(12, "4 1"),
         "net.txt:12:1: no species 4 (species are numbered 1 to 3)"},
        {"weight 0", edited(12, "1 0"),
         "net.txt:12:3: observable 'Etot': a weight of 0 is left out"},
        {"observable named as a parameter", edited(11, "kcat 1"),
         "net.txt:11:1: observable name 'kcat' is already the name of a parameter"},
        {"an observable with fewer entries than it counts", edited(13, "Su 2"),
         "net.txt:15:1: 'functions' is not a species index"},
        {"function of an unknown name", edited(16, "mm kcat*Etot/(Km+Sx)"),
         "net.txt:16:4: function 'mm' refers to unknown name 'Sx' (not a parameter, observable or "
         "function)"},
        {"functions in a cycle", edited(16, "mm late*2"),
         "net.txt:16:4: function 'mm' is defined in a cycle: mm -> late -> mm"},
        {"function that does not read", edited(17, "late mm*(2"),
         "net.txt:17:6: function 'late' cannot be read: Missing parenthesis"},
        {"reactants out of order", edited(19, "1 3,2 3 mm phosphorylate"),
         "net.txt:19:5: species indices must be in ascending order"},
        {"reactant of no species", edited(19, "1 0 3 mm phosphorylate"),
         "net.txt:19:3: no species 0 (species are numbered 1 to 3)"},
        {"rate of an unknown name", edited(20, "2 3 2 later back"),
         "net.txt:20:7: reaction 2: rate refers to unknown name 'later' (not a parameter, "
         "observable or function)"},
        {"rule not a name", edited(20, "2 3 2 late a(b"),
         "net.txt:20:12: 'a(b' is not a rule name"},
        {"a line too many", edited(21, "+3 2 3 mm phosphorylate"),
         "net.txt:21:1: expected the end of the network after its reactions"},
        {"text that ends early", edited(20, ""),
         "net.txt:20:1: the text ends where a reaction was expected"},
        {"empty line", edited(4, "+"), "net.txt:4:1: expected 'NAME VALUE', found an empty line"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QRTcore::NetworkDescriptionResult read = QRTcore::read_network_text(c.text, "net.txt");
        EXPECT_FALSE(read.ok());
        // A refused text must leave the description equal to a default-constructed one, so nothing
        // from the lines read before the fault may remain in it.
        EXPECT_TRUE(read.description == QRTcore::NetworkDescription{});
        EXPECT_EQ(read.message, c.message);
    }
}

// ---- Kinetics ----------------------------------------------------------------

// The index of the species whose text is `text`.
std::size_t species(QRTcore::NetworkDescription const& d, std::string const& text) {
    for (std::size_t i = 0; i < d.species.size(); ++i) {
        if (d.species[i].text == text) return i;
    }
    ADD_FAILURE() << "no species " << text;
    return 0;
}

// The tolerance is absolute near zero and relative for large values: 1e-11 for an expected 0, 1e-9
// for an expected 99. The ASSERT on the sizes leaves only this helper, not the test that called
// it, but it does keep the loop from indexing past the shorter vector.
void expect_near_all(std::vector<double> const& got, std::vector<double> const& expected,
                     std::string const& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], expected[i], 1e-11 * (1 + std::fabs(expected[i])))
            << what << ", entry " << i;
    }
}

TEST(NetworkKinetics, FunctionalRatesMatchRightHandSidesWrittenByHand) {
    // A fixed seed repeats the same states from run to run with the same standard library, so the
    // trial number or entry in a failure message can be found again.
    std::mt19937 random(20261219);
    std::uniform_real_distribution<double> amount(0, 80), time(0, 20);

    // Michaelis-Menten: dSu/dt = -kcat E Su/(Km+Su) + (mm e^-t + Su/1000) Sp.
    Generated mm_net = from_text(michaelis_menten);
    ASSERT_NE(mm_net.network, nullptr);
    QRTcore::NetworkDescription const mm_d = describe(mm_net);
    auto mm_kinetics = kinetics_of(mm_d);
    ASSERT_NE(mm_kinetics, nullptr);
    EXPECT_TRUE(mm_kinetics->is_functional());
    // Species are looked up by text instead of by fixed index, so the formulas below do not depend
    // on the order in which generation found them.
    std::size_t const e = species(mm_d, "E"), su = species(mm_d, "S(y~u)"),
                      sp = species(mm_d, "S(y~p)");
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> x(3);
        for (double& v : x) v = amount(random);
        double const t = time(random);
        // evaluate returns an empty string on success and a message otherwise. It has to run
        // first, since derivatives(), observables() and functions() report on the state last
        // evaluated.
        ASSERT_EQ(mm_kinetics->evaluate(t, x.data()), "");
        // The numbers are the model's kcat = 2 and Km = 50. With E = 5 and Su = 100, mm is 2 * 5 /
        // 150 = 0.0667. The rate is then multiplied by the reactant's amount, giving a forward
        // flux of 6.67.
        double const mm = 2 * x[e] / (50 + x[su]);
        double const forward = mm * x[su], back = (mm * std::exp(-t) + x[su] / 1000) * x[sp];
        std::vector<double> expected(3, 0.0);
        expected[su] = -forward + back;
        expected[sp] = forward - back;
        expect_near_all(mm_kinetics->derivatives(), expected, "Michaelis-Menten");
        // Observables and functions come back in the order the model declares them: Etot before
        // Su, and mm before late.
        expect_near_all(mm_kinetics->observables(), {x[e], x[su]}, "observables");
        expect_near_all(mm_kinetics->functions(), {mm, mm * std::exp(-t)}, "functions");
    }

    // Dimers: every reaction by hand, multiplicities included.
    Generated dimer_net = from_text(dimers);
    ASSERT_NE(dimer_net.network, nullptr);
    QRTcore::NetworkDescription const d = describe(dimer_net);
    auto kinetics = kinetics_of(d);
    ASSERT_NE(kinetics, nullptr);
    // The enzyme, two monomers and three dimers. The mixed dimer is one species whichever way
    // round its halves are written, and a seventh species would leave the vectors of six below too
    // short.
    ASSERT_EQ(d.species.size(), 6u);
    std::size_t const E = species(d, "E(s)"), u = species(d, "S(d,y~u)"),
                      p = species(d, "S(d,y~p)"), uu = species(d, "S(d!0,y~u).S(d!0,y~u)"),
                      up = species(d, "S(d!0,y~p).S(d!0,y~u)"),
                      pp = species(d, "S(d!0,y~p).S(d!0,y~p)");
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> x(6);
        for (double& v : x) v = amount(random);
        double const t = time(random);
        ASSERT_EQ(kinetics->evaluate(t, x.data()), "");
        // Su counts molecules, so a dimer with two unphosphorylated halves adds 2: u = 1, uu = 2
        // and up = 3 give 1 + 4 + 3 = 8. Dimers counts a symmetric dimer once, although its
        // pattern fits both ways round. Big counts species with at least two S, which here are the
        // same three dimers.
        double const Su = x[u] + 2 * x[uu] + x[up], Dimers = x[uu] + x[up] + x[pp], Big = Dimers;
        double const mm = 3 / (20 + Su), slow = 0.5 / (1 + Dimers) * (1 + 0.1 * t),
                     back = 0.1 * Big;
        // v2 carries a factor 2 because the enzyme can act on either half of uu, while up has a
        // single unphosphorylated half left.
        double const v1 = mm * x[E] * x[u], v2 = 2 * mm * x[E] * x[uu], v3 = mm * x[E] * x[up];
        // Two alike monomers pair at half the rate, since x * x counts each pair twice; the unlike
        // pair in v5 gets the full rate. Breaking a dimer, below, takes the plain rate even when
        // its halves are alike.
        double const v4 = slow / 2 * x[u] * x[u], v5 = slow * x[u] * x[p],
                     v6 = slow / 2 * x[p] * x[p];
        double const v7 = back * x[uu], v8 = back * x[up], v9 = back * x[pp];
        // Creation has no reactants, so the functional rate is itself the flux.
        double const v10 = 0.5 * Su / (1 + Su);
        // The entry for E stays 0, because the enzyme leaves the reaction as it entered. Pairing
        // alike monomers uses two of them and breaking such a dimer returns two, hence the factors
        // 2. As a check when editing, the derivatives of u and p plus twice those of the three
        // dimers must sum to v10, the only flux that adds S.
        std::vector<double> expected(6, 0.0);
        expected[u] = -v1 - 2 * v4 - v5 + 2 * v7 + v8 + v10;
        expected[p] = v1 - v5 - 2 * v6 + v8 + 2 * v9;
        expected[uu] = -v2 + v4 - v7;
        expected[up] = v2 - v3 + v5 - v8;
        expected[pp] = v3 + v6 - v9;
        expect_near_all(kinetics->derivatives(), expected, "dimers");
    }
}

// The cascade's rates are Michaelis-Menten in all: summed over the
// reactions of a step, the fluxes are kcat * enzyme * S / (Km + S), S the
// step's substrate sites, however they are spread over species.
TEST(NetworkKinetics, KinaseCascadeStepsAreMichaelisMentenInAll) {
    Generated g = example("kinase_cascade.toml");
    ASSERT_NE(g.network, nullptr);
    QRTcore::NetworkDescription const d = describe(g);
    auto kinetics = kinetics_of(d);
    ASSERT_NE(kinetics, nullptr);
    std::size_t const S = species(d, "S"), P = species(d, "P"), K1u = species(d, "K1(a~u)"),
                      K1p = species(d, "K1(a~p)"), uu = species(d, "K2(t~u,y~u)"),
                      up = species(d, "K2(t~u,y~p)"), pu = species(d, "K2(t~p,y~u)"),
                      pp = species(d, "K2(t~p,y~p)");
    std::mt19937 random(11);
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<double> x(d.species.size());
        // Each amount is drawn from a temporary distribution, but the generator is shared, so
        // successive draws and trials still differ.
        for (double& v : x) v = std::uniform_real_distribution<double>(0, 300)(random);
        ASSERT_EQ(kinetics->evaluate(0, x.data()), "");
        std::map<std::string, double> step;
        for (std::size_t r = 0; r < d.reactions.size(); ++r) {
            std::string rule = d.reactions[r].rule;
            // rfind with position 0 tests for a prefix. The rules that phosphorylate either site
            // of K2 are pooled under "K2 up" and their reverses under "K2 down"; other rules keep
            // their own names. Pooling is needed because both sites compete in one denominator, so
            // only the sums have the simple form below.
            if (rule.rfind("phosphorylate_", 0) == 0) {
                rule = rule.find("reverse") == std::string::npos ? "K2 up" : "K2 down";
            }
            step[rule] += kinetics->fluxes()[r];
        }
        // Counts sites, not molecules: uu = 10, up = 4 and pu = 6 give sites_u = 20 + 4 + 6 = 30.
        double const sites_u = 2 * x[uu] + x[up] + x[pu], sites_p = x[up] + x[pu] + 2 * x[pp];
        // The constants repeat those of the example model, so changing a rate or Km there means
        // changing it here too.
        std::map<std::string, double> const expected = {
            {"activate_K1", 1.0 * x[S] * x[K1u] / (50 + x[K1u])},
            {"activate_K1_reverse", 0.4 * x[P] * x[K1p] / (80 + x[K1p])},
            {"K2 up", 0.5 * x[K1p] * sites_u / (100 + sites_u)},
            {"K2 down", 0.2 * x[P] * sites_p / (60 + sites_p)},
        };
        for (auto const& [name, value] : expected) {
            // For a step that no reaction contributed to, step[name] creates a 0, which then fails
            // against the positive expected value instead of passing unnoticed.
            EXPECT_NEAR(step[name], value, 1e-11 * (1 + value)) << name << " at trial " << trial;
        }
    }
}

// Compares with exact equality, not a tolerance: parameter values must survive the text to the
// last bit, and the reactions must keep their order so that sums round alike. The trial number
// serves as the time, which matters because the rate "slow" depends on t.
TEST(NetworkKinetics, ReadBackNetworkHasTheSameRightHandSide) {
    Generated g = from_text(dimers);
    ASSERT_NE(g.network, nullptr);
    QRTcore::NetworkDescription const d = describe(g);
    QRTcore::NetworkDescriptionResult read =
        QRTcore::read_network_text(QRTcore::network_text(d), "net.txt");
    ASSERT_TRUE(read.ok()) << read.message;
    auto direct = kinetics_of(d);
    auto again = kinetics_of(read.description);
    ASSERT_TRUE(direct && again);
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> x(d.species.size());
        for (double& v : x) v = std::uniform_real_distribution<double>(0, 10)(random);
        ASSERT_EQ(direct->evaluate(trial, x.data()), "");
        ASSERT_EQ(again->evaluate(trial, x.data()), "");
        EXPECT_EQ(direct->derivatives(), again->derivatives());
    }
}

TEST(NetworkKinetics, RefusalsAndValuesThatAreNotFinite) {
    // Built by hand, without a model, to show that build and evaluate need the description alone.
    // Indices in the structure count from 0, whereas messages count from 1: product index 2 is
    // reported as species 3.
    QRTcore::NetworkDescription d;
    d.parameters = {{"k", 2}};
    d.species = {{"A", 1}, {"B", 0}};
    d.observables = {{"Atot", {0}, {1}}};
    d.functions = {{"f", "k/(Atot-1)"}};
    d.reactions = {{{0}, {1}, "f", "r"}};
    auto kinetics = kinetics_of(d);
    ASSERT_NE(kinetics, nullptr);
    std::vector<double> x{1, 0};
    // With Atot = 1 the function divides by zero, and evaluate reports it by name and time instead
    // of passing on an infinity. The same object works again for the next state: A = 3 gives f = 2
    // / (3 - 1) = 1 and a flux of 1 * 3 = 3.
    EXPECT_EQ(kinetics->evaluate(0.5, x.data()), "function 'f' is not a finite number at t = 0.5");
    x[0] = 3;
    EXPECT_EQ(kinetics->evaluate(0.5, x.data()), "");
    EXPECT_EQ(kinetics->fluxes(), (std::vector<double>{3}));

    struct Case {
        char const* what;
        std::function<void(QRTcore::NetworkDescription&)> edit;
        char const* message;
    };
    // These faults are found by build, before any state is given. "-k" can be refused there
    // because it depends on parameters only and equals -2. Renaming the function to "Atot" also
    // leaves the reaction's rate "f" undefined, yet the clash of names is what gets reported.
    std::vector<Case> const cases = {
        {"a cycle",
         [](auto& n) {
             n.functions.push_back({"g", "f+1"});
             n.functions[0].expression = "g";
         },
         "function 'f' is defined in a cycle: f -> g -> f"},
        {"an unknown name", [](auto& n) { n.reactions[0].rate = "h"; },
         "reaction 1: rate refers to unknown name 'h' (not a parameter, observable or function)"},
        {"a name twice", [](auto& n) { n.functions[0].name = "Atot"; },
         "function name 'Atot' is already the name of an observable"},
        {"a species out of range", [](auto& n) { n.reactions[0].products = {2}; },
         "reaction 1 names species 3, which the network lacks"},
        {"a negative rate constant", [](auto& n) { n.reactions[0].rate = "-k"; },
         "reaction 1: rate '-k' is negative"},
        {"weights that do not fit", [](auto& n) { n.observables[0].weights.push_back(1); },
         "observable 'Atot' has not one weight per species"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each edit works on a fresh copy, so a case sees its own fault and none from the cases
        // before it.
        QRTcore::NetworkDescription bad = d;
        c.edit(bad);
        QRTcore::NetworkKineticsResult built = QRTcore::NetworkKinetics::build(bad);
        EXPECT_FALSE(built.ok());
        EXPECT_EQ(built.message, c.message);
    }
}

// ---- SBML evaluated by libSBML --------------------------------------------------

// `math` evaluated by libSBML with `values`, the time standing for csymbol
// time (which libSBML's evaluator reads as 0).
double evaluate(ASTNode const* math, std::map<std::string, double> const& values, double t) {
    // deepCopy hands over a tree that the caller owns, so the unique_ptr frees it. Working on the
    // copy leaves the document's formula with its time symbol, ready for the next trial's t.
    std::unique_ptr<ASTNode> copy(math->deepCopy());
    // The lambda calls itself, so it needs a named std::function, captured by reference because
    // the variable is not yet initialised when the lambda is created.
    std::function<void(ASTNode*)> set_time = [&](ASTNode* node) {
        if (node->getType() == AST_NAME_TIME) {
            node->setType(AST_REAL);
            node->setValue(t);
        }
        for (unsigned int i = 0; i < node->getNumChildren(); ++i) set_time(node->getChild(i));
    };
    set_time(copy.get());
    return SBMLTransforms::evaluateASTNode(copy.get(), values);
}

// Takes two separate paths to dx/dt at the same random state. One goes through the exported SBML,
// with libSBML evaluating the formulas and the loops below adding up the stoichiometry; the other
// goes through NetworkKinetics built from the description.
TEST(NetworkSbml, EvaluatedByLibsbmlGivesTheLibrarysRightHandSide) {
    std::vector<Generated> networks;
    networks.push_back(from_text(michaelis_menten));
    networks.push_back(from_text(dimers));
    networks.push_back(example("receptor_dimerisation.toml"));
    networks.push_back(example("kinase_cascade.toml"));
    std::mt19937 random(20261220);
    for (Generated const& g : networks) {
        ASSERT_NE(g.network, nullptr);
        SCOPED_TRACE(g.model->get_source_name());
        QRTcore::ExportResult exported = QRTcore::network_sbml(*g.model, *g.network);
        ASSERT_TRUE(exported.ok()) << exported.message;
        std::unique_ptr<SBMLDocument> document(readSBMLFromString(exported.text.c_str()));
        ASSERT_EQ(document->getNumErrors(), 0u);
        // Adds its findings to the error log that was just seen to be empty. Warnings are
        // accepted; anything of severity error or above fails.
        document->checkConsistency();
        for (unsigned int i = 0; i < document->getNumErrors(); ++i) {
            EXPECT_LT(document->getError(i)->getSeverity(), LIBSBML_SEV_ERROR)
                << document->getError(i)->getMessage();
        }
        ::Model const* sbml = document->getModel();
        auto kinetics = kinetics_of(describe(g));
        ASSERT_NE(kinetics, nullptr);
        for (int trial = 0; trial < 20; ++trial) {
            double const t = std::uniform_real_distribution<double>(0, 5)(random);
            std::map<std::string, double> values;
            std::vector<double> x(sbml->getNumSpecies());
            for (unsigned int s = 0; s < sbml->getNumSpecies(); ++s) {
                x[s] = std::uniform_real_distribution<double>(0, 30)(random);
                values[sbml->getSpecies(s)->getId()] = x[s];
            }
            for (unsigned int p = 0; p < sbml->getNumParameters(); ++p) {
                // Parameters that are not constant are skipped here; the assignment rules below
                // supply their values.
                if (sbml->getParameter(p)->getConstant()) {
                    values[sbml->getParameter(p)->getId()] = sbml->getParameter(p)->getValue();
                }
            }
            // Assignment rules in any order: as often as there are rules, so
            // that each sees what it uses (they form no cycle).
            for (unsigned int round = 0; round < sbml->getNumRules(); ++round) {
                for (unsigned int r = 0; r < sbml->getNumRules(); ++r) {
                    Rule const* rule = sbml->getRule(r);
                    values[rule->getVariable()] = evaluate(rule->getMath(), values, t);
                }
            }
            // Species are written in the network's order.
            std::map<std::string, std::size_t> index_of;
            for (unsigned int s = 0; s < sbml->getNumSpecies(); ++s) {
                index_of[sbml->getSpecies(s)->getId()] = s;
            }
            std::vector<double> dxdt(x.size(), 0.0);
            for (unsigned int r = 0; r < sbml->getNumReactions(); ++r) {
                Reaction const* reaction = sbml->getReaction(r);
                double const flux = evaluate(reaction->getKineticLaw()->getMath(), values, t);
                for (unsigned int k = 0; k < reaction->getNumReactants(); ++k) {
                    auto const* ref = reaction->getReactant(k);
                    // at() throws on an id that is not a species, where operator[] would quietly
                    // insert index 0 and charge the flux to the first species. A species on both
                    // sides of a reaction is subtracted here and added back below.
                    dxdt[index_of.at(ref->getSpecies())] -= flux * ref->getStoichiometry();
                }
                for (unsigned int k = 0; k < reaction->getNumProducts(); ++k) {
                    auto const* ref = reaction->getProduct(k);
                    dxdt[index_of.at(ref->getSpecies())] += flux * ref->getStoichiometry();
                }
            }
            ASSERT_EQ(kinetics->evaluate(t, x.data()), "");
            expect_near_all(dxdt, kinetics->derivatives(),
                            "dx/dt at trial " + std::to_string(trial));
        }
    }
}

}  // namespace
