// Network export: SBML written as a stream, against building the same
// reactions as a libSBML document and writing that (what a user with libSBML
// at hand would do, and what the export did before), and against the plain
// network text. Networks: multi-site phosphorylation with S sites (S·2^S
// reactions) and the capped ligand-receptor aggregation of
// bench/receptor_aggregation.toml.
//
// Reported per run: CPU time per reaction (`per_reaction`, seconds) and the
// peak of the heap memory the export held through operator new beyond what
// was in use before it (`peak_MB`; libxml2 and libSBML take theirs with
// malloc and are not counted: the stream's is one buffer of a few
// kilobytes, libSBML's document is all of its memory, so its runs also give
// `rss_MB`, the growth of the process's peak resident memory).

#include <benchmark/benchmark.h>
#include <sbml/SBMLTypes.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "qrtcore/model.h"
#include "qrtcore/network_export.h"

namespace {
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};
}  // namespace

// These replacements pair malloc with free by design; GCC, seeing operator
// delete inlined into its callers, takes them for mismatched pairs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    std::size_t const now = heap_in_use += malloc_usable_size(block);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    heap_in_use -= malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

struct Generated {
    std::unique_ptr<QRTcore::Model> model;
    std::unique_ptr<QRTcore::ReactionNetwork> network;
};

std::string phosphorylation_model(int sites) {
    std::string molecule = "S(";
    std::string seed = "S(";
    std::string rules;
    for (int i = 1; i <= sites; ++i) {
        std::string const s = "s" + std::to_string(i);
        molecule += (i > 1 ? "," : "") + s + "~u~p";
        seed += (i > 1 ? "," : "") + s + "~u";
        rules += "[[rules]]\nname = \"site" + std::to_string(i) + "\"\nrule = \"S(" + s + "~u) <-> S(" + s +
                 "~p)\"\nrates = [\"kp\", \"kd\"]\n";
    }
    return "[parameters]\nkp = 0.5\nkd = 0.2\nS0 = 100\n[molecules]\nS = \"" + molecule + ")\"\n[species]\n\"" +
           seed + ")\" = \"S0\"\n" + rules;
}

Generated generate(QRTcore::ModelReadResult read) {
    if (!read.ok()) {
        std::fprintf(stderr, "%s\n", read.message.c_str());
        std::abort();
    }
    QRTcore::NetworkResult network = QRTcore::generate_network(*read.model);
    if (!network.ok()) std::abort();
    return {std::move(read.model), std::move(network.network)};
}

// Each network is generated once, at its first benchmark.
Generated const& network_of(int which) {
    static std::map<int, Generated> made;
    auto found = made.find(which);
    if (found != made.end()) return found->second;
    Generated g = which == 0 ? generate(QRTcore::read_model_file(QRTCORE_BENCH_DIR "/receptor_aggregation.toml"))
                             : generate(QRTcore::read_model_string(phosphorylation_model(which), "bench.toml"));
    return made.emplace(which, std::move(g)).first->second;
}

// Takes what is written and keeps nothing: the stream's own memory alone.
class Discard : public std::streambuf {
protected:
    std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The reactions as a libSBML document: species, the two rate constants,
// each reaction with its references and its kinetic law as a tree.
std::string libsbml_document(Generated const& g) {
    SBMLDocument document(3, 1);
    ::Model* model = document.createModel();
    model->setId("network");
    Compartment* cell = model->createCompartment();
    cell->setId("cell");
    cell->setSize(1);
    cell->setSpatialDimensions(3.0);
    cell->setConstant(true);
    auto const& species = g.network->get_species();
    for (std::size_t i = 0; i < species.size(); ++i) {
        Species* s = model->createSpecies();
        s->setId("S" + std::to_string(i + 1));
        s->setName(species[i].text);
        s->setCompartment("cell");
        s->setInitialAmount(0);
        s->setHasOnlySubstanceUnits(false);
        s->setBoundaryCondition(false);
        s->setConstant(false);
    }
    for (QRTcore::ModelParameter const& parameter : g.model->get_parameters()) {
        Parameter* p = model->createParameter();
        p->setId(parameter.name);
        p->setValue(parameter.value);
        p->setConstant(true);
    }
    auto const& reactions = g.network->get_reactions();
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        Reaction* r = model->createReaction();
        r->setId("R" + std::to_string(i + 1));
        r->setName(g.model->get_rules()[reactions[i].rule].rule.get_name());
        r->setReversible(false);
        r->setFast(false);
        for (std::size_t s : reactions[i].reactants) {
            SpeciesReference* reference = r->createReactant();
            reference->setSpecies("S" + std::to_string(s + 1));
            reference->setStoichiometry(1);
            reference->setConstant(true);
        }
        for (std::size_t s : reactions[i].products) {
            SpeciesReference* reference = r->createProduct();
            reference->setSpecies("S" + std::to_string(s + 1));
            reference->setStoichiometry(1);
            reference->setConstant(true);
        }
        ASTNode law(AST_TIMES);
        auto* rate = new ASTNode(AST_NAME);
        rate->setName(g.model->get_rules()[reactions[i].rule].rate_expression.c_str());
        law.addChild(rate);
        for (std::size_t s : reactions[i].reactants) {
            auto* amount = new ASTNode(AST_NAME);
            amount->setName(("S" + std::to_string(s + 1)).c_str());
            law.addChild(amount);
        }
        r->createKineticLaw()->setMath(&law);
    }
    SBMLWriter writer;
    char* text = writer.writeSBMLToString(&document);
    std::string out = text == nullptr ? "" : text;
    std::free(text);
    return out;
}

enum class Way { sbml_string, sbml_stream, text, libsbml };

void BM_Export(benchmark::State& state, Way way) {
    Generated const& g = network_of(static_cast<int>(state.range(0)));
    std::size_t peak = 0;
    long const rss_before = peak_rss_kb();
    for (auto _ : state) {
        std::size_t const before = heap_in_use.load();
        heap_peak.store(before);
        std::size_t bytes = 0;
        if (way == Way::sbml_string) {
            QRTcore::ExportResult exported = QRTcore::network_sbml(*g.model, *g.network);
            if (!exported.ok()) state.SkipWithError(exported.message.c_str());
            bytes = exported.text.size();
        } else if (way == Way::sbml_stream) {
            Discard discard;
            std::ostream out(&discard);
            QRTcore::ExportResult exported = QRTcore::write_network_sbml(*g.model, *g.network, out);
            if (!exported.ok()) state.SkipWithError(exported.message.c_str());
        } else if (way == Way::text) {
            bytes = QRTcore::network_text(*g.model, *g.network).size();
        } else {
            bytes = libsbml_document(g).size();
        }
        benchmark::DoNotOptimize(bytes);
        peak = std::max(peak, heap_peak.load() - before);
    }
    double const reactions = static_cast<double>(g.network->get_reactions().size());
    state.counters["reactions"] = reactions;
    state.counters["per_reaction"] =
        benchmark::Counter(reactions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    if (way == Way::libsbml) state.counters["rss_MB"] = static_cast<double>(peak_rss_kb() - rss_before) / 1024.0;
}

// 0: the aggregation model; otherwise the phosphorylation model's sites.
void networks(benchmark::internal::Benchmark* b) {
    for (int which : {0, 8, 10, 12}) b->Arg(which);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Export, sbml_stream, Way::sbml_stream)->Apply(networks);
BENCHMARK_CAPTURE(BM_Export, sbml_string, Way::sbml_string)->Apply(networks);
BENCHMARK_CAPTURE(BM_Export, text, Way::text)->Apply(networks);
BENCHMARK_CAPTURE(BM_Export, libsbml, Way::libsbml)->Apply(networks);

}  // namespace

BENCHMARK_MAIN();
