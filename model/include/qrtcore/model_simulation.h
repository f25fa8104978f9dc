#pragma once

// A model made ready for the simulation libraries: its network as a
// reaction system (reaction_system.h), or the model itself as a
// network-free run takes it (network_free.h). This is the one place where a
// model's values, units, observables and functional rates meet a
// simulation, so qrtnet and Python run a model the same way.
//
// Rates. A reaction's coefficient is its rule's rate constant times the
// reaction's multiplicity, worked out by the reaction system; a rule with a
// functional rate takes its constant from a rate law over the model's
// observables (network_kinetics.h's RuleRateLaws), evaluated with the same
// parameter values as the rest of the run.

#include <optional>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network.h"
#include "qrtcore/network_free.h"
#include "qrtcore/reaction_system.h"

namespace QRTcore {

/// What a caller may set on a model's run instead of the model's own.
struct ModelRunSettings {
    /// A volume in litres: amounts are then concentrations in it, whatever
    /// the model's [units] say.
    std::optional<double> volume;
    /// One rate constant per rule (the model's order): functional rates
    /// included, which then run as mass action at the constant given.
    std::optional<std::vector<double>> rate_constants;
    /// One amount per seed (the model's order).
    std::optional<std::vector<double>> seed_amounts;
    /// The observables results report, instead of the model's own.
    std::optional<std::vector<Observable>> reported;
};

/// The values of `model` as read: its parameters, seed amounts, rate
/// constants (NaN for a functional rate) and volume.
ModelValues model_values(Model const& model);

/// The units of a run of `model` at `values`: a volume in `settings` first,
/// then the model's [units] (at `values`' volume), else counts.
Units model_units(Model const& model, ModelValues const& values, ModelRunSettings const& settings = {});

/// The reaction system of `network`, generated from `model`, at `values`
/// (`model_values` or a scan's `model_values_with`), with the model's
/// observables reported and read by its rate laws. A fault of the inputs
/// comes back in the result; memory running out throws std::bad_alloc, and
/// a model not made by the reader std::invalid_argument.
ReactionSystemResult model_reaction_system(Model const& model, ReactionNetwork const& network,
                                           ModelValues const& values, ModelRunSettings settings = {});

/// `model` as a network-free run takes it, at its own values: rules at
/// their rate constants or rate laws, seeds at their amounts, its
/// observables and units (`volume` first). Refers to `model`, which must
/// outlive the run. Throws as `model_reaction_system` does.
NetworkFreeModel network_free_model(Model const& model, std::optional<double> volume = {});

}  // namespace QRTcore
