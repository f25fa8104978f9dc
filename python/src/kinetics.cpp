// A model network's observables (names and a scipy.sparse matrix) and its
// kinetics (observables, functions, rates, fluxes and dx/dt at a time and
// amounts, functional rates included), from the network's description
// (qrtcore/network_description.h). Built only with the model library.

#include "handles.h"

#ifdef QRTCORE_PYTHON_WITH_MODEL

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network_description.h"
#include "qrtcore/network_kinetics.h"

namespace QRTcore::python {
namespace {

/// A network's observables, copied out: names and a sparse matrix.
struct ObservablesRecord {
    // Python strings, one per matrix row in the same order.
    py::list names;
    // Row o belongs to names[o], and column s to the network's species s. The shape is (0,
    // species) when there are no observables.
    py::object matrix;  // scipy.sparse.csr_matrix, observables by species
};

/// A network's kinetics, owning everything it evaluates.
struct KineticsHandle {
    // An evaluation leaves its results inside this object and the accessors then read them, so two
    // threads must not evaluate through one handle.
    std::unique_ptr<NetworkKinetics> kinetics;
};

// The description of a network generated from a model; its failures raised.
NetworkDescription described(NetworkHandle const& network) {
    // The cast on the next line needs a non-null model. kinetics_of relies on this check, while
    // observables_of tests the pointer itself and does not call here without a model.
    if (!network.model) throw py::value_error("this network was not generated from a model");
    // The handle stores the model type-erased. This cast is valid because generate in model.cpp
    // stores a Model const there; code that fills the field with another type would break it.
    auto const& model = *static_cast<Model const*>(network.model.get());
    NetworkDescriptionResult result = describe_network(model, *network.network);
    // Tested first so that running out of memory raises MemoryError; the general check below would
    // turn it into a ValueError.
    if (result.out_of_memory) raise_memory_error(result.message);
    if (!result.ok()) throw py::value_error(result.message);
    // The move is explicit because a member of a local variable is not moved implicitly on return;
    // without it the whole description would be copied.
    return std::move(result.description);
}

// Collects the weights as (row, column, value) triplets and lets scipy compress them. If
// observable 0 weighs species 0 and 2 by 1 and 2, and observable 1 weighs species 1 by 1, then
// row_of is 0,0,1, column_of is 0,2,1 and weights is 1,2,1.
ObservablesRecord observables_of(NetworkHandle const& network) {
    std::size_t const species = network.network->get_species().size();
    std::vector<ObservableWeights> rows;
    // Without a model the rows stay empty and the result is an empty record, whereas kinetics_of
    // raises in the same case.
    if (network.model) rows = described(network).observables;
    std::vector<py::ssize_t> row_of, column_of;
    std::vector<double> weights;
    ObservablesRecord record;
    for (std::size_t o = 0; o < rows.size(); ++o) {
        record.names.append(to_str(rows[o].name));
        for (std::size_t k = 0; k < rows[o].species.size(); ++k) {
            // The three vectors grow together, so position i in each describes one matrix entry.
            // Should a species be named twice in one row, scipy adds the two weights.
            row_of.push_back(static_cast<py::ssize_t>(o));
            column_of.push_back(static_cast<py::ssize_t>(rows[o].species[k]));
            weights.push_back(rows[o].weights[k]);
        }
    }
    auto const n = static_cast<py::ssize_t>(weights.size());
    // Imported when the observables are asked for, so the module itself loads without scipy.
    py::object const csr = py::module_::import("scipy.sparse").attr("csr_matrix");
    // The shape is given because scipy would otherwise infer it from the largest indices, which
    // loses trailing species that no observable counts and fails when there are no entries at all.
    // The arrays are built without an owner object, so they copy the vectors and outlive them.
    record.matrix =
        csr(py::make_tuple(py::array_t<double>(n, weights.data()),
                           py::make_tuple(py::array_t<py::ssize_t>(n, row_of.data()),
                                          py::array_t<py::ssize_t>(n, column_of.data()))),
            py::arg("shape") = py::make_tuple(rows.size(), species));
    return record;
}

// A network without a model has already raised inside `described`; the fault handled here is one
// of building the evaluator from a valid description.
std::unique_ptr<KineticsHandle> kinetics_of(NetworkHandle const& network) {
    NetworkKineticsResult built = NetworkKinetics::build(described(network));
    if (!built.ok()) throw py::value_error(built.message);
    return std::unique_ptr<KineticsHandle>(new KineticsHandle{std::move(built.kinetics)});
}

py::array_t<double> to_array(std::vector<double> const& values) {
    // With no owner object given, array_t copies the values. The array Python receives is
    // therefore unaffected by later evaluations on the same handle.
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Evaluates at (t, x) and gives one of the results.
template <typename Pick>
py::array_t<double> evaluated(KineticsHandle& handle, double t,
                              py::array_t<double, py::array::c_style | py::array::forcecast> x,
                              Pick pick) {
    // The dimension is tested first because a zero-dimensional array has no shape(0). The argument
    // type has already converted lists and integer arrays to contiguous doubles, so after this
    // check data() can be read as species_count() consecutive values.
    if (x.ndim() != 1 || static_cast<std::size_t>(x.shape(0)) != handle.kinetics->species_count()) {
        throw py::value_error("amounts: expected one value per species (" +
                              std::to_string(handle.kinetics->species_count()) + ")");
    }
    // An empty string means success. The results are picked only after that, so a failed
    // evaluation never hands out leftover values.
    std::string const fault = handle.kinetics->evaluate(t, x.data());
    if (!fault.empty()) throw py::value_error(fault);
    return to_array(pick(*handle.kinetics));
}

}  // namespace

// Called at the end of bind_model, because it extends the Network class as well as adding its own
// two.
void bind_kinetics(py::module_& m) {
    py::class_<ObservablesRecord>(
        m, "NetworkObservables",
        "A network's observables: their names and the observables-by-species "
        "weight matrix (scipy.sparse CSR); values at amounts x are matrix @ x.")
        .def_readonly("names", &ObservablesRecord::names)
        .def_readonly("matrix", &ObservablesRecord::matrix)
        .def(
            "values",
            [](ObservablesRecord const& r, py::object const& x) {
                // Left to scipy's own matrix product, so `x` may be a vector or a matrix with one
                // row per species, and a wrong length raises scipy's error.
                return r.matrix.attr("__matmul__")(x);
            },
            py::arg("x"), "The observables' values at amounts `x`.")
        .def("__len__", [](ObservablesRecord const& r) { return r.names.size(); })
        .def("__repr__", [](ObservablesRecord const& r) {
            return py::str("NetworkObservables({!r})").format(r.names);
        });

    py::class_<KineticsHandle>(
        m, "Kinetics",
        "A network's deterministic right-hand side, functional rates included. "
        "Each call evaluates at time t and amounts x; one object per thread.")
        .def(
            "__call__",
            [](KineticsHandle& h, double t,
               py::array_t<double, py::array::c_style | py::array::forcecast> x) {
                return evaluated(h, t, std::move(x),
                                 [](NetworkKinetics const& k) { return k.derivatives(); });
            },
            py::arg("t"), py::arg("x"), "dx/dt, in the signature scipy.integrate.solve_ivp takes.")
        .def(
            "fluxes",
            [](KineticsHandle& h, double t,
               py::array_t<double, py::array::c_style | py::array::forcecast> x) {
                // Every method evaluates afresh, even at the same point: asking for fluxes and
                // then rates at one (t, x) costs two evaluations.
                return evaluated(h, t, std::move(x),
                                 [](NetworkKinetics const& k) { return k.fluxes(); });
            },
            py::arg("t"), py::arg("x"),
            "Each reaction's flux: its rate times its reactants' amounts.")
        .def(
            "rates",
            [](KineticsHandle& h, double t,
               py::array_t<double, py::array::c_style | py::array::forcecast> x) {
                return evaluated(h, t, std::move(x),
                                 [](NetworkKinetics const& k) { return k.rates(); });
            },
            py::arg("t"), py::arg("x"),
            "Each reaction's rate: its rule's rate times its multiplicity.")
        .def(
            "observables",
            [](KineticsHandle& h, double t,
               py::array_t<double, py::array::c_style | py::array::forcecast> x) {
                return evaluated(h, t, std::move(x),
                                 [](NetworkKinetics const& k) { return k.observables(); });
            },
            py::arg("t"), py::arg("x"), "The observables' values.")
        .def(
            "functions",
            [](KineticsHandle& h, double t,
               py::array_t<double, py::array::c_style | py::array::forcecast> x) {
                return evaluated(h, t, std::move(x),
                                 [](NetworkKinetics const& k) { return k.functions(); });
            },
            py::arg("t"), py::arg("x"), "The functions' values.")
        .def_property_readonly(
            "observable_names",
            [](KineticsHandle const& h) { return h.kinetics->observable_names(); })
        .def_property_readonly("function_names",
                               [](KineticsHandle const& h) { return h.kinetics->function_names(); })
        .def_property_readonly(
            "functional", [](KineticsHandle const& h) { return h.kinetics->is_functional(); },
            "Whether some rate depends on observables, functions or the time.");

    // Network must already be registered on the module, or this lookup raises and the import
    // fails.
    auto network = py::reinterpret_borrow<py::object>(m.attr("Network"));
    // The getter runs on each access: reading network.observables twice describes the network
    // twice and builds two matrices, so a caller in a loop should keep the result.
    py::cpp_function observables_getter(&observables_of, py::name("observables"),
                                        py::is_method(network));
    // The property is made by hand because the class is reached here only as a plain Python
    // object, without its py::class_. The two None arguments are the setter and deleter, which
    // leaves it read only.
    network.attr("observables") =
        py::module_::import("builtins")
            .attr("property")(observables_getter, py::none(), py::none(),
                              "The observables (names, and the observables-by-species matrix as "
                              "scipy.sparse CSR); "
                              "none for a network not generated from a model.");
    // A method, not a property: each call builds an independent Kinetics, which is how a caller
    // obtains one object per thread.
    network.attr("kinetics") = py::cpp_function(
        &kinetics_of, py::name("kinetics"), py::is_method(network),
        "The network's right-hand side (Kinetics), functional rates included (from a model).");
}

}  // namespace QRTcore::python

#endif
