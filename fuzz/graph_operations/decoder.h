#pragma once

// How the graph-operations target reads one input: the byte reader, the
// bounds that keep an input fast, and the codes of operations and rule steps.

#include <cstddef>
#include <cstdint>

namespace qrtcore_fuzz::graph_operations {

constexpr std::size_t graph_slots = 4;
constexpr std::size_t map_slots = 3;
// Bounds that keep one input fast: graph size, operations per input, species
// kept, and the number of assignments a subgraph search may have to try.
constexpr std::size_t max_nodes = 40;
constexpr std::size_t max_operations = 128;
constexpr std::size_t max_species = 16;
constexpr double max_embedding_bound = 2000;
// Searches this small are also enumerated by brute force.
constexpr std::size_t brute_force_pattern = 5;
constexpr std::size_t brute_force_target = 9;

// Reads the input front to back; an exhausted input reads as zeros.
class ByteReader {
public:
    ByteReader(std::uint8_t const* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position == size; }
    std::uint8_t byte() { return empty() ? 0 : data[position++]; }
    /// A number in [0, n); 0 when n is 0.
    std::size_t below(std::size_t n) {
        if (n <= 1) return 0;
        std::size_t value = byte();
        if (n > 256) value = value << 8 | byte();
        return value % n;
    }
    bool flag() { return (byte() & 1) != 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }

private:
    std::uint8_t const* data;
    std::size_t size;
    std::size_t position = 0;
};

// The committed corpus is written in the codes below, read as a number below
// `count`: adding, removing or reordering a code changes what every input
// means, so such a change comes with a new corpus.

// The operations, one per input step.
enum class Operation : std::uint8_t {
    add_node_pointer,
    add_node_reference,
    delete_node,
    add_edge,
    delete_edge,
    set_node_state,
    change_state_in_place,
    build_tree,
    label,
    qrt2_string,
    print_graph,
    copy_construct,
    copy_and_get_map,
    copy_from_source,
    identity_map,
    compose_maps,
    invert_map,
    merge_maps,
    edit_map,
    map_image,
    print_map,
    copy_map_and_target,
    gather_subtree,
    gather_connected,
    split_connected,
    merge_graphs,
    splice,
    check_embedding,
    match,
    transform,
    validate,
    deposit_species,
    set_indices,
    count
};

// The steps of a rule that the transform operation builds.
enum class Step : std::uint8_t {
    plain,
    add_node,
    delete_node,
    add_edge,
    delete_edge,
    add_bond,
    delete_bond,
    change_state,
    delete_subtree,
    delete_connected,
    count
};

}  // namespace qrtcore_fuzz::graph_operations
