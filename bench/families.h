#pragma once

// Species families for the benchmarks, built with fixed seeds so every run
// measures the same graphs. Each family is scaled by a molecule count chosen
// to give about 10, 100, 1,000 and 10,000 nodes.

#include <memory>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace qrtcore_bench {

/// The molecule and site types every family uses; must outlive its graphs.
/// Every family is made of molecules A with sites among l, r, s, t, so every
/// benchmark pattern can occur in every family.
struct BenchTypes {
    QRTcore::EntityType A{"A", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType l{"l", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType r{"r", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType s{"s", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType t{"t", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    /// Further molecule types, for the random tree of a few molecule types.
    QRTcore::EntityType B{"B", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    QRTcore::EntityType C{"C", QRTcore::ENTITY_NODE_TYPE, QRTcore::NULL_STATE_TYPE};
    /// Labels "0" to "9", carried by the sites x and y of the numbered chains.
    QRTcore::LabelStateType digit{"digit", "0"};
    QRTcore::EntityType x{"x", QRTcore::ENTITY_NODE_TYPE, digit};
    QRTcore::EntityType y{"y", QRTcore::ENTITY_NODE_TYPE, digit};

    BenchTypes();
    BenchTypes(BenchTypes const&) = delete;
    BenchTypes& operator=(BenchTypes const&) = delete;
};

/// The first four serve every benchmark; the others, which stress symmetry
/// the way aggregates of identical molecules do, serve labelling only.
enum class Family { chains, ring, star, tree, dimer_ring, arm_star, mixed_tree, gel };

/// The family's name in tables ("chains", "ring", "star", "tree",
/// "dimer_ring", "arm_star", "mixed_tree", "gel").
std::string family_name(Family family);

/// The four families of every benchmark.
std::vector<Family> all_families();

/// Every family, for the labelling benchmarks.
std::vector<Family> label_families();

/// The sizes a family is measured at: about 10, 100, 1,000 and 10,000
/// nodes, or for gels 100, 1,000 and 10,000 molecules.
std::vector<int> label_sizes(Family family);

/// A member of `family` with about `target_nodes` nodes (for a gel,
/// `target_nodes` molecules); the caller owns it. `dimer_ring`: a ring of
/// identical dimers, each two molecules A(l,r,s) bound s to s, the second's
/// r bound to the next dimer's first l. `arm_star`: a molecule A whose
/// identical sites l each bind an arm of two molecules, A(r,s) bound s to s
/// with A(s). `mixed_tree`: a random tree of molecules of the types A, B and
/// C, each with sites r, l, l, every molecule's r bound to a free l of an
/// earlier one. `gel`: identical molecules A(l,r,s,t) with random bonds
/// between free sites, one per molecule on average.
std::unique_ptr<QRTcore::PatternGraph> make_species(BenchTypes const& types, Family family,
                                                    int target_nodes);

/// The benchmark patterns, in order: a component with its bound bond node; a
/// molecule, a component and its bond node; a molecule with two components and
/// both bonds; two molecules bound through one bond.
std::vector<std::unique_ptr<QRTcore::PatternGraph>> make_patterns(BenchTypes const& types);

/// Names of the patterns of `make_patterns`, in the same order.
std::vector<std::string> pattern_names();

/// Species number `number` of a family whose members are all distinct: a
/// chain of 3 to 7 molecules A(l,r,x,y), each l bound to the previous
/// molecule's r, with the digits of `number` as the labels of the x and y
/// sites (25 to 57 nodes). The chain has a first and a last molecule, so the
/// labels sit in known places and no two numbers give isomorphic species for
/// numbers below 1,000,000. The caller owns the species.
std::unique_ptr<QRTcore::PatternGraph> make_numbered_chain(BenchTypes const& types, int number);

}  // namespace qrtcore_bench
