// Network generation against the straightforward way, on a capped linear
// polymer and on multi-site phosphorylation; and generation on 1 and more
// threads, on those two, capped ligand-receptor aggregation and a kinase
// and a phosphatase on a multi-site substrate.
//
// The straightforward way, implemented here as a reference: match each
// species once per pattern; for every tuple and embedding, copy each reactant
// whole with its node map, compose the maps, merge the copies, rewrite them
// through the composed map, split the result, label every product; drop
// products over the molecule limit afterwards. Both give the same species and
// reactions, which each benchmark checks before it is timed.
//
// Reported per run: species and reactions per second, and the peak of the
// heap memory the generation holds through operator new (counted by the
// replacements below; nauty's own arrays, which it takes with malloc, are
// not counted).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "qrtcore/ullmann.h"

namespace {
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};
// Off while several threads generate: two threads updating the same
// counters on every allocation would time the counters, not the generator.
std::atomic<bool> counting{true};
}  // namespace

// These replacements pair malloc with free by design; GCC, seeing operator
// delete inlined into its callers, takes them for mismatched pairs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (!counting.load(std::memory_order_relaxed)) return block;
    std::size_t const now = heap_in_use += malloc_usable_size(block);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    if (counting.load(std::memory_order_relaxed)) heap_in_use -= malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace qrtcore_bench {
namespace {

using namespace QRTcore;

struct BenchModel {
    MoleculeDeclarations molecules;
    std::vector<std::unique_ptr<PatternGraph>> seeds;
    std::vector<Rule> rules;
    NetworkLimits limits;

    std::vector<PatternGraph const*> seed_pointers() const {
        std::vector<PatternGraph const*> out;
        for (auto const& seed : seeds) out.push_back(seed.get());
        return out;
    }
    std::vector<Rule const*> rule_pointers() const {
        std::vector<Rule const*> out;
        for (auto const& rule : rules) out.push_back(&rule);
        return out;
    }
};

void must(bool ok, std::string const& what) {
    if (ok) return;
    std::fprintf(stderr, "network bench: %s\n", what.c_str());
    std::abort();
}

void build(BenchModel& model, std::vector<std::string> const& declarations,
           std::vector<std::string> const& seeds, std::vector<std::string> const& rules) {
    for (auto const& text : declarations) must(model.molecules.declare(text).ok(), text);
    for (auto const& text : seeds) {
        QRT2ParseResult read = parse_QRT2_string(text, model.molecules.get_molecule_types());
        must(read.ok(), text);
        model.seeds.push_back(std::move(read.graph));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        RuleReadResult read = read_rule("r" + std::to_string(i), rules[i], model.molecules);
        must(read.ok(), rules[i] + ": " + read.message);
        for (Rule& rule : read.rules) model.rules.push_back(std::move(rule));
    }
}

// Head-to-tail chains of A(h,t) up to `length` molecules.
void capped_polymer(BenchModel& model, std::size_t length) {
    build(model, {"A(h,t)"}, {"A(h,t)"}, {"A(t) + A(h) -> A(t!1).A(h!1)"});
    model.limits.molecules = length;
}

// A substrate S with sites s1..s`sites`, each unphosphorylated (u) or
// phosphorylated (p): its declaration, and its seed with every site u.
std::pair<std::string, std::string> substrate(std::size_t sites) {
    std::string declaration = "S(";
    std::string seed = "S(";
    for (std::size_t i = 1; i <= sites; ++i) {
        std::string const site = "s" + std::to_string(i);
        declaration += (i > 1 ? "," : "") + site + "~u~p";
        seed += (i > 1 ? "," : "") + site + "~u";
    }
    return {declaration + ")", seed + ")"};
}

// One substrate with `sites` independent sites, each phosphorylated and
// dephosphorylated: 2^sites species, sites * 2^sites reactions.
void phosphorylation(BenchModel& model, std::size_t sites) {
    std::vector<std::string> rules;
    for (std::size_t i = 1; i <= sites; ++i) {
        std::string const site = "s" + std::to_string(i);
        rules.push_back("S(" + site + "~u) <-> S(" + site + "~p)");
    }
    auto const [declaration, seed] = substrate(sites);
    build(model, {declaration}, {seed}, rules);
}

// A trivalent ligand and a bivalent receptor binding into branched
// aggregates of at most `cap` molecules.
void aggregation(BenchModel& model, std::size_t cap) {
    build(model, {"L(r,r,r)", "R(l,l)"}, {"L(r,r,r)", "R(l,l)"}, {"L(r) + R(l) <-> L(r!1).R(l!1)"});
    model.limits.molecules = cap;
}

// A substrate with `sites` sites, each phosphorylated by a kinase K and
// dephosphorylated by a phosphatase P that bind it first: a site is free or
// bound in either state, so 4^sites substrate complexes, K and P.
void kinase_phosphatase(BenchModel& model, std::size_t sites) {
    std::vector<std::string> rules;
    for (std::size_t i = 1; i <= sites; ++i) {
        std::string const site = "s" + std::to_string(i);
        rules.push_back("K(s) + S(" + site + "~u) <-> K(s!1).S(" + site + "~u!1)");
        rules.push_back("K(s!1).S(" + site + "~u!1) -> K(s) + S(" + site + "~p)");
        rules.push_back("P(s) + S(" + site + "~p) <-> P(s!1).S(" + site + "~p!1)");
        rules.push_back("P(s!1).S(" + site + "~p!1) -> P(s) + S(" + site + "~u)");
    }
    auto const [declaration, seed] = substrate(sites);
    build(model, {declaration, "K(s)", "P(s)"}, {seed, "K(s)", "P(s)"}, rules);
}

// ---- The straightforward way ------------------------------------------------

struct PlainNetwork {
    std::vector<std::unique_ptr<PatternGraph>> species;
    std::unordered_map<std::string, std::size_t> index_of;
    std::map<std::tuple<std::size_t, std::vector<std::size_t>, std::vector<std::size_t>>,
             unsigned long long>
        reactions;
};

std::size_t molecules_in(PatternGraph const& graph) {
    std::size_t count = 0;
    for (Node const* node : graph) {
        if (!node->is_entity()) continue;
        bool inner = false;
        for (Node const* tail : node->get_edges_in()) inner |= tail->is_entity();
        count += inner ? 0 : 1;
    }
    return count;
}

// One embedding tuple the straightforward way; false when a product is over the limit.
bool apply_plainly(Rule const& rule, std::vector<PatternGraph const*> const& reactants,
                   std::vector<Map const*> const& maps, std::size_t limit,
                   std::vector<std::unique_ptr<PatternGraph>>& products) {
    Vector<PatternGraph> copies;
    Map whole;
    for (std::size_t i = 0; i < reactants.size(); ++i) {
        auto [copy, copy_map] = reactants[i]->copy_and_get_map();
        copy_map->set_source_graph(const_cast<PatternGraph*>(reactants[i]));
        Map* composed = copy_map->mapf(*maps[i]);
        must(composed != nullptr, "a match map aims at another graph");
        for (auto const& [pattern_node, image] : *composed) whole.insert(pattern_node, image);
        delete composed;
        delete copy_map;
        copies.deposit_back(copy);
    }
    PatternGraph merged;
    merged.quick_merge(copies);
    whole.set_target_graph(&merged);
    for (auto const& step : rule.get_steps()) step->transform(whole);
    Vector<PatternGraph> parts;
    merged.split_connected(parts);
    bool within = true;
    while (!parts.empty()) {
        std::unique_ptr<PatternGraph> part(parts.withdraw_back());
        within &= molecules_in(*part) <= limit;
        part->get_label();
        products.push_back(std::move(part));
    }
    return within;
}

PlainNetwork generate_plainly(BenchModel const& model) {
    PlainNetwork net;
    std::size_t const limit = model.limits.molecules.value_or(SIZE_MAX);
    auto const add_species = [&](std::unique_ptr<PatternGraph> graph) {
        std::string const label = graph->get_label();
        auto const [slot, fresh] = net.index_of.try_emplace(label, net.species.size());
        if (fresh) net.species.push_back(std::move(graph));
        return slot->second;
    };
    for (auto const& seed : model.seeds) add_species(std::make_unique<PatternGraph>(*seed));
    // matches[r][i][s]: embeddings of pattern i of rule r in species s.
    std::vector<std::vector<std::vector<std::unique_ptr<List<Map>>>>> matches(model.rules.size());
    std::size_t begin = 0;
    while (begin < net.species.size()) {
        std::size_t const end = net.species.size();
        for (std::size_t r = 0; r < model.rules.size(); ++r) {
            auto const& patterns = model.rules[r].get_reactants();
            matches[r].resize(patterns.size());
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                for (std::size_t s = matches[r][i].size(); s < end; ++s) {
                    matches[r][i].push_back(std::make_unique<List<Map>>());
                    UllmannSGIso search(*patterns[i], *net.species[s]);
                    search.find_maps(*matches[r][i].back());
                }
            }
        }
        for (std::size_t r = 0; r < model.rules.size(); ++r) {
            Rule const& rule = model.rules[r];
            std::size_t const k = rule.get_reactants().size();
            std::vector<std::size_t> tuple(k, 0);
            // Every tuple over [0, end) with some member in [begin, end).
            while (true) {
                bool has_new = false;
                for (std::size_t s : tuple) has_new |= s >= begin;
                if (has_new) {
                    std::vector<PatternGraph const*> reactants;
                    std::vector<List<Map>::const_iterator> at;
                    bool any = true;
                    for (std::size_t i = 0; i < k; ++i) {
                        reactants.push_back(net.species[tuple[i]].get());
                        any &= !matches[r][i][tuple[i]]->empty();
                        at.push_back(matches[r][i][tuple[i]]->begin());
                    }
                    std::vector<std::size_t> sorted = tuple;
                    std::sort(sorted.begin(), sorted.end());
                    while (any) {
                        std::vector<Map const*> maps;
                        for (auto const& it : at) maps.push_back(*it);
                        std::vector<std::unique_ptr<PatternGraph>> products;
                        if (apply_plainly(rule, reactants, maps, limit, products)) {
                            std::vector<std::size_t> made;
                            for (auto& product : products) made.push_back(add_species(std::move(product)));
                            std::sort(made.begin(), made.end());
                            ++net.reactions[{r, sorted, made}];
                        }
                        std::size_t i = k;
                        while (i > 0) {
                            --i;
                            if (++at[i] != matches[r][i][tuple[i]]->end()) break;
                            at[i] = matches[r][i][tuple[i]]->begin();
                            if (i == 0) any = false;
                        }
                        if (k == 0) any = false;
                    }
                }
                std::size_t i = k;
                while (i > 0 && ++tuple[i - 1] == end) tuple[--i] = 0;
                if (i == 0) break;
            }
        }
        begin = end;
    }
    return net;
}

// ---- Checks and measures ----------------------------------------------------

void check_same(BenchModel const& model) {
    NetworkResult fast = generate_network(model.seed_pointers(), model.rule_pointers(), model.limits);
    must(fast.ok(), fast.message);
    PlainNetwork plain = generate_plainly(model);
    auto const& species = fast.network->get_species();
    must(species.size() == plain.species.size(), "species counts differ");
    std::vector<std::size_t> plain_index(species.size());
    for (std::size_t i = 0; i < species.size(); ++i) {
        auto const found = plain.index_of.find(species[i].label);
        must(found != plain.index_of.end(), "a species only one way finds");
        plain_index[i] = found->second;
    }
    must(fast.network->get_reactions().size() == plain.reactions.size(), "reaction counts differ");
    for (auto const& reaction : fast.network->get_reactions()) {
        auto translate = [&](std::vector<std::size_t> const& indices) {
            std::vector<std::size_t> out;
            for (std::size_t i : indices) out.push_back(plain_index[i]);
            std::sort(out.begin(), out.end());
            return out;
        };
        auto const found =
            plain.reactions.find({reaction.rule, translate(reaction.reactants), translate(reaction.products)});
        must(found != plain.reactions.end(), "a reaction only one way finds");
        double const multiplicity =
            static_cast<double>(found->second) /
            model.rules[reaction.rule].get_automorphisms();
        must(multiplicity == reaction.multiplicity, "multiplicities differ");
    }
}

template <typename Generate>
void measure(benchmark::State& state, BenchModel const& model, Generate generate) {
    std::size_t species = 0;
    std::size_t reactions = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t const before = heap_in_use.load();
        heap_peak.store(before);
        state.ResumeTiming();
        auto const counts = generate(model);
        state.PauseTiming();
        peak = std::max(peak, heap_peak.load() - before);
        species = counts.first;
        reactions = counts.second;
        state.ResumeTiming();
    }
    state.counters["species"] = static_cast<double>(species);
    state.counters["reactions"] = static_cast<double>(reactions);
    state.counters["species/s"] = benchmark::Counter(static_cast<double>(species) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
    state.counters["reactions/s"] = benchmark::Counter(
        static_cast<double>(reactions) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

std::pair<std::size_t, std::size_t> run_fast(BenchModel const& model) {
    NetworkResult result = generate_network(model.seed_pointers(), model.rule_pointers(), model.limits);
    return {result.network->get_species().size(), result.network->get_reactions().size()};
}

std::pair<std::size_t, std::size_t> run_plain(BenchModel const& model) {
    PlainNetwork net = generate_plainly(model);
    return {net.species.size(), net.reactions.size()};
}

template <void (*Make)(BenchModel&, std::size_t), bool Fast>
void BM_Network(benchmark::State& state) {
    BenchModel model;
    Make(model, static_cast<std::size_t>(state.range(0)));
    static std::set<std::pair<void*, long>> checked;
    if (checked.insert({reinterpret_cast<void*>(Make), state.range(0)}).second) check_same(model);
    measure(state, model, Fast ? run_fast : run_plain);
}

// Generation on `state.range(1)` threads. Google Benchmark's "Time" is the
// wall time here and "CPU" the CPU time of the whole process, every thread
// included; the network's size is checked against the one made on one
// thread. Heap counting is off (peak memory: the generate/ benchmarks), on
// one thread too, so that both counts run the same code.
template <void (*Make)(BenchModel&, std::size_t)>
void BM_Threads(benchmark::State& state) {
    BenchModel model;
    Make(model, static_cast<std::size_t>(state.range(0)));
    NetworkOptions options;
    options.threads = static_cast<std::size_t>(state.range(1));
    std::pair<std::size_t, std::size_t> made;
    auto const run = [&](BenchModel const& m) {
        NetworkResult result = generate_network(m.seed_pointers(), m.rule_pointers(), m.limits, {}, options);
        must(result.ok(), result.message);
        made = {result.network->get_species().size(), result.network->get_reactions().size()};
        return made;
    };
    counting = false;
    for (auto _ : state) run(model);
    counting = true;
    state.counters["species"] = static_cast<double>(made.first);
    state.counters["reactions"] = static_cast<double>(made.second);
    // One thread runs first: later counts must give the network it gave.
    static std::map<std::pair<void*, long>, std::pair<std::size_t, std::size_t>> alone;
    auto const key = std::make_pair(reinterpret_cast<void*>(Make), static_cast<long>(state.range(0)));
    if (options.threads == 1) alone[key] = made;
    must(alone.count(key) == 0 || alone[key] == made, "threads changed the network's size");
}

// CPU seconds of the whole process so far.
double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The work no generator can skip, against generation on one thread, in
// turns in one process: for every reaction one canonical label of each of
// its products (the species graph's cached label cleared first, by taking
// out one edge and putting it back) and, for every species, one enumeration
// of the embeddings of every reactant pattern of every rule. Each iteration
// times one generation and one bound; the counters give the fastest of each
// (CPU time) and their ratio.
template <void (*Make)(BenchModel&, std::size_t)>
void BM_Bound(benchmark::State& state) {
    BenchModel model;
    Make(model, static_cast<std::size_t>(state.range(0)));
    NetworkResult made = generate_network(model.seed_pointers(), model.rule_pointers(), model.limits);
    must(made.ok(), made.message);
    ReactionNetwork const& network = *made.network;
    std::vector<std::unique_ptr<PatternGraph>> species;
    for (NetworkSpecies const& s : network.get_species()) species.push_back(std::make_unique<PatternGraph>(*s.graph));
    // An edge of each species, to take out and put back.
    std::vector<std::pair<Node*, Node*>> edge_of;
    for (auto const& graph : species) {
        std::pair<Node*, Node*> edge{nullptr, nullptr};
        for (Node* node : *graph) {
            if (node->out_degree() > 0) {
                edge = {node, *node->edges_out_begin()};
                break;
            }
        }
        edge_of.push_back(edge);
    }
    std::vector<Rule const*> const rules = model.rule_pointers();
    auto const bound = [&] {
        std::size_t labelled = 0;
        for (NetworkReaction const& reaction : network.get_reactions()) {
            for (std::size_t p : reaction.products) {
                auto const [tail, head] = edge_of[p];
                if (tail != nullptr) {
                    must(species[p]->delete_edge(tail, head), "the edge goes");
                    must(species[p]->add_edge(tail, head), "the edge comes back");
                }
                labelled += species[p]->get_label().size();
            }
        }
        std::size_t embeddings = 0;
        for (auto const& graph : species) {
            for (Rule const* rule : rules) {
                for (auto const& pattern : rule->get_reactants()) {
                    List<Map> maps;
                    embeddings += find_all_maps(*pattern, *graph, maps);
                }
            }
        }
        benchmark::DoNotOptimize(labelled + embeddings);
    };
    double best_generation = 1e300;
    double best_bound = 1e300;
    for (auto _ : state) {
        double const start = process_seconds();
        NetworkResult again = generate_network(model.seed_pointers(), model.rule_pointers(), model.limits);
        double const generated = process_seconds();
        again = NetworkResult();
        double const freed = process_seconds();
        bound();
        double const bounded = process_seconds();
        best_generation = std::min(best_generation, generated - start);
        best_bound = std::min(best_bound, bounded - freed);
    }
    state.counters["generate_s"] = best_generation;
    state.counters["bound_s"] = best_bound;
    state.counters["generate/bound"] = best_generation / best_bound;
}

BENCHMARK_TEMPLATE(BM_Bound, capped_polymer)->Name("bound/polymer")->ArgName("size")
    ->Arg(160)->Arg(320)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Bound, phosphorylation)->Name("bound/phosphorylation")->ArgName("size")
    ->Arg(14)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Bound, aggregation)->Name("bound/aggregation")->ArgName("size")
    ->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Bound, kinase_phosphatase)->Name("bound/kinase_phosphatase")->ArgName("size")
    ->Arg(6)->Iterations(3)->Unit(benchmark::kMillisecond);

#define QRTCORE_THREADS_BENCH(make, name, size)                                             \
    BENCHMARK_TEMPLATE(BM_Threads, make)                                                   \
        ->Name("threads/" name)                                                            \
        ->ArgNames({"size", "threads"})                                                    \
        ->Args({size, 1})                                                                  \
        ->Args({size, 2})                                                                  \
        ->UseRealTime()                                                                    \
        ->MeasureProcessCPUTime()                                                          \
        ->Unit(benchmark::kMillisecond)
QRTCORE_THREADS_BENCH(capped_polymer, "polymer", 320);
QRTCORE_THREADS_BENCH(phosphorylation, "phosphorylation", 14);
QRTCORE_THREADS_BENCH(aggregation, "aggregation", 16);
QRTCORE_THREADS_BENCH(kinase_phosphatase, "kinase_phosphatase", 6);
#undef QRTCORE_THREADS_BENCH

BENCHMARK_TEMPLATE(BM_Network, capped_polymer, true)->Name("generate/polymer")
    ->Arg(20)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Network, capped_polymer, false)->Name("straightforward/polymer")
    ->Arg(20)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Network, phosphorylation, true)->Name("generate/phosphorylation")
    ->DenseRange(4, 10, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Network, phosphorylation, false)->Name("straightforward/phosphorylation")
    ->DenseRange(4, 10, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qrtcore_bench

BENCHMARK_MAIN();
