// Canonical labelling against bare nauty and Traces calls on the same coloured graph.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qrtcore/map.h"
#include "families.h"
#include "timing.h"

extern "C" {
#include <nausparse.h>
// The Traces header declares nauty's thread-local variables with the C
// keyword for them; C++ spells it differently.
#undef TLS_ATTR
#define TLS_ATTR thread_local
#include <traces.h>
}

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

// The coloured sparse graph that labelling hands to the engine, built once;
// each run restores the colour partition and calls nauty or Traces alone.
// The families have no loops and no structure the sparse graph hides.
class PrebuiltGraph {
public:
    explicit PrebuiltGraph(PatternGraph const& graph) {
        graph.reset_index();
        std::vector<Node*> sorted(graph.begin(), graph.end());
        std::stable_sort(sorted.begin(), sorted.end(), Node::less);
        n = static_cast<int>(sorted.size());
        for (int i = 0; i < n; ++i) {
            ptn.push_back(i + 1 < n && !Node::less(sorted[i], sorted[i + 1]) ? 1 : 0);
        }
        for (int i = 0; i < n; ++i) sorted[i]->set_index(i);
        for (int i = 0; i < n; ++i) {
            offsets.push_back(edges.size());
            for (Node const* tail : sorted[i]->get_edges_in()) edges.push_back(tail->get_index());
            for (Node const* head : sorted[i]->get_edges_out()) edges.push_back(head->get_index());
            degrees.push_back(static_cast<int>(edges.size() - offsets.back()));
        }
        graph.reset_index();
        m = SETWORDSNEEDED(n);
        lab.resize(n);
        work_ptn.resize(n);
        orbits.resize(n);
        work.resize(10 * static_cast<std::size_t>(m));
        SG_INIT(sg);
        sg.nv = n;
        sg.nde = edges.size();
        sg.v = offsets.data();
        sg.d = degrees.data();
        sg.e = edges.data();
        sg.vlen = sg.dlen = static_cast<std::size_t>(n);
        sg.elen = edges.size();
        SG_INIT(canong);
    }
    PrebuiltGraph(PrebuiltGraph const&) = delete;
    PrebuiltGraph& operator=(PrebuiltGraph const&) = delete;
    ~PrebuiltGraph() { SG_FREE(canong); }

    void run_nauty() {
        restore_partition();
        static DEFAULTOPTIONS_SPARSEGRAPH(options);
        options.getcanon = TRUE;
        options.digraph = FALSE;
        options.defaultptn = FALSE;
        statsblk stats;
        nauty(reinterpret_cast<graph*>(&sg), lab.data(), work_ptn.data(), nullptr, orbits.data(),
              &options, &stats, work.data(), 10 * m, m, n, reinterpret_cast<graph*>(&canong));
        benchmark::DoNotOptimize(lab.data());
    }

    void run_traces() {
        restore_partition();
        static DEFAULTOPTIONS_TRACES(options);
        options.getcanon = TRUE;
        options.digraph = FALSE;
        options.defaultptn = FALSE;
        TracesStats stats;
        Traces(&sg, lab.data(), work_ptn.data(), orbits.data(), &options, &stats, &canong);
        benchmark::DoNotOptimize(lab.data());
    }

private:
    void restore_partition() {
        for (int i = 0; i < n; ++i) lab[i] = i;
        std::copy(ptn.begin(), ptn.end(), work_ptn.begin());
    }

    int n = 0;
    int m = 0;
    std::vector<int> ptn, work_ptn, lab, orbits, degrees, edges;
    std::vector<std::size_t> offsets;
    std::vector<setword> work;
    sparsegraph sg;
    sparsegraph canong;
};

// Cases where a single nauty call takes many seconds (measured once, see
// bench/README.md): there nauty and labelling pinned to it are not timed.
bool nauty_stalls(Family family, int size) {
    if (size < 10000) return false;
    return family == Family::star || family == Family::tree || family == Family::arm_star ||
           family == Family::mixed_tree || family == Family::gel;
}

using Engine = PatternGraph::LabelEngine;

// Labelling (`get_label` with the cache cleared by `reset_index` before each
// call) with the engine chosen by size, pinned to nauty and pinned to
// Traces, the ordering alone, and the bare nauty and Traces calls on the
// same graph, timed in alternating batches (see timing.h), each after one
// untimed call of its own: a batch of the larger graphs is a single call, and
// without it the first batch of a round ran cold after the last round's
// nauty batch (73 ms a call on the 1,000-node star), the others warm. Each
// counter is the fastest batch's time per call, NaN where not timed.
void labelling(benchmark::State& state, Family family, int size) {
    BenchTypes types;
    auto graph = make_species(types, family, size);
    PrebuiltGraph prebuilt(*graph);
    bool const skip_nauty = nauty_stalls(family, size);
    auto const label = [&graph] {
        graph->reset_index();
        benchmark::DoNotOptimize(graph->get_label());
    };
    auto const order = [&graph] { graph->find_canonical_order(false); };
    auto const nauty = [&prebuilt] { prebuilt.run_nauty(); };
    auto const traces = [&prebuilt] { prebuilt.run_traces(); };
    auto const pinned = [&label](Engine engine, int calls) {
        PatternGraph::set_label_engine(engine);
        double const ns = time_warm_batch(label, calls);
        PatternGraph::set_label_engine(Engine::by_size);
        return ns;
    };
    int const calls = calls_per_batch(label);
    double label_ns = HUGE_VAL, order_ns = HUGE_VAL, nauty_ns = HUGE_VAL, traces_ns = HUGE_VAL;
    double label_nauty_ns = HUGE_VAL, label_traces_ns = HUGE_VAL;
    for (auto _ : state) {
        label_ns = std::min(label_ns, time_warm_batch(label, calls));
        order_ns = std::min(order_ns, time_warm_batch(order, calls));
        traces_ns = std::min(traces_ns, time_warm_batch(traces, calls));
        label_traces_ns = std::min(label_traces_ns, pinned(Engine::traces, calls));
        if (skip_nauty) continue;
        nauty_ns = std::min(nauty_ns, time_warm_batch(nauty, calls));
        label_nauty_ns = std::min(label_nauty_ns, pinned(Engine::nauty, calls));
    }
    double const not_timed = std::nan("");
    state.counters["label_ns"] = label_ns;
    state.counters["order_ns"] = order_ns;
    state.counters["nauty_ns"] = skip_nauty ? not_timed : nauty_ns;
    state.counters["traces_ns"] = traces_ns;
    state.counters["label_nauty_ns"] = skip_nauty ? not_timed : label_nauty_ns;
    state.counters["label_traces_ns"] = label_traces_ns;
    state.counters["nodes"] = static_cast<double>(graph->size());
    double edges = 0;  // the families have no parallel edges: adjacent pairs
    for (Node const* node : *graph) edges += static_cast<double>(node->out_degree());
    state.counters["edges"] = edges;
}

int register_all() {
    for (Family family : label_families()) {
        for (int size : label_sizes(family)) {
            std::string const name =
                "labelling/" + family_name(family) + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), labelling, family, size);
        }
    }
    return 0;
}

int const registered = register_all();

}  // namespace
}  // namespace qrtcore_bench
