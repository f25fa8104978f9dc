// Counting pattern occurrences in species, and observables' weights over a
// network (see the header for what is counted).
//
// Why matches divided by automorphisms: composing a match with an
// automorphism of the pattern gives another match onto the same nodes, and
// only the identity fixes a match (a match is injective but on wildcard bond
// ends that meet, and those are told apart by their distinct sites), so each
// occurrence is exactly |Aut| matches and the division is exact. The matches
// are the embeddings of the pattern and of each of its match variants: a
// variant matches what the pattern cannot (two wildcard ends on one bond),
// so no match is counted twice. Dividing each variant's embeddings by the
// variant's own automorphisms instead would count `A(x!+,x!?)` once in an A
// bonded to itself, where the pattern tells its two sites apart.

#include "qrtcore/observable.h"

#include <cmath>
#include <utility>

#include "qrtcore/rule.h"
#include "rules/match_variants.h"

namespace QRTcore {

namespace {

// nauty gives group sizes exactly below this (rule.h).
constexpr double LARGEST_EXACT_GROUP = 1e10;

std::string in_quotes(std::string const& text) { return "'" + text + "'"; }

}  // namespace

PatternCounter::PatternCounter(std::unique_ptr<PatternGraph> pattern)
    : pattern(std::move(pattern)) {
    for (rule_detail::MatchVariant& variant : rule_detail::match_variants(*this->pattern)) {
        variants.push_back(std::move(variant.graph));
    }
    automorphisms = automorphism_group_size(*this->pattern);
}

PatternCounter::PatternCounter(PatternCounter&&) noexcept = default;
PatternCounter& PatternCounter::operator=(PatternCounter&&) noexcept = default;
PatternCounter::~PatternCounter() = default;

bool PatternCounter::counts_exactly() const {
    return automorphisms < LARGEST_EXACT_GROUP && automorphisms == std::floor(automorphisms);
}

OccurrenceCount PatternCounter::count_in(PatternGraph const& species) const {
    OccurrenceCount result;
    auto const fail = [&](std::string why) {
        result.message = why + " while counting pattern " + in_quotes(pattern->get_QRT2_string()) +
                         " in species " + in_quotes(species.get_QRT2_string());
        return result;
    };
    unsigned long long matches = 0;
    for (std::size_t v = 0; v <= variants.size(); ++v) {
        List<Map> maps;
        if (rule_detail::search_embeddings(v == 0 ? *pattern : *variants[v - 1], species, maps,
                                           matches) == rule_detail::MatchStatus::out_of_memory) {
            result.out_of_memory = true;
            return fail("memory ran out");
        }
    }
    if (matches == 0) return result;
    if (!counts_exactly()) return fail("the pattern has too many symmetries to be counted exactly");
    auto const group = static_cast<unsigned long long>(automorphisms);
    // Never fails (see the note above); were it to, a fault beats a wrong count.
    if (matches % group != 0) return fail("matches do not divide into occurrences");
    result.occurrences = matches / group;
    return result;
}

ObservableDefinition::ObservableDefinition(std::string name, ObservableKind kind,
                                           std::vector<PatternCounter> patterns,
                                           OccurrenceBounds bounds)
    : name(std::move(name)), kind(kind), patterns(std::move(patterns)), bounds(bounds) {}

OccurrenceCount ObservableDefinition::weight_in(PatternGraph const& species) const {
    OccurrenceCount total;
    for (PatternCounter const& pattern : patterns) {
        OccurrenceCount counted = pattern.count_in(species);
        if (!counted.ok()) return counted;
        total.occurrences += counted.occurrences;
    }
    if (kind == ObservableKind::species) {
        bool const within = total.occurrences >= bounds.at_least &&
                            (!bounds.at_most || total.occurrences <= *bounds.at_most);
        total.occurrences = within ? 1 : 0;
    }
    return total;
}

ObservableWeightsResult observable_weights(ObservableDefinition const& observable,
                                           ReactionNetwork const& network) {
    ObservableWeightsResult result;
    result.weights.name = observable.get_name();
    auto const& species = network.get_species();
    for (std::size_t s = 0; s < species.size(); ++s) {
        OccurrenceCount weight = observable.weight_in(*species[s].graph);
        if (!weight.ok()) {
            result.weights = {};
            result.message =
                "observable " + in_quotes(observable.get_name()) + ": " + weight.message;
            result.out_of_memory = weight.out_of_memory;
            return result;
        }
        if (weight.occurrences == 0) continue;
        result.weights.species.push_back(s);
        result.weights.weights.push_back(static_cast<double>(weight.occurrences));
    }
    return result;
}

}  // namespace QRTcore
