#pragma once

// The two ways of choosing the next reaction of an exact stochastic run.
// Both keep the total propensity up to date as single propensities change
// and pick reaction r with probability a_r / a_0; both read the run's
// propensity array, which they refer to and do not own.
//
// Sums kept by adding differences drift by rounding; each selector adds
// its sums afresh once per as many changes as it has reactions (a cost per
// change that stays constant), and never returns a reaction whose
// propensity is zero, whatever the drift.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace QRTcore {

/// Uniform variates in (0, 1) from the top 53 bits of a 64-bit generator;
/// the same numbers on every platform (std::uniform_real_distribution's are not).
class UniformSource {
public:
    explicit UniformSource(std::uint64_t seed) : engine(seed) {}
    double next() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; }

private:
    std::mt19937_64 engine;
};

/// No reaction can fire.
constexpr std::size_t no_reaction = static_cast<std::size_t>(-1);

/// The direct method: a linear search through the propensities.
class DirectSelection {
public:
    explicit DirectSelection(std::vector<double> const& propensities) : propensities(propensities) { refresh(); }

    double total() const { return sum; }

    void changed(std::size_t, double before, double after) {
        sum += after - before;
        if (++changes >= refresh_interval()) refresh();
    }

    std::size_t select(UniformSource& uniform) {
        double const target = uniform.next() * sum;
        double running = 0;
        std::size_t last_positive = no_reaction;
        for (std::size_t r = 0; r < propensities.size(); ++r) {
            if (propensities[r] <= 0) continue;
            running += propensities[r];
            last_positive = r;
            if (running > target) return r;
        }
        return last_positive;  // the target lay in the rounding past the end
    }

    void refresh() {
        sum = 0;
        for (double a : propensities) sum += a;
        changes = 0;
    }

private:
    std::size_t refresh_interval() const { return propensities.size() < 64 ? 64 : propensities.size(); }

    std::vector<double> const& propensities;
    double sum = 0;
    std::size_t changes = 0;
};

/// Composition-rejection: reactions in bins of propensities [2^(k-1), 2^k).
class CompositionRejection {
public:
    explicit CompositionRejection(std::vector<double> const& propensities);

    double total() const { return sum; }
    void changed(std::size_t r, double before, double after);
    std::size_t select(UniformSource& uniform);
    void refresh();

private:
    struct Bin {
        int exponent = 0;  // members' propensities lie in [2^(exponent-1), 2^exponent)
        double sum = 0;
        std::vector<std::size_t> members;
    };

    static int exponent_of(double a) {
        int exponent = 0;
        std::frexp(a, &exponent);
        return exponent;
    }
    void insert(std::size_t r, double a);
    void remove(std::size_t r);
    Bin& bin_for(int exponent);

    std::vector<double> const& propensities;
    std::vector<Bin> bins;
    std::vector<std::size_t> active;    // bins with members, any order
    std::vector<int> bin_of_exponent;   // bin index by exponent + offset, or -1
    std::vector<std::size_t> bin_of;    // by reaction; no_reaction when a_r is 0
    std::vector<std::size_t> place_in_bin;
    double sum = 0;
    std::size_t changes = 0;
};

// Every exponent frexp gives a positive finite double, -1073 to 1024.
constexpr int smallest_exponent = -1073;
constexpr int exponent_count = 1024 - smallest_exponent + 1;

inline CompositionRejection::CompositionRejection(std::vector<double> const& propensities)
    : propensities(propensities), bin_of_exponent(exponent_count, -1),
      bin_of(propensities.size(), no_reaction), place_in_bin(propensities.size(), 0) {
    for (std::size_t r = 0; r < propensities.size(); ++r) {
        if (propensities[r] > 0) insert(r, propensities[r]);
    }
    refresh();
}

inline CompositionRejection::Bin& CompositionRejection::bin_for(int exponent) {
    int& index = bin_of_exponent[static_cast<std::size_t>(exponent - smallest_exponent)];
    if (index < 0) {
        index = static_cast<int>(bins.size());
        bins.push_back(Bin{exponent, 0.0, {}});
    }
    return bins[static_cast<std::size_t>(index)];
}

inline void CompositionRejection::insert(std::size_t r, double a) {
    Bin& bin = bin_for(exponent_of(a));
    auto const index = static_cast<std::size_t>(&bin - bins.data());
    if (bin.members.empty()) active.push_back(index);
    bin_of[r] = index;
    place_in_bin[r] = bin.members.size();
    bin.members.push_back(r);
    bin.sum += a;
}

inline void CompositionRejection::remove(std::size_t r) {
    Bin& bin = bins[bin_of[r]];
    std::size_t const moved = bin.members.back();
    bin.members[place_in_bin[r]] = moved;
    place_in_bin[moved] = place_in_bin[r];
    bin.members.pop_back();
    bin_of[r] = no_reaction;
    if (bin.members.empty()) {
        bin.sum = 0;  // exactly, whatever the drift
        for (std::size_t& slot : active) {
            if (slot == static_cast<std::size_t>(&bin - bins.data())) {
                slot = active.back();
                active.pop_back();
                break;
            }
        }
    }
}

inline void CompositionRejection::changed(std::size_t r, double before, double after) {
    bool const was_in = bin_of[r] != no_reaction;
    if (was_in && after > 0 && exponent_of(after) == bins[bin_of[r]].exponent) {
        bins[bin_of[r]].sum += after - before;
    } else {
        if (was_in) {
            bins[bin_of[r]].sum -= before;
            remove(r);
        }
        if (after > 0) insert(r, after);
    }
    sum += after - before;
    if (++changes >= propensities.size()) refresh();
}

inline std::size_t CompositionRejection::select(UniformSource& uniform) {
    if (active.empty()) return no_reaction;
    double const target = uniform.next() * sum;
    double running = 0;
    std::size_t chosen = active.back();  // the target lay in the rounding past the end
    for (std::size_t index : active) {
        running += bins[index].sum;
        if (running > target) {
            chosen = index;
            break;
        }
    }
    Bin const& bin = bins[chosen];
    double const ceiling = std::ldexp(1.0, bin.exponent);
    auto const size = static_cast<double>(bin.members.size());
    for (;;) {
        auto place = static_cast<std::size_t>(uniform.next() * size);
        if (place >= bin.members.size()) place = bin.members.size() - 1;
        std::size_t const r = bin.members[place];
        if (uniform.next() * ceiling < propensities[r]) return r;
    }
}

inline void CompositionRejection::refresh() {
    sum = 0;
    for (std::size_t index : active) {
        Bin& bin = bins[index];
        bin.sum = 0;
        for (std::size_t r : bin.members) bin.sum += propensities[r];
        sum += bin.sum;
    }
    changes = 0;
}

}  // namespace QRTcore
