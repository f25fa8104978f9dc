// The species list taking species it has not seen: LabeledList::deposit_back
// of 100,000 distinct species of 25 to 57 nodes, in batches built untimed.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "qrtcore/containers.h"
#include "families.h"

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

constexpr int n_species = 100000;
constexpr int batch_size = 1000;

// Builds species [first, first + batch_size) with the timers stopped.
std::vector<std::unique_ptr<PatternGraph>> build_batch(benchmark::State& state,
                                                       BenchTypes const& types, int first) {
    state.PauseTiming();
    std::vector<std::unique_ptr<PatternGraph>> batch;
    batch.reserve(batch_size);
    for (int number = first; number < first + batch_size; ++number)
        batch.push_back(make_numbered_chain(types, number));
    state.ResumeTiming();
    return batch;
}

void deposit(benchmark::State& state) {
    BenchTypes types;
    std::size_t held = 0;
    for (auto _ : state) {
        auto network = std::make_unique<LabeledList<PatternGraph>>();
        for (int first = 0; first < n_species; first += batch_size) {
            auto batch = build_batch(state, types, first);
            for (auto& species : batch) {
                if (network->deposit_back(species.get())) species.release();
            }
        }
        state.PauseTiming();
        held = network->size();
        network.reset();
        state.ResumeTiming();
    }
    if (held != static_cast<std::size_t>(n_species)) {
        state.SkipWithError(("the list holds " + std::to_string(held) + " species").c_str());
        return;
    }
    state.counters["species"] = n_species;
    state.counters["species_per_s"] =
        benchmark::Counter(n_species, benchmark::Counter::kIsIterationInvariantRate);
}

// The labelling alone of the same species, cache cleared as for a new species:
// what of deposit_back is not the list's own work.
void label_only(benchmark::State& state) {
    BenchTypes types;
    for (auto _ : state) {
        for (int first = 0; first < n_species; first += batch_size) {
            auto batch = build_batch(state, types, first);
            for (auto& species : batch) benchmark::DoNotOptimize(species->get_label());
            state.PauseTiming();  // the batch is destroyed untimed
            batch.clear();
            state.ResumeTiming();
        }
    }
    state.counters["species"] = n_species;
    state.counters["species_per_s"] =
        benchmark::Counter(n_species, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(deposit)->Name("deposit/100000")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(label_only)->Name("deposit_labels/100000")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qrtcore_bench
