/*
 * Tallies the molecule roots of a graph and compares the tallies with the limits. Slots follow the
 * iteration order of the per-type limits, both when filled and when checked, so those limits must
 * stay unchanged while tallies or remembered places are in use.
 */
#include "network/molecule_counter.h"

#include <algorithm>
#include <iterator>

#include "rules/rule_application.h"

namespace QRTcore::network_detail {

void MoleculeCount::add(MoleculeCount const& other) {
    total += other.total;
    // Grows to the longer tally, never shrinks: [1] plus [0, 2] gives [1, 2].
    of_limited_type.resize(std::max(of_limited_type.size(), other.of_limited_type.size()));
    for (std::size_t t = 0; t < other.of_limited_type.size(); ++t) {
        of_limited_type[t] += other.of_limited_type[t];
    }
}

MoleculeCount MoleculeCounter::count(PatternGraph const& graph) {
    MoleculeCount count;
    if (!needed()) return count;
    count.of_limited_type.assign(limits.molecules_per_type.size(), 0);
    for (Node const* node : graph) {
        if (!is_molecule_root(node)) continue;
        ++count.total;
        std::size_t const limited = place_of(node->get_type());
        if (limited != NOT_LIMITED) ++count.of_limited_type[limited];
    }
    return count;
}

// Reaching a limit is allowed: with a limit of 5, 5 molecules pass and 6 break it.
char const* MoleculeCounter::broken_by(MoleculeCount const& count) const {
    if (limits.molecules && count.total > *limits.molecules) {
        return limit_name(&NetworkLimits::molecules);
    }
    std::size_t t = 0;
    for (auto const& limit : limits.molecules_per_type) {
        if (t < count.of_limited_type.size() && count.of_limited_type[t] > limit.second) {
            return molecules_per_type_limit;
        }
        ++t;
    }
    return nullptr;
}

std::size_t MoleculeCounter::place_of(NodeType const* type) {
    for (auto const& [known, place] : places) {
        if (known == type) return place;
    }
    auto const found = limits.molecules_per_type.find(type->get_type_name());
    std::size_t const place =
        found == limits.molecules_per_type.end()
            ? NOT_LIMITED
            : static_cast<std::size_t>(std::distance(limits.molecules_per_type.begin(), found));
    // NOT_LIMITED is remembered too, so each type object costs one lookup by name.
    places.emplace_back(type, place);
    return place;
}

}  // namespace QRTcore::network_detail
