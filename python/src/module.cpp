// The extension module `qrtcore._qrtcore`: error translation and the
// registration of every class; the package `qrtcore` re-exports it.

#include <Python.h>

#include <pybind11/pybind11.h>

#include "handles.h"

namespace QRTcore::python {

void bind_simulation(py::module_& m);

void raise_memory_error(std::string const& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

py::object to_fraction(Fraction const& value) {
    return py::module_::import("fractions").attr("Fraction")(value.numerator, value.denominator);
}

py::str to_str(std::string_view bytes) {
    auto const size = static_cast<Py_ssize_t>(bytes.size());
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), size, nullptr);
    if (text == nullptr) {
        // Rare (names come from Python str, hence UTF-8): escape the bad bytes.
        PyErr_Clear();
        text = PyUnicode_DecodeUTF8(bytes.data(), size, "backslashreplace");
        if (text == nullptr) throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

Molecules::Molecules()
    : own(std::make_shared<MoleculeDeclarations>()), keeper(own), declarations(own.get()) {}

Molecules::Molecules(std::shared_ptr<void const> keeper_, MoleculeDeclarations const& declared)
    : keeper(std::move(keeper_)), declarations(&declared) {}

void require_graphs(std::vector<Graph const*> const& graphs, char const* what) {
    for (std::size_t i = 0; i < graphs.size(); ++i) {
        if (graphs[i] == nullptr) {
            throw py::type_error(std::string(what) + " must be Graph objects, not None (at index " +
                                 std::to_string(i) + ")");
        }
    }
}

std::shared_ptr<Molecules const> common_molecules(std::vector<Graph const*> const& graphs,
                                                  std::shared_ptr<Molecules const> start,
                                                  char const* what) {
    require_graphs(graphs, what);
    for (Graph const* graph : graphs) {
        if (!start) start = graph->molecules;
        if (graph->molecules.get() != start.get()) {
            throw py::value_error(std::string(what) + " come from different Molecules objects");
        }
    }
    return start;
}

namespace {

void register_errors(py::module_& m) {
    // Created once and never released: a static py::object would be released
    // after the interpreter has finalised.
    static auto& parse_error = *new py::exception<TextError>(m, "ParseError", PyExc_ValueError);
    py::setattr(parse_error, "__doc__",
                py::str("Text the library could not read; `message` says why and `position` "
                        "is the byte offset where the fault was found."));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (TextError const& fault) {
            py::str const message = to_str(fault.message);
            py::object const type = py::reinterpret_borrow<py::object>(parse_error);
            py::object error = type(py::str("{} (at byte {})").format(message, fault.position));
            error.attr("message") = message;
            error.attr("position") = fault.position;
            PyErr_SetObject(parse_error.ptr(), error.ptr());
        }
    });
}

}  // namespace
}  // namespace QRTcore::python

PYBIND11_MODULE(_qrtcore, m) {
    using namespace QRTcore::python;
    m.doc() = "Typed graphs of molecular species: labels, QRT2 text, matching, rules, networks.";
    register_errors(m);
    bind_graphs(m);
    bind_rules(m);
    bind_network(m);
    bind_model(m);
#ifdef QRTCORE_PYTHON_WITH_SIMULATION
    bind_simulation(m);
#endif
    bind_bench(m);
}
