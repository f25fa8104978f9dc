// Simulation: ODE runs by each linear solver and stochastic runs by each
// method, on the shipped receptor dimerisation and phosphorylation models
// and on the ligand-receptor aggregation network (bench/receptor_aggregation.toml).
//
// ODE runs use the tolerances and output times of bench/simulation_scipy.py
// (rtol 1e-6, atol 1e-9, 100 evenly spaced times), which times SciPy's LSODA
// and BDF on the same networks with the same exact Jacobian. Stochastic
// runs report events per second. Each case also reports the peak heap in
// use during the run above what was in use before it (glibc's mallinfo2,
// which counts SUNDIALS' and KLU's allocations as well as the library's),
// sampled at every output time.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/model_simulation.h"
#include "qrtcore/ode_simulation.h"
#include "qrtcore/stochastic_simulation.h"

namespace {

using namespace QRTcore;

struct Case {
    char const* name;
    std::string path;
    double ode_end;  // a time by which the ODE is near its steady state
    double ssa_end;  // long enough for millions of events
};

Case const cases[] = {
    {"receptor", std::string(QRTCORE_EXAMPLES_DIR) + "/receptor_dimerisation.toml", 60.0, 2e5},
    {"phosphorylation", std::string(QRTCORE_EXAMPLES_DIR) + "/multisite_phosphorylation.toml", 20.0, 2000.0},
    {"aggregation", std::string(QRTCORE_BENCH_DIR) + "/receptor_aggregation.toml", 100.0, 200.0},
};

// Systems are built once per process, from each model's own rates and amounts.
ReactionSystem const& system_of(Case const& c) {
    static std::map<std::string, ReactionSystem> built;
    auto found = built.find(c.name);
    if (found != built.end()) return found->second;
    ModelReadResult read = read_model_file(c.path);
    if (!read.ok()) {
        std::fprintf(stderr, "%s\n", read.message.c_str());
        std::exit(1);
    }
    NetworkResult network = generate_network(*read.model);
    if (!network.ok()) std::exit(1);
    // Every species reported, as the alternatives' runs report them.
    ModelRunSettings settings;
    settings.reported = std::vector<Observable>{};
    ReactionSystemResult system =
        model_reaction_system(*read.model, *network.network, model_values(*read.model), settings);
    if (!system.ok()) std::exit(1);
    return built.emplace(c.name, std::move(system.system)).first->second;
}

// Peak heap in use above a baseline, sampled when asked.
class HeapPeak {
public:
    HeapPeak() : baseline(in_use()), peak(baseline) {}
    void sample() { peak = std::max(peak, in_use()); }
    double mebibytes() const { return static_cast<double>(peak - baseline) / (1024.0 * 1024.0); }

private:
    static std::size_t in_use() { return mallinfo2().uordblks; }
    std::size_t baseline;
    std::size_t peak;
};

void BM_Ode(benchmark::State& state, Case const& c, OdeLinearSolver solver) {
    ReactionSystem const& system = system_of(c);
    OutputTimes const times = OutputTimes::evenly_spaced(c.ode_end, 100);
    OdeOptions options;
    options.solver = solver;
    SimulationCounts counts;
    double memory = 0;
    for (auto _ : state) {
        HeapPeak heap;
        options.progress = [&](std::size_t, double) { heap.sample(); };
        SimulationResult result = simulate_ode(system, times, {}, options);
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        counts = result.counts;
        memory = heap.mebibytes();
        benchmark::DoNotOptimize(result.table.values.data());
    }
    state.counters["species"] = static_cast<double>(system.species_count());
    state.counters["reactions"] = static_cast<double>(system.reaction_count());
    state.counters["steps"] = static_cast<double>(counts.steps);
    state.counters["rhs"] = static_cast<double>(counts.right_hand_sides);
    state.counters["setups"] = static_cast<double>(counts.setups);
    state.counters["krylov"] = static_cast<double>(counts.linear_iterations);
    state.counters["heap_MiB"] = memory;
}

void BM_Ssa(benchmark::State& state, Case const& c, SsaMethod method) {
    ReactionSystem const& system = system_of(c);
    OutputTimes const times = OutputTimes::evenly_spaced(c.ssa_end, 100);
    SsaOptions options;
    options.method = method;
    std::uint64_t events = 0;
    double memory = 0;
    for (auto _ : state) {
        HeapPeak heap;
        options.progress = [&](std::size_t, double) { heap.sample(); };
        ++options.seed;
        SimulationResult result = simulate_ssa(system, times, {}, options);
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        events += result.counts.events;
        memory = heap.mebibytes();
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["reactions"] = static_cast<double>(system.reaction_count());
    state.counters["heap_MiB"] = memory;
}

// A ring of M species, A_i <-> A_(i+1), 100 molecules each: M*2 first-order
// reactions with propensities of one size, where the two methods' costs per
// event cross.
ReactionSystem const& ring_of(std::size_t reactions) {
    static std::map<std::size_t, ReactionSystem> built;
    auto found = built.find(reactions);
    if (found != built.end()) return found->second;
    std::size_t const species = reactions / 2;
    std::vector<std::string> names;
    std::vector<ReactionDefinition> definitions;
    for (std::size_t i = 0; i < species; ++i) {
        names.push_back("A" + std::to_string(i));
        definitions.push_back(ReactionDefinition{{i}, {(i + 1) % species}, 1.0});
        definitions.push_back(ReactionDefinition{{(i + 1) % species}, {i}, 0.5});
    }
    ReactionSystemResult system =
        ReactionSystem::from_reactions(names, definitions, std::vector<double>(species, 100.0));
    return built.emplace(reactions, std::move(system.system)).first->second;
}

void BM_SsaRing(benchmark::State& state, SsaMethod method) {
    ReactionSystem const& system = ring_of(static_cast<std::size_t>(state.range(0)));
    SsaOptions options;
    options.method = method;
    // About 2 million events whatever the size.
    OutputTimes const times = OutputTimes::evenly_spaced(2e6 / (150.0 * static_cast<double>(system.species_count())), 10);
    std::uint64_t events = 0;
    for (auto _ : state) {
        ++options.seed;
        SimulationResult result = simulate_ssa(system, times, {}, options);
        events += result.counts.events;
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void register_all() {
    for (SsaMethod method : {SsaMethod::direct, SsaMethod::composition_rejection}) {
        std::string const name = method == SsaMethod::direct ? "ssa/ring/direct" : "ssa/ring/composition";
        benchmark::RegisterBenchmark(name.c_str(), BM_SsaRing, method)
            ->RangeMultiplier(2)
            ->Range(8, 512)
            ->Unit(benchmark::kMillisecond);
    }
    struct Solver {
        char const* name;
        OdeLinearSolver solver;
    };
    Solver const solvers[] = {{"iterative", OdeLinearSolver::iterative},
                              {"sparse_klu", OdeLinearSolver::sparse},
                              {"dense", OdeLinearSolver::dense}};
    for (Case const& c : cases) {
        for (Solver const& s : solvers) {
            auto* bench = benchmark::RegisterBenchmark((std::string("ode/") + c.name + "/" + s.name).c_str(),
                                                       BM_Ode, c, s.solver);
            bench->Unit(benchmark::kMillisecond);
            // The factored solvers take seconds on the large networks: one run tells.
            if (s.solver != OdeLinearSolver::iterative && std::string(c.name) != "receptor") bench->Iterations(1);
        }
        for (SsaMethod method : {SsaMethod::direct, SsaMethod::composition_rejection}) {
            std::string const name = method == SsaMethod::direct ? "direct" : "composition";
            benchmark::RegisterBenchmark((std::string("ssa/") + c.name + "/" + name).c_str(), BM_Ssa, c, method)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
