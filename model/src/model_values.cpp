// A model's values recomputed with one parameter set anew (parameter
// scans): the parameters in an order where each follows those it names,
// then every seed amount, rate constant and the volume from their
// expressions, each checked as the reader checks it.

#include <cmath>
#include <map>

#include "expressions.h"
#include "messages.h"
#include "qrtcore/model.h"

namespace QRTcore {

namespace {

using model_detail::in_quotes;

// Evaluates `parameters` with `fixed` (index, value) in place of its own;
// parameters only name parameters, never in a cycle (the reader checked),
// so each pass evaluates at least one more.
std::string evaluate_parameters(std::vector<ModelParameter> const& parameters, std::size_t fixed, double value,
                                model_detail::ValueTable& values) {
    std::vector<bool> done(parameters.size(), false);
    std::size_t left = parameters.size();
    while (left > 0) {
        std::size_t const before = left;
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (done[i]) continue;
            model_detail::ExpressionResult evaluated;
            if (i == fixed) {
                evaluated.value = value;
            } else {
                // A parameter naming one without a value yet waits for a later pass.
                bool missing = false;
                for (std::string const& name : model_detail::names_in(parameters[i].expression).names) {
                    missing = missing || values.count(name) == 0;
                }
                if (missing) continue;
                evaluated = model_detail::evaluate(parameters[i].expression, values);
                if (!evaluated.message.empty()) return "parameter " + in_quotes(parameters[i].name) + " " + evaluated.message;
            }
            values[parameters[i].name] = evaluated.value;
            done[i] = true;
            --left;
        }
        if (left == before) return "the parameters cannot be evaluated in any order";
    }
    return {};
}

// The value of `expression`, not negative (`what` names it in a message).
std::string non_negative(std::string const& expression, std::string const& what,
                         model_detail::ValueTable const& values, double& out) {
    model_detail::ExpressionResult const evaluated = model_detail::evaluate(expression, values);
    if (!evaluated.message.empty()) return what + " " + evaluated.message;
    if (evaluated.value < 0) return what + " is negative (" + model_detail::format_number(evaluated.value) + ")";
    out = evaluated.value;
    return {};
}

std::string values_of(Model const& model, model_detail::ValueTable const& values, ModelValues& out) {
    for (ModelSeed const& seed : model.get_seeds()) {
        double amount = 0;
        std::string fault = non_negative(seed.amount_expression, "the amount of species " + in_quotes(seed.text), values, amount);
        if (!fault.empty()) return fault;
        out.seed_amounts.push_back(amount);
    }
    for (ModelRule const& rule : model.get_rules()) {
        double rate = std::nan("");
        if (!rule.functional) {
            std::string fault = non_negative(rule.rate_expression, "the rate of rule " + in_quotes(rule.rule.get_name()), values, rate);
            if (!fault.empty()) return fault;
        }
        out.rate_constants.push_back(rate);
    }
    if (model.get_units().concentrations) {
        std::string fault = non_negative(model.get_units().volume_expression, "the volume", values, out.volume);
        if (fault.empty() && out.volume == 0) fault = "the volume is 0";
        if (!fault.empty()) return fault;
    }
    return {};
}

}  // namespace

ModelValues model_values_with(Model const& model, std::string const& name, double value) {
    ModelValues result;
    std::vector<ModelParameter> const& parameters = model.get_parameters();
    std::size_t fixed = 0;
    while (fixed < parameters.size() && parameters[fixed].name != name) ++fixed;
    if (fixed == parameters.size()) {
        result.message = "no parameter " + in_quotes(name) + " in the model";
    } else if (model_detail::format_number(parameters[fixed].value) != parameters[fixed].expression) {
        result.message = "parameter " + in_quotes(name) + " is given by an expression (" + parameters[fixed].expression +
                         "), not a number: set one of the parameters it names";
    } else if (!std::isfinite(value)) {
        result.message = "parameter " + in_quotes(name) + " cannot be " + model_detail::format_number(value);
    }
    if (!result.ok()) return result;
    try {
        model_detail::ValueTable values;
        std::string fault = evaluate_parameters(parameters, fixed, value, values);
        if (fault.empty()) fault = values_of(model, values, result);
        if (!fault.empty()) {
            result.message = "with " + name + " = " + model_detail::format_number(value) + ", " + fault;
            return result;
        }
        for (ModelParameter const& parameter : parameters) result.parameters.push_back(values.at(parameter.name));
    } catch (std::exception const& error) {
        result.message = std::string("cannot evaluate the model: ") + error.what();
    }
    return result;
}

}  // namespace QRTcore
