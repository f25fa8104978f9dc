// Models (TOML files, strings, and through the package, dicts) and the export
// of their networks to the network text format and SBML. Built only when the
// model library is part of the build (QRTCORE_PYTHON_WITH_MODEL).

#include "handles.h"

#ifdef QRTCORE_PYTHON_WITH_MODEL

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "model_handle.h"
#include "qrtcore/model.h"
#include "qrtcore/network_export.h"

namespace QRTcore::python {

// Declared here because handles.h does not list it. Its definition exists only under the same
// macro that guards this code.
void bind_kinetics(py::module_& m);  // kinetics.cpp

namespace {

// Every way of reading a model, from a file or a string, ends here, so all of them raise faults
// alike and build the same handle.
std::unique_ptr<ModelHandle> wrap(ModelReadResult read) {
    if (!read.ok()) raise_fault(read.diagnostic);
    // Turns the model into shared ownership once. The molecules and rules below all share this one
    // owner, so any of them left in Python keeps the whole model alive.
    std::shared_ptr<Model const> const model(std::move(read.model));
    auto handle = std::make_unique<ModelHandle>();
    handle->model = model;
    // Passing the model as keeper selects the read-only constructor: writable() is then null, and
    // declaring into a model's types raises ValueError.
    handle->molecules = std::make_shared<Molecules const>(model, model->get_molecules());
    for (ModelRule const& entry : model->get_rules()) {
        // The rule pointer uses shared_ptr's aliasing constructor: it points at the rule inside
        // the model but counts as an owner of the model, so nothing is copied and the rule cannot
        // dangle. A functional rule has no constant rate, so its rate is left unset and entry.rate
        // is not passed on.
        handle->rules.push_back(std::make_shared<RuleHandle const>(
            RuleHandle{handle->molecules, std::shared_ptr<Rule const>(model, &entry.rule),
                       entry.functional ? std::nullopt : std::optional<double>(entry.rate)}));
    }
    return handle;
}

std::unique_ptr<NetworkHandle> generate(ModelHandle const& handle, py::object const& limits,
                                        py::object const& threads) {
    Model const& model = *handle.model;
    // Reads a Python object, so it has to happen before the interpreter lock is released below;
    // the same holds for the limits.
    NetworkOptions const options = read_generation_options(threads);
    // Checked before generating, so a bad limit costs nothing.
    std::optional<NetworkLimits> given;
    // None leaves `given` unset and the model's own limits apply. Any dict, even an empty one,
    // replaces them altogether; the two are not merged.
    if (!limits.is_none()) given = read_limits(limits, *handle.molecules);
    // Declared outside the block so that it outlives the release of the lock and can be examined
    // once the lock is held again.
    NetworkResult result;
    {
        // Generation reads only the model, which `handle` keeps alive, so
        // other Python threads may run meanwhile.
        py::gil_scoped_release released;
        // No Python object may be touched in this block. The arguments are C++ values prepared
        // above, and the outcome is carried in `result` to be raised afterwards.
        result = given ? generate_network(model, *given, {}, options) : generate_network(model, {}, options);
    }
    if (!result.ok()) raise_fault(result.diagnostic());
    auto network = std::make_unique<NetworkHandle>();
    network->molecules = handle.molecules;
    network->rules = handle.rules;
    // Amounts are appended in the model's seed order, which the network's first species follow.
    for (ModelSeed const& seed : model.get_seeds()) network->seed_amounts.push_back(seed.amount);
    network->network = std::move(result.network);
    // Keeps the model alive with the network and marks it as one that can be exported: model_of
    // and the kinetics refuse a network where this is null.
    network->model = handle.model;
    return network;
}

Model const& model_of(NetworkHandle const& network) {
    if (!network.model) throw py::value_error("this network was not generated from a model");
    // Undoes the type erasure of the handle, relying on `generate` having stored a Model const.
    // The reference is valid only while the network handle lives.
    return *static_cast<Model const*>(network.model.get());
}

// Builds the whole document in memory as one string, unlike `write`, which streams it to the file.
py::str sbml(NetworkHandle const& network) {
    ExportResult exported = network_sbml(model_of(network), *network.network);
    if (!exported.ok()) raise_fault(exported.diagnostic());
    return to_str(exported.text);
}

// Writes every file asked for, or none (write_outputs renames only when all
// were written), and never over the model's own file. SBML goes into its
// file as it is made.
void write(NetworkHandle const& network, std::optional<std::filesystem::path> const& text,
           std::optional<std::filesystem::path> const& sbml_path) {
    // Comes first, so a network without a model raises even when no path was given.
    Model const& model = model_of(network);
    std::vector<OutputFile> files;
    // The text is complete before any file is opened and goes in as a string with no writer; the
    // SBML entry below does the reverse, with an empty string and a writer.
    if (text) files.push_back({*text, network_text(model, *network.network), {}});
    ExportResult exported;  // the export's own fault, told apart from the file's
    if (sbml_path) {
        // The writer captures `exported` by reference, so that variable must outlive the
        // write_outputs call. The result is both kept and returned: write_outputs learns of the
        // failure, and the original fault remains available here.
        files.push_back({*sbml_path, {}, [&](std::ostream& out) {
                             exported = write_network_sbml(model, *network.network, out);
                             return exported;
                         }});
    }
    if (files.empty()) throw py::value_error("write: give a text path, an SBML path or both");
    std::vector<std::filesystem::path> inputs;
    // An empty source path means there is no model file to protect, so `inputs` stays empty.
    if (!model.get_source_path().empty()) inputs.push_back(model.get_source_path());
    ExportResult written = write_outputs(files, inputs);
    // An export fault such as an unsupported construct is raised as the exporter described it. A
    // file_write fault is passed over here and reported from `written` on the next line, which
    // speaks for the file.
    if (!exported.ok() && exported.kind != FaultKind::file_write) raise_fault(exported.diagnostic());
    if (!written.ok()) raise_fault(written.diagnostic());
}

py::dict limits_dict(NetworkLimits const& limits) {
    py::dict out;
    // Walks the shared table of limits, so the dict's keys are the table's names. A null member
    // pointer marks the per-type entry, which is a collection and not a single count.
    for (NamedLimit const& limit : network_limits) {
        if (limit.count == nullptr) {
            if (!limits.molecules_per_type.empty()) out[limit.name] = limits.molecules_per_type;
        } else if (limits.*(limit.count)) {
            // The member pointer selects an optional and the outer star takes its value. The test
            // above asks whether it is set, not whether it is non-zero, so a limit of 0 is listed
            // and an unset one is left out.
            out[limit.name] = *(limits.*(limit.count));
        }
    }
    return out;
}

py::list seeds(ModelHandle const& handle) {
    py::list out;
    for (ModelSeed const& seed : handle.model->get_seeds()) {
        // Each access copies the seed graphs. A Python Graph owns its graph alone and can reset
        // its cached label, so it must not be given the model's own.
        out.append(py::make_tuple(std::unique_ptr<Graph>(new Graph{
                                      handle.molecules, std::make_unique<PatternGraph>(*seed.graph)}),
                                  seed.amount));
    }
    return out;
}

py::dict parameters(ModelHandle const& handle) {
    py::dict out;
    for (ModelParameter const& parameter : handle.model->get_parameters()) {
        // Python dicts keep insertion order, so the entries follow the model's parameter list. The
        // dict is a fresh copy, and editing it does not change the model.
        out[to_str(parameter.name)] = parameter.value;
    }
    return out;
}

}  // namespace

void bind_model(py::module_& m) {
    py::class_<ModelHandle>(m, "Model",
                            "A model: parameters, molecule types, seed species with amounts, "
                            "rules with rate constants and limits. Read only; everything made "
                            "from it keeps it alive.")
        .def_static("from_file", [](std::filesystem::path const& path) { return wrap(read_model_file(path)); },
                    py::arg("path"), "Reads a TOML model file; ValueError names file, line and column.")
        .def_static(
            "from_string",
            [](std::string const& text, std::string const& name) { return wrap(read_model_string(text, name)); },
            py::arg("text"), py::arg("name") = "<string>",
            "Reads a model from TOML text; errors name `name`.")
        .def_property_readonly("source_name", [](ModelHandle const& h) { return to_str(h.model->get_source_name()); })
        .def_property_readonly("molecules", [](ModelHandle const& h) { return std::const_pointer_cast<Molecules>(h.molecules); },
                               "The model's molecule types (read only).")
        .def_property_readonly("parameters", &parameters, "Parameter values by name, in file order.")
        .def_property_readonly("seeds", &seeds, "(species, amount) per seed, in file order.")
        .def_property_readonly("rules",
                               [](ModelHandle const& h) {
                                   py::list rules;
                                   // The const is cast away only because the class is registered
                                   // with a non-const holder. The handles are shared, not copied,
                                   // so repeated access gives the same rules in a new list.
                                   for (auto const& rule : h.rules) rules.append(std::const_pointer_cast<RuleHandle>(rule));
                                   return rules;
                               },
                               "The rules (a reversible rule as two), each with its rate constant.")
        .def_property_readonly("limits", [](ModelHandle const& h) { return limits_dict(h.model->get_limits()); },
                               "The model's limits as a dict.")
        .def("generate", &generate, py::arg("limits") = py::none(), py::arg("threads") = 1,
             "Generates the network within the model's limits, or within `limits` (a dict) "
             "instead when given, on `threads` threads (0: one per core; the network is the "
             "same for every count).")
        .def("__repr__", [](ModelHandle const& h) {
            return py::str("<Model {!r}: {} molecule types, {} seeds, {} rules>")
                .format(to_str(h.model->get_source_name()), h.model->get_molecules().get_declared().size(),
                        h.model->get_seeds().size(), h.model->get_rules().size());
        });

    m.def("read_model", [](std::filesystem::path const& path) { return wrap(read_model_file(path)); },
          py::arg("path"), "Reads a TOML model file (Model.from_file).");

    // Network must be registered before bind_model runs. Its export methods are attached from here
    // so that the class itself can exist in a build without the model library.
    auto network = py::reinterpret_borrow<py::object>(m.attr("Network"));
    py::cpp_function to_text(
        [](NetworkHandle const& net) { return to_str(network_text(model_of(net), *net.network)); },
        py::name("to_text"), py::is_method(network),
        "The network in the network text format (needs a network from a model).");
    py::cpp_function to_sbml(&sbml, py::name("to_sbml"), py::is_method(network),
                             "The network as an SBML Level 3 Version 1 document (from a model).");
    py::cpp_function write_files_method(&write, py::name("write"), py::is_method(network),
                                        py::arg("text") = py::none(), py::arg("sbml") = py::none(),
                                        "Writes the network text and/or SBML, all or nothing, as qrtnet does: "
                                        "ValueError when both name one file or one is the model's.");
    network.attr("to_text") = to_text;
    network.attr("to_sbml") = to_sbml;
    network.attr("write") = write_files_method;
    // Looks up Network in the same way, so it depends on the same order of binding.
    bind_kinetics(m);
}

}  // namespace QRTcore::python

#else

namespace QRTcore::python {

// Lets the module call bind_model in every build. Without the model library there is then no Model
// class, and Network lacks its export methods, observables and kinetics.
void bind_model(py::module_&) {}

}  // namespace QRTcore::python

#endif
