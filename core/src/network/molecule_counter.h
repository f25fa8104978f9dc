#pragma once

// Molecule counts for the molecule limits of a generation.

#include <cstddef>
#include <utility>
#include <vector>

#include "qrtcore/network.h"

namespace QRTcore::network_detail {

// How many molecules a species holds: in all, and of each type a limit
// names, by the limit's place in NetworkLimits::molecules_per_type.
struct MoleculeCount {
    std::size_t total = 0;
    std::vector<std::size_t> of_limited_type;

    void add(MoleculeCount const& other);
};

// Counts molecules for the molecule limits, and only when one is set: each
// species once, when it is registered (or, for a product, when it is new),
// each molecule's type found by its type object's address, not by its name.
// Keeps the types it met: one counter per thread.
class MoleculeCounter {
public:
    explicit MoleculeCounter(NetworkLimits const& limits) : limits(limits) {}

    bool needed() const { return limits.molecules || !limits.molecules_per_type.empty(); }

    // Empty when no molecule limit is set.
    MoleculeCount count(PatternGraph const& graph);

    // The name of a limit `count` breaks, the total first; null if none.
    char const* broken_by(MoleculeCount const& count) const;

private:
    static constexpr std::size_t NOT_LIMITED = ~std::size_t{0};

    std::size_t place_of(NodeType const* type);

    NetworkLimits const& limits;
    // Types are few: a short list of the ones met, each with its limit's place.
    std::vector<std::pair<NodeType const*, std::size_t>> places;
};

}  // namespace QRTcore::network_detail
