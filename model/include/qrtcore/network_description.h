#pragma once

// A generated network as its text states it (docs/network_format.md):
// parameters with their values, species with their initial amounts,
// observables as weights over the species, functions, and reactions with
// their rate expressions. It is everything a simulation needs, without the
// model: the text writer and reader go through it, so a written network
// reads back as the same description, and `NetworkKinetics`
// (network_kinetics.h) evaluates it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network.h"
#include "qrtcore/observable.h"

namespace QRTcore {

/// A network described by values and expressions only.
struct NetworkDescription {
    /// A parameter and its value.
    struct Parameter {
        std::string name;
        double value = 0;
        bool operator==(Parameter const& o) const { return name == o.name && value == o.value; }
    };
    /// A species: its QRT2 text and initial amount.
    struct Species {
        std::string text;
        double amount = 0;
        bool operator==(Species const& o) const { return text == o.text && amount == o.amount; }
    };
    /// A function: a name and an expression over parameters, observables,
    /// functions and the time `t`.
    struct Function {
        std::string name;
        std::string expression;
        bool operator==(Function const& o) const {
            return name == o.name && expression == o.expression;
        }
    };
    /// A reaction: species indices (0-based, ascending, a species repeated as
    /// often as it takes part), the rate expression and the rule's name. Its
    /// flux is the rate's value times the reactants' amounts (mass action).
    struct Reaction {
        std::vector<std::size_t> reactants;
        std::vector<std::size_t> products;
        /// The rule's rate times the reaction's multiplicity ("kon/2", "2*f").
        std::string rate;
        std::string rule;
        bool operator==(Reaction const& o) const {
            return reactants == o.reactants && products == o.products && rate == o.rate &&
                   rule == o.rule;
        }
    };

    /// How generation ended, as the text's second line says it: "closed
    /// after 3 rounds" or "stopped after ... dropped".
    std::string status;
    std::vector<Parameter> parameters;
    std::vector<Species> species;
    /// One sparse row per observable, over `species`.
    std::vector<ObservableWeights> observables;
    std::vector<Function> functions;
    std::vector<Reaction> reactions;

    bool operator==(NetworkDescription const& o) const {
        return status == o.status && parameters == o.parameters && species == o.species &&
               observables == o.observables && functions == o.functions && reactions == o.reactions;
    }
};

/// What describing or reading a network gave: a description, or the fault.
struct [[nodiscard]] NetworkDescriptionResult {
    /// The description; empty on failure.
    NetworkDescription description;
    /// Empty on success; otherwise what is wrong (read: "SOURCE:LINE:COLUMN: ...").
    std::string message;
    /// Whether the fault was memory running out while weighing observables.
    bool out_of_memory = false;

    bool ok() const { return message.empty(); }
};

/// `network`, generated from `model`, described: the model's parameters,
/// the network's species with the seeds' amounts, the model's observables
/// weighed over the species, its functions, and each reaction's rate
/// (`reaction_rate` in network_export.h).
NetworkDescriptionResult describe_network(Model const& model, ReactionNetwork const& network);

/// `description` in the network text format.
std::string network_text(NetworkDescription const& description);

/// Reads network text; errors name `source_name`, the line and the column.
/// Checks what a simulation relies on: counts, indices in range and in
/// order, finite values, names used once (parameters, observables and
/// functions share them; "t" is the time), expressions that read and name
/// only what is defined, and functions that do not depend on themselves.
/// Never throws; reads nothing on failure.
NetworkDescriptionResult read_network_text(std::string_view text, std::string const& source_name);

}  // namespace QRTcore
