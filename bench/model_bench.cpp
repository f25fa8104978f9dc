// Reading a model's rules against reading the same rules through the core's
// `read_rule`, which a C++ user would call instead of writing a model file:
// what the file adds per rule (TOML, rate expressions, the check that each
// rule name is used once) should stay a constant share as the count grows.
// Reported: rules read per second.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/rule.h"

namespace {

using namespace QRTcore;

char const* const rule_text = "P(s~u) -> P(s~p)";

std::string model_of(std::size_t rules) {
    std::string text = "[molecules]\nP = \"P(s~u~p)\"\n";
    for (std::size_t i = 0; i < rules; ++i) {
        text += "[[rules]]\nname = \"r" + std::to_string(i) + "\"\nrule = \"" + rule_text + "\"\nrates = [1]\n";
    }
    return text;
}

void read_model(benchmark::State& state) {
    auto const rules = static_cast<std::size_t>(state.range(0));
    std::string const text = model_of(rules);
    for (auto _ : state) {
        ModelReadResult read = read_model_string(text, "bench.toml");
        if (!read.ok() || read.model->get_rules().size() != rules) state.SkipWithError("not read");
        benchmark::DoNotOptimize(read);
    }
    state.counters["rules/s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsIterationInvariantRate);
}

// The same rules read one by one, their names checked once each as the
// model reader does.
void read_rules(benchmark::State& state) {
    auto const rules = static_cast<std::size_t>(state.range(0));
    MoleculeDeclarations molecules;
    (void)molecules.declare("P(s~u~p)");
    for (auto _ : state) {
        std::vector<Rule> read;
        std::unordered_set<std::string> names;
        for (std::size_t i = 0; i < rules; ++i) {
            RuleReadResult rule = read_rule("r" + std::to_string(i), rule_text, molecules);
            if (!rule.ok() || !names.insert(rule.rules[0].get_name()).second) state.SkipWithError("not read");
            read.push_back(std::move(rule.rules[0]));
        }
        benchmark::DoNotOptimize(read);
    }
    state.counters["rules/s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(read_model)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(read_rules)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
