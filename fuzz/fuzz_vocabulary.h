#pragma once

// The node types, state types and states that the fuzz targets build their
// graphs from: one fixed vocabulary, made on first use and destroyed at exit,
// after every graph of every input is gone.
//
// It covers every kind of state, a label state type whose only label is the
// wildcard, entity types with sites, nested components and counters, a type
// that declares itself as its own component, one with a negative count, a
// second link type, a type of neither role, and a second type object under an
// existing name.

#include <memory>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/qrt2_parser.h"

namespace qrtcore_fuzz {

struct Vocabulary {
    /// Declares the types' edges and fills the lists below.
    Vocabulary();
    Vocabulary(Vocabulary const&) = delete;
    Vocabulary& operator=(Vocabulary const&) = delete;

    /// Labels "U" (the default), "P" and "?".
    QRTcore::LabelStateType site_states{"p", "U"};
    /// The wildcard "?" only.
    QRTcore::LabelStateType wildcard_states{"w", "?"};
    /// Non-negative counters.
    QRTcore::CounterStateType counter_states{"n"};

    // Molecule and component types; their edges are declared in the
    // constructor: A(a,a,b), B(b,b,d), b(c) with a bond on a, b and c,
    // a Link2 bond on d, T(T,T) with a bond, and N with -1 a's.

    QRTcore::EntityType A{"A", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType a{"a", QRTcore::ENTITY_NODE_TYPE, site_states};
    QRTcore::EntityType B{"B", QRTcore::ENTITY_NODE_TYPE, counter_states};
    QRTcore::EntityType b{"b", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType c{"c", QRTcore::ENTITY_NODE_TYPE, wildcard_states};
    QRTcore::EntityType d{"d", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType T{"T", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType N{"N", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType a_twin{"a", QRTcore::ENTITY_NODE_TYPE, site_states};
    QRTcore::NodeType other_link{"Link2", QRTcore::LINK_NODE_TYPE, QRTcore::BOND_STATE_TYPE};
    QRTcore::NodeType neither{"Z", QRTcore::NULL_STATE_TYPE};

    // Molecule types only the parser sees, each declaring what a text cannot
    // name unambiguously or build: E two components named "a", F two link
    // types, G a link type whose states refuse "+".
    QRTcore::EntityType E{"E", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType F{"F", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType G{"G", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::NodeType wildcard_link{"Link3", QRTcore::LINK_NODE_TYPE, wildcard_states};

    /// Every node type a fuzz input may pick, the built-in bond type included.
    std::vector<QRTcore::NodeType const*> node_types;
    /// States a fuzz input may set, of every state type above (some with
    /// contents their type would refuse through `set_state`).
    std::vector<std::unique_ptr<QRTcore::State>> states;
    /// The molecule types the parser may name: "A", "B", "T", "N", "E", "F", "G".
    QRTcore::MoleculeTypes molecules;
};

/// The process-wide vocabulary, built on first use.
Vocabulary const& vocabulary();

}  // namespace qrtcore_fuzz
