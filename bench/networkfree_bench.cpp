// Network-free simulation against the network's route (generation, then the
// exact stochastic run of the network) on the same models: the shipped
// receptor dimerisation and 10-site phosphorylation models, and the
// ligand-receptor aggregation model (bench/receptor_aggregation.toml) capped
// at 16 molecules as the network needs, and uncapped network-free at 10^3,
// 10^4 and 10^5 molecules (amounts scaled, the binding constant scaled
// inversely so that the dynamics per molecule stay the same).
//
// Reported: events per second, events per run, the heap in use at the end
// of the run above what was in use before it (glibc's mallinfo2) and that
// per molecule, and for the network's route the time of generation apart.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
};

std::string const examples = QRTCORE_EXAMPLES_DIR;
std::string const bench_dir = QRTCORE_BENCH_DIR;

Case const cases[] = {
    {"receptor", examples + "/receptor_dimerisation.toml", 2e4, 1, true},
    {"phosphorylation10", examples + "/multisite_phosphorylation.toml", 300, 1, true},
    {"aggregation_capped16", bench_dir + "/receptor_aggregation.toml", 20, 1, true},
    {"aggregation_1e3", bench_dir + "/receptor_aggregation.toml", 20, 0.625, false},
    {"aggregation_1e4", bench_dir + "/receptor_aggregation.toml", 2, 6.25, false},
    {"aggregation_1e5", bench_dir + "/receptor_aggregation.toml", 0.05, 62.5, false},
};

Model const& model_of(Case const& c) {
    static std::map<std::string, std::unique_ptr<Model>> read;
    auto found = read.find(c.path);
    if (found != read.end()) return *found->second;
    ModelReadResult result = read_model_file(c.path);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        std::exit(1);
    }
    return *read.emplace(c.path, std::move(result.model)).first->second;
}

std::size_t in_use() { return mallinfo2().uordblks; }

void BM_NetworkFree(benchmark::State& state, Case const& c) {
    Model const& model = model_of(c);
    NetworkFreeModel run;
    for (ModelRule const& rule : model.get_rules()) {
        // Second-order rates scaled down as amounts scale up.
        double const order = static_cast<double>(rule.rule.get_reactants().size());
        run.rules.push_back({&rule.rule, rule.rate_value / (order >= 2 ? c.scale : 1.0)});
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
    std::uint64_t events = 0;
    double heap = 0;
    for (auto _ : state) {
        std::size_t const before = in_use();
        options.progress = [&](std::size_t, double) {
            heap = std::max(heap, static_cast<double>(in_use() - before));
        };
        ++options.seed;
        SimulationResult result = simulate_network_free(run, times, {}, options);
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        events += result.counts.events;
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["molecules"] = molecules;
    state.counters["heap_MiB"] = heap / (1024.0 * 1024.0);
    state.counters["bytes_per_molecule"] = heap / molecules;
}

// Generation and the exact run of the network, timed together, generation
// also apart.
void BM_Network(benchmark::State& state, Case const& c) {
    Model const& model = model_of(c);
    OutputTimes const times = OutputTimes::evenly_spaced(c.end, 10);
    std::uint64_t events = 0;
    double generation = 0;
    std::size_t reactions = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        NetworkResult network = generate_network(model);
        generation += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> rates, seeds;
        for (ModelRule const& rule : model.get_rules()) rates.push_back(rule.rate_value);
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
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["generation_s"] = generation / static_cast<double>(state.iterations());
    state.counters["reactions"] = static_cast<double>(reactions);
}

void register_all() {
    for (Case const& c : cases) {
        benchmark::RegisterBenchmark((std::string("networkfree/") + c.name).c_str(), BM_NetworkFree, c)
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
