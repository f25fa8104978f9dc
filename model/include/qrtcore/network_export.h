#pragma once

// Export of a generated network: the plain network text format (described in
// docs/network_format.md) and SBML Level 3 Version 1 core. Both name species
// by their QRT2 text, give seeds their model amounts and every other species
// none, and give each reaction the rate constant of its rule times the
// reaction's multiplicity (rule.h), so that mass action over the listed
// reactants gives the deterministic flux.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network.h"

namespace QRTcore {

/// What an export gave: its text, or the fault.
struct [[nodiscard]] ExportResult {
    /// The exported text (empty when writing files).
    std::string text;
    /// Empty on success; otherwise what went wrong, in one line.
    std::string message;

    /// Whether the export succeeded.
    bool ok() const { return message.empty(); }
};

/// The rate expression of `reaction`: its rule's rate, times its
/// multiplicity, an exact fraction, unless that is 1 ("kon", "kon/2",
/// "2*(0.1*kon)"; a number folded in where the result is exact: "0.5").
std::string reaction_rate(Model const& model, NetworkReaction const& reaction);

/// `network`, generated from `model`, in the network text format.
std::string network_text(Model const& model, ReactionNetwork const& network);

/// `network`, generated from `model`, as an SBML Level 3 Version 1 core document.
ExportResult network_sbml(Model const& model, ReactionNetwork const& network);

/// Writes each (path, contents) pair: first every contents to a temporary
/// file beside its path, then, only if all were written, renames each into
/// place. On failure the temporary files are removed and no path changes.
ExportResult write_files(std::vector<std::pair<std::filesystem::path, std::string>> const& files);

}  // namespace QRTcore
