// The C++ side of the Python benchmark: the same work as the Python calls,
// done in one C++ loop in the same process, so that the ratio measures the
// binding alone. Private (`qrtcore._qrtcore._bench`).

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "handles.h"
#include "qrtcore/qrt2_parser.h"

namespace QRTcore::python {
namespace {

// The calling thread's processor time, as Python's time.thread_time() reads
// it: time the thread was not running (a shared machine) does not count.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Labels every graph afresh, `repeats` times; the thread's seconds.
double label_seconds(std::vector<Graph const*> const& graphs, std::size_t repeats) {
    double const start = thread_seconds();
    for (std::size_t r = 0; r < repeats; ++r) {
        for (Graph const* graph : graphs) {
            graph->graph->reset_index();
            graph->graph->get_label();
        }
    }
    return thread_seconds() - start;
}

// Reads and labels every text, `repeats` times; the thread's seconds.
double parse_label_seconds(Molecules const& molecules, std::vector<std::string> const& texts,
                           std::size_t repeats) {
    std::size_t total = 0;
    double const start = thread_seconds();
    for (std::size_t r = 0; r < repeats; ++r) {
        for (std::string const& text : texts) {
            QRT2ParseResult read = parse_QRT2_string(text, molecules.get().get_molecule_types());
            if (read.ok()) total += read.graph->get_label().size();
        }
    }
    double const elapsed = thread_seconds() - start;
    if (total == 0 && !texts.empty()) throw py::value_error("no text could be read");
    return elapsed;
}

// Generates the network once; the thread's seconds and the network's size.
py::tuple generate_seconds(std::vector<Graph const*> const& seeds,
                           std::vector<std::shared_ptr<RuleHandle>> const& rules,
                           std::optional<std::size_t> molecules_limit) {
    std::vector<PatternGraph const*> seed_graphs;
    for (Graph const* seed : seeds) seed_graphs.push_back(seed->graph.get());
    std::vector<Rule const*> rule_pointers;
    for (auto const& rule : rules) rule_pointers.push_back(rule->rule.get());
    NetworkLimits limits;
    limits.molecules = molecules_limit;
    double const start = thread_seconds();
    NetworkResult result = generate_network(seed_graphs, rule_pointers, limits);
    double const elapsed = thread_seconds() - start;
    if (!result.ok()) throw py::value_error(result.message);
    return py::make_tuple(elapsed, result.network->get_species().size(),
                          result.network->get_reactions().size());
}

}  // namespace

void bind_bench(py::module_& m) {
    py::module_ bench = m.def_submodule("_bench", "C++ loops that the Python benchmark compares with.");
    bench.def("label_seconds", &label_seconds, py::arg("graphs"), py::arg("repeats"));
    bench.def("parse_label_seconds", &parse_label_seconds, py::arg("molecules"), py::arg("texts"),
              py::arg("repeats"));
    bench.def("generate_seconds", &generate_seconds, py::arg("seeds"), py::arg("rules"),
              py::arg("molecules_limit") = py::none());
}

}  // namespace QRTcore::python
