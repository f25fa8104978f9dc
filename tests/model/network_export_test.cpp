// Network export: the network text of a worked network exactly, rate
// expressions, SBML documents that pass libSBML's own consistency check and
// say what the network says, and files written whole or not at all.

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>
#include <sbml/conversion/ConversionProperties.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network_export.h"

// libSBML declares its classes in the global namespace, its own Model among
// them, so QRTcore names are written out in full here.
namespace {

namespace fs = std::filesystem;

// Holds a model together with the network generated from it, because the export functions take
// both. Both pointers are null when reading failed, and the network can be null when generation
// failed, so each test checks network before dereferencing either.
struct Generated {
    std::unique_ptr<QRTcore::Model> model;
    std::unique_ptr<QRTcore::ReactionNetwork> network;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and so cannot stand in
// a function that returns a value. A failed read is recorded here and an empty pair goes back;
// stopping the test is left to the caller's ASSERT_NE on network.
Generated generate(QRTcore::ModelReadResult read) {
    EXPECT_TRUE(read.ok()) << read.message;
    if (!read.ok()) return {};
    QRTcore::NetworkResult generated = QRTcore::generate_network(*read.model);
    EXPECT_TRUE(generated.ok()) << generated.message;
    // Moving the unique_ptr hands over ownership without moving the Model itself, so the object
    // generate_network was given keeps its address.
    return {std::move(read.model), std::move(generated.network)};
}

// QRTCORE_EXAMPLES_DIR has to expand to a string literal, since it is joined to "/" by literal
// concatenation.
Generated example(char const* name) {
    return generate(QRTcore::read_model_file(std::string(QRTCORE_EXAMPLES_DIR "/") + name));
}

Generated from_text(std::string const& text) {
    return generate(QRTcore::read_model_string(text, "model.toml"));
}

TEST(NetworkText, ReceptorDimerisation) {
    Generated g = example("receptor_dimerisation.toml");
    ASSERT_NE(g.network, nullptr);
    // The comparison is exact, so numbering and order count as well as content. Reactions name
    // species by their 1-based number, and observables list pairs of species and weight: Rbound
    // gives species 6 a weight of 2 for its two bound receptors. Factors come from counting sites:
    // 2,2 has identical reactants and gets kd_on/2, species 4 offers two free l sites and gets
    // 2*kon, and species 6 can lose either of two ligands and gets 2*koff.
    EXPECT_EQ(QRTcore::network_text(*g.model, *g.network),
              "# reaction network: 6 species, 12 reactions\n"
              "# closed after 3 rounds\n"
              "parameters 6\n"
              "kon 1000000\n"
              "koff 0.1\n"
              "kd_on 500000\n"
              "kd_off 0.01\n"
              "L0 100\n"
              "R0 50\n"
              "species 6\n"
              "1 L(r) 100\n"
              "2 R(d,l) 50\n"
              "3 L(r!0).R(d,l!0) 0\n"
              "4 R(d!0,l).R(d!0,l) 0\n"
              "5 L(r!1).R(d!0,l).R(d!0,l!1) 0\n"
              "6 L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2) 0\n"
              "observables 3\n"
              "Lfree 1\n"
              "1 1\n"
              "Rbound 3\n"
              "3 1\n"
              "5 1\n"
              "6 2\n"
              "Dimers 3\n"
              "4 1\n"
              "5 1\n"
              "6 1\n"
              "reactions 12\n"
              "1 1,2 3 kon bind\n"
              "2 2,2 4 kd_on/2 dimerise\n"
              "3 1,4 5 2*kon bind\n"
              "4 3 1,2 koff bind_reverse\n"
              "5 2,3 5 kd_on dimerise\n"
              "6 3,3 6 kd_on/2 dimerise\n"
              "7 4 2,2 kd_off dimerise_reverse\n"
              "8 1,5 6 kon bind\n"
              "9 5 1,4 koff bind_reverse\n"
              "10 6 1,5 2*koff bind_reverse\n"
              "11 5 2,3 kd_off dimerise_reverse\n"
              "12 6 3,3 kd_off dimerise_reverse\n");
}

// Creation, deletion, numbers and expressions as rates, and the limits line.
char const* const mixed_model = R"toml(
[parameters]
k = 2
S1 = 7
pi = 3

[molecules]
A = "A(x)"
B = "B()"

[species]
"A(x)" = "S1 * 2"

[[rules]]
name = "pair"
rule = "A(x) + A(x) <-> A(x!1).A(x!1)"
rates = ["k * 3", 0.25]

[[rules]]
name = "make-B"
rule = "0 -> B"
rates = ["pi"]

[[rules]]
name = "drop"
rule = "B -> 0"
rates = [1]

[limits]
species = 3
)toml";

TEST(NetworkText, RatesEmptySidesAndLimits) {
    Generated g = from_text(mixed_model);
    ASSERT_NE(g.network, nullptr);
    // The starting amount is evaluated, S1 * 2 = 14, while rates stay symbolic: k * 3 is bracketed
    // before the halving for two identical reactants, giving (k*3)/2. An empty side is written as
    // "-". The model declares no observables, so that section is absent. The network has exactly
    // the three species the limit allows and still counts as closed.
    EXPECT_EQ(QRTcore::network_text(*g.model, *g.network),
              "# reaction network: 3 species, 4 reactions\n"
              "# closed after 2 rounds\n"
              "parameters 3\n"
              "k 2\n"
              "S1 7\n"
              "pi 3\n"
              "species 3\n"
              "1 A(x) 14\n"
              "2 A(x!0).A(x!0) 0\n"
              "3 B 0\n"
              "reactions 4\n"
              "1 1,1 2 (k*3)/2 pair\n"
              "2 - 3 pi make-B\n"
              "3 2 1,1 0.25 pair_reverse\n"
              "4 3 - 1 drop\n");

    Generated capped = example("capped_polymer.toml");
    ASSERT_NE(capped.network, nullptr);
    std::string const text = QRTcore::network_text(*capped.model, *capped.network);
    // Cutting at "parameters" leaves just the header, whose second line must name the limit that
    // stopped generation and the number of reactions dropped.
    EXPECT_EQ(text.substr(0, text.find("parameters")),
              "# reaction network: 8 species, 16 reactions\n"
              "# stopped after 4 rounds by limits: molecules; 20 reactions dropped\n");
    // The newlines at both ends pin the match to one whole line, so neither a longer number in
    // front nor a longer rule name behind could satisfy it.
    EXPECT_NE(text.find("\n2 1,2 3 2*k join\n"), std::string::npos);
}

// What libSBML's consistency check finds that is an error or worse. Warnings
// remain, all about undeclared units: a model file declares none.
std::vector<std::string> sbml_errors(SBMLDocument& document) {
    // The check appends its findings to the document's own error log, the one reading also fills,
    // so the loop below sees both.
    document.checkConsistency();
    std::vector<std::string> errors;
    for (unsigned int i = 0; i < document.getNumErrors(); ++i) {
        SBMLError const* error = document.getError(i);
        // Severities are ordered, so this keeps errors and fatal errors and passes over
        // information and warnings.
        if (error->getSeverity() >= LIBSBML_SEV_ERROR) errors.push_back(error->getMessage());
    }
    return errors;
}

// Exports the network and has libSBML parse the text, so tests inspect what a reader would get
// rather than the exporter's own structures. readSBMLFromString hands ownership to its caller,
// hence the unique_ptr.
std::unique_ptr<SBMLDocument> sbml_of(Generated const& g) {
    QRTcore::ExportResult exported = QRTcore::network_sbml(*g.model, *g.network);
    EXPECT_TRUE(exported.ok()) << exported.message;
    return std::unique_ptr<SBMLDocument>(readSBMLFromString(exported.text.c_str()));
}

TEST(NetworkSbml, PassesTheConsistencyCheck) {
    std::vector<Generated> networks;
    networks.push_back(example("receptor_dimerisation.toml"));
    networks.push_back(example("capped_polymer.toml"));
    networks.push_back(from_text(mixed_model));
    for (Generated const& g : networks) {
        ASSERT_NE(g.network, nullptr);
        auto document = sbml_of(g);
        SCOPED_TRACE(g.model->get_source_name());
        // Must come before sbml_errors: the consistency check adds its unit warnings to the same
        // log, after which a count of zero would no longer hold.
        EXPECT_EQ(document->getNumErrors(), 0u) << "read back with errors";
        EXPECT_EQ(document->getLevel(), 3u);
        EXPECT_EQ(document->getVersion(), 1u);
        EXPECT_EQ(sbml_errors(*document), std::vector<std::string>{});
    }
}

// Renders math in libSBML's infix syntax for comparison. The returned C string belongs to the
// caller and is allocated with malloc, so it is copied and then released with free, not delete.
std::string formula(ASTNode const* math) {
    char* text = SBML_formulaToL3String(math);
    std::string out = text;
    std::free(text);
    return out;
}

TEST(NetworkSbml, SaysWhatTheNetworkSays) {
    Generated g = from_text(mixed_model);
    ASSERT_NE(g.network, nullptr);
    auto document = sbml_of(g);
    ::Model const* sbml = document->getModel();
    ASSERT_NE(sbml, nullptr);

    // With a compartment of size 1, a species' amount and its concentration are the same number,
    // so the rate laws below need no volume factor.
    ASSERT_EQ(sbml->getNumCompartments(), 1u);
    EXPECT_EQ(sbml->getCompartment(0)->getSize(), 1.0);

    // Model parameters keep their names, so species and rates avoid them.
    std::vector<std::string> parameters;
    for (unsigned int i = 0; i < sbml->getNumParameters(); ++i) {
        Parameter const* p = sbml->getParameter(i);
        parameters.push_back(p->getId() + "=" + std::to_string(p->getValue()));
    }
    // A rate that is an expression or a bare number gets a parameter of its own: k * 3 with k = 2
    // becomes rate_pair = 6. The rate of make-B is simply the parameter pi, which is used
    // directly, so there is no rate parameter for that rule.
    EXPECT_EQ(parameters, (std::vector<std::string>{"k=2.000000", "S1=7.000000", "pi=3.000000",
                                                     "rate_pair=6.000000",
                                                     "rate_pair_reverse=0.250000",
                                                     "rate_drop=1.000000"}));

    std::vector<std::string> species;
    for (unsigned int i = 0; i < sbml->getNumSpecies(); ++i) {
        Species const* s = sbml->getSpecies(i);
        species.push_back(s->getId() + " " + s->getName() + " " +
                          std::to_string(s->getInitialAmount()));
    }
    // Identifiers in an SBML model share one namespace. The parameter S1 already holds that name,
    // so the first species becomes S1_, while S2 and S3 are free and stay plain. The full pattern
    // survives as the species' name.
    EXPECT_EQ(species, (std::vector<std::string>{"S1_ A(x) 14.000000", "S2 A(x!0).A(x!0) 0.000000",
                                                  "S3 B 0.000000"}));

    std::vector<std::string> laws;
    for (unsigned int i = 0; i < sbml->getNumReactions(); ++i) {
        Reaction const* r = sbml->getReaction(i);
        std::string law = r->getId() + " " + r->getName() + ":";
        for (unsigned int j = 0; j < r->getNumReactants(); ++j) {
            // Stoichiometry is a double; the cast makes it print as 2 rather than 2.000000. An
            // empty side adds nothing, which leaves the arrow bare.
            law += " " + r->getReactant(j)->getSpecies() + "*" +
                   std::to_string(static_cast<int>(r->getReactant(j)->getStoichiometry()));
        }
        law += " ->";
        for (unsigned int j = 0; j < r->getNumProducts(); ++j) {
            law += " " + r->getProduct(j)->getSpecies() + "*" +
                   std::to_string(static_cast<int>(r->getProduct(j)->getStoichiometry()));
        }
        laws.push_back(law + " : " + formula(r->getKineticLaw()->getMath()));
    }
    // Two equal reactants merge into one reference with stoichiometry 2, yet the law still
    // multiplies by S1_ twice. At the start that gives 1/2 * 6 * 14 * 14 = 588. With no reactants,
    // make-B runs at the constant rate pi, here the model's parameter of value 3.
    EXPECT_EQ(laws, (std::vector<std::string>{
                        "R1 pair: S1_*2 -> S2*1 : (1/2) * rate_pair * S1_ * S1_",
                        "R2 make-B: -> S3*1 : pi",
                        "R3 pair_reverse: S2*1 -> S1_*2 : rate_pair_reverse * S2",
                        "R4 drop: S3*1 -> : rate_drop * S3",
                    }));
}

// Derived parameters stay derived: a change of a base parameter in an SBML
// tool carries through its initial assignments. The model's names are kept
// and the export's own compartment yields.
TEST(NetworkSbml, DerivedParametersFollowTheirBase) {
    Generated g = from_text(R"toml(
[parameters]
k0 = 1.5
kx = "2 * k0"
ky = "exp(ln(kx)) / (1 + k0^2) - _pi"
kz = "min(k0, 3)"
cell = 5

[molecules]
P = "P(s~u~p)"

[species]
"P(s~u)" = "cell"

[[rules]]
rule = "P(s~u) -> P(s~p)"
rates = ["kx + ky"]
)toml");
    ASSERT_NE(g.network, nullptr);
    auto document = sbml_of(g);
    ::Model* sbml = document->getModel();
    ASSERT_NE(sbml, nullptr);
    EXPECT_EQ(sbml_errors(*document), std::vector<std::string>{});
    // The model has a parameter called cell, so the compartment takes the underscore.
    EXPECT_EQ(sbml->getCompartment(0)->getId(), "cell_");
    ASSERT_NE(sbml->getParameter("cell"), nullptr);
    std::vector<std::string> assignments;
    for (unsigned int i = 0; i < sbml->getNumInitialAssignments(); ++i) {
        InitialAssignment const* a = sbml->getInitialAssignment(i);
        assignments.push_back(a->getSymbol() + " = " + formula(a->getMath()));
    }
    // kz uses a function SBML's core lacks: its value stands alone.
    EXPECT_EQ(assignments, (std::vector<std::string>{
                               "kx = 2 * k0",
                               "ky = exp(ln(kx)) / (1 + k0^2) - pi",
                               "rate_rule1 = kx + ky",
                           }));
    // The base has to change before the conversion, which evaluates each initial assignment and
    // stores the result as a plain value.
    sbml->getParameter("k0")->setValue(3);
    ConversionProperties properties;
    properties.addOption("expandInitialAssignments", true);
    ASSERT_EQ(document->convert(properties), LIBSBML_OPERATION_SUCCESS);
    double const kx = 6;
    // With k0 = 3, exp(ln(kx)) is 6 and 1 + k0^2 is 10, so ky is 0.6 minus pi. Under the original
    // k0 = 1.5, kx would be 3, so a stale value cannot pass. This also shows that _pi became the
    // constant, which the formula text cannot tell from a parameter named pi.
    double const ky = 6.0 / 10.0 - M_PI;
    EXPECT_DOUBLE_EQ(document->getModel()->getParameter("kx")->getValue(), kx);
    EXPECT_DOUBLE_EQ(document->getModel()->getParameter("ky")->getValue(), ky);
    EXPECT_DOUBLE_EQ(document->getModel()->getParameter("rate_rule1")->getValue(), kx + ky);
}

// Every piece of math the export writes: each function SBML's core has, the
// constants, signs, powers, the time, an observable weighing 2, a
// functional rate, rational and whole multiplicities, a rule name with XML's
// special characters, and a parameter taking a species' identifier.
char const* const every_kind_of_math = R"toml(
[parameters]
k0 = 0.125
S2 = 3
trig = "sin(k0) + cos(k0) * tan(k0) - asin(k0) / acos(k0) ^ atan(k0)"
hyper = "sinh(k0) + cosh(-k0) + tanh(+k0) + 1e-5 + 2.5e20"
logs = "exp(k0) * ln(2) * log(3) * log10(k0) * sqrt(k0) * abs(-k0) + _e - _pi ^ -2"

[molecules]
A = "A(x,y)"

[species]
"A(x,y)" = 10

[observables]
Free = { molecules = "A(x)" }
Big = { species = "A", at_least = 3 }

[functions]
f = "trig * Free / (1 + Big) * exp(-t)"

[[rules]]
name = "pair<&>\"both\""
rule = "A(x) + A(x) <-> A(x!1).A(x!1)"
rates = ["hyper", "logs"]

[[rules]]
name = "link"
rule = "A(y) + A(y) -> A(y!1).A(y!1)"
rates = ["f"]

[limits]
molecules = 4
)toml";

// The writer returns a malloc'ed string that the caller must free. A null result becomes an empty
// string, so a failed write shows up as a mismatch, and free accepts null.
std::string libsbml_text(SBMLDocument const& document) {
    SBMLWriter writer;
    char* text = writer.writeSBMLToString(&document);
    std::string out = text == nullptr ? "" : text;
    std::free(text);
    return out;
}

// libSBML reads the document and writes it again, byte for byte: it read
// every element and number as written (a misread name, value or missing
// element would come back changed), and the layout is libSBML's own. (Not
// for every document: reading, libSBML joins nested sums and products into
// one and writes 1e-05 as e-notation, which EveryKindOfMathAsWritten meets.)
TEST(NetworkSbml, ReadAndWrittenAgainByLibsbmlUnchanged) {
    std::vector<Generated> networks;
    networks.push_back(example("receptor_dimerisation.toml"));
    networks.push_back(example("capped_polymer.toml"));
    networks.push_back(example("kinase_cascade.toml"));
    networks.push_back(from_text(mixed_model));
    for (Generated const& g : networks) {
        ASSERT_NE(g.network, nullptr);
        SCOPED_TRACE(g.model->get_source_name());
        QRTcore::ExportResult exported = QRTcore::network_sbml(*g.model, *g.network);
        ASSERT_TRUE(exported.ok()) << exported.message;
        std::unique_ptr<SBMLDocument> document(readSBMLFromString(exported.text.c_str()));
        EXPECT_EQ(document->getNumErrors(), 0u);
        EXPECT_EQ(sbml_errors(*document), std::vector<std::string>{});
        EXPECT_EQ(libsbml_text(*document), exported.text);
    }
}

TEST(NetworkSbml, EveryKindOfMathAsWritten) {
    Generated g = from_text(every_kind_of_math);
    ASSERT_NE(g.network, nullptr);
    auto document = sbml_of(g);
    ::Model const* sbml = document->getModel();
    ASSERT_NE(sbml, nullptr);
    // The model's S2 keeps its name; the second species yields.
    EXPECT_EQ(sbml->getSpecies(1)->getId(), "S2_");
    // The markup characters have to be escaped in the document; libSBML decodes them on reading,
    // so the name must come back exactly as the model gave it.
    EXPECT_EQ(sbml->getReaction(0)->getName(), "pair<&>\"both\"");
    std::vector<std::string> rules;
    for (unsigned int i = 0; i < sbml->getNumRules(); ++i) {
        rules.push_back(sbml->getRule(i)->getVariable() + " = " + formula(sbml->getRule(i)->getMath()));
    }
    // Observables and functions become rules, which hold throughout a simulation, unlike initial
    // assignments. A weight of 1 is written without a factor and a species of weight 0 is left
    // out: S2_ appears in neither sum. The model's t turns into SBML's time.
    EXPECT_EQ(rules, (std::vector<std::string>{
                         "Free = S1 + 2 * S3 + S4 + 2 * S5",
                         "Big = S4 + S5 + S6",
                         "f = (trig * Free / (1 + Big)) * exp(-time)",
                     }));
    std::vector<std::string> assignments;
    for (unsigned int i = 0; i < sbml->getNumInitialAssignments(); ++i) {
        InitialAssignment const* a = sbml->getInitialAssignment(i);
        assignments.push_back(a->getSymbol() + " = " + formula(a->getMath()));
    }
    // The model's log is the natural logarithm, so log(3) returns as ln(3). The unary plus in
    // tanh(+k0) disappears, and _e and _pi become SBML's constants.
    EXPECT_EQ(assignments,
              (std::vector<std::string>{
                  "trig = sin(k0) + cos(k0) * tan(k0) - asin(k0) / acos(k0)^atan(k0)",
                  "hyper = sinh(k0) + cosh(-k0) + tanh(k0) + 1e-05 + 2.5e+20",
                  "logs = exp(k0) * ln(2) * ln(3) * log10(k0) * sqrt(k0) * abs(-k0) + exponentiale - pi^-2",
              }));
}

// A stream takes the same document as the string, and a stream that fails
// is a failure, not a result.
TEST(NetworkSbml, WrittenToAStream) {
    Generated g = from_text(every_kind_of_math);
    ASSERT_NE(g.network, nullptr);
    QRTcore::ExportResult whole = QRTcore::network_sbml(*g.model, *g.network);
    ASSERT_TRUE(whole.ok()) << whole.message;
    std::ostringstream out;
    QRTcore::ExportResult streamed = QRTcore::write_network_sbml(*g.model, *g.network, out);
    ASSERT_TRUE(streamed.ok()) << streamed.message;
    // The document went to the stream, so the result carries no second copy of it.
    EXPECT_EQ(streamed.text, "");
    EXPECT_EQ(out.str(), whole.text);

    std::ostringstream broken;
    // The stream is already bad before the export starts, so nothing can be written and the
    // failure has to be reported through the result.
    broken.setstate(std::ios::badbit);
    QRTcore::ExportResult refused = QRTcore::write_network_sbml(*g.model, *g.network, broken);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message, "the SBML document could not be written");
}

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string.
std::string contents_of(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WriteFiles, WritesEveryFileOrNone) {
    fs::path const folder = fs::temp_directory_path() /
                            ("qrtcore_write_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The folder name repeats between runs with the same seed, so leftovers of an earlier run are
    // cleared first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path const a = folder / "a.net";
    fs::path const b = folder / "b.xml";

    QRTcore::ExportResult written = QRTcore::write_files({{a, "first\n"}, {b, "second\n"}});
    EXPECT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(contents_of(a), "first\n");
    EXPECT_EQ(contents_of(b), "second\n");

    // The folder "missing" is never created, so writing there has to fail.
    fs::path const unwritable = folder / "missing" / "c.xml";
    // The writable file comes first on purpose: its old contents survive only if it is not
    // replaced before the second file is known to fail.
    written = QRTcore::write_files({{a, "changed\n"}, {unwritable, "third\n"}});
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.message, unwritable.string() + ": cannot write: there is no folder '" +
                                   unwritable.parent_path().string() + "'");
    EXPECT_EQ(contents_of(a), "first\n");
    EXPECT_FALSE(fs::exists(unwritable));
    std::vector<std::string> left;
    // The full listing also catches temporary files left behind by the failed call. Directory
    // order is unspecified, so the names are sorted before comparing.
    for (auto const& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.net", "b.xml"}));
    // This test uses only EXPECT checks, so a failed one still reaches the cleanup.
    fs::remove_all(folder);
}

}  // namespace
