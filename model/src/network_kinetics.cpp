// Kinetics of a described network through muParser (see the header). Every
// named value (parameters, observables, functions, the time) has one slot in
// a block that never moves, and each parser reads its names from their slots,
// so an evaluation writes the observables and the time, then runs the
// parsers in order, without looking a name up.

#include "qrtcore/network_kinetics.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "expressions.h"
#include "messages.h"
#include "observable_reader.h"

namespace QRTcore {

namespace {

using model_detail::in_quotes;

}  // namespace

// Holds everything one network needs between evaluations. The parsers keep raw addresses into
// `values`, so the block is allocated once, before the first parser is made, and must not be
// replaced while any parser lives.
struct NetworkKinetics::State {
    // A distinct rate expression: a constant's value, or a parser.
    struct Rate {
        // The expression as written; evaluate() quotes it when the rate is not finite.
        std::string text;
        std::unique_ptr<mu::Parser> parser;  // null for a constant
        // Set once at build time for a constant, overwritten by each evaluate() for a parsed rate,
        // so the flux loop reads both kinds alike.
        double value = 0;
    };

    std::size_t species = 0;
    std::vector<std::string> observable_names;
    std::vector<std::string> function_names;
    std::vector<ObservableWeights> rows;
    std::unique_ptr<double[]> values;  // parameters, observables, functions, then t
    std::map<std::string, std::size_t, std::less<>> slot;
    // First slot of each group within `values`. Parameters start at 0, so a slot's group follows
    // from comparing it with these bounds.
    std::size_t observable_base = 0, function_base = 0, time_slot = 0;
    std::vector<std::unique_ptr<mu::Parser>> function_parsers;  // by function place
    // Function places ordered so that each comes after the functions it uses; evaluating in the
    // listed order instead could read a slot not yet refreshed.
    std::vector<std::size_t> function_order;
    std::vector<Rate> rate_table;
    // For each reaction, its place in `rate_table`; reactions whose rate text is identical share
    // one entry and so one evaluation per point.
    std::vector<std::size_t> rate_of_reaction;
    std::vector<std::vector<std::size_t>> reactants, products;
    // True once at least one rate needs a parser.
    bool functional = false;

    // Results of the last evaluate(), sized in build() and overwritten in place; the accessors
    // return references to these.
    std::vector<double> observable_values, function_values, reaction_rates, flux, dxdt;

    // A parser of `text`, each of its names read from its slot.
    std::unique_ptr<mu::Parser> parser_of(std::string const& text,
                                          std::set<std::string> const& names) {
        auto parser = std::make_unique<mu::Parser>();
        model_detail::define_constants(*parser);
        // The parser stores the address, not the value, so a later write to the slot is seen by
        // the next Eval() without defining the variable again. `values` must be allocated and
        // every name placed by then.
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
    // Each accepted name joins `names` at once, so the names claimed after it are checked against
    // it too.
    auto const claim = [&](std::string const& name, char const* kind) -> std::string {
        std::string const why_not = model_detail::why_not_a_new_name(name, names);
        if (!why_not.empty()) return std::string(kind) + " name " + in_quotes(name) + " " + why_not;
        names[name] = kind;
        // The right side is evaluated before the subscript inserts the name, so the first name
        // gets slot 0 and the slots stay dense.
        s.slot[name] = s.slot.size();
        return {};
    };
    // Parameters are claimed first, which makes parameter i's slot equal to i; the copy of their
    // values at the end relies on this.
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
            // Species are counted from 0 here and from 1 in messages: with 3 species, index 3 is
            // refused as "species 4".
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
    // Time takes the slot after the last function, so it also marks the end of the function group.
    s.time_slot = s.slot.size();
    s.slot[model_detail::TIME_NAME] = s.time_slot;
    // Sized only now that every name has a slot. With 2 parameters, 1 observable and 2 functions,
    // the parameters hold slots 0 and 1, the observable 2, the functions 3 and 4 and time 5, six
    // doubles in all, which start at zero.
    s.values = std::make_unique<double[]>(s.slot.size());
    for (std::size_t i = 0; i < d.parameters.size(); ++i) s.values[i] = d.parameters[i].value;
    return {};
}

// The names `text` uses, all defined; the message on failure.
std::string read_names(std::string const& text, std::string const& what,
                       model_detail::NameKinds const& names, std::set<std::string>& used) {
    // `used` is filled only on success; callers return on a message before reading it.
    model_detail::ExpressionResult read = model_detail::read_expression(text);
    if (!read.message.empty()) return what + " " + read.message;
    std::string const unknown = model_detail::unknown_name(read.names, names);
    if (!unknown.empty()) return what + " " + unknown;
    used = std::move(read.names);
    return {};
}

// Makes one parser per function and works out the evaluation order. All names were placed
// beforehand, so a function may use one that is listed after it.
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
            // Only uses of other functions constrain the order; parameters, observables and time
            // are in their slots before any function runs. With function_base 3, a name in slot 4
            // is function 1.
            if (place >= s.function_base && place < s.time_slot) {
                uses[i].push_back(place - s.function_base);
            }
        }
        s.function_parsers.push_back(s.parser_of(d.functions[i].expression, used));
    }
    std::vector<std::size_t> cycle;
    s.function_order = model_detail::dependency_order(uses, cycle);
    // An order shorter than the function list means some functions depend on each other in a ring;
    // `cycle` then supplies the ones to name in the message.
    if (s.function_order.size() != d.functions.size()) {
        std::string path;
        for (std::size_t i : cycle) path += (path.empty() ? "" : " -> ") + d.functions[i].name;
        return "function " + in_quotes(d.functions[cycle.front()].name) +
               " is defined in a cycle: " + path;
    }
    return {};
}

// Checks each reaction's species and turns its rate into a table entry. A constant is evaluated
// here once, while a rate that depends on the state gets a parser run at every point.
std::string build_reactions(NetworkDescription const& d, State& s,
                            model_detail::NameKinds const& names) {
    std::map<std::string, std::size_t> rate_place;
    // Holds parameters only, which is enough because rates that depend on the state never reach
    // the evaluation against it.
    model_detail::ValueTable constants;
    for (auto const& parameter : d.parameters) constants[parameter.name] = parameter.value;
    for (std::size_t r = 0; r < d.reactions.size(); ++r) {
        auto const& reaction = d.reactions[r];
        std::string const what = "reaction " + std::to_string(r + 1);
        // Checked before the lookup of a known rate, whose `continue` would otherwise skip the
        // check. evaluate() indexes x and dxdt with these numbers without testing them again.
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
        // The key is the exact text, so "2*k" and "k*2" get separate entries. For rates "k1",
        // "k2", "k1" the table has two entries and rate_of_reaction is 0, 1, 0.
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
            // Only constants can be judged here; the sign of a parsed rate varies with the state
            // and evaluate() tests it only for being finite.
            if (value.value < 0) {
                return what + ": rate " + in_quotes(reaction.rate) + " is negative";
            }
            rate.value = value.value;
        }
        // The table's size before the push is the new entry's place, so both records must be made
        // before `rate` is moved in.
        rate_place[reaction.rate] = s.rate_table.size();
        s.rate_of_reaction.push_back(s.rate_table.size());
        s.rate_table.push_back(std::move(rate));
    }
    return {};
}

}  // namespace

// Failures come back as a message with `kinetics` left unset, since it is assigned only after
// every step has succeeded. The steps must run in this order: names get their slots and the block
// its memory before functions and reactions bind parsers to them.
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
// The moves and the destructor are defaulted here, where State is a complete type, as unique_ptr
// needs to delete it. A move passes on the pointer only, so the parsers' addresses stay valid; the
// moved-from object has no state and its accessors must not be called.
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
// Rate coefficients, before the reactant amounts are multiplied in; fluxes() has them multiplied
// in.
std::vector<double> const& NetworkKinetics::rates() const { return state->reaction_rates; }
std::vector<double> const& NetworkKinetics::fluxes() const { return state->flux; }
std::vector<double> const& NetworkKinetics::derivatives() const { return state->dxdt; }

// Computes observables, functions, rates, fluxes and dxdt at time t from `x`, which must hold one
// value per species. Returns an empty string on success. On a message the run stops early, so
// fluxes and derivatives are still those of the previous successful call and must not be used for
// this point.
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
                // Weighted sum over the listed species: weights 1 and 2 on amounts 5 and 3 give 5
                // + 6 = 11. A row without species gives 0.
                value += s.rows[o].weights[k] * x[s.rows[o].species[k]];
            }
            // Stored twice: in the slot for the parsers and in the vector that observables()
            // returns.
            s.observable_values[o] = s.values[s.observable_base + o] = value;
        }
        for (std::size_t f : s.function_order) {
            double const value = s.function_parsers[f]->Eval();
            // Stops at the function where the value first goes wrong, so the message names it and
            // not a rate that uses it.
            if (!std::isfinite(value)) {
                return not_finite("function " + in_quotes(s.function_names[f]));
            }
            // Written to its slot before the next function runs, since that one may read it.
            s.function_values[f] = s.values[s.function_base + f] = value;
        }
        for (State::Rate& rate : s.rate_table) {
            // A constant keeps the value build() gave it.
            if (rate.parser == nullptr) continue;
            rate.value = rate.parser->Eval();
            if (!std::isfinite(rate.value)) return not_finite("rate " + in_quotes(rate.text));
        }
    } catch (mu::ParserError const& error) {
        return "cannot be evaluated: " + error.GetMsg();
    }
    // The loop below adds into dxdt, so the sums of the previous call must be cleared first.
    std::fill(s.dxdt.begin(), s.dxdt.end(), 0.0);
    for (std::size_t r = 0; r < s.rate_of_reaction.size(); ++r) {
        double const rate = s.rate_table[s.rate_of_reaction[r]].value;
        double flux = rate;
        // A species listed twice is multiplied in twice, with no further factor: for A + A with
        // rate 0.5 and x = 4, the flux is 0.5 * 4 * 4 = 8 and dxdt of A falls by 16. Without
        // reactants the flux is the rate itself.
        for (std::size_t species : s.reactants[r]) flux *= x[species];
        s.reaction_rates[r] = rate;
        s.flux[r] = flux;
        // A species on both sides loses and regains the same flux, so it affects the speed of the
        // reaction but not its own balance.
        for (std::size_t species : s.reactants[r]) s.dxdt[species] -= flux;
        for (std::size_t species : s.products[r]) s.dxdt[species] += flux;
    }
    return {};
}

}  // namespace QRTcore

// ---- rule rate laws ---------------------------------------------------------
//
// Derivatives. muParser evaluates and cannot differentiate symbolically; its
// own numerical derivative (Parser::Diff) varies a variable of one parser,
// so it would not see through the functions a rate uses, each a parser of
// its own. The same five-point central difference (step 1e-7 |O|, or 1e-10
// at 0, as Diff takes) is applied here to the whole chain: the observable
// is varied, and the functions the rate uses are evaluated again with it.
// Its error, O(h^4), is far below what a Newton iteration needs.

namespace QRTcore {

// One block of values and one set of function parsers shared by all rules' laws. Every evaluation
// writes into that block, so calls on the same object must not overlap, even for different rules.
struct RuleRateLaws::State {
    struct Law {
        // When false, `parser` stays null and the lists stay empty; only the text is kept.
        bool functional = false;
        std::string text;
        std::unique_ptr<mu::Parser> parser;
        std::vector<std::size_t> functions;    // the functions it uses, in evaluation order
        std::vector<std::size_t> observables;  // model observables it reads
        bool reads_time = false;
    };
    std::unique_ptr<double[]> values;  // parameters, observables, functions, then t
    std::map<std::string, std::size_t, std::less<>> slot;
    std::size_t observable_base = 0, function_base = 0, time_slot = 0, observable_count = 0;
    std::vector<std::unique_ptr<mu::Parser>> function_parsers;
    std::vector<Law> laws;

    std::unique_ptr<mu::Parser> parser_of(std::string const& text, std::set<std::string> const& names) {
        auto parser = std::make_unique<mu::Parser>();
        model_detail::define_constants(*parser);
        for (std::string const& name : names) parser->DefineVar(name, &values[slot.at(name)]);
        parser->SetExpr(text);
        return parser;
    }

    // Refreshes the slots of just the functions this law uses, then runs the law. The observables
    // and time must already be in their slots, and the law must be functional, since its parser is
    // used without a check.
    double evaluate(Law const& law) {
        try {
            for (std::size_t f : law.functions) values[function_base + f] = function_parsers[f]->Eval();
            return law.parser->Eval();
        } catch (mu::ParserError const&) {
            // A parser error becomes NaN, so a caller sees it as a value that is not finite and
            // not as an exception.
            return std::nan("");
        }
    }

    // `observables` must hold a value for every observable of the model, in the model's order, not
    // just for those a law reads.
    void set_point(double const* observables, double t) {
        std::copy(observables, observables + observable_count, &values[observable_base]);
        values[time_slot] = t;
    }
};

namespace {

using LawState = RuleRateLaws::State;

// Lays the block out in the same groups as the network's kinetics, but takes the names without
// checking them. Must run before any parser is made, as it allocates the block.
void place_model_names(Model const& model, std::vector<double> const& parameters, LawState& s) {
    for (std::size_t i = 0; i < model.get_parameters().size(); ++i) s.slot[model.get_parameters()[i].name] = i;
    s.observable_base = s.slot.size();
    for (ModelObservable const& observable : model.get_observables()) {
        s.slot[observable.definition.get_name()] = s.slot.size();
    }
    s.observable_count = model.get_observables().size();
    s.function_base = s.slot.size();
    for (ModelFunction const& function : model.get_functions()) s.slot[function.name] = s.slot.size();
    s.time_slot = s.slot.size();
    s.slot[model_detail::TIME_NAME] = s.time_slot;
    s.values = std::make_unique<double[]>(s.slot.size());
    for (std::size_t i = 0; i < model.get_parameters().size(); ++i) {
        // An empty `parameters` means the model's own values. Otherwise it must have one entry per
        // model parameter, in the model's order, because it is read by index without a size check.
        s.values[i] = parameters.empty() ? model.get_parameters()[i].value : parameters[i];
    }
}

// The names each function uses, read once (the model reader checked them).
std::vector<std::set<std::string>> function_names(Model const& model) {
    std::vector<std::set<std::string>> names;
    for (ModelFunction const& function : model.get_functions()) {
        names.push_back(model_detail::read_expression(function.expression).names);
    }
    return names;
}

// The functions `used` reaches, each after those it uses, and the
// observables and time they and `used` read.
void close_over_functions(LawState& s, std::set<std::string> const& used,
                          std::vector<std::set<std::string>> const& uses, LawState::Law& law) {
    // Marks functions already listed, so one reached along two paths is evaluated once.
    std::vector<bool> seen(uses.size(), false);
    std::set<std::size_t> observables;
    // Depth first, each function listed after every function it uses.
    std::function<void(std::set<std::string> const&)> visit = [&](std::set<std::string> const& names) {
        for (std::string const& name : names) {
            // The groups are tested from the highest slots down, so each test needs only a lower
            // bound. A parameter matches none of them: its value is fixed when the laws are built.
            std::size_t const place = s.slot.at(name);
            if (place == s.time_slot) {
                law.reads_time = true;
            } else if (place >= s.function_base) {
                std::size_t const f = place - s.function_base;
                if (seen[f]) continue;
                // Marked before descending but listed only after: if the rate uses f and f uses g,
                // the visit enters f, then g, and lists g, f.
                seen[f] = true;
                visit(uses[f]);
                law.functions.push_back(f);
            } else if (place >= s.observable_base) {
                observables.insert(place - s.observable_base);
            }
        }
    };
    visit(used);
    // The set leaves each observable once, in ascending order. This order is also that of the
    // output of derivatives().
    law.observables.assign(observables.begin(), observables.end());
}

}  // namespace

// Turns muParser's error into a standard exception, so callers need not know the parser library;
// other exceptions pass through unchanged.
std::unique_ptr<RuleRateLaws> RuleRateLaws::build(Model const& model, std::vector<double> const& parameters) {
    try {
        return build_laws(model, parameters);
    } catch (mu::ParserError const& error) {
        // The reader parsed these expressions with these names already.
        throw std::invalid_argument("a rate of the model cannot be read: " + error.GetMsg());
    }
}

std::unique_ptr<RuleRateLaws> RuleRateLaws::build_laws(Model const& model, std::vector<double> const& parameters) {
    auto state = std::make_unique<State>();
    State& s = *state;
    place_model_names(model, parameters, s);
    // Kept for the whole build: it supplies the names for each function's parser and is walked
    // again for every functional rule.
    std::vector<std::set<std::string>> const uses = function_names(model);
    for (std::size_t f = 0; f < uses.size(); ++f) {
        s.function_parsers.push_back(s.parser_of(model.get_functions()[f].expression, uses[f]));
    }
    for (ModelRule const& rule : model.get_rules()) {
        State::Law law;
        law.text = rule.rate_expression;
        law.functional = rule.functional;
        if (rule.functional) {
            std::set<std::string> const used = model_detail::read_expression(rule.rate_expression).names;
            law.parser = s.parser_of(rule.rate_expression, used);
            close_over_functions(s, used, uses, law);
        }
        // Rules with a constant rate get an entry too, so that a rule's index is also its law's
        // index.
        s.laws.push_back(std::move(law));
    }
    return std::unique_ptr<RuleRateLaws>(new RuleRateLaws(std::move(state)));
}

RuleRateLaws::RuleRateLaws(std::unique_ptr<State> state) : state(std::move(state)) {}
RuleRateLaws::RuleRateLaws(RuleRateLaws&&) noexcept = default;
RuleRateLaws& RuleRateLaws::operator=(RuleRateLaws&&) noexcept = default;
RuleRateLaws::~RuleRateLaws() = default;

// To be asked before value() or derivatives(), which need a functional rule. The index is not
// checked.
bool RuleRateLaws::is_functional(std::size_t rule) const { return state->laws[rule].functional; }
std::vector<std::size_t> const& RuleRateLaws::observables_read(std::size_t rule) const {
    return state->laws[rule].observables;
}
bool RuleRateLaws::reads_time(std::size_t rule) const { return state->laws[rule].reads_time; }
std::string const& RuleRateLaws::rate_text(std::size_t rule) const { return state->laws[rule].text; }

// Sets the whole point anew on each call, so nothing carries over from an earlier point or another
// rule's evaluation.
double RuleRateLaws::value(std::size_t rule, double const* observables, double t) {
    state->set_point(observables, t);
    return state->evaluate(state->laws[rule]);
}

// Writes one partial derivative per entry of observables_read(rule), in that order, so
// `derivatives` needs room for that many and not for all the model's observables. An evaluation
// that yields NaN makes its entry NaN.
void RuleRateLaws::derivatives(std::size_t rule, double const* observables, double t, double* derivatives) {
    State& s = *state;
    State::Law const& law = s.laws[rule];
    s.set_point(observables, t);
    for (std::size_t k = 0; k < law.observables.size(); ++k) {
        // A reference into the shared block: assigning to it changes what the law's parser and its
        // functions read.
        double& slot = s.values[s.observable_base + law.observables[k]];
        double const at = slot;
        // A relative step would be 0 at 0 and the division below would fail, hence the fixed one.
        // At 200 the step is 2e-5; at 0 two of the four points are slightly negative.
        double const h = at == 0 ? 1e-10 : 1e-7 * std::fabs(at);
        double sum = 0;
        // The value at the centre has weight 0 and is not evaluated. For a law 2*O the terms in O
        // cancel and the rest is -4h + 16h + 16h - 4h = 24h, which divided by 12h gives 2.
        for (auto const& [offset, weight] : {std::pair{2.0, -1.0}, std::pair{1.0, 8.0}, std::pair{-1.0, -8.0},
                                             std::pair{-2.0, 1.0}}) {
            slot = at + offset * h;
            sum += weight * s.evaluate(law);
        }
        // Put back exactly, so the next observable is varied alone. The function slots still hold
        // values from the last offset, which does no harm because evaluate() rewrites those a law
        // uses before running it.
        slot = at;
        derivatives[k] = sum / (12 * h);
    }
}

}  // namespace QRTcore
