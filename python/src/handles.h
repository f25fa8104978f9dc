#pragma once

// The C++ objects behind the Python classes, and who keeps what alive.
//
// Every graph and rule refers to molecule types that a MoleculeDeclarations
// owns. Python objects hold shared ownership of those declarations (through
// `Molecules`), declared before the graph or rule they protect so that it is
// destroyed first. Nothing handed to Python refers into another Python
// object's storage: results (embeddings, outcomes, network records) are
// values or own their graphs.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"

namespace QRTcore::python {

namespace py = pybind11;

/// Molecule declarations as Python sees them: its own, open to new
/// declarations, or those of a model, read only.
class Molecules {
public:
    /// Empty declarations of its own.
    Molecules();
    /// Read-only view of declarations owned through `keeper`.
    Molecules(std::shared_ptr<void const> keeper, MoleculeDeclarations const& declarations);

    /// The declarations; alive while this object is.
    MoleculeDeclarations const& get() const { return *declarations; }
    /// The declarations to add to; null when read only.
    MoleculeDeclarations* writable() const { return own.get(); }

private:
    std::shared_ptr<MoleculeDeclarations> own;  // null when read only
    std::shared_ptr<void const> keeper;         // owns what `declarations` points to
    MoleculeDeclarations const* declarations;
};

/// A species or pattern: a graph and the declarations its types belong to.
/// Immutable once made, so its node order (the meaning of embedding indices)
/// never changes.
struct Graph {
    /// Declared first, so released after the graph that refers to it.
    std::shared_ptr<Molecules const> molecules;
    /// Never null.
    std::unique_ptr<PatternGraph> graph;
};

/// A rule, the declarations it was read with, and its rate constant if given.
struct RuleHandle {
    /// Declared first, so released after the rule.
    std::shared_ptr<Molecules const> molecules;
    /// Owned alone, or shared with the model that holds it.
    std::shared_ptr<Rule const> rule;
    /// The rate constant, when the rule came with one.
    std::optional<double> rate;
};

/// A generated network with the rules that made it and the seeds' amounts.
struct NetworkHandle {
    /// Declared first, so released after the species graphs.
    std::shared_ptr<Molecules const> molecules;
    /// The rules in the order generation was given them (reaction rule indices).
    std::vector<std::shared_ptr<RuleHandle const>> rules;
    /// The amount of each seed, in seed order (the network's first species).
    std::vector<double> seed_amounts;
    /// Never null.
    std::unique_ptr<ReactionNetwork> network;
    /// The model it was generated from, or null; type-erased so that this
    /// header does not need the model library.
    std::shared_ptr<void const> model;
};

/// A fault the library reported, thrown to the exception translator, which
/// raises the Python class of its kind (one table, in module.cpp).
struct DiagnosticError {
    Diagnostic fault;
};

/// Raises the Python exception of `fault`'s kind.
[[noreturn]] inline void raise_fault(Diagnostic fault) { throw DiagnosticError{std::move(fault)}; }

/// `bytes` as a Python str; bytes that are not UTF-8 appear as escapes, so
/// no text the library returns can raise a decoding error.
py::str to_str(std::string_view bytes);

/// Raises Python's MemoryError with `message`.
[[noreturn]] void raise_memory_error(std::string const& message);

/// `value` as a Python fractions.Fraction.
py::object to_fraction(Fraction const& value);

void bind_graphs(py::module_& m);
void bind_rules(py::module_& m);
void bind_network(py::module_& m);
void bind_model(py::module_& m);
void bind_bench(py::module_& m);

/// A node-for-node copy of `graph`, sharing its molecules.
std::unique_ptr<Graph> copy_graph(Graph const& graph);

/// Limits from a dict with the fields of a model file's [limits] (None: no
/// limits); ValueError names the first bad entry.
NetworkLimits read_limits(py::object const& given, Molecules const& molecules);

/// Generation options from Python's `threads` argument: a whole number from
/// 0 (one thread per core) to 4096; anything else is a ValueError.
NetworkOptions read_generation_options(py::handle threads);

/// Checks each seed amount: finite and non-negative.
void check_amounts(std::vector<double> const& amounts);

/// Raises TypeError when an entry of `graphs` is None (pybind11 passes None
/// in a list of graphs as a null pointer); `what` names the list.
void require_graphs(std::vector<Graph const*> const& graphs, char const* what);

/// The molecules of `graphs`; ValueError when they come from several.
std::shared_ptr<Molecules const> common_molecules(std::vector<Graph const*> const& graphs,
                                                  std::shared_ptr<Molecules const> start,
                                                  char const* what);

}  // namespace QRTcore::python
