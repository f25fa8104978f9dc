#pragma once

// Reaction network generation: from seed species and rules to the closure
// of species and reactions, within optional limits.
//
// Round by round, every rule fires on every tuple of known species (pattern i
// inside species i) that holds at least one species found in the previous
// round, so no tuple is tried twice; each species is matched against each
// reactant pattern once. Products are labelled and kept in one registry by
// canonical label, indexed in order of discovery. The events of one rule on
// one multiset of reactant species that give the same products are one
// reaction (see rule.h for its multiplicity).

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrtcore/diagnostic.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"

namespace QRTcore {

/// Bounds on generation; each is off when unset.
struct NetworkLimits {
    /// Rounds of rule firing.
    std::optional<std::size_t> rounds;
    /// Molecules in one species.
    std::optional<std::size_t> molecules;
    /// Molecules of one type in one species, by molecule type name.
    std::map<std::string, std::size_t> molecules_per_type;
    /// Species in the network, seeds included.
    std::optional<std::size_t> species;
    /// Reactions in the network.
    std::optional<std::size_t> reactions;
};

/// A limit on generation by the name model files, Python and network texts
/// give it.
struct NamedLimit {
    char const* name;
    /// The limit when it is one count; null for `molecules_per_type`, a
    /// count per molecule type.
    std::optional<std::size_t> NetworkLimits::*count;
};

/// Every limit, in the order messages list them.
inline constexpr NamedLimit network_limits[] = {{"rounds", &NetworkLimits::rounds},
                                                {"molecules", &NetworkLimits::molecules},
                                                {"molecules_per_type", nullptr},
                                                {"species", &NetworkLimits::species},
                                                {"reactions", &NetworkLimits::reactions}};

/// The name of the per-type limit.
inline constexpr char const* molecules_per_type_limit = network_limits[2].name;

/// The name of the count limit `count` ("species" for `&NetworkLimits::species`).
constexpr char const* limit_name(std::optional<std::size_t> NetworkLimits::*count) {
    for (NamedLimit const& limit : network_limits) {
        if (limit.count == count) return limit.name;
    }
    return "";
}

/// The limits' names as messages list them: "rounds, molecules, ... or reactions".
inline std::string limit_names_text() {
    std::string text;
    std::size_t const count = sizeof network_limits / sizeof network_limits[0];
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(network_limits[i].name);
    }
    return text;
}

/// How generation runs; nothing here changes the network it gives.
struct NetworkOptions {
    /// Threads that match species and apply rules, the calling thread
    /// included: 1 (the default) runs on the calling thread alone, 0 takes
    /// one per core. Species, reactions, their order and the limits reached
    /// are the same for every count; the progress callback is always called
    /// on the calling thread.
    std::size_t threads = 1;
};

/// One species of a network.
struct NetworkSpecies {
    /// The species graph, canonical; owned here.
    std::unique_ptr<PatternGraph> graph;
    /// Its canonical label.
    std::string label;
    /// Its QRT2 text.
    std::string text;
};

/// One reaction of a network: indices into the network's species and rules.
struct NetworkReaction {
    /// Reactant species, ascending, a species repeated as often as it reacts.
    std::vector<std::size_t> reactants;
    /// Product species, ascending, likewise.
    std::vector<std::size_t> products;
    /// The rule, by its position in the rule list given to the generator.
    std::size_t rule = 0;
    /// The rate multiplicity (rule.h): the rate constant's factor, E / prod m_s!.
    double multiplicity = 0;
    /// The same multiplicity as an exact fraction in lowest terms.
    Fraction exact_multiplicity;
};

/// Where generation stands, for progress reports.
struct NetworkProgress {
    std::size_t round = 0;
    std::size_t species = 0;
    std::size_t reactions = 0;
};

/// A generated network: species, reactions, and which limits stopped it.
class ReactionNetwork {
public:
    /// The species in order of discovery (seeds first, in their order).
    std::vector<NetworkSpecies> const& get_species() const { return species; }
    /// The reactions in order of discovery.
    std::vector<NetworkReaction> const& get_reactions() const { return reactions; }
    /// The index of the species with canonical label `label`, if known.
    std::optional<std::size_t> find(std::string const& label) const;
    /// Rounds of rule firing carried out.
    std::size_t get_rounds() const { return rounds; }
    /// Whether generation reached closure: a round found nothing new.
    bool is_complete() const { return limits_reached.empty(); }
    /// The limits that dropped a reaction or stopped generation, by name
    /// (`network_limits`), in the order first reached.
    std::vector<std::string> const& get_limits_reached() const { return limits_reached; }
    /// Reactions dropped because a product broke a limit.
    std::size_t get_dropped_reactions() const { return dropped_reactions; }

private:
    friend class NetworkGenerator;
    std::vector<NetworkSpecies> species;
    std::unordered_map<std::string, std::size_t> index_of_label;
    std::vector<NetworkReaction> reactions;
    std::vector<std::string> limits_reached;
    std::size_t rounds = 0;
    std::size_t dropped_reactions = 0;
};

/// The initial amount of each species of `network`: the seeds lead its
/// species in their order and start at `seed_amounts` (those beyond the
/// species are not read); every other species starts at 0.
inline std::vector<double> initial_amounts(ReactionNetwork const& network, std::vector<double> const& seed_amounts) {
    std::vector<double> amounts(network.get_species().size(), 0.0);
    std::copy_n(seed_amounts.begin(), std::min(seed_amounts.size(), amounts.size()), amounts.begin());
    return amounts;
}

/// What generation gave: a network, or why there is none.
struct [[nodiscard]] NetworkResult {
    /// The network; null on failure.
    std::unique_ptr<ReactionNetwork> network;
    /// Empty on success; otherwise what is wrong (a seed that is not a
    /// connected species, memory that ran out while matching, a rule whose
    /// events cannot be told apart...).
    std::string message;
    /// Whether the fault was memory running out (then `message` says where).
    bool out_of_memory = false;

    /// Whether a network was generated.
    bool ok() const { return network != nullptr; }

    /// The fault as a diagnostic (memory, or a call that cannot be done); none on success.
    Diagnostic diagnostic() const {
        return ok() ? Diagnostic{} : unplaced_fault(message, out_of_memory ? FaultKind::memory : FaultKind::usage);
    }
};

/// Why `graph` is not a species, as a phrase to follow its name ("is not
/// one connected complex"), or empty when it is one: a species is one
/// connected complex, non-empty, every node with exactly its declared edges
/// and states and no wildcard.
std::string species_fault(PatternGraph const& graph);

/// Generates the network of `rules` from `seeds`. Seeds must be connected,
/// valid species; two seeds with one label are refused. Neither seeds nor
/// rules change; the network refers to neither. `progress`, when set, is
/// called after each round and now and then within a long one, on the
/// calling thread; an exception it throws ends generation and propagates.
/// Rules and seeds are only read, from every thread of `options`.
NetworkResult generate_network(std::vector<PatternGraph const*> const& seeds,
                               std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress = {},
                               NetworkOptions const& options = {});

}  // namespace QRTcore
