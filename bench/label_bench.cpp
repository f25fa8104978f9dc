// Canonical labelling against a bare nauty call on the same coloured graph.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qrtcore/map.h"
#include "families.h"
#include "timing.h"

extern "C" {
#include <nausparse.h>
}

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

// The coloured sparse graph that labelling hands to nauty, built once; each
// run restores the colour partition and calls nauty alone.
class PrebuiltNautyGraph {
public:
    explicit PrebuiltNautyGraph(PatternGraph const& graph) {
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
    PrebuiltNautyGraph(PrebuiltNautyGraph const&) = delete;
    PrebuiltNautyGraph& operator=(PrebuiltNautyGraph const&) = delete;
    ~PrebuiltNautyGraph() { SG_FREE(canong); }

    void run() {
        for (int i = 0; i < n; ++i) lab[i] = i;
        std::copy(ptn.begin(), ptn.end(), work_ptn.begin());
        static DEFAULTOPTIONS_SPARSEGRAPH(options);
        options.getcanon = TRUE;
        options.digraph = FALSE;
        options.defaultptn = FALSE;
        statsblk stats;
        nauty(reinterpret_cast<graph*>(&sg), lab.data(), work_ptn.data(), nullptr, orbits.data(),
              &options, &stats, work.data(), 10 * m, m, n, reinterpret_cast<graph*>(&canong));
        benchmark::DoNotOptimize(lab.data());
    }

private:
    int n = 0;
    int m = 0;
    std::vector<int> ptn, work_ptn, lab, orbits, degrees, edges;
    std::vector<std::size_t> offsets;
    std::vector<setword> work;
    sparsegraph sg;
    sparsegraph canong;
};

// Labelling (`get_label` with the cache cleared by `reset_index` before each
// call), the ordering alone and the bare nauty call on the same graph, timed
// in alternating batches (see timing.h); each counter is the fastest batch's
// time per call. A `slow` case (one call takes seconds) runs one call of
// each per iteration, without warming up.
void labelling(benchmark::State& state, Family family, int size, bool slow) {
    BenchTypes types;
    auto graph = make_species(types, family, size);
    PrebuiltNautyGraph prebuilt(*graph);
    auto const label = [&graph] {
        graph->reset_index();
        benchmark::DoNotOptimize(graph->get_label());
    };
    auto const order = [&graph] { graph->find_canonical_order(false); };
    auto const nauty = [&prebuilt] { prebuilt.run(); };
    int const calls = slow ? 1 : calls_per_batch(label);
    double label_ns = HUGE_VAL, order_ns = HUGE_VAL, nauty_ns = HUGE_VAL;
    for (auto _ : state) {
        label_ns = std::min(label_ns, time_batch(label, calls));
        order_ns = std::min(order_ns, time_batch(order, calls));
        nauty_ns = std::min(nauty_ns, time_batch(nauty, calls));
    }
    state.counters["label_ns"] = label_ns;
    state.counters["order_ns"] = order_ns;
    state.counters["nauty_ns"] = nauty_ns;
    state.counters["nodes"] = static_cast<double>(graph->size());
}

int register_all() {
    for (Family family : all_families()) {
        for (int size : {10, 100, 1000, 10000}) {
            std::string const name =
                "labelling/" + family_name(family) + "/" + std::to_string(size);
            // nauty itself takes tens of seconds on the large star and tree.
            bool const slow =
                size == 10000 && (family == Family::star || family == Family::tree);
            auto* registered =
                benchmark::RegisterBenchmark(name.c_str(), labelling, family, size, slow);
            if (slow) registered->Iterations(1);
        }
    }
    return 0;
}

int const registered = register_all();

}  // namespace
}  // namespace qrtcore_bench
