// Namespace-scope state types in a file that does not include builtins.h, as
// a user's file may define them. Linked first into its test binary, this file
// is initialised before any file that includes the built-in constants, so the
// constructors below run while those constants are not yet built.

#include "static_init_probe.h"

namespace qrtcore_test {

QRTcore::LabelStateType const early_label_type("m", "U");
QRTcore::BondStateType const early_bond_type("early bond");

}  // namespace qrtcore_test
