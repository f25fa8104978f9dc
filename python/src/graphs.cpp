// Molecules (declarations), graphs read from QRT2 text, labels and matching.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "handles.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::python {
namespace {

// The one reading path behind Graph(molecules, text), Molecules.parse and parse_all. It takes the
// shared pointer rather than a reference because the new Graph stores a copy of it, which keeps
// the node types alive for as long as the graph that points to them.
std::unique_ptr<Graph> parse(std::shared_ptr<Molecules const> const& molecules,
                             std::string const& text) {
    QRT2ParseResult read = parse_QRT2_string(text, molecules->get().get_molecule_types());
    // Must precede the move below: a Graph's graph pointer is never null, and the methods
    // dereference it without a check, so a failed read has to leave here.
    if (!read.ok()) raise_fault(read.diagnostic());
    // Graph is an aggregate, which std::make_unique cannot build from a member list before C++20,
    // hence the plain new.
    return std::unique_ptr<Graph>(new Graph{molecules, std::move(read.graph)});
}

// Used by both the Molecules constructor and its declare method. It accepts a const Molecules
// because the constness of the handle does not extend to the declarations behind its pointer;
// whether they may change is decided by writable() alone.
void declare(Molecules const& molecules, std::string const& text) {
    MoleculeDeclarations* writable = molecules.writable();
    if (writable == nullptr) {
        throw py::value_error("these molecule types belong to a model and are read only");
    }
    DeclarationResult declared = writable->declare(text);
    if (!declared.ok()) raise_fault(declared.diagnostic());
}

// Builds a new list on each access, so a caller that edits the list does not change the
// declarations.
py::list declared_texts(Molecules const& molecules) {
    py::list texts;
    for (std::string const& text : molecules.get().get_texts()) texts.append(to_str(text));
    return texts;
}

py::str molecules_repr(Molecules const& molecules) {
    std::string text = "Molecules([";
    bool first = true;
    for (std::string const& declared : molecules.get().get_texts()) {
        // The separator goes in front of every text but the first: the texts A(b) and C(d) give
        // Molecules(['A(b)', 'C(d)']), and no declarations give Molecules([]).
        text += (first ? "'" : ", '") + declared + "'";
        first = false;
    }
    return to_str(text + "])");
}

// Position of each node in the graph's node list: the indices Python sees.
std::unordered_map<Node const*, std::size_t> positions(PatternGraph const& graph) {
    std::unordered_map<Node const*, std::size_t> position;
    position.reserve(graph.size());
    std::size_t i = 0;
    // Numbers nodes in iteration order, the same order in which node_descriptions lists them, so
    // index 2 here is the third entry of `nodes` in Python. Both must keep walking the graph the
    // same way.
    for (Node const* node : graph) position.emplace(node, i++);
    return position;
}

// Appends every embedding of `pattern` in `target` to `maps`; returns the
// count. The search answers a failed allocation with 0 and an empty table
// (ullmann.h), which is no count: it is raised as MemoryError.
std::size_t find_embeddings(Graph const& pattern, Graph const& target, List<Map>& maps) {
    UllmannSGIso search(*pattern.graph, *target.graph);
    std::size_t const found = search.find_maps(maps);
    // All three conditions are needed. A search that simply finds no match still has a table and
    // returns 0, and an empty pattern can have an empty table without any allocation having
    // failed.
    if (found == 0 && pattern.graph->size() > 0 && search.get_M().empty()) throw std::bad_alloc();
    return found;
}

// Translates the node pointers of each map into list positions, so the result holds plain integers
// and stays valid after both graphs are gone.
py::list embeddings(Graph const& pattern, Graph const& target) {
    List<Map> maps;
    // The count is not needed, since the loop below walks the maps themselves, but the call can
    // still raise when the search ran out of memory.
    find_embeddings(pattern, target, maps);
    // Both position tables are built once per call and serve every map; building them inside the
    // loop would repeat a walk over both graphs for each embedding.
    auto const pattern_position = positions(*pattern.graph);
    auto const target_position = positions(*target.graph);
    py::list all;
    for (Map const* map : maps) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        pairs.reserve(map->size());
        for (auto const& [node, image] : *map) {
            pairs.emplace_back(pattern_position.at(node), target_position.at(image));
        }
        // Pairs compare by their first member, so this orders them by pattern index whatever order
        // the map iterates in: (1,4), (0,7) becomes (0,7), (1,4).
        std::sort(pairs.begin(), pairs.end());
        all.append(py::cast(pairs));
    }
    return all;
}

py::list node_descriptions(Graph const& graph) {
    py::list nodes;
    for (Node const* node : *graph.graph) {
        nodes.append(py::make_tuple(to_str(node->get_type()->get_type_name()),
                                    to_str(node->get_state()->get_QRT2_string())));
    }
    return nodes;
}

// Serves copy, __copy__ and __deepcopy__ alike. Even a deep copy shares the molecules, because the
// copied nodes refer to the same declared types; the memo argument is ignored.
std::unique_ptr<Graph> copy(Graph const& graph) { return copy_graph(graph); }

// One call for many graphs: the binding's fixed cost per call (argument
// conversion, dispatch) is paid once, not once per graph.
py::list labels(std::vector<Graph const*> const& graphs, bool fresh) {
    // Has to run before the loop, which dereferences each pointer unchecked; a None in the Python
    // list arrives here as a null pointer.
    require_graphs(graphs, "graphs");
    // Created at its final length with unset slots. The loop fills one slot per graph, so every
    // slot is set by the time the list is returned.
    py::list out(graphs.size());
    std::size_t i = 0;
    for (Graph const* graph : graphs) {
        // Without the reset, get_label would answer from the cache and a timing would measure only
        // the lookup.
        if (fresh) graph->graph->reset_index();
        out[i++] = to_str(graph->graph->get_label());
    }
    return out;
}

py::list parse_all(std::shared_ptr<Molecules> const& molecules, std::vector<std::string> const& texts) {
    // Everything is read before anything is handed to Python: a fault in
    // any text raises with no graph made.
    std::vector<std::unique_ptr<Graph>> graphs;
    graphs.reserve(texts.size());
    // When a text fails, parse throws and the vector releases the graphs read so far.
    for (std::string const& text : texts) graphs.push_back(parse(molecules, text));
    py::list out(graphs.size());
    // Moving the unique_ptr passes ownership to the new Python object and leaves a null entry in
    // the vector. Results keep the order of the texts.
    for (std::size_t i = 0; i < graphs.size(); ++i) out[i] = py::cast(std::move(graphs[i]));
    return out;
}

}  // namespace

// Graph holds a unique_ptr and so has no copy constructor; the nodes are duplicated through
// PatternGraph's own, while the molecules pointer is only shared.
std::unique_ptr<Graph> copy_graph(Graph const& graph) {
    return std::unique_ptr<Graph>(
        new Graph{graph.molecules, std::make_unique<PatternGraph>(*graph.graph)});
}

void bind_graphs(py::module_& m) {
    // The shared_ptr holder is essential: graphs and rules store the same shared pointer that the
    // Python object holds, so either side may be dropped first.
    py::class_<Molecules, std::shared_ptr<Molecules>>(
        m, "Molecules",
        "Molecule types declared from text, such as \"R(l,d)\" or \"P(s~u~p)\". Graphs "
        "and rules read with them keep them alive.")
        .def(py::init([](std::vector<std::string> const& declarations) {
                 auto molecules = std::make_shared<Molecules>();
                 // Stops at the first fault. The exception leaves the constructor, so the partly
                 // filled object is discarded and Python never receives it.
                 for (std::string const& text : declarations) declare(*molecules, text);
                 return molecules;
             }),
             py::arg("declarations") = std::vector<std::string>{},
             "Declares each text in order; raises ParseError on the first fault.")
        .def("declare", &declare, py::arg("declaration"),
             "Declares one molecule type; on a fault raises ParseError and declares nothing.")
        .def_property_readonly("declarations", &declared_texts,
                               "The declaration texts in order of declaration.")
        .def_property_readonly(
            "names",
            [](Molecules const& molecules) {
                py::list names;
                for (NodeType const* type : molecules.get().get_declared()) {
                    names.append(to_str(type->get_type_name()));
                }
                return names;
            },
            "The molecule type names in order of declaration.")
        .def_property_readonly(
            "read_only", [](Molecules const& molecules) { return molecules.writable() == nullptr; },
            "Whether these types belong to a model and cannot be added to.")
        .def("__len__", [](Molecules const& molecules) { return molecules.get().get_declared().size(); })
        .def("__contains__",
             [](Molecules const& molecules, std::string const& name) {
                 return molecules.get().find(name) != nullptr;
             })
        .def(
            "parse",
            [](std::shared_ptr<Molecules> const& molecules, std::string const& text) {
                return parse(molecules, text);
            },
            py::arg("text"), "A species or pattern read from QRT2 text; ParseError on a fault.")
        .def("parse_all", &parse_all, py::arg("texts"),
             "Graphs read from many QRT2 texts in one call; ParseError on the first fault "
             "(then no graph is made).")
        .def("__repr__", &molecules_repr);

    m.def("labels", &labels, py::arg("graphs"), py::arg("fresh") = false,
          "The canonical labels of `graphs`, in one call. With `fresh`, each cached label is "
          "dropped and computed again (for timing).");

    py::class_<Graph>(m, "Graph",
                      "A species or pattern read from QRT2 text. Immutable; equal and hashed "
                      "by canonical label. Keeps its Molecules alive.")
        .def(py::init([](std::shared_ptr<Molecules> const& molecules, std::string const& text) {
                 return parse(molecules, text);
             }),
             py::arg("molecules"), py::arg("text"))
        .def_property_readonly(
            "label", [](Graph const& graph) { return to_str(graph.graph->get_label()); },
            "The canonical label (computed once, then cached).")
        .def_property_readonly(
            "text", [](Graph const& graph) { return to_str(graph.graph->get_QRT2_string()); },
            "The QRT2 text.")
        .def_property_readonly(
            "molecules", [](Graph const& graph) { return std::const_pointer_cast<Molecules>(graph.molecules); },
            "The molecule types the graph was read with.")
        .def_property_readonly("nodes", &node_descriptions,
                               "(type name, state text) of each node, in the order that "
                               "embedding indices refer to.")
        .def_property_readonly(
            "automorphisms",
            [](Graph const& graph) { return automorphism_group_size(*graph.graph); },
            "The number of automorphisms (states compared as labels), as a float: nauty's "
            "group size from generators, as rules count theirs, exact below 10^10.")
        .def("count_embeddings",
             [](Graph const& pattern, Graph const& target) {
                 // The search needs somewhere to put its maps even though only their number is
                 // wanted. They are dropped on return; what this saves over `embeddings` is the
                 // translation into indices.
                 List<Map> maps;
                 return find_embeddings(pattern, target, maps);
             },
             py::arg("target"), "How many embeddings this graph, as a pattern, has in `target`.")
        .def("embeddings", &embeddings, py::arg("target"),
             "Every embedding of this graph, as a pattern, in `target`: one list per "
             "embedding of (pattern node index, target node index) pairs, ascending; "
             "indices are positions in `nodes`.")
        .def("relabel",
             [](Graph const& graph) {
                 // The Graph is const here, but the graph behind its unique_ptr is not, which is
                 // what allows the cached label to be dropped.
                 graph.graph->reset_index();
                 return to_str(graph.graph->get_label());
             },
             "Drops the cached label and computes it again (for timing); returns it.")
        .def("copy", &copy, "A node-for-node copy.")
        .def("__copy__", &copy)
        .def("__deepcopy__", [](Graph const& graph, py::dict const&) { return copy(graph); },
             py::arg("memo"))
        .def("__len__", [](Graph const& graph) { return graph.graph->size(); })
        .def("__eq__",
             [](Graph const& a, py::object const& b) -> py::object {
                 // NotImplemented lets Python try the other operand's comparison and then fall
                 // back to identity, so comparing a Graph with a number gives False and raises
                 // nothing.
                 if (!py::isinstance<Graph>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 // __hash__ hashes this same label, which keeps equal graphs equal in hash. A
                 // change to what is compared here must be made there too, or sets and dicts will
                 // misplace graphs.
                 return py::bool_(a.graph->get_label() == b.cast<Graph const&>().graph->get_label());
             })
        .def("__hash__",
             [](Graph const& graph) { return py::hash(to_str(graph.graph->get_label())); })
        .def("__str__", [](Graph const& graph) { return to_str(graph.graph->get_QRT2_string()); })
        .def("__repr__", [](Graph const& graph) {
            return py::str("Graph({!r})").format(to_str(graph.graph->get_QRT2_string()));
        });
}

}  // namespace QRTcore::python
