#pragma once

// State types that a file without the built-in constants defines at namespace
// scope (static_init_probe.cpp, linked ahead of every file that includes
// builtins.h, so that these are built first).

#include "qrtcore/state_types.h"

namespace qrtcore_test {

/// LabelStateType("m", "U"), built during static initialisation.
extern QRTcore::LabelStateType const early_label_type;
/// BondStateType("early bond"), built during static initialisation.
extern QRTcore::BondStateType const early_bond_type;

}  // namespace qrtcore_test
