// The network text format; docs/network_format.md is its description and
// must change with it.

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "expressions.h"
#include "qrtcore/network_description.h"
#include "qrtcore/model_simulation.h"
#include "qrtcore/network_export.h"

namespace QRTcore {

namespace {

using model_detail::format_number;

// A number passes only if printing its parsed value gives back the very same text. strtod stops at
// the first character it cannot use, so "2*kon" parses as 2, but 2 does not print as "2*kon" and
// the text is not plain. reaction_rate puts whatever fails here in parentheses.
bool is_plain_name_or_number(std::string const& text) {
    std::string why_not;
    if (model_detail::is_parameter_name(text, why_not)) return true;
    return !text.empty() && format_number(std::strtod(text.c_str(), nullptr)) == text;
}

// Species indices, 1-based, joined by ","; "-" for none.
std::string indices(std::vector<std::size_t> const& species) {
    if (species.empty()) return "-";
    std::string out;
    // The indices {0, 2} become "1,3". A species listed twice is written twice, so {0, 0} becomes
    // "1,1".
    for (std::size_t index : species) out += (out.empty() ? "" : ",") + std::to_string(index + 1);
    return out;
}

// The limits and the dropped count appear only for a network that is not complete, as in "stopped
// after 3 rounds by limits: a, b; 5 reactions dropped".
std::string status(ReactionNetwork const& network) {
    std::size_t const count = network.get_rounds();
    std::string const rounds = std::to_string(count) + (count == 1 ? " round" : " rounds");
    if (network.is_complete()) return "closed after " + rounds;
    std::string limits;
    for (std::string const& limit : network.get_limits_reached()) {
        limits += (limits.empty() ? "" : ", ") + limit;
    }
    return "stopped after " + rounds + " by limits: " + limits + "; " +
           std::to_string(network.get_dropped_reactions()) + " reactions dropped";
}

}  // namespace

// The rate written exactly: the multiplicity n/d as a fraction around the
// rule's rate ("kon/2", "2*kon", "2*(a+b)/3"); a number times the fraction is
// folded into one number where that number is exact, else kept as "x/d".
std::string reaction_rate(Model const& model, NetworkReaction const& reaction) {
    // The reaction holds only the place of its rule, so the network must have been built from this
    // same model; nothing here checks the index.
    ModelRule const& rule = model.get_rules()[reaction.rule];
    std::string const& rate = rule.rate_expression;
    Fraction const m = reaction.exact_multiplicity;
    // A multiplicity of one returns the rate text untouched, so a compound rate such as "a+b" gets
    // no parentheses.
    if (m.numerator == m.denominator) return rate;
    std::string const denominator = m.denominator == 1 ? "" : "/" + std::to_string(m.denominator);
    std::string why_not;
    // Names are ruled out first because is_plain_name_or_number accepts them too, and a name has
    // to stay symbolic.
    bool const is_number = !model_detail::is_parameter_name(rate, why_not) &&
                           is_plain_name_or_number(rate);
    if (is_number) {
        // Folded only when both steps are exact (fma shows the rounding error).
        auto const n = static_cast<double>(m.numerator);
        auto const d = static_cast<double>(m.denominator);
        double const scaled = rule.rate * n;
        double const folded = scaled / d;
        // Each fma gives the exact remainder of its step, so two zeros prove that nothing was
        // rounded. Rate 3 with 1/2 gives 3, then 1.5, and is folded; rate 1 with 1/3 leaves a
        // remainder and is kept as "1/3".
        if (std::fma(rule.rate, n, -scaled) == 0 && std::fma(folded, d, -scaled) == 0) {
            return format_number(folded);
        }
    }
    // Without the parentheses, "a+b" times 2/3 would read as 2*a+b/3.
    std::string const factor = is_plain_name_or_number(rate) ? rate : "(" + rate + ")";
    std::string const numerator = m.numerator == 1 ? "" : std::to_string(m.numerator) + "*";
    return numerator + factor + denominator;
}

// Species indices stay 0-based in the description; only network_text adds one.
NetworkDescriptionResult describe_network(Model const& model, ReactionNetwork const& network) {
    NetworkDescriptionResult result;
    NetworkDescription& out = result.description;
    out.status = status(network);
    for (ModelParameter const& parameter : model.get_parameters()) {
        out.parameters.push_back({parameter.name, parameter.value});
    }
    auto const& species = network.get_species();
    std::vector<double> const amounts = initial_amounts(network, model_values(model).seed_amounts);
    // Amounts run parallel to the species, so both are read at the same index.
    for (std::size_t i = 0; i < species.size(); ++i) out.species.push_back({species[i].text, amounts[i]});
    for (ModelObservable const& observable : model.get_observables()) {
        ObservableWeightsResult weighed = observable_weights(observable.definition, network);
        if (!weighed.ok()) {
            // The half-filled description is emptied, so a failed result carries only its message
            // and the memory flag, which network_text turns into an exception.
            result.description = {};
            result.message = std::move(weighed.message);
            result.out_of_memory = weighed.out_of_memory;
            return result;
        }
        out.observables.push_back(std::move(weighed.weights));
    }
    for (ModelFunction const& function : model.get_functions()) {
        out.functions.push_back({function.name, function.expression});
    }
    for (NetworkReaction const& reaction : network.get_reactions()) {
        out.reactions.push_back({reaction.reactants, reaction.products, reaction_rate(model, reaction),
                                 model.get_rules()[reaction.rule].rule.get_name()});
    }
    return result;
}

// Each section opens with its name and its number of entries, so the entry lines that follow need
// no end mark.
std::string network_text(NetworkDescription const& description) {
    NetworkDescription const& d = description;
    std::string out = "# reaction network: " + std::to_string(d.species.size()) + " species, " +
                      std::to_string(d.reactions.size()) + " reactions\n# " + d.status + "\n";
    out += "parameters " + std::to_string(d.parameters.size()) + "\n";
    for (auto const& parameter : d.parameters) {
        out += parameter.name + " " + format_number(parameter.value) + "\n";
    }
    out += "species " + std::to_string(d.species.size()) + "\n";
    for (std::size_t i = 0; i < d.species.size(); ++i) {
        out += std::to_string(i + 1) + " " + d.species[i].text + " " + format_number(d.species[i].amount) + "\n";
    }
    // Written only when the model has any, so that networks without them
    // read as they always did.
    if (!d.observables.empty()) {
        out += "observables " + std::to_string(d.observables.size()) + "\n";
        for (ObservableWeights const& row : d.observables) {
            // An observable takes one line with its name and species count, then one line per
            // species with its 1-based index and weight. The row's species and weights are
            // parallel.
            out += row.name + " " + std::to_string(row.species.size()) + "\n";
            for (std::size_t k = 0; k < row.species.size(); ++k) {
                out += std::to_string(row.species[k] + 1) + " " + format_number(row.weights[k]) + "\n";
            }
        }
    }
    if (!d.functions.empty()) {
        out += "functions " + std::to_string(d.functions.size()) + "\n";
        // Functions read by read_functions have had their blanks removed, so a name and its
        // expression stay two fields on the line.
        for (auto const& function : d.functions) out += function.name + " " + function.expression + "\n";
    }
    out += "reactions " + std::to_string(d.reactions.size()) + "\n";
    for (std::size_t i = 0; i < d.reactions.size(); ++i) {
        auto const& reaction = d.reactions[i];
        // Single blanks separate the fields; a side without species still fills its field with
        // "-", so the later ones do not shift.
        out += std::to_string(i + 1) + " " + indices(reaction.reactants) + " " + indices(reaction.products) +
               " " + reaction.rate + " " + reaction.rule + "\n";
    }
    return out;
}

std::string network_text(Model const& model, ReactionNetwork const& network) {
    NetworkDescriptionResult described = describe_network(model, network);
    // Weighing observables fails only when memory runs out (the model
    // reader refuses patterns that cannot be counted exactly).
    if (described.out_of_memory) throw std::bad_alloc();
    // Any failure other than lack of memory is passed on with its own message.
    if (!described.ok()) throw std::runtime_error(described.message);
    return network_text(described.description);
}

}  // namespace QRTcore
