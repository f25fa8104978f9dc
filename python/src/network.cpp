// Network generation with limits, the network's species and reactions as
// Python values, and its arrays for simulation.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "handles.h"
#ifdef QRTCORE_PYTHON_WITH_SIMULATION
#include "qrtcore/reaction_system.h"
#endif

namespace QRTcore::python {
namespace {

/// One species of a network, copied out: holds no reference to the network.
struct SpeciesRecord {
    // Position in the network's species list, the same number that a reaction's `reactants` and
    // `products` hold.
    std::size_t index = 0;
    std::string text;
    std::string label;
    double amount = 0;
};

/// One reaction of a network, copied out.
struct ReactionRecord {
    std::size_t index = 0;
    // Holds one entry per reacting copy: two copies of species 0 give [0, 0], not a single entry
    // with a count.
    std::vector<std::size_t> reactants;
    std::vector<std::size_t> products;
    // Index into the handle's `rules`, which keep the order in which the rules were given.
    std::size_t rule = 0;
    std::string rule_name;
    // Empty when the rule has no rate; Python then sees None.
    std::optional<double> rate_constant;
    double multiplicity = 0;
    Fraction exact_multiplicity;
};

// Turns one Python value into a count, with `name` used for the error text. Zero is accepted.
// Type, sign and size are tested in that order, so each mistake gets a fitting message.
std::size_t limit_value(py::handle value, std::string const& name) {
    // bool is an int in Python; a limit of True is a mistake, not 1.
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
        throw py::value_error("limit '" + name + "' must be a non-negative integer");
    }
    // The comparison is done on Python integers, which have no size limit. So -1 is refused here,
    // while a value such as 2**70 passes and is caught by the cast below as too large.
    if (value.cast<py::int_>() < py::int_(0)) {
        throw py::value_error("limit '" + name + "' must be a non-negative integer");
    }
    try {
        return value.cast<std::size_t>();
    } catch (py::cast_error const&) {
        throw py::value_error("limit '" + name + "' is too large");
    }
}

std::string const per_type_name = molecules_per_type_limit;

// Fills the per-type map from a dict. The whole entry is refused at the first bad key or value, by
// an exception that also abandons the limits read so far.
void read_per_type(py::handle value, Molecules const& molecules, NetworkLimits& limits) {
    if (!py::isinstance<py::dict>(value)) {
        throw py::value_error("limit '" + per_type_name + "' must be a dict of type name to integer");
    }
    for (auto item : value.cast<py::dict>()) {
        if (!py::isinstance<py::str>(item.first)) {
            throw py::value_error("limit '" + per_type_name + "' must be keyed by type name");
        }
        std::string const name = item.first.cast<std::string>();
        // The name must already be declared in `molecules`, so a misspelt type is an error instead
        // of an entry that is quietly accepted.
        if (molecules.get().find(name) == nullptr) {
            throw py::value_error("limit '" + per_type_name + "' names unknown molecule type '" + name + "'");
        }
        // The type name is joined to the limit's name with a dot, so that a bad count is reported
        // for the type it belongs to.
        limits.molecules_per_type[name] = limit_value(item.second, per_type_name + "." + name);
    }
}

}  // namespace

// The limits named as model files name them (network_limits).
NetworkLimits read_limits(py::object const& given, Molecules const& molecules) {
    // Limits that the dict does not name keep the defaults of NetworkLimits; None keeps all of
    // them.
    NetworkLimits limits;
    if (given.is_none()) return limits;
    if (!py::isinstance<py::dict>(given)) throw py::value_error("limits must be a dict or None");
    for (auto item : given.cast<py::dict>()) {
        // A key that is not a string is converted with str(), so the key 5 is looked up as "5" and
        // normally ends in the unknown limit error with its text shown.
        std::string const key = py::str(item.first);
        NamedLimit const* named = std::find_if(std::begin(network_limits), std::end(network_limits),
                                               [&](NamedLimit const& limit) { return key == limit.name; });
        if (named == std::end(network_limits)) {
            throw py::value_error("unknown limit '" + key + "' (expected " + limit_names_text() + ")");
        }
        // `count` is a pointer to the member of NetworkLimits that the limit sets. A null one
        // marks the per-type limit, which takes a dict instead of a single number.
        if (named->count == nullptr) read_per_type(item.second, molecules, limits);
        else limits.*(named->count) = limit_value(item.second, key);
    }
    return limits;
}

NetworkOptions read_generation_options(py::handle threads) {
    // bool is an int in Python; threads=True is a mistake, not 1.
    bool const whole = py::isinstance<py::int_>(threads) && !py::isinstance<py::bool_>(threads);
    // `whole` has to be tested first, because the casts to a Python int would throw for another
    // type. The bounds are compared as Python integers, so even a huge number gets this message,
    // and the cast to size_t below cannot fail.
    if (!whole || threads.cast<py::int_>() < py::int_(0) || threads.cast<py::int_>() > py::int_(4096)) {
        throw py::value_error("threads must be a whole number from 0 (one per core) to 4096");
    }
    NetworkOptions options;
    options.threads = threads.cast<std::size_t>();
    return options;
}

void check_amounts(std::vector<double> const& amounts) {
    for (double amount : amounts) {
        // Written as a negated >= so that NaN is refused too: NaN >= 0 is false, whereas a test
        // for amount < 0 would let it through. Infinity satisfies >= 0 and needs its own test.
        if (!(amount >= 0) || std::isinf(amount)) {
            throw py::value_error("amounts must be finite and non-negative");
        }
    }
}

namespace {

// Without amounts every seed starts at 0. A given list must match the seeds one to one, so an
// empty list for two seeds is an error and not the same as None. The length is checked before the
// values.
std::vector<double> read_amounts(std::optional<std::vector<double>> const& amounts,
                                 std::size_t seeds) {
    if (!amounts) return std::vector<double>(seeds, 0.0);
    if (amounts->size() != seeds) {
        throw py::value_error("amounts: " + std::to_string(amounts->size()) + " given for " +
                              std::to_string(seeds) + " seeds");
    }
    check_amounts(*amounts);
    return *amounts;
}

// Checks the arguments and collects plain pointers while holding the GIL, runs the generation
// without it, then hands the finished network to a handle that also owns the rules and the
// Molecules. Arguments are checked before any generation starts, so a bad one costs no work.
std::unique_ptr<NetworkHandle> generate(std::vector<Graph const*> const& seeds,
                                        std::vector<std::shared_ptr<RuleHandle>> const& rules,
                                        py::object const& limits,
                                        std::optional<std::vector<double>> const& amounts,
                                        py::object const& threads) {
    NetworkOptions const options = read_generation_options(threads);
    std::shared_ptr<Molecules const> molecules;
    for (auto const& rule : rules) {
        // The first rule decides which Molecules object is expected; later rules must hold the
        // very same object, as equal declarations in another one do not count.
        if (!molecules) molecules = rule->molecules;
        if (rule->molecules.get() != molecules.get()) {
            throw py::value_error("seeds and rules come from different Molecules objects");
        }
    }
    // common_molecules repeats this check, but its message would speak of "seeds and rules";
    // checking here first names the seeds alone.
    require_graphs(seeds, "seeds");
    // Starting from the rules' Molecules makes the seeds match the rules as well as one another.
    // With no rules the first seed decides.
    molecules = common_molecules(seeds, molecules, "seeds and rules");
    // Still null only when both lists are empty, since a seed or a rule would have supplied it.
    // read_limits dereferences it further down.
    if (!molecules) throw py::value_error("a network needs at least one seed or rule");

    auto handle = std::make_unique<NetworkHandle>();
    handle->molecules = molecules;
    handle->seed_amounts = read_amounts(amounts, seeds.size());
    NetworkLimits const bounds = read_limits(limits, *molecules);

    std::vector<PatternGraph const*> seed_graphs;
    // These pointers are borrowed. The caller's arguments own the graphs and outlive the call, so
    // nothing is copied here.
    for (Graph const* seed : seeds) seed_graphs.push_back(seed->graph.get());
    std::vector<Rule const*> rule_pointers;
    for (auto const& rule : rules) {
        rule_pointers.push_back(rule->rule.get());
        // Pushed in step with `rule_pointers`, so the rule index stored in a reaction also finds
        // its handle in `handle->rules`. Reordering or skipping entries in one list alone would
        // attach wrong names and rates to reactions.
        handle->rules.push_back(rule);
    }
    NetworkResult result;
    {
        // Generation reads only C++ objects that the arguments keep alive,
        // so other Python threads may run meanwhile.
        py::gil_scoped_release released;
        result = generate_network(seed_graphs, rule_pointers, bounds, {}, options);
    }
    // The inner block has closed, so the GIL is held again before an error is raised or a Python
    // object is made. The result must be checked before its network is moved out.
    if (!result.ok()) raise_fault(result.diagnostic());
    handle->network = std::move(result.network);
    return handle;
}


// Makes a new list at each access, so Python code may keep or change it without touching the
// network. The amounts are read by species index, hence the vector has to cover generated species
// as well as seeds.
py::list species_records(NetworkHandle const& net) {
    py::list records;
    auto const& species = net.network->get_species();
    std::vector<double> const amounts = initial_amounts(*net.network, net.seed_amounts);
    for (std::size_t i = 0; i < species.size(); ++i) {
        records.append(SpeciesRecord{i, species[i].text, species[i].label, amounts[i]});
    }
    return records;
}

py::list reaction_records(NetworkHandle const& net) {
    py::list records;
    auto const& reactions = net.network->get_reactions();
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        NetworkReaction const& reaction = reactions[i];
        // Name and rate constant come from the rule's handle, not from the network, and are read
        // at the time of the call.
        RuleHandle const& rule = *net.rules[reaction.rule];
        records.append(ReactionRecord{i, reaction.reactants, reaction.products, reaction.rule,
                                      rule.rule->get_name(), rule.rate, reaction.multiplicity,
                                      reaction.exact_multiplicity});
    }
    return records;
}

// A Graph is looked up by its own label. A string is passed on as it stands, so it has to be the
// canonical label already; another spelling of the same species is not converted here. No match
// gives None, and other key types raise TypeError.
std::optional<std::size_t> find(NetworkHandle const& net, py::object const& key) {
    if (py::isinstance<Graph>(key)) return net.network->find(key.cast<Graph const&>().graph->get_label());
    if (py::isinstance<py::str>(key)) return net.network->find(key.cast<std::string>());
    throw py::type_error("find takes a Graph or a canonical label");
}

py::array_t<double> amounts(NetworkHandle const& net) {
    std::vector<double> const values = initial_amounts(*net.network, net.seed_amounts);
    // Given a pointer and no base object, the array copies the data, so the local vector may go
    // away on return.
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::array_t<double> multiplicities(NetworkHandle const& net) {
    auto const& reactions = net.network->get_reactions();
    py::array_t<double> out(static_cast<py::ssize_t>(reactions.size()));
    // The unchecked view does no bounds checks; the loop is kept in range by the array having been
    // sized from the same reaction list.
    auto view = out.mutable_unchecked<1>();
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        view(static_cast<py::ssize_t>(i)) = reactions[i].multiplicity;
    }
    return out;
}

#ifdef QRTCORE_PYTHON_WITH_SIMULATION
// Each reaction's mass-action coefficient, k * multiplicity, as the
// reaction system works it out for every run.
py::array_t<double> rate_constants(NetworkHandle const& net) {
    std::vector<double> rates;
    for (auto const& rule : net.rules) {
        // Rates are gathered by rule position, so each rule needs one, even a rule that produced
        // no reaction in this network.
        if (!rule->rate) throw py::value_error("rule '" + rule->rule->get_name() + "' has no rate constant");
        rates.push_back(*rule->rate);
    }
    // The coefficients are taken from a reaction system built for this call instead of being
    // multiplied out here, so they cannot drift from those used in a run.
    ReactionSystemResult const built = ReactionSystem::from_network(*net.network, rates, {});
    if (!built.ok()) throw py::value_error(built.message);
    std::size_t const count = built.system.reaction_count();
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    auto view = out.mutable_unchecked<1>();
    for (std::size_t r = 0; r < count; ++r) view(static_cast<py::ssize_t>(r)) = built.system.coefficient(r);
    return out;
}
#endif

// (rows, columns, values) of the stoichiometry matrix, species by reaction;
// an entry repeats when a species stands several times (scipy sums them).
py::tuple stoichiometry_triplets(NetworkHandle const& net) {
    // Collects one triplet per occurrence. With A as species 0 and B as species 1, the reaction A
    // + A -> B in column 0 gives rows 0, 0, 1, columns 0, 0, 0 and values -1, -1, 1, which sum to
    // -2 for A and 1 for B. A species on both sides gets -1 and +1, which cancel in the sum.
    std::vector<py::ssize_t> rows, columns;
    std::vector<double> values;
    auto const& reactions = net.network->get_reactions();
    for (std::size_t r = 0; r < reactions.size(); ++r) {
        for (std::size_t s : reactions[r].reactants) {
            rows.push_back(static_cast<py::ssize_t>(s));
            columns.push_back(static_cast<py::ssize_t>(r));
            values.push_back(-1.0);
        }
        for (std::size_t s : reactions[r].products) {
            rows.push_back(static_cast<py::ssize_t>(s));
            columns.push_back(static_cast<py::ssize_t>(r));
            values.push_back(1.0);
        }
    }
    // The three vectors grow together, so one length serves for all of the arrays.
    auto const n = static_cast<py::ssize_t>(values.size());
    return py::make_tuple(py::array_t<py::ssize_t>(n, rows.data()),
                          py::array_t<py::ssize_t>(n, columns.data()),
                          py::array_t<double>(n, values.data()));
}

// Reactant indices per reaction, padded to the largest molecularity with
// the number of species, which the rate code reads as a constant 1.
py::array_t<py::ssize_t> reactant_table(NetworkHandle const& net) {
    // With three species and the reactions 0 + 1 -> 2 and 2 -> 0, the width is 2 and the padding
    // value is 3, so the table is [[0, 1], [2, 3]]. The padding is one past the last species index
    // and therefore cannot be mistaken for a species.
    auto const& reactions = net.network->get_reactions();
    // Stays 0 when there are no reactions or none has a reactant; the table then has no columns.
    std::size_t width = 0;
    for (auto const& reaction : reactions) width = std::max(width, reaction.reactants.size());
    auto const pad = static_cast<py::ssize_t>(net.network->get_species().size());
    py::array_t<py::ssize_t> table({static_cast<py::ssize_t>(reactions.size()),
                                    static_cast<py::ssize_t>(width)});
    auto view = table.mutable_unchecked<2>();
    for (std::size_t r = 0; r < reactions.size(); ++r) {
        // Runs over the full width, not just the reactants present, because a new NumPy array is
        // not cleared and an unwritten cell would hold an arbitrary index.
        for (std::size_t k = 0; k < width; ++k) {
            auto const& reactants = reactions[r].reactants;
            view(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(k)) =
                k < reactants.size() ? static_cast<py::ssize_t>(reactants[k]) : pad;
        }
    }
    return table;
}

// Reads "complete" or lists the limits that stopped generation. Both branches of the choice are
// made py::str so that they share one type.
py::str network_repr(NetworkHandle const& net) {
    return py::str("<Network: {} species, {} reactions, {}>")
        .format(net.network->get_species().size(), net.network->get_reactions().size(),
                net.network->is_complete() ? py::str("complete")
                                           : py::str("stopped at {}").format(
                                                 py::cast(net.network->get_limits_reached())));
}

// Joins the texts with " + " and repeats a species as often as its index occurs: [0, 0, 1] with
// texts A and B gives "A + A + B". An empty side gives an empty string. The bytes are joined first
// and decoded once at the end.
py::str side_repr(NetworkHandle const& net, std::vector<std::size_t> const& indices) {
    std::string text;
    for (std::size_t i : indices) {
        text += (text.empty() ? "" : " + ") + net.network->get_species()[i].text;
    }
    return to_str(text);
}

// Strings are exposed through to_str and not as plain read-only members, because pybind11's own
// conversion raises an error on bytes that are not UTF-8, whereas to_str escapes them.
void bind_records(py::module_& m) {
    py::class_<SpeciesRecord>(m, "NetworkSpecies", "A species of a network, copied out.")
        .def_readonly("index", &SpeciesRecord::index)
        .def_property_readonly("text", [](SpeciesRecord const& s) { return to_str(s.text); })
        .def_property_readonly("label", [](SpeciesRecord const& s) { return to_str(s.label); })
        .def_readonly("amount", &SpeciesRecord::amount, "The seed amount; 0 for generated species.")
        .def("__repr__", [](SpeciesRecord const& s) {
            return py::str("NetworkSpecies({}, {!r}, amount={!r})").format(s.index, to_str(s.text), s.amount);
        });

    py::class_<ReactionRecord>(m, "NetworkReaction", "A reaction of a network, copied out.")
        .def_readonly("index", &ReactionRecord::index)
        .def_readonly("reactants", &ReactionRecord::reactants,
                      "Reactant species indices, ascending, repeated as often as they react.")
        .def_readonly("products", &ReactionRecord::products, "Product species indices, likewise.")
        .def_readonly("rule", &ReactionRecord::rule, "Index of the rule in the network's rules.")
        .def_property_readonly("rule_name", [](ReactionRecord const& r) { return to_str(r.rule_name); })
        .def_readonly("rate_constant", &ReactionRecord::rate_constant,
                      "The rule's rate constant, or None.")
        .def_readonly("multiplicity", &ReactionRecord::multiplicity,
                      "The rate multiplicity E / prod m_s! (E: the rule's distinct events on one "
                      "instance of each reactant); the flux is k * multiplicity * prod [s]^m_s.")
        .def_property_readonly(
            "multiplicity_fraction",
            [](ReactionRecord const& r) { return to_fraction(r.exact_multiplicity); },
            "The rate multiplicity as an exact fractions.Fraction.")
        .def("__repr__", [](ReactionRecord const& r) {
            // The index vectors are cast to Python lists so that {!r} prints them as [0, 1].
            return py::str("NetworkReaction({}, {!r} -> {!r}, rule={!r}, multiplicity={!r})")
                .format(r.index, py::cast(r.reactants), py::cast(r.products), to_str(r.rule_name),
                        r.multiplicity);
        });
}

}  // namespace

void bind_network(py::module_& m) {
    // The record classes have to be registered before a network can hand out its species or
    // reactions, since pybind11 cannot convert a type it does not know.
    bind_records(m);
    // Kept in a variable so that the rate_constants property can be added further down in builds
    // that include simulation.
    auto network_class = py::class_<NetworkHandle>(m, "Network",
                              "A generated reaction network. Holds its own species graphs and "
                              "keeps its rules and Molecules alive.")
        .def_property_readonly("species", &species_records, "The species in order of discovery.")
        .def_property_readonly("reactions", &reaction_records, "The reactions in order of discovery.")
        .def_property_readonly("species_texts",
                               [](NetworkHandle const& net) {
                                   py::list texts;
                                   for (auto const& s : net.network->get_species()) texts.append(to_str(s.text));
                                   return texts;
                               })
        .def_property_readonly("rules",
                               [](NetworkHandle const& net) {
                                   py::list rules;
                                   for (auto const& rule : net.rules) {
                                       // The handle stores its rules as const, while the bindings
                                       // hold them as pointers to non-const, so the const is cast
                                       // away. The new pointer shares ownership with the network;
                                       // the rule itself is not copied.
                                       rules.append(std::const_pointer_cast<RuleHandle>(rule));
                                   }
                                   return rules;
                               })
        .def_property_readonly("n_species", [](NetworkHandle const& net) { return net.network->get_species().size(); })
        .def_property_readonly("n_reactions", [](NetworkHandle const& net) { return net.network->get_reactions().size(); })
        .def_property_readonly("rounds", [](NetworkHandle const& net) { return net.network->get_rounds(); })
        .def_property_readonly("complete", [](NetworkHandle const& net) { return net.network->is_complete(); },
                               "Whether generation closed without reaching a limit.")
        .def_property_readonly("limits_reached", [](NetworkHandle const& net) { return net.network->get_limits_reached(); })
        .def_property_readonly("dropped_reactions", [](NetworkHandle const& net) { return net.network->get_dropped_reactions(); })
        .def("species_graph",
             [](NetworkHandle const& net, std::size_t index) {
                 auto const& species = net.network->get_species();
                 // The index is unsigned, so -1 from Python does not fit the signature and raises
                 // TypeError; it does not count from the end as in a list. The check must precede
                 // the lookup, which has no bounds check.
                 if (index >= species.size()) throw py::index_error("no species " + std::to_string(index));
                 // The new Graph owns its copy of the graph, so it stays valid after the network
                 // is gone. It shares the network's Molecules object, which keeps the declarations
                 // alive and lets the copy pass as a seed beside the network's own rules.
                 return std::unique_ptr<Graph>(
                     new Graph{net.molecules, std::make_unique<PatternGraph>(*species[index].graph)});
             },
             py::arg("index"), "A copy of the graph of species `index`.")
        .def("find", &find, py::arg("species"),
             "The index of a species (Graph or canonical label), or None.")
        .def("reaction_text",
             [](NetworkHandle const& net, std::size_t index) {
                 auto const& reactions = net.network->get_reactions();
                 // Guards both lookups below, which index the reaction list without a check.
                 if (index >= reactions.size()) throw py::index_error("no reaction " + std::to_string(index));
                 return py::str("{} -> {}").format(side_repr(net, reactions[index].reactants),
                                                   side_repr(net, reactions[index].products));
             },
             py::arg("index"))
        .def_property_readonly("amounts", &amounts, "Initial amounts (NumPy), seeds first.")
        .def_property_readonly("multiplicities", &multiplicities, "Multiplicity per reaction (NumPy).")
        .def("_stoichiometry_triplets", &stoichiometry_triplets)
        .def("_reactant_table", &reactant_table)
        .def("__repr__", &network_repr);
#ifdef QRTCORE_PYTHON_WITH_SIMULATION
    network_class.def_property_readonly("rate_constants", &rate_constants,
                                        "Rate constant times multiplicity per reaction (NumPy); "
                                        "ValueError when a rule has no rate constant.");
#endif

    // `limits` and `threads` arrive as plain Python objects so that the readers above can refuse a
    // bool and name the faulty limit; a typed parameter would have let pybind11 convert True to 1
    // first.
    m.def("generate_network", &generate, py::arg("seeds"), py::arg("rules"),
          py::arg("limits") = py::none(), py::arg("amounts") = py::none(), py::arg("threads") = 1,
          "Generates the network of `rules` from `seeds` (connected, distinct species). "
          "`limits` is a dict with any of rounds, molecules, molecules_per_type ({type: n}), "
          "species, reactions; `amounts` one amount per seed; `threads` the threads that "
          "generate it (0: one per core; the network is the same for every count).");
}

}  // namespace QRTcore::python
