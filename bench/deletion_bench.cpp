// Cascading deletions on large species, by size: DeleteConnected of a bound
// chain, DeleteSubtree of a hub molecule, and split_connected of the same
// chain for reference. Each removal costs a constant beyond the node's edges,
// so the time per deleted node stays flat as the species grows.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qrtcore/builtins.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

// L(l,l) molecules for the chain, H with any number of h sites for the hub.
struct DeletionTypes {
    EntityType L{"L", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType l{"l", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType H{"H", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType h{"h", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
};

Node* add(PatternGraph& graph, NodeType const& type) {
    auto* node = new Node(type);
    graph.add_node(node);  // the graph owns it
    return node;
}

Node* add_bond(PatternGraph& graph, bool bound) {
    Node* bond = add(graph, BOND_NODE_TYPE);
    if (bound) graph.set_node_state(bond, BOUND_STATE);
    return bond;
}

// L(l!0).L(l!0,l!1).L(l!1,l!2)...: each molecule's second site bound to the
// next molecule's first, the two end sites unbound; about `nodes` nodes
// (four per molecule).
std::unique_ptr<PatternGraph> bound_chain(DeletionTypes const& types, int nodes) {
    auto chain = std::make_unique<PatternGraph>();
    int const molecules = nodes / 4;
    Node* open_bond = add_bond(*chain, false);
    for (int i = 0; i < molecules; ++i) {
        Node* molecule = add(*chain, types.L);
        Node* first = add(*chain, types.l);
        Node* second = add(*chain, types.l);
        chain->add_edge(molecule, first);
        chain->add_edge(molecule, second);
        chain->add_edge(first, open_bond);
        open_bond = add_bond(*chain, i + 1 < molecules);
        chain->add_edge(second, open_bond);
    }
    return chain;
}

// One H molecule with (nodes - 1) / 2 unbound h sites.
std::unique_ptr<PatternGraph> hub(DeletionTypes const& types, int nodes) {
    auto graph = std::make_unique<PatternGraph>();
    Node* centre = add(*graph, types.H);
    for (int i = 0; i < (nodes - 1) / 2; ++i) {
        Node* site = add(*graph, types.h);
        graph->add_edge(centre, site);
        graph->add_edge(site, add_bond(*graph, false));
    }
    return graph;
}

using Build = std::unique_ptr<PatternGraph> (*)(DeletionTypes const&, int);

// Times `Step` rooted at the graph's first node, applied through a map of
// one pair; building and destroying the graph are not timed.
template <typename Step>
void cascading(benchmark::State& state, Build build, int nodes) {
    DeletionTypes types;
    PatternGraph pattern;
    Node* pattern_node = add(pattern, types.L);
    Step const step(pattern_node);
    std::size_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PatternGraph> graph = build(types, nodes);
        std::size_t const before = graph->size();
        Map map(&pattern, graph.get());
        map.insert(pattern_node, *graph->begin());
        state.ResumeTiming();
        step.transform(map);
        state.PauseTiming();
        deleted = before - graph->size();
        graph.reset();
        state.ResumeTiming();
    }
    state.counters["deleted"] = static_cast<double>(deleted);
    state.counters["ns_per_node"] = benchmark::Counter(
        static_cast<double>(deleted) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void split(benchmark::State& state, int nodes) {
    DeletionTypes types;
    std::size_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PatternGraph> graph = bound_chain(types, nodes);
        moved = graph->size();
        Vector<PatternGraph> parts;
        state.ResumeTiming();
        graph->split_connected(parts);
        state.PauseTiming();
        parts.clear();
        graph.reset();
        state.ResumeTiming();
    }
    state.counters["deleted"] = static_cast<double>(moved);
    state.counters["ns_per_node"] = benchmark::Counter(
        static_cast<double>(moved) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int register_all() {
    for (int nodes : {16000, 32000, 64000, 128000}) {
        std::string const suffix = "/" + std::to_string(nodes);
        benchmark::RegisterBenchmark(("delete_connected/chain" + suffix).c_str(),
                                     cascading<DeleteConnected>, bound_chain, nodes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("split_connected/chain" + suffix).c_str(), split, nodes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("delete_subtree/hub" + suffix).c_str(),
                                     cascading<DeleteSubtree>, hub, nodes)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

int const registered = register_all();

}  // namespace
}  // namespace qrtcore_bench
