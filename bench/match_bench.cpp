// Subgraph search against Boost's VF2 on the same pattern and species.

#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/vf2_sub_graph_iso.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/ullmann.h"
#include "families.h"
#include "timing.h"

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;

// A graph's nodes in node order and the same graph for Boost, vertex i being
// node i.
struct BoostCopy {
    std::vector<Node*> nodes;
    BoostGraph graph;

    explicit BoostCopy(PatternGraph const& source)
        : nodes(source.begin(), source.end()), graph(nodes.size()) {
        std::unordered_map<Node const*, std::size_t> position;
        for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i], i);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for (Node const* head : nodes[i]->get_edges_out()) boost::add_edge(i, position.at(head), graph);
        }
    }
};

// Records every embedding's images, as a caller of the search would keep them.
struct Recorder {
    std::vector<std::size_t>* images;
    std::size_t pattern_size;
    template <typename PatternToTarget, typename TargetToPattern>
    bool operator()(PatternToTarget f, TargetToPattern) const {
        for (std::size_t v = 0; v < pattern_size; ++v) images->push_back(boost::get(f, v));
        return true;
    }
};

std::size_t run_vf2(BoostCopy const& pattern, BoostCopy const& target,
                    std::vector<std::size_t>& images) {
    images.clear();
    auto const same_node = [&](std::size_t v, std::size_t w) {
        return *pattern.nodes[v] == *target.nodes[w];
    };
    boost::vf2_subgraph_mono(pattern.graph, target.graph, Recorder{&images, pattern.nodes.size()},
                             boost::vertex_order_by_mult(pattern.graph),
                             boost::vertices_equivalent(same_node));
    return pattern.nodes.empty() ? 0 : images.size() / pattern.nodes.size();
}

unsigned run_ullmann(PatternGraph const& pattern, PatternGraph const& target) {
    List<Map> maps;
    UllmannSGIso search(pattern, target);
    return search.find_maps(maps);
}

struct MatchCase {
    BenchTypes types;
    std::unique_ptr<PatternGraph> species;
    std::unique_ptr<PatternGraph> pattern;
    MatchCase(Family family, int size, std::size_t pattern_index)
        : species(make_species(types, family, size)),
          pattern(std::move(make_patterns(types)[pattern_index])) {}
};

// `find_maps` (constructing the search object and finding every embedding
// into a new list) and VF2 (recording every embedding) on the same pattern
// and species, timed in alternating batches (see timing.h); each counter is
// the fastest batch's time per call. Both must find the same embeddings.
void matching(benchmark::State& state, Family family, int size, std::size_t pattern_index) {
    MatchCase c(family, size, pattern_index);
    BoostCopy const pattern(*c.pattern), target(*c.species);
    std::vector<std::size_t> images;
    std::size_t const expected = run_vf2(pattern, target, images);
    unsigned const found = run_ullmann(*c.pattern, *c.species);
    if (found != expected) {
        state.SkipWithError(("embeddings differ: " + std::to_string(found) + " against " +
                             std::to_string(expected))
                                .c_str());
        return;
    }
    auto const ullmann = [&c] { benchmark::DoNotOptimize(run_ullmann(*c.pattern, *c.species)); };
    auto const vf2 = [&] { benchmark::DoNotOptimize(run_vf2(pattern, target, images)); };
    int const ullmann_calls = calls_per_batch(ullmann);
    int const vf2_calls = calls_per_batch(vf2);
    double ullmann_ns = HUGE_VAL, vf2_ns = HUGE_VAL;
    for (auto _ : state) {
        ullmann_ns = std::min(ullmann_ns, time_batch(ullmann, ullmann_calls));
        vf2_ns = std::min(vf2_ns, time_batch(vf2, vf2_calls));
    }
    state.counters["ullmann_ns"] = ullmann_ns;
    state.counters["vf2_ns"] = vf2_ns;
    state.counters["nodes"] = static_cast<double>(c.species->size());
    state.counters["maps"] = static_cast<double>(found);
}

int register_all() {
    for (Family family : all_families()) {
        for (int size : {10, 100, 1000, 10000}) {
            for (std::size_t p = 0; p < pattern_names().size(); ++p) {
                std::string const name = "matching/" + family_name(family) + "/" +
                                         std::to_string(size) + "/p" + std::to_string(p);
                benchmark::RegisterBenchmark(name.c_str(), matching, family, size, p);
            }
        }
    }
    return 0;
}

int const registered = register_all();

}  // namespace
}  // namespace qrtcore_bench
