// Fuzz target: arbitrary bytes read as a model file, and, when they are one,
// its network generated within small limits and exported.
//
// A refused text must come with a message that names the source. A model
// that is read must keep to its own promises (finite parameters, amounts and
// rates that are not negative, seeds that are species), generate within the
// limits, and export text and SBML that list exactly the network; its text
// must read back as the same network and give kinetics that build.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "qrtcore/model.h"
#include "qrtcore/network_description.h"
#include "qrtcore/network_export.h"
#include "qrtcore/network_kinetics.h"

namespace {

using namespace QRTcore;

// A network that would grow without end must stop quickly whatever the
// model's own limits say; nauty's cost on large species is not ours to test.
std::optional<std::size_t> at_most(std::optional<std::size_t> own, std::size_t cap) {
    return std::min(own.value_or(cap), cap);
}

NetworkLimits small_limits(NetworkLimits limits) {
    limits.rounds = at_most(limits.rounds, 4);
    limits.molecules = at_most(limits.molecules, 6);
    limits.species = at_most(limits.species, 40);
    limits.reactions = at_most(limits.reactions, 200);
    return limits;
}

void check_model(Model const& model) {
    for (ModelParameter const& parameter : model.get_parameters()) {
        QRTCORE_FUZZ_CHECK(std::isfinite(parameter.value));
    }
    for (ModelSeed const& seed : model.get_seeds()) {
        QRTCORE_FUZZ_CHECK(seed.graph != nullptr);
        QRTCORE_FUZZ_CHECK(std::isfinite(seed.amount) && seed.amount >= 0);
        qrtcore_fuzz::check_structure(*seed.graph);
    }
    for (ModelRule const& rule : model.get_rules()) {
        QRTCORE_FUZZ_CHECK(rule.functional ? std::isnan(rule.rate)
                                           : std::isfinite(rule.rate) && rule.rate >= 0);
        QRTCORE_FUZZ_CHECK(!rule.rate_expression.empty());
    }
}

std::size_t count_lines(std::string const& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void check_network(Model const& model, NetworkLimits const& limits, ReactionNetwork const& network) {
    std::size_t const species = network.get_species().size();
    std::size_t const reactions = network.get_reactions().size();
    QRTCORE_FUZZ_CHECK(species <= std::max(*limits.species, model.get_seeds().size()));
    QRTCORE_FUZZ_CHECK(reactions <= *limits.reactions);
    for (NetworkReaction const& reaction : network.get_reactions()) {
        QRTCORE_FUZZ_CHECK(reaction.rule < model.get_rules().size());
        QRTCORE_FUZZ_CHECK(reaction.multiplicity > 0);
        for (std::size_t s : reaction.reactants) QRTCORE_FUZZ_CHECK(s < species);
        for (std::size_t s : reaction.products) QRTCORE_FUZZ_CHECK(s < species);
    }
    // Two comment lines, three headers, one line per entry, and the blocks
    // of observables and functions when there are any.
    NetworkDescriptionResult const described = describe_network(model, network);
    QRTCORE_FUZZ_CHECK(described.ok());
    NetworkDescription const& d = described.description;
    std::size_t lines = 5 + model.get_parameters().size() + species + reactions;
    if (!d.observables.empty()) lines += 1 + d.observables.size();
    for (ObservableWeights const& row : d.observables) lines += row.species.size();
    if (!d.functions.empty()) lines += 1 + d.functions.size();
    std::string const text = network_text(model, network);
    QRTCORE_FUZZ_CHECK(count_lines(text) == lines);
    NetworkDescriptionResult const read = read_network_text(text, "fuzz.net");
    QRTCORE_FUZZ_CHECK(read.ok() && read.description == d);
    NetworkKineticsResult built = NetworkKinetics::build(d);
    QRTCORE_FUZZ_CHECK(built.ok());
    std::vector<double> amounts;
    for (auto const& s : d.species) amounts.push_back(s.amount);
    std::string const fault = built.kinetics->evaluate(0, amounts.data());
    QRTCORE_FUZZ_CHECK(fault.empty() || fault.find("is not a finite number") != std::string::npos);
    ExportResult const sbml = network_sbml(model, network);
    // Refused only for an expression SBML's core cannot carry.
    QRTCORE_FUZZ_CHECK(sbml.ok() || sbml.message.find("uses what SBML core cannot express") != std::string::npos);
    QRTCORE_FUZZ_CHECK(!sbml.ok() || sbml.text.find("<sbml") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    ModelReadResult read = read_model_string(text, "fuzz.toml");
    if (!read.ok()) {
        QRTCORE_FUZZ_CHECK(read.message.rfind("fuzz.toml:", 0) == 0);
        return 0;
    }
    QRTCORE_FUZZ_CHECK(read.message.empty());
    check_model(*read.model);
    NetworkLimits const limits = small_limits(read.model->get_limits());
    NetworkResult generated = generate_network(*read.model, limits);
    // Seeds and rules were checked on reading; generation refuses nothing more.
    QRTCORE_FUZZ_CHECK(generated.ok());
    check_network(*read.model, limits, *generated.network);
    return 0;
}
