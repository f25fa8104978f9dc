#pragma once

// Whether the text of a seed species describes a species: every bond given,
// every state and every declared site written down. The QRT2 reader also
// reads patterns ("!+", "!?", "~?") and molecules with sites left out; a
// seed may be neither. Private to the model library.

#include <cstddef>
#include <string>
#include <string_view>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {
namespace model_detail {

/// Why a seed is not a species, and where in its text.
struct SeedFault {
    /// Empty when the seed is a species; otherwise a phrase to follow its name.
    std::string message;
    /// The byte of the text at which the fault is.
    std::size_t position = 0;
};

/// Checks `graph`, read from `text` with the types of `molecules`.
SeedFault check_seed(std::string_view text, PatternGraph const& graph, MoleculeDeclarations const& molecules);

}  // namespace model_detail
}  // namespace QRTcore
