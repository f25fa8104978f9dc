#pragma once

// qrtnet's command line: one list of options (command_line.cpp) from which
// CLI11 both parses the arguments and writes --help, and the checks that
// turn each value into a setting with a message naming the option.

#include <cstddef>
#include <string>

#include "simulation_options.h"

namespace QRTcore::qrtnet {

/// What the command line asks for.
struct Options {
    /// The model file; "-" reads standard input.
    std::string model;
    std::string out;
    std::string sbml;
    bool quiet = false;
    double progress_interval = 1.0;
    /// Threads generating the network (0: one per core).
    std::size_t threads = 1;
    SimulationOptions simulation;
};

/// The arguments read: options, or help to print, or what is wrong.
struct CommandLine {
    Options options;
    /// Set when --help was asked for: the text to print (and nothing else to do).
    std::string help;
    /// Empty when the arguments are sound; otherwise the first fault, for a usage error.
    std::string fault;
};

/// Reads `argv`; never throws, never prints.
CommandLine read_command_line(int argc, char const* const* argv);

}  // namespace QRTcore::qrtnet
