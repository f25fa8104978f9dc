/*
 * Produces the tuples of a round lazily, as a nested loop that can be suspended: rule, pivot,
 * started and the at vector hold its place between calls. Each call to next resumes there, with
 * set_ranges opening a pivot and advance stepping through it until it is exhausted. Nothing here
 * locks, so threads sharing a cursor must take turns calling next.
 */
#include "network/tuple_cursor.h"

#include <algorithm>

namespace QRTcore::network_detail {

TupleCursor::TupleCursor(std::vector<std::vector<PatternMatches>> const& matches,
                         std::size_t round_start, std::size_t round_end, bool first_round)
    : matches(matches), round_start(round_start), round_end(round_end), first_round(first_round) {}

bool TupleCursor::set_ranges() {
    auto const& patterns = matches[rule];
    std::size_t const k = patterns.size();
    from.assign(k, 0);
    to.assign(k, 0);
    at.assign(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
        auto const& species = patterns[i].species;
        // Turns a species bound into a position in the ascending list. With species {1, 4, 6, 9}
        // and round [5, 8), a position before the pivot gets [0, 2), the pivot [2, 3) and one
        // after it [0, 3).
        auto const lower = [&](std::size_t bound) {
            return static_cast<std::size_t>(std::lower_bound(species.begin(), species.end(), bound) -
                                            species.begin());
        };
        if (i < pivot) to[i] = lower(round_start);
        if (i == pivot) {
            from[i] = lower(round_start);
            to[i] = lower(round_end);
        }
        if (i > pivot) to[i] = lower(round_end);
        if (from[i] >= to[i]) return false;
        at[i] = from[i];
    }
    return true;
}

bool TupleCursor::advance() {
    std::size_t i = at.size();
    while (i > 0) {
        --i;
        if (++at[i] < to[i]) return true;
        // This position wraps to its start, and the carry moves on to the position before it.
        at[i] = from[i];
    }
    return false;
}

bool TupleCursor::next(Tuple& tuple) {
    while (rule < matches.size()) {
        std::size_t const k = matches[rule].size();
        if (k == 0) {
            // Fires on nothing: once, in the first round.
            ++rule;
            if (!first_round) continue;
            tuple.rule = rule - 1;
            tuple.species.clear();
            return true;
        }
        if (pivot >= k) {
            ++rule;
            pivot = 0;
            started = false;
            continue;
        }
        bool const found = started ? advance() : set_ranges();
        if (!found) {
            ++pivot;
            started = false;
            continue;
        }
        started = true;
        tuple.rule = rule;
        tuple.species.resize(k);
        for (std::size_t i = 0; i < k; ++i) tuple.species[i] = matches[rule][i].species[at[i]];
        return true;
    }
    return false;
}

}  // namespace QRTcore::network_detail
