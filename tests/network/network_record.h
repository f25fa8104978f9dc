#pragma once

// A network written out whole, for comparing two generations exactly:
// species in order with label and text, reactions in order with their
// exact multiplicities, rounds, limits reached and dropped reactions.

#include <string>

#include "qrtcore/network.h"

namespace QRTcore::test_support {

inline std::string network_record(ReactionNetwork const& net) {
    std::string out;
    for (auto const& species : net.get_species()) out += species.text + " " + species.label + "\n";
    for (auto const& reaction : net.get_reactions()) {
        out += "r" + std::to_string(reaction.rule) + ":";
        for (std::size_t s : reaction.reactants) out += " " + std::to_string(s);
        out += " ->";
        for (std::size_t s : reaction.products) out += " " + std::to_string(s);
        out += " x " + reaction.exact_multiplicity.text() + "\n";
    }
    out += "rounds " + std::to_string(net.get_rounds()) + ", dropped " +
           std::to_string(net.get_dropped_reactions()) + ", limits";
    for (auto const& limit : net.get_limits_reached()) out += " " + limit;
    return out + "\n";
}

}  // namespace QRTcore::test_support
