// The extension module `qrtcore._qrtcore`: error translation and the
// registration of every class; the package `qrtcore` re-exports it.

#include <Python.h>

#include <pybind11/pybind11.h>

#include "handles.h"

namespace QRTcore::python {

// Builds the Python extension module and holds the helpers that carry C++ values and faults over
// to Python. Module setup registers the error classes first, then lets the binding functions add
// their classes and functions. A DiagnosticError that leaves bound code is caught by the
// registered translator, matched to a Python class by its fault kind and set as the pending Python
// exception. The classes sit in a function-local static, which registration has to fill before a
// fault can be translated.
void bind_simulation(py::module_& m);

// The Python error is set before the throw because error_already_set takes over whatever error is
// pending. Control never returns to the caller.
void raise_memory_error(std::string const& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

// Numerator and denominator go over separately, so the value stays exact; Python reduces it, and
// 2/4 arrives as 1/2.
py::object to_fraction(Fraction const& value) {
    return py::module_::import("fractions").attr("Fraction")(value.numerator, value.denominator);
}

py::str to_str(std::string_view bytes) {
    auto const size = static_cast<Py_ssize_t>(bytes.size());
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), size, nullptr);
    if (text == nullptr) {
        // Rare (names come from Python str, hence UTF-8): escape the bad bytes.
        PyErr_Clear();
        // The failed strict attempt left an error pending, which has to be cleared before this
        // second call. A stray byte 0xff becomes the four characters \xff.
        text = PyUnicode_DecodeUTF8(bytes.data(), size, "backslashreplace");
        if (text == nullptr) throw py::error_already_set();
    }
    // The decoder returned a new reference, so it is stolen; borrowing it would leak the string.
    return py::reinterpret_steal<py::str>(text);
}

// `keeper` and `declarations` are initialised from `own`, so the class must declare `own` before
// them.
Molecules::Molecules()
    : own(std::make_shared<MoleculeDeclarations>()), keeper(own), declarations(own.get()) {}

// `declared` is held by plain pointer, so `keeper_` must keep alive the object that contains it.
Molecules::Molecules(std::shared_ptr<void const> keeper_, MoleculeDeclarations const& declared)
    : keeper(std::move(keeper_)), declarations(&declared) {}

// pybind11 passes None as a null pointer, so this check has to run before a graph is dereferenced.
// The first null is reported with its zero-based index.
void require_graphs(std::vector<Graph const*> const& graphs, char const* what) {
    for (std::size_t i = 0; i < graphs.size(); ++i) {
        if (graphs[i] == nullptr) {
            throw py::type_error(std::string(what) + " must be Graph objects, not None (at index " +
                                 std::to_string(i) + ")");
        }
    }
}

// Compares Molecules by identity, not by content. A null `start` is replaced by the first graph's
// Molecules; with no graphs `start` comes back unchanged, possibly null.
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

// The library's own exception classes, made once and never released: a
// static py::object would be released after the interpreter has finalised.
struct ErrorClasses {
    PyObject* parse_error;
    PyObject* read_error;
    PyObject* write_error;
    PyObject* simulation_error;
};

// The first call must pass the module, since it creates the classes; later calls may leave `m` out
// because the static is already made.
ErrorClasses const& error_classes(py::module_* m = nullptr) {
    static ErrorClasses const classes = [m] {
        auto make = [m](char const* name, PyObject* base, char const* doc) {
            auto* made = new py::exception<DiagnosticError>(*m, name, base);
            py::setattr(*made, "__doc__", py::str(doc));
            return made->ptr();
        };
        return ErrorClasses{
            make("ParseError", PyExc_ValueError,
                 "Text the library could not read or that means nothing. `message` says why; "
                 "`source`, `line` and `column` place it in a file (None when the text was "
                 "given directly) and `position` is the byte of the quoted text (or None)."),
            make("ReadError", PyExc_OSError, "A file the library could not read."),
            make("WriteError", PyExc_OSError, "A file the library could not write; none was changed."),
            make("SimulationError", PyExc_RuntimeError,
                 "A simulation that failed (too much work, values that are not finite)."),
        };
    }();
    return classes;
}

// The one table from a fault's kind to its Python class.
PyObject* class_of(FaultKind kind) {
    ErrorClasses const& classes = error_classes();
    switch (kind) {
    case FaultKind::text: return classes.parse_error;
    case FaultKind::file_read: return classes.read_error;
    case FaultKind::file_write: return classes.write_error;
    case FaultKind::memory: return PyExc_MemoryError;
    case FaultKind::solver: return classes.simulation_error;
    case FaultKind::interrupted: return PyExc_KeyboardInterrupt;
    case FaultKind::none:
    case FaultKind::usage: break;
    }
    // Usage faults end here, as does a kind of none.
    return PyExc_ValueError;
}

// `absent` differs by field: line and column count 0 as missing, while byte 0 is a real position
// and needs its own marker.
py::object optional_number(std::size_t value, std::size_t absent) {
    return value == absent ? py::object(py::none()) : py::object(py::int_(value));
}

void raise(Diagnostic const& fault) {
    py::object const type = py::reinterpret_borrow<py::object>(class_of(fault.kind));
    py::object error = type(to_str(fault.text()));
    if (fault.kind == FaultKind::text) {
        error.attr("message") = to_str(fault.message);
        error.attr("source") = fault.source.empty() ? py::object(py::none()) : py::object(to_str(fault.source));
        error.attr("line") = optional_number(fault.line, 0);
        error.attr("column") = optional_number(fault.column, 0);
        error.attr("position") = optional_number(fault.byte, Diagnostic::no_byte);
    }
    PyErr_SetObject(type.ptr(), error.ptr());
}

void register_errors(py::module_& m) {
    error_classes(&m);
    // Other exception types pass out of this lambda, and pybind11 then offers them to the next
    // translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (DiagnosticError const& error) {
            raise(error.fault);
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
