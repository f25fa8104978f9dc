// Runs every benchmark in this process, then prints the ratio tables that
// bench/README.md shows: each measured operation against its reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "families.h"

namespace qrtcore_bench {
namespace {

// Prints runs as the console reporter does and keeps, per benchmark, the
// fastest CPU time per iteration over repetitions (the least disturbed by
// whatever else the machine runs) and its counters; a counter named "..._ns"
// is a time the benchmark measured itself, of which the least is kept.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // OO_Tabular without the colour option gives counters their own columns and keeps colour codes
    // out of the output.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // The zero in ns is not a measured value: ReportRuns overwrites it as soon as it creates an
    // entry, and the lookups below return NaN for a missing entry, not zero.
    struct Result {
        double ns = 0;
        std::map<std::string, double> counters;
    };

    // Repetitions of a benchmark merge into one entry, keyed by function_name. That part of the
    // name leaves out suffixes such as "/iterations:1", so "deposit/100000" is found although it
    // is registered with a fixed iteration count. It leaves out Arg values too, so sizes must be
    // part of the registered name to stay apart.
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            // Aggregates such as mean and median would otherwise compete with the real repetitions
            // for the minimum.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // The library reports time per iteration in the benchmark's own unit; dividing by the
            // units per second and multiplying by 1e9 gives nanoseconds. For example, 2.5 ms
            // becomes 2.5 * 1e9 / 1e3 = 2.5e6.
            double const ns =
                run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [slot, fresh] = results.try_emplace(run.run_name.function_name);
            std::map<std::string, double>& kept = slot->second.counters;
            for (auto const& [name, counter] : run.counters) {
                // Each time counter has its own minimum, so this runs before the early exit below.
                // Repetitions of 50 ns with label_ns 9 and then 60 ns with label_ns 8 leave ns 50
                // and label_ns 8. The test of fresh comes first because kept[name] would create a
                // zero that no positive time could beat.
                if (is_time(name) && (fresh || counter.value < kept[name])) kept[name] = counter.value;
            }
            if (!fresh && slot->second.ns <= ns) continue;
            slot->second.ns = ns;
            // Counters that are not times come from the same repetition as the kept ns; on a tie
            // the earlier one stays.
            for (auto const& [name, counter] : run.counters) {
                if (!is_time(name)) kept[name] = counter.value;
            }
        }
    }

    // The CPU time of `name` in nanoseconds, or NaN when it did not run.
    double ns(std::string const& name) const {
        auto const found = results.find(name);
        return found == results.end() ? NAN : found->second.ns;
    }

    // NaN stands both for a benchmark without a result and for a counter it did not set. It passes
    // through the arithmetic of the tables and ends as "-" in number().
    double counter(std::string const& name, std::string const& counter_name) const {
        auto const found = results.find(name);
        if (found == results.end()) return NAN;
        auto const value = found->second.counters.find(counter_name);
        return value == found->second.counters.end() ? NAN : value->second;
    }

private:
    // The size test also protects the subtraction, which would wrap around for names shorter than
    // three characters. "label_ns" counts as a time, "ns_per_node" does not.
    static bool is_time(std::string const& counter_name) {
        return counter_name.size() > 3 &&
               counter_name.compare(counter_name.size() - 3, 3, "_ns") == 0;
    }

    std::map<std::string, Result> results;
};

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string number(double value, char const* format) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Below 1.00 the first operand is the faster one; a NaN on either side gives "-".
std::string ratio(double over, double under) { return number(over / under, "%.2f"); }

// The exponent e of time = c * nodes^e between two sizes, of the time a
// benchmark measured itself (`counter_name`) or else of its CPU time.
std::string growth(RatioReporter const& r, std::string const& small, std::string const& large,
                   std::string const& counter_name = "") {
    double const times = counter_name.empty()
                             ? r.ns(large) / r.ns(small)
                             : r.counter(large, counter_name) / r.counter(small, counter_name);
    // Reported node counts are used because a species only approximates its nominal size: a tree
    // for 100 gets 100 / 6 = 16 molecules, which make 97 nodes.
    double const nodes = r.counter(large, "nodes") / r.counter(small, "nodes");
    // Twenty times the time for ten times the nodes gives log 20 / log 10 = 1.30; linear growth
    // gives 1.00.
    return number(std::log(times) / std::log(nodes), "%.2f");
}

std::vector<int> const sizes = {10, 100, 1000, 10000};

// The result must match the registered name exactly, as in "labelling/ring/100"; a mismatch shows
// only as dashes in the table.
std::string key(std::string const& kind, Family family, int size) {
    return kind + "/" + family_name(family) + "/" + std::to_string(size);
}

void print_label_table(RatioReporter const& r) {
    std::printf("\n### Canonical label against a bare nauty call\n\n");
    std::printf("| family | nodes | get_label µs | order only µs | nauty µs | get_label / nauty | "
                "order / nauty |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (Family family : all_families()) {
        for (int size : sizes) {
            std::string const name = key("labelling", family, size);
            // These are separate minima, so the two sides of a ratio may come from different
            // repetitions.
            double const label = r.counter(name, "label_ns");
            double const order = r.counter(name, "order_ns");
            double const nauty = r.counter(name, "nauty_ns");
            std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", family_name(family).c_str(),
                        number(r.counter(name, "nodes"), "%.0f").c_str(),
                        number(label / 1e3, "%.1f").c_str(), number(order / 1e3, "%.1f").c_str(),
                        number(nauty / 1e3, "%.1f").c_str(), ratio(label, nauty).c_str(),
                        ratio(order, nauty).c_str());
        }
    }
}

void print_deposit_table(RatioReporter const& r) {
    std::printf("\n### LabeledList::deposit_back of 100,000 distinct species (25 to 57 nodes)\n\n");
    // One iteration handles the whole set of species, so these are totals. Both benchmarks build
    // the same species, which is what makes their difference meaningful: 4 s against 3 s over
    // 100,000 species leaves 10 µs each, at 25,000 species/s and 0.25 in the last column.
    double const deposit = r.ns("deposit/100000");
    double const labels = r.ns("deposit_labels/100000");
    double const species = r.counter("deposit/100000", "species");
    std::printf("| deposit s | species/s | get_label alone s | rest per species µs | "
                "species/s / 100,000 |\n|---:|---:|---:|---:|---:|\n");
    std::printf("| %s | %s | %s | %s | %s |\n", number(deposit / 1e9, "%.2f").c_str(),
                number(species / (deposit / 1e9), "%.0f").c_str(),
                number(labels / 1e9, "%.2f").c_str(),
                number((deposit - labels) / species / 1e3, "%.2f").c_str(),
                number(species / (deposit / 1e9) / 1e5, "%.2f").c_str());
}

void print_match_tables(RatioReporter const& r) {
    // The position in this list is the p in the "/p0", "/p1" names, so its order must follow that
    // of make_patterns.
    std::vector<std::string> const patterns = pattern_names();
    std::printf("\n### find_maps / vf2_subgraph_mono\n\n| family | nodes |");
    for (std::string const& name : patterns) std::printf(" %s |", name.c_str());
    std::printf("\n|---|---:|");
    for (std::size_t p = 0; p < patterns.size(); ++p) std::printf("---:|");
    std::printf("\n");
    for (Family family : all_families()) {
        for (int size : sizes) {
            // The node count is read from the p0 benchmark alone; if a filter leaves that out,
            // this cell is a dash even where the others are filled.
            std::printf("| %s | %s |", family_name(family).c_str(),
                        number(r.counter(key("matching", family, size) + "/p0", "nodes"), "%.0f")
                            .c_str());
            for (std::size_t p = 0; p < patterns.size(); ++p) {
                std::string const name = key("matching", family, size) + "/p" + std::to_string(p);
                double const ullmann = r.counter(name, "ullmann_ns");
                double const vf2 = r.counter(name, "vf2_ns");
                std::printf(" %s (%s / %s µs) |", ratio(ullmann, vf2).c_str(),
                            number(ullmann / 1e3, "%.1f").c_str(), number(vf2 / 1e3, "%.1f").c_str());
            }
            std::printf("\n");
        }
    }
    std::printf("\n### Growth exponent e (time ~ nodes^e) of find_maps, and of VF2 for "
                "comparison\n\n| family | pattern | find_maps 100 → 1,000 | find_maps 1,000 → "
                "10,000 | VF2 1,000 → 10,000 |\n|---|---|---:|---:|---:|\n");
    for (Family family : all_families()) {
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            std::string const suffix = "/p" + std::to_string(p);
            auto const at = [&](int size) { return key("matching", family, size) + suffix; };
            std::printf("| %s | %s | %s | %s | %s |\n", family_name(family).c_str(),
                        patterns[p].c_str(),
                        growth(r, at(100), at(1000), "ullmann_ns").c_str(),
                        growth(r, at(1000), at(10000), "ullmann_ns").c_str(),
                        growth(r, at(1000), at(10000), "vf2_ns").c_str());
        }
    }
}

void print_text_copy_table(RatioReporter const& r) {
    std::printf("\n### get_QRT2_string and copy_and_get_map, ns per node\n\n| family | "
                "operation |");
    for (int size : sizes) std::printf(" %d |", size);
    std::printf(" exponent 100 → 1,000 | exponent 1,000 → 10,000 |\n|---|---|");
    // The two extra columns hold the exponents.
    for (std::size_t s = 0; s < sizes.size() + 2; ++s) std::printf("---:|");
    std::printf("\n");
    for (Family family : all_families()) {
        for (std::string const kind : {"qrt2", "copy"}) {
            std::printf("| %s | %s |", family_name(family).c_str(), kind.c_str());
            for (int size : sizes) {
                std::string const name = key(kind, family, size);
                // A row that stays flat across the sizes means linear time, with exponents near
                // 1.00.
                std::printf(" %s |", number(r.ns(name) / r.counter(name, "nodes"), "%.0f").c_str());
            }
            std::printf(" %s | %s |\n",
                        growth(r, key(kind, family, 100), key(kind, family, 1000)).c_str(),
                        growth(r, key(kind, family, 1000), key(kind, family, 10000)).c_str());
        }
    }
}

}  // namespace
}  // namespace qrtcore_bench

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever remains afterwards is
    // unrecognized and ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qrtcore_bench::RatioReporter reporter;
    // The reporter must outlive this call, which fills it; the tables below only read it, so they
    // have to come after.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    qrtcore_bench::print_label_table(reporter);
    qrtcore_bench::print_deposit_table(reporter);
    qrtcore_bench::print_match_tables(reporter);
    qrtcore_bench::print_text_copy_table(reporter);
    return 0;
}
