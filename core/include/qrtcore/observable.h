#pragma once

// Observables: what a modeller counts in a mixture of species.
//
// Occurrences. An occurrence of a pattern in a species is a match of the
// pattern up to the pattern's own symmetry. Patterns are read as a rule's
// reactant patterns are (`parse_QRT2_pattern`: an unwritten state is any
// state, an unwritten bond a free site, "!+" and "!?" as in rules, and two
// "!+"/"!?" sites may be the two ends of one bond). A match sends every
// pattern node to a species node, distinct nodes to distinct nodes except
// wildcard bond ends that meet on one bond; the occurrences are the matches
// divided by the pattern's automorphisms (states equal as labels). So
// `A(x!1).A(x!1)` occurs once in each such dimer (two matches, two
// automorphisms), `R` once per R molecule, `A(x)` twice in `A(x,x)` (two
// free sites, and no symmetry of the pattern relates them), `A(x,x)` once in
// `A(x,x)`, and `A(x!+,x!?)` twice in an A whose two x sites are bound,
// whether to others or to each other (either site can be the bound one).
//
// Two kinds of observable, each over one or more patterns:
// - molecules: a species weighs the occurrences of all its patterns, summed;
//   the observable's value is sum_s weight(s) * amount(s);
// - species: a species weighs 1 when those occurrences, summed, lie within
//   the bounds (at least 1 unless set otherwise), else 0; the value is the
//   total amount of the species that qualify.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qrtcore/network.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

/// How often a pattern occurs in one species, or why it could not be counted.
struct [[nodiscard]] OccurrenceCount {
    /// The occurrences; 0 on failure.
    unsigned long long occurrences = 0;
    /// Empty on success; otherwise what went wrong, naming pattern and species.
    std::string message;
    /// Whether the failure was memory running out while matching.
    bool out_of_memory = false;

    bool ok() const { return message.empty(); }
};

/// A pattern whose occurrences in species can be counted. Owns the pattern
/// and its match variants; refers to the molecule types they were read with,
/// which must outlive it.
class PatternCounter {
public:
    /// Takes ownership of `pattern` (not null).
    explicit PatternCounter(std::unique_ptr<PatternGraph> pattern);
    PatternCounter(PatternCounter&&) noexcept;
    PatternCounter& operator=(PatternCounter&&) noexcept;
    ~PatternCounter();

    /// The pattern; owned here.
    PatternGraph const& get_pattern() const { return *pattern; }
    /// Whether the pattern's symmetries are few enough (below 10^10) for its
    /// counts to be exact; `count_in` fails for a pattern that has more.
    bool counts_exactly() const;
    /// The occurrences of the pattern in `species` (any graph; not changed).
    OccurrenceCount count_in(PatternGraph const& species) const;

private:
    std::unique_ptr<PatternGraph> pattern;
    // The pattern with wildcard bond nodes merged in pairs, each way once.
    std::vector<std::unique_ptr<PatternGraph>> variants;
    // |Aut(pattern)|, states equal as labels (rule.h); exact below 10^10.
    double automorphisms = 1;
};

/// What an observable counts: occurrences, or species holding them.
enum class ObservableKind { molecules, species };

/// The occurrences a species must hold to count for a species observable.
struct OccurrenceBounds {
    /// The least number of occurrences.
    unsigned long long at_least = 1;
    /// The greatest number of occurrences; unbounded when unset.
    std::optional<unsigned long long> at_most;
};

/// A named observable: its kind, its patterns and, for a species observable,
/// its bounds. Owns its patterns.
class ObservableDefinition {
public:
    /// An observable named `name` over `patterns` (at least one).
    ObservableDefinition(std::string name, ObservableKind kind,
                         std::vector<PatternCounter> patterns, OccurrenceBounds bounds = {});

    std::string const& get_name() const { return name; }
    ObservableKind get_kind() const { return kind; }
    /// The patterns in the order given; owned here.
    std::vector<PatternCounter> const& get_patterns() const { return patterns; }
    /// The bounds a species observable applies; unused by a molecules observable.
    OccurrenceBounds const& get_bounds() const { return bounds; }

    /// The weight of `species`: for molecules, the occurrences of every
    /// pattern summed; for species, 1 when that sum lies within the bounds,
    /// else 0. Fails as the counting of a pattern fails.
    OccurrenceCount weight_in(PatternGraph const& species) const;

private:
    std::string name;
    ObservableKind kind;
    std::vector<PatternCounter> patterns;
    OccurrenceBounds bounds;
};

/// An observable over the species of a network, as a sparse row: its value
/// at amounts x is sum_k weights[k] * x[species[k]].
struct ObservableWeights {
    /// The observable's name.
    std::string name;
    /// Species indices (0-based), ascending, each once; species of weight 0 left out.
    std::vector<std::size_t> species;
    /// One weight per entry of `species`, a whole number.
    std::vector<double> weights;

    bool operator==(ObservableWeights const& other) const {
        return name == other.name && species == other.species && weights == other.weights;
    }
};

/// What weighing a network's species gave: the row, or why there is none.
struct [[nodiscard]] ObservableWeightsResult {
    /// The row; empty on failure.
    ObservableWeights weights;
    /// Empty on success; otherwise what went wrong.
    std::string message;
    /// Whether the failure was memory running out while matching.
    bool out_of_memory = false;

    bool ok() const { return message.empty(); }
};

/// The weights of `observable` over every species of `network`.
ObservableWeightsResult observable_weights(ObservableDefinition const& observable,
                                           ReactionNetwork const& network);

}  // namespace QRTcore
