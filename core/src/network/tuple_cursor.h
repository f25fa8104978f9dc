#pragma once

// The tuples a round fires on, one at a time, in one fixed order: rule by
// rule, and within a rule, for each pivot position in turn, an odometer over
// the matching species of each position whose last position turns fastest.
// The pivot position takes a species of the round, the positions before it
// older ones, those after it any known before the round. So every tuple
// that holds a species of the round is met exactly once, and the order does
// not depend on how many threads take tuples from the cursor.

#include <cstddef>
#include <memory>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"

namespace QRTcore::network_detail {

// The embeddings of one pattern in the species that hold it.
struct PatternMatches {
    std::vector<std::size_t> species;              // ascending
    std::vector<std::unique_ptr<List<Map>>> maps;  // maps[i]: into species[i]
};

// One tuple: a rule and a species for each of its reactant patterns.
struct Tuple {
    std::size_t rule = 0;
    std::vector<std::size_t> species;
};

class TupleCursor {
public:
    // `matches[r][i]`: pattern i of rule r; read, not owned, and not to change
    // while the cursor is used. Species [round_start, round_end) are the
    // round's; a rule without reactant patterns fires once, in the first round.
    TupleCursor(std::vector<std::vector<PatternMatches>> const& matches, std::size_t round_start,
                std::size_t round_end, bool first_round);

    // The next tuple into `tuple`; false when there is none left.
    bool next(Tuple& tuple);

private:
    // Sets the ranges of positions for `pivot` of the current rule; false if one is empty.
    bool set_ranges();
    // Moves to the next combination of the current pivot; false when it wraps.
    bool advance();

    std::vector<std::vector<PatternMatches>> const& matches;
    std::size_t round_start;
    std::size_t round_end;
    bool first_round;
    std::size_t rule = 0;
    std::size_t pivot = 0;
    bool started = false;  // whether `at` holds a combination of the current pivot
    std::vector<std::size_t> from, to, at;  // per position: range and choice, into species lists
};

}  // namespace QRTcore::network_detail
