// Kinetics of a described network through muParser (see the header). Every
// named value (parameters, observables, functions, the time) has one slot in
// a block that never moves, and each parser reads its names from their slots,
// so an evaluation writes the observables and the time, then runs the
// parsers in order, without looking a name up.

#include "qrtcore/network_kinetics.h"

#include <muParser.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "expressions.h"
#include "messages.h"
#include "observable_reader.h"

namespace QRTcore {

namespace {

using model_detail::in_quotes;

}  // namespace

struct NetworkKinetics::State {
    // A distinct rate expression: a constant's value, or a parser.
    struct Rate {
        std::string text;
        std::unique_ptr<mu::Parser> parser;  // null for a constant
        double value = 0;
    };

    std::size_t species = 0;
    std::vector<std::string> observable_names;
    std::vector<std::string> function_names;
    std::vector<ObservableWeights> rows;
    std::unique_ptr<double[]> values;  // parameters, observables, functions, then t
    std::map<std::string, std::size_t, std::less<>> slot;
    std::size_t observable_base = 0, function_base = 0, time_slot = 0;
    std::vector<std::unique_ptr<mu::Parser>> function_parsers;  // by function place
    std::vector<std::size_t> function_order;
    std::vector<Rate> rate_table;
    std::vector<std::size_t> rate_of_reaction;
    std::vector<std::vector<std::size_t>> reactants, products;
    bool functional = false;

    std::vector<double> observable_values, function_values, reaction_rates, flux, dxdt;

    // A parser of `text`, each of its names read from its slot.
    std::unique_ptr<mu::Parser> parser_of(std::string const& text,
                                          std::set<std::string> const& names) {
        auto parser = std::make_unique<mu::Parser>();
        model_detail::define_constants(*parser);
        for (std::string const& name : names) parser->DefineVar(name, &values[slot.at(name)]);
        parser->SetExpr(text);
        return parser;
    }
};

namespace {

using State = NetworkKinetics::State;

// Checks the names of `description` and gives each its slot; the message
// on failure.
std::string place_names(NetworkDescription const& d, State& s, model_detail::NameKinds& names) {
    auto const claim = [&](std::string const& name, char const* kind) -> std::string {
        std::string const why_not = model_detail::why_not_a_new_name(name, names);
        if (!why_not.empty()) return std::string(kind) + " name " + in_quotes(name) + " " + why_not;
        names[name] = kind;
        s.slot[name] = s.slot.size();
        return {};
    };
    for (auto const& parameter : d.parameters) {
        if (auto fault = claim(parameter.name, "parameter"); !fault.empty()) return fault;
    }
    s.observable_base = s.slot.size();
    for (ObservableWeights const& row : d.observables) {
        if (auto fault = claim(row.name, "observable"); !fault.empty()) return fault;
        std::string const what = "observable " + in_quotes(row.name);
        if (row.species.size() != row.weights.size()) {
            return what + " has not one weight per species";
        }
        for (std::size_t k = 0; k < row.species.size(); ++k) {
            if (row.species[k] >= s.species) {
                return what + " names species " + std::to_string(row.species[k] + 1) +
                       ", which the network lacks";
            }
            if (!std::isfinite(row.weights[k])) {
                return what + " has a weight that is not a finite number";
            }
        }
        s.observable_names.push_back(row.name);
    }
    s.function_base = s.slot.size();
    for (auto const& function : d.functions) {
        if (auto fault = claim(function.name, "function"); !fault.empty()) return fault;
        s.function_names.push_back(function.name);
    }
    s.time_slot = s.slot.size();
    s.slot[model_detail::TIME_NAME] = s.time_slot;
    s.values = std::make_unique<double[]>(s.slot.size());
    for (std::size_t i = 0; i < d.parameters.size(); ++i) s.values[i] = d.parameters[i].value;
    return {};
}

// The names `text` uses, all defined; the message on failure.
std::string read_names(std::string const& text, std::string const& what,
                       model_detail::NameKinds const& names, std::set<std::string>& used) {
    model_detail::ExpressionResult read = model_detail::read_expression(text);
    if (!read.message.empty()) return what + " " + read.message;
    std::string const unknown = model_detail::unknown_name(read.names, names);
    if (!unknown.empty()) return what + " " + unknown;
    used = std::move(read.names);
    return {};
}

std::string build_functions(NetworkDescription const& d, State& s,
                            model_detail::NameKinds const& names) {
    std::vector<std::vector<std::size_t>> uses(d.functions.size());
    for (std::size_t i = 0; i < d.functions.size(); ++i) {
        std::set<std::string> used;
        std::string const what = "function " + in_quotes(d.functions[i].name);
        if (auto fault = read_names(d.functions[i].expression, what, names, used); !fault.empty()) {
            return fault;
        }
        for (std::string const& name : used) {
            std::size_t const place = s.slot.at(name);
            if (place >= s.function_base && place < s.time_slot) {
                uses[i].push_back(place - s.function_base);
            }
        }
        s.function_parsers.push_back(s.parser_of(d.functions[i].expression, used));
    }
    std::vector<std::size_t> cycle;
    s.function_order = model_detail::dependency_order(uses, cycle);
    if (s.function_order.size() != d.functions.size()) {
        std::string path;
        for (std::size_t i : cycle) path += (path.empty() ? "" : " -> ") + d.functions[i].name;
        return "function " + in_quotes(d.functions[cycle.front()].name) +
               " is defined in a cycle: " + path;
    }
    return {};
}

std::string build_reactions(NetworkDescription const& d, State& s,
                            model_detail::NameKinds const& names) {
    std::map<std::string, std::size_t> rate_place;
    model_detail::ValueTable constants;
    for (auto const& parameter : d.parameters) constants[parameter.name] = parameter.value;
    for (std::size_t r = 0; r < d.reactions.size(); ++r) {
        auto const& reaction = d.reactions[r];
        std::string const what = "reaction " + std::to_string(r + 1);
        for (auto const* side : {&reaction.reactants, &reaction.products}) {
            for (std::size_t species : *side) {
                if (species >= s.species) {
                    return what + " names species " + std::to_string(species + 1) +
                           ", which the network lacks";
                }
            }
        }
        s.reactants.push_back(reaction.reactants);
        s.products.push_back(reaction.products);
        auto const known = rate_place.find(reaction.rate);
        if (known != rate_place.end()) {
            s.rate_of_reaction.push_back(known->second);
            continue;
        }
        std::set<std::string> used;
        if (auto fault = read_names(reaction.rate, what + ": rate", names, used); !fault.empty()) {
            return fault;
        }
        State::Rate rate{reaction.rate, nullptr, 0};
        if (model_detail::depends_on_state(used, names)) {
            rate.parser = s.parser_of(reaction.rate, used);
            s.functional = true;
        } else {
            model_detail::ExpressionResult const value =
                model_detail::evaluate(reaction.rate, constants);
            if (!value.message.empty()) return what + ": rate " + value.message;
            if (value.value < 0) {
                return what + ": rate " + in_quotes(reaction.rate) + " is negative";
            }
            rate.value = value.value;
        }
        rate_place[reaction.rate] = s.rate_table.size();
        s.rate_of_reaction.push_back(s.rate_table.size());
        s.rate_table.push_back(std::move(rate));
    }
    return {};
}

}  // namespace

NetworkKineticsResult NetworkKinetics::build(NetworkDescription const& description) {
    NetworkKineticsResult result;
    try {
        auto state = std::make_unique<State>();
        state->species = description.species.size();
        state->rows = description.observables;
        model_detail::NameKinds names;
        std::string fault = place_names(description, *state, names);
        if (fault.empty()) fault = build_functions(description, *state, names);
        if (fault.empty()) fault = build_reactions(description, *state, names);
        if (!fault.empty()) {
            result.message = std::move(fault);
            return result;
        }
        state->observable_values.assign(description.observables.size(), 0.0);
        state->function_values.assign(description.functions.size(), 0.0);
        state->reaction_rates.assign(description.reactions.size(), 0.0);
        state->flux.assign(description.reactions.size(), 0.0);
        state->dxdt.assign(state->species, 0.0);
        result.kinetics.reset(new NetworkKinetics(std::move(state)));
    } catch (mu::ParserError const& error) {
        result.message = "an expression cannot be read: " + error.GetMsg();
    } catch (std::exception const& error) {
        result.message = std::string("the kinetics cannot be built: ") + error.what();
    }
    return result;
}

NetworkKinetics::NetworkKinetics(std::unique_ptr<State> state) : state(std::move(state)) {}
NetworkKinetics::NetworkKinetics(NetworkKinetics&&) noexcept = default;
NetworkKinetics& NetworkKinetics::operator=(NetworkKinetics&&) noexcept = default;
NetworkKinetics::~NetworkKinetics() = default;

std::size_t NetworkKinetics::species_count() const { return state->species; }
std::size_t NetworkKinetics::reaction_count() const { return state->rate_of_reaction.size(); }
std::vector<std::string> const& NetworkKinetics::observable_names() const {
    return state->observable_names;
}
std::vector<std::string> const& NetworkKinetics::function_names() const {
    return state->function_names;
}
bool NetworkKinetics::is_functional() const { return state->functional; }
std::vector<double> const& NetworkKinetics::observables() const { return state->observable_values; }
std::vector<double> const& NetworkKinetics::functions() const { return state->function_values; }
std::vector<double> const& NetworkKinetics::rates() const { return state->reaction_rates; }
std::vector<double> const& NetworkKinetics::fluxes() const { return state->flux; }
std::vector<double> const& NetworkKinetics::derivatives() const { return state->dxdt; }

std::string NetworkKinetics::evaluate(double t, double const* x) {
    State& s = *state;
    auto const not_finite = [&](std::string const& what) {
        return what + " is not a finite number at t = " + model_detail::format_number(t);
    };
    try {
        s.values[s.time_slot] = t;
        for (std::size_t o = 0; o < s.rows.size(); ++o) {
            double value = 0;
            for (std::size_t k = 0; k < s.rows[o].species.size(); ++k) {
                value += s.rows[o].weights[k] * x[s.rows[o].species[k]];
            }
            s.observable_values[o] = s.values[s.observable_base + o] = value;
        }
        for (std::size_t f : s.function_order) {
            double const value = s.function_parsers[f]->Eval();
            if (!std::isfinite(value)) {
                return not_finite("function " + in_quotes(s.function_names[f]));
            }
            s.function_values[f] = s.values[s.function_base + f] = value;
        }
        for (State::Rate& rate : s.rate_table) {
            if (rate.parser == nullptr) continue;
            rate.value = rate.parser->Eval();
            if (!std::isfinite(rate.value)) return not_finite("rate " + in_quotes(rate.text));
        }
    } catch (mu::ParserError const& error) {
        return "cannot be evaluated: " + error.GetMsg();
    }
    std::fill(s.dxdt.begin(), s.dxdt.end(), 0.0);
    for (std::size_t r = 0; r < s.rate_of_reaction.size(); ++r) {
        double const rate = s.rate_table[s.rate_of_reaction[r]].value;
        double flux = rate;
        for (std::size_t species : s.reactants[r]) flux *= x[species];
        s.reaction_rates[r] = rate;
        s.flux[r] = flux;
        for (std::size_t species : s.reactants[r]) s.dxdt[species] -= flux;
        for (std::size_t species : s.products[r]) s.dxdt[species] += flux;
    }
    return {};
}

}  // namespace QRTcore
