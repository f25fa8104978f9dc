// Network-free simulation against the network's route (generation, then the
// exact stochastic run of the network) on the same models: the shipped
// receptor dimerisation and 10-site phosphorylation models, and the
// ligand-receptor aggregation model (bench/receptor_aggregation.toml) capped
// at 16 molecules as the network needs, and uncapped network-free at 10^3,
// 10^4 and 10^5 molecules (amounts scaled, the binding constant scaled
// inversely so that the dynamics per molecule stay the same).
//
// Network-free runs both with small complexes held as populations of species
// (the default) and with every complex a graph ("networkfree_graphs/").
//
// Reported: events per second of processor time (set-up or generation
// taken off, both reported apart), events per run, the share of drawn
// tuples the thinning turned down, the heap in use during the run above
// what was in use before it (glibc's mallinfo2 less the blocks the node pool
// keeps, sampled at the output times), that per molecule and its growth from the first output time to
// the last, and for the uncapped aggregation whether a gel holds at the end.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/block_pool.h"
#include "qrtcore/model.h"
#include "qrtcore/network_free.h"
#include "qrtcore/stochastic_simulation.h"

namespace {

using namespace QRTcore;

struct Case {
    char const* name;
    std::string path;
    double end;            // the simulated time
    double scale;          // amounts multiplied by this, binding rates divided
    bool network;          // whether the network route is measured too
    bool uncapped;         // the model's limits dropped and a gel observable added
};

std::string const examples = QRTCORE_EXAMPLES_DIR;
std::string const bench_dir = QRTCORE_BENCH_DIR;

Case const cases[] = {
    {"receptor", examples + "/receptor_dimerisation.toml", 2e4, 1, true, false},
    {"phosphorylation10", examples + "/multisite_phosphorylation.toml", 300, 1, true, false},
    {"aggregation_capped16", bench_dir + "/receptor_aggregation.toml", 20, 1, true, false},
    {"aggregation_1e3", bench_dir + "/receptor_aggregation.toml", 20, 0.625, false, true},
    {"aggregation_1e4", bench_dir + "/receptor_aggregation.toml", 20, 6.25, false, true},
    {"aggregation_1e5", bench_dir + "/receptor_aggregation.toml", 20, 62.5, false, true},
};

std::string file_text(std::string const& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

// The model as the case runs it: uncapped cases drop the limits section
// and report a gel (one complex holding half of the receptors or more).
Model const& model_of(Case const& c) {
    static std::map<std::string, std::unique_ptr<Model>> read;
    std::string const key = c.path + (c.uncapped ? "#" + std::to_string(c.scale) : "");
    auto found = read.find(key);
    if (found != read.end()) return *found->second;
    std::string text = file_text(c.path);
    if (c.uncapped) {
        text = text.substr(0, text.find("[limits]"));
        double const receptors = std::round(600 * c.scale);
        text += "\n[observables]\nBoundReceptorSites = { molecules = \"R(l!+)\" }\n"
                "Gel = { species = \"R\", at_least = " + std::to_string(static_cast<long>(receptors / 2)) + " }\n";
    }
    ModelReadResult result = read_model_string(text, c.path);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        std::exit(1);
    }
    return *read.emplace(key, std::move(result.model)).first->second;
}

// The heap in use, less the blocks the core's node pool keeps for reuse
// (block_pool.h): the C library counts those as in use, and the pool keeps
// up to a bound per size class, so without this a run after another one
// (the set-up run) seemed to need less memory at 10^4 molecules, whose
// freed nodes the pool kept, than at 10^5, where most went back.
std::size_t in_use() { return mallinfo2().uordblks - QRTcore::block_pool::kept_bytes(); }

// Processor time of this process: the machine the figures come from is
// shared, and wall-clock time there measures the neighbours too.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// `graphs_only`: every complex a graph of its own (no populations), the
// simulator as it was before small complexes became counts of species.
void BM_NetworkFree(benchmark::State& state, Case const& c, bool graphs_only) {
    Model const& model = model_of(c);
    NetworkFreeModel run;
    for (ModelRule const& rule : model.get_rules()) {
        // Second-order rates scaled down as amounts scale up.
        double const order = static_cast<double>(rule.rule.get_reactants().size());
        run.rules.push_back({&rule.rule, rule.rate / (order >= 2 ? c.scale : 1.0)});
    }
    double molecules = 0;
    for (ModelSeed const& seed : model.get_seeds()) {
        run.seeds.push_back({seed.graph.get(), std::round(seed.amount * c.scale)});
        molecules += std::round(seed.amount * c.scale);
    }
    for (ModelObservable const& observable : model.get_observables()) run.observables.push_back(&observable.definition);
    // A model without observables reports the free sites of its first rule.
    std::vector<std::unique_ptr<ObservableDefinition>> own;
    if (run.observables.empty()) {
        std::vector<PatternCounter> patterns;
        patterns.emplace_back(std::make_unique<PatternGraph>(*model.get_rules().front().rule.get_reactants().front()));
        own.push_back(std::make_unique<ObservableDefinition>("free", ObservableKind::molecules, std::move(patterns)));
        run.observables.push_back(own.back().get());
    }
    OutputTimes const times = OutputTimes::evenly_spaced(c.end, 10);
    NetworkFreeOptions options;
    if (graphs_only) options.population_nodes = 0;
    std::uint64_t events = 0;
    std::uint64_t draws = 0;
    double heap = 0;
    double heap_first = -1;  // at the first output time after 0
    double heap_last = 0;    // at the last
    double gel = 0;
    // The mixture's set-up (copying and matching the seeds), timed apart
    // by a run that ends before its first event.
    double const start = cpu_seconds();
    SimulationResult const setup = simulate_network_free(run, OutputTimes{{1e-12}}, {}, options);
    double const setup_s = cpu_seconds() - start;
    if (!setup.ok()) {
        state.SkipWithError(setup.message.c_str());
        return;
    }
    double running_s = 0;
    for (auto _ : state) {
        double const began = cpu_seconds();
        std::size_t const before = in_use();
        options.progress = [&](std::size_t, double t) {
            double const now = static_cast<double>(in_use() - before);
            heap = std::max(heap, now);
            if (t > 0 && heap_first < 0) heap_first = now;
            heap_last = now;
        };
        ++options.seed;
        std::uint64_t drawn = 0;
        options.draws = &drawn;
        SimulationResult result = simulate_network_free(run, times, {}, options);
        options.draws = nullptr;
        draws += drawn;
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        running_s += cpu_seconds() - began - setup_s;
        events += result.counts.events;
        if (c.uncapped) gel = result.table.values.back();
    }
    // Processor time of the events alone (the set-up taken off).
    state.counters["events_per_s"] = static_cast<double>(events) / running_s;
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    // The share of drawn tuples the thinning turned down.
    state.counters["rejected"] = draws > 0 ? 1.0 - static_cast<double>(events) / static_cast<double>(draws) : 0.0;
    state.counters["setup_s"] = setup_s;
    state.counters["molecules"] = molecules;
    if (c.uncapped) state.counters["gel_at_end"] = gel;
    state.counters["heap_MiB"] = heap / (1024.0 * 1024.0);
    state.counters["bytes_per_molecule"] = heap / molecules;
    // Growth of the heap between the first output time and the last: a run
    // past its transient should hold it flat.
    state.counters["heap_growth_MiB"] = (heap_last - heap_first) / (1024.0 * 1024.0);
}

// Generation and the exact run of the network, timed together, generation
// also apart.
void BM_Network(benchmark::State& state, Case const& c) {
    Model const& model = model_of(c);
    OutputTimes const times = OutputTimes::evenly_spaced(c.end, 10);
    std::uint64_t events = 0;
    double generation = 0;
    double total_s = 0;
    std::size_t reactions = 0;
    for (auto _ : state) {
        double const start = cpu_seconds();
        NetworkResult network = generate_network(model);
        generation += cpu_seconds() - start;
        std::vector<double> rates, seeds;
        for (ModelRule const& rule : model.get_rules()) rates.push_back(rule.rate);
        for (ModelSeed const& seed : model.get_seeds()) seeds.push_back(seed.amount);
        ReactionSystemResult system = ReactionSystem::from_network(*network.network, rates, seeds);
        if (!network.ok() || !system.ok()) {
            state.SkipWithError("the network could not be built");
            return;
        }
        reactions = system.system.reaction_count();
        SsaOptions options;
        SimulationResult result = simulate_ssa(system.system, times, {}, options);
        events += result.counts.events;
        total_s += cpu_seconds() - start;
    }
    // Events per second of the exact run alone (generation taken off).
    state.counters["events_per_s"] = static_cast<double>(events) / (total_s - generation);
    state.counters["generation_s"] = generation / static_cast<double>(state.iterations());
    state.counters["reactions"] = static_cast<double>(reactions);
}

void register_all() {
    for (Case const& c : cases) {
        benchmark::RegisterBenchmark((std::string("networkfree/") + c.name).c_str(), BM_NetworkFree, c, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("networkfree_graphs/") + c.name).c_str(), BM_NetworkFree, c, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        if (c.network) {
            benchmark::RegisterBenchmark((std::string("network/") + c.name).c_str(), BM_Network, c)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
