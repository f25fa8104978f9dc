// Fuzz target: the input bytes, read as a sequence of operations on a few
// graphs and maps, the way a network generator drives the library.
//
// Every operation keeps within the library's contracts: a node is handed to
// one graph once, edges join nodes of one graph, a map is used only while the
// graphs and nodes it names are alive (a map is dropped with any graph it
// names, and pairs naming a node are erased before the node is deleted), and
// a splice map sends nodes into the graph being spliced onto. The rewriting
// steps erase the pairs of the nodes they delete themselves, cascading
// deletions included, so any step of a rule may follow any other.
//
// After every operation each graph must be sound and its cached label must
// describe it as it is; each operation also checks its own results against
// what it promises (see fuzz_checks.h and graph_operations/checks.h).
//
// The input is read by graph_operations/decoder.h; the session's state and
// its operations, one source per family, are in graph_operations/.

#include <cstddef>
#include <cstdint>

#include "graph_operations/decoder.h"
#include "graph_operations/session.h"

namespace qrtcore_fuzz::graph_operations {

void Session::run() {
    for (std::size_t step = 0; step < max_operations && !in.empty(); ++step) {
        perform(static_cast<Operation>(in.below(static_cast<std::size_t>(Operation::count))));
        check_everything();
    }
}

void Session::perform(Operation operation) {
    switch (operation) {
        case Operation::add_node_pointer:
            return add_node_pointer();
        case Operation::add_node_reference:
            return add_node_reference();
        case Operation::delete_node:
            return delete_node();
        case Operation::add_edge:
            return add_edge();
        case Operation::delete_edge:
            return delete_edge();
        case Operation::set_node_state:
            return set_node_state();
        case Operation::change_state_in_place:
            return change_state_in_place();
        case Operation::build_tree:
            return build_tree();
        case Operation::label:
            return label();
        case Operation::qrt2_string:
            return qrt2_string();
        case Operation::print_graph:
            return print_graph();
        case Operation::copy_construct:
            return copy_construct();
        case Operation::copy_and_get_map:
            return copy_and_get_map();
        case Operation::copy_from_source:
            return copy_from_source();
        case Operation::identity_map:
            return identity_map();
        case Operation::compose_maps:
            return compose_maps();
        case Operation::invert_map:
            return invert_map();
        case Operation::merge_maps:
            return merge_maps();
        case Operation::edit_map:
            return edit_map();
        case Operation::map_image:
            return map_image();
        case Operation::print_map:
            return print_map();
        case Operation::copy_map_and_target:
            return copy_map_and_target();
        case Operation::gather_subtree:
            return gather_subtree();
        case Operation::gather_connected:
            return gather_connected();
        case Operation::split_connected:
            return split_connected();
        case Operation::merge_graphs:
            return merge_graphs();
        case Operation::splice:
            return splice();
        case Operation::check_embedding:
            return check_embedding_operation();
        case Operation::match:
            return match();
        case Operation::transform:
            return transform();
        case Operation::validate:
            return validate();
        case Operation::deposit_species:
            return deposit_species();
        case Operation::set_indices:
            return set_indices();
        case Operation::count:
            return;
    }
}

}  // namespace qrtcore_fuzz::graph_operations

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    qrtcore_fuzz::graph_operations::ByteReader in(data, size);
    qrtcore_fuzz::graph_operations::Session session(in);
    session.run();
    return 0;
}
