// The network text format; docs/network_format.md is its description and
// must change with it.

#include <cmath>
#include <string>

#include "expressions.h"
#include "qrtcore/network_export.h"

namespace QRTcore {

namespace {

using model_detail::format_number;

bool is_plain_name_or_number(std::string const& text) {
    std::string why_not;
    if (model_detail::is_parameter_name(text, why_not)) return true;
    return !text.empty() && format_number(std::strtod(text.c_str(), nullptr)) == text;
}

// Species indices, 1-based, joined by ","; "-" for none.
std::string indices(std::vector<std::size_t> const& species) {
    if (species.empty()) return "-";
    std::string out;
    for (std::size_t index : species) out += (out.empty() ? "" : ",") + std::to_string(index + 1);
    return out;
}

std::string status(ReactionNetwork const& network) {
    std::size_t const count = network.get_rounds();
    std::string const rounds = std::to_string(count) + (count == 1 ? " round" : " rounds");
    if (network.is_complete()) return "# closed after " + rounds + "\n";
    std::string limits;
    for (std::string const& limit : network.get_limits_reached()) {
        limits += (limits.empty() ? "" : ", ") + limit;
    }
    return "# stopped after " + rounds + " by limits: " + limits + "; " +
           std::to_string(network.get_dropped_reactions()) + " reactions dropped\n";
}

}  // namespace

// The rate written exactly: the multiplicity n/d as a fraction around the
// rule's rate ("kon/2", "2*kon", "2*(a+b)/3"); a number times the fraction is
// folded into one number where that number is exact, else kept as "x/d".
std::string reaction_rate(Model const& model, NetworkReaction const& reaction) {
    ModelRule const& rule = model.get_rules()[reaction.rule];
    std::string const& rate = rule.rate;
    Fraction const m = reaction.exact_multiplicity;
    if (m.numerator == m.denominator) return rate;
    std::string const denominator = m.denominator == 1 ? "" : "/" + std::to_string(m.denominator);
    std::string why_not;
    bool const is_number = !model_detail::is_parameter_name(rate, why_not) &&
                           is_plain_name_or_number(rate);
    if (is_number) {
        // Folded only when both steps are exact (fma shows the rounding error).
        auto const n = static_cast<double>(m.numerator);
        auto const d = static_cast<double>(m.denominator);
        double const scaled = rule.rate_value * n;
        double const folded = scaled / d;
        if (std::fma(rule.rate_value, n, -scaled) == 0 && std::fma(folded, d, -scaled) == 0) {
            return format_number(folded);
        }
    }
    std::string const factor = is_plain_name_or_number(rate) ? rate : "(" + rate + ")";
    std::string const numerator = m.numerator == 1 ? "" : std::to_string(m.numerator) + "*";
    return numerator + factor + denominator;
}

std::string network_text(Model const& model, ReactionNetwork const& network) {
    auto const& species = network.get_species();
    auto const& reactions = network.get_reactions();
    std::vector<double> amounts(species.size(), 0.0);
    // Seeds lead the network's species, in the model's order.
    for (std::size_t i = 0; i < model.get_seeds().size() && i < amounts.size(); ++i) {
        amounts[i] = model.get_seeds()[i].amount;
    }
    std::string out = "# reaction network: " + std::to_string(species.size()) + " species, " +
                      std::to_string(reactions.size()) + " reactions\n" + status(network);
    out += "parameters " + std::to_string(model.get_parameters().size()) + "\n";
    for (ModelParameter const& parameter : model.get_parameters()) {
        out += parameter.name + " " + format_number(parameter.value) + "\n";
    }
    out += "species " + std::to_string(species.size()) + "\n";
    for (std::size_t i = 0; i < species.size(); ++i) {
        out += std::to_string(i + 1) + " " + species[i].text + " " + format_number(amounts[i]) + "\n";
    }
    out += "reactions " + std::to_string(reactions.size()) + "\n";
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        NetworkReaction const& reaction = reactions[i];
        out += std::to_string(i + 1) + " " + indices(reaction.reactants) + " " +
               indices(reaction.products) + " " + reaction_rate(model, reaction) + " " +
               model.get_rules()[reaction.rule].rule.get_name() + "\n";
    }
    return out;
}

}  // namespace QRTcore
