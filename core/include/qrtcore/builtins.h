#pragma once

// The built-in constants every part of the library and its users share.
//
// They are C++17 inline variables: one instance for the whole program, not one
// per source file, so every comparison sees the same objects and no file's copy
// can be used before it is built. Inline variables defined in this order in a
// single header are initialised in this order (and destroyed in reverse) in
// every program that includes it, which is the dependency order: strings, state
// types, bond states, root node types, the bond typing function, the bond type.

#include <string>

#include "qrtcore/node_types.h"
#include "qrtcore/state_types.h"
#include "qrtcore/states.h"

namespace QRTcore {

inline std::string const NULL_STRING = "";
inline std::string const BOUND_STRING = "+";
inline std::string const UNBOUND_STRING = "-";
/// The label that matches every label of its state type.
inline std::string const WILDCARD_STRING = "?";

inline StateType const LABEL_STATE_TYPE{"Label"};
inline StateType const COUNTER_STATE_TYPE{"Counter"};
/// The state type of nodes without internal state.
inline StateType const NULL_STATE_TYPE{"Null"};
inline BondStateType const BOND_STATE_TYPE{"Bond"};
inline BondState const UNBOUND_STATE{BOND_STATE_TYPE, UNBOUND_STRING};
inline BondState const BOUND_STATE{BOND_STATE_TYPE, BOUND_STRING};

/// Root of molecule and component types.
inline NodeType const ENTITY_NODE_TYPE{"Entity", NULL_STATE_TYPE};
/// Root of bond types.
inline NodeType const LINK_NODE_TYPE{"Link", NULL_STATE_TYPE};
inline BondNodeFunction const BOND_TYPING_FCN{};
/// The type of every bond node.
inline BondType const BOND_NODE_TYPE{BOND_TYPING_FCN};

}  // namespace QRTcore
