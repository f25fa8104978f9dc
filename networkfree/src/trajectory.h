#pragma once

// One network-free trajectory (run.h): the mixture, the rules as the
// selection sees them, and the event loop's state. run.cpp builds the
// mixture, draws and keeps events and records the table;
// trajectory_update.cpp applies an event and brings the complexes it
// touched up to date.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "mixture.h"
#include "qrtcore/transformations.h"
#include "run.h"

namespace QRTcore::networkfree_detail {

// Uniform variates as the network's runs make them: the top 53 bits of
// std::mt19937_64, centred, the same numbers on every platform.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : engine(seed) {}
    double next() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }
    /// A whole number in [0, n), n > 0.
    std::uint64_t below(std::uint64_t n) {
        auto const drawn = static_cast<std::uint64_t>(next() * static_cast<double>(n));
        return std::min(drawn, n - 1);
    }

private:
    std::mt19937_64 engine;
};

/// An event's outcome on copies of species, remembered by the rule, the
/// species and the sample embeddings drawn: the same on any distinct
/// copies, since copies of a species are alike.
struct Remembered {
    /// The tuples with the event's code on those copies; 0 when the tuple
    /// is no event (it changes nothing, or the cap refuses it).
    std::uint64_t equivalent = 0;
    /// Whether every complex the event leaves is a copy of a species, and
    /// which (known once the event has happened).
    bool products_known = false;
    std::vector<std::size_t> products;
};

struct KeyHash {
    std::size_t operator()(std::vector<std::uint64_t> const& key) const {
        std::uint64_t hash = 0x9e3779b97f4a7c15u;
        for (std::uint64_t word : key) hash = (hash ^ word) * 0x100000001b3u + (hash >> 29);
        return static_cast<std::size_t>(hash);
    }
};

class Trajectory {
public:
    Trajectory(RunSetup const& setup, std::uint64_t seed) : setup(setup), uniform(seed) {}

    std::string run(std::size_t run_index, SimulationTable& table, std::uint64_t& events, std::uint64_t& draws);

private:
    std::string build();
    void record(SimulationTable& table) const;
    bool stopped() const { return setup.stop != nullptr && setup.stop->load(std::memory_order_relaxed); }
    /// Draws a tuple of rule `r` and, when it is an event and is kept,
    /// applies it (`fired` then true); "" or what failed.
    std::string step(std::size_t r, bool& fired);
    /// Draws an embedding per pattern of rule `r` into `picks`; false when
    /// two land in one complex (or one copy of a species). `all_species`:
    /// whether every one is in a copy of a species.
    bool pick(std::size_t r, bool& all_species);
    /// The outcome remembered for rule `r` at `picks` (all on species), or
    /// null; leaves its key in `key`.
    Remembered* recall(std::size_t r);
    /// `drawn` for `picks`, each copy of a species made a graph complex.
    void materialise_picks(std::size_t r);
    /// Whether a tuple with `equivalent` tuples of its code (0: no event)
    /// is kept: with probability 1 / equivalent.
    bool kept(std::uint64_t equivalent);
    /// The tuples with the code of `drawn` on its complexes, written to
    /// `code`; 0 when it is no event.
    std::uint64_t judge(std::size_t r, Draw const& drawn, EventCode& code);
    /// Applies rule `r` at `drawn`, then turns the complexes it leaves into
    /// copies of species where they are small enough, their species in
    /// `products`; false in `all_species` when some stays a graph.
    std::string fire(std::size_t r, Draw const& drawn, std::vector<std::size_t>& products, bool& all_species);
    std::string apply(std::size_t r, Draw const& drawn);
    std::string settle(std::unique_ptr<PatternGraph> graph, bool may_split);
    /// Re-evaluates the laws reading an observable that changed since they
    /// were last evaluated (all of them when `all`); "" or what failed.
    std::string refresh_laws(double t, bool all);
    /// The involved complexes, taken out of the mixture and joined into the
    /// largest (an empty one when there are none).
    std::unique_ptr<Complex> join(std::vector<std::size_t> const& involved);
    std::string update_in_place(std::unique_ptr<Complex> base, ChangeLog const& log);
    /// Moves the nodes of `loose` (one side of `base`, cut off by the
    /// event, its embeddings already dropped) into a complex of their own,
    /// unmatched.
    std::unique_ptr<Complex> cut_off(Complex& base, std::vector<Node*> const& loose);
    /// The nodes on the side of `a` or of `b` that no longer reaches the
    /// other, whichever is smaller; empty when they are still connected.
    static std::vector<Node*> smaller_side(Node* a, Node* b);

    RunSetup const& setup;
    Uniform uniform;
    std::unique_ptr<Mixture> mixture;
    std::vector<RuleEvents> rules;
    std::vector<double> bounds;
    std::vector<double> rates;                    // per rule, in count units, laws' current values
    std::vector<std::uint64_t> law_inputs;        // per observable, its total when laws last read it
    std::vector<std::vector<std::size_t>> law_readers;  // per observable, the laws reading it
    std::vector<bool> stale_laws;
    std::vector<double> law_values;               // scratch: every observable in the model's units
    // Outcomes on copies of species, by rule, then species and embedding
    // per pattern.
    std::unordered_map<std::vector<std::uint64_t>, Remembered, KeyHash> remembered;
    // Scratch of an event, kept to spare allocations.
    Draw drawn;
    EventCode code;
    std::vector<Pick> picks;
    std::vector<std::uint64_t> key;
    std::vector<std::size_t> products;
    ChangeLog change_log;
    std::vector<std::size_t> scratch_involved;
    std::vector<Node*> scratch_dead;
    std::vector<Node*> scratch_stale;
};

}  // namespace QRTcore::networkfree_detail
