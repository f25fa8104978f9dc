// The QRT2 text of a species and its copy with the node map, by size.

#include <benchmark/benchmark.h>

#include <string>

#include "qrtcore/map.h"
#include "families.h"

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

void text(benchmark::State& state, Family family, int size) {
    BenchTypes types;
    auto graph = make_species(types, family, size);
    // Distinct indices, as a labelled species has, without labelling it: that
    // takes tens of seconds for the large star and tree.
    int index = 0;
    for (Node* node : *graph) node->set_index(index++);
    for (auto _ : state) benchmark::DoNotOptimize(graph->get_QRT2_string());
    state.counters["nodes"] = static_cast<double>(graph->size());
}

void copy(benchmark::State& state, Family family, int size) {
    BenchTypes types;
    auto graph = make_species(types, family, size);
    for (auto _ : state) {
        auto copied = graph->copy_and_get_map();
        delete copied.first;
        delete copied.second;
    }
    state.counters["nodes"] = static_cast<double>(graph->size());
}

int register_all() {
    for (Family family : all_families()) {
        for (int size : {10, 100, 1000, 10000}) {
            std::string const suffix = "/" + family_name(family) + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(("qrt2" + suffix).c_str(), text, family, size);
            benchmark::RegisterBenchmark(("copy" + suffix).c_str(), copy, family, size);
        }
    }
    return 0;
}

int const registered = register_all();

}  // namespace
}  // namespace qrtcore_bench
