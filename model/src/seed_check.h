#pragma once

// Whether the text of a seed species describes a species: every bond given,
// every state and every declared site written down. The QRT2 reader also
// reads patterns ("!+", "!?", "~?") and molecules with sites left out; a
// seed may be neither. These faults are placed at the molecule that has
// them; what the text does not show, the core's species check finds.
// Private to the model library.

#include <cstddef>
#include <string>
#include <string_view>

#include "qrtcore/molecule_declarations.h"

namespace QRTcore {
namespace model_detail {

/// Why a seed is not a species, and where in its text.
struct SeedFault {
    /// Empty when the seed is a species; otherwise a phrase to follow its name.
    std::string message;
    /// The byte of the text at which the fault is.
    std::size_t position = 0;
};

/// Checks the text of a seed, which the QRT2 reader has read with the types of `molecules`.
SeedFault check_seed(std::string_view text, MoleculeDeclarations const& molecules);

}  // namespace model_detail
}  // namespace QRTcore
