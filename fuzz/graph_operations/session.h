#pragma once

// The state one input of the graph-operations target works on (graph and map
// slots, a species list) and one member per operation the input can ask for.

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "checks.h"
#include "decoder.h"
#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

namespace qrtcore_fuzz::graph_operations {

// A map of the session and the graph slots whose graphs or nodes it names.
struct MapSlot {
    std::unique_ptr<Map> map;
    unsigned graphs = 0;
};

// Every member reads the choices it makes from the input, in a fixed order;
// the members are defined by family in the sources named below.
class Session {
public:
    explicit Session(ByteReader& in);

    // Performs the input's operations, checking every invariant after each
    // (graph_operations_fuzzer.cpp).
    void run();

private:
    void perform(Operation operation);

    // ---- Picking, keeping maps valid, invariants (session.cpp) ----------------

    std::size_t pick_slot();
    // A slot other than `slot`.
    std::size_t pick_other_slot(std::size_t slot);
    // A node of `graph`, or null when it has none.
    Node* pick_node(PatternGraph const& graph);
    NodeType const& pick_type();
    State const& pick_state();
    static unsigned bit(std::size_t slot) { return 1u << slot; }

    void drop_maps_naming(unsigned slots);
    // Replaces the graph in `slot`; the maps that name the old one go with it.
    void replace_graph(std::size_t slot, std::unique_ptr<PatternGraph> graph);
    // Erases every pair that names `node`, before the node is deleted.
    void forget_node(Node* node);
    void store_map(std::unique_ptr<Map> map, unsigned slots);
    MapSlot* pick_map();

    void check_everything() const;

    // ---- Building and editing graphs (editing.cpp) ----------------------------

    void add_node_pointer();
    void add_node_reference();
    void delete_node();
    void add_edge();
    void delete_edge();
    void set_node_state();
    void change_state_in_place();
    void build_tree();
    void validate();

    // ---- Labels, text and the species list (labels.cpp) -----------------------

    void label();
    void check_label_properties(PatternGraph const& graph, std::string const& text, bool fresh);
    void qrt2_string();
    void print_graph();
    void deposit_species();
    void set_indices();

    // ---- Copies (copies.cpp) ---------------------------------------------------

    void check_copy_labels(PatternGraph const& graph, PatternGraph const& copy);
    void copy_construct();
    void copy_and_get_map();
    void copy_from_source();

    // ---- Maps (maps.cpp) -------------------------------------------------------

    void identity_map();
    void compose_maps();
    void invert_map();
    void merge_maps();
    void edit_map();
    void map_image();
    void print_map();
    void copy_map_and_target();

    // ---- Gathering, splitting, merging and splicing (surgery.cpp) -------------

    Nodes prefilled(PatternGraph const& graph);
    void gather_subtree();
    void gather_connected();
    void split_connected();
    void merge_graphs();
    std::unique_ptr<Map> splice_map(PatternGraph& other, PatternGraph& graph);
    void splice();

    // ---- Subgraph search (matching.cpp) ----------------------------------------

    bool search(PatternGraph const& pattern, PatternGraph const& target, List<Map>& found);
    void match();
    void check_embedding_operation();

    // ---- Rewriting steps and cascading deletions (rewriting.cpp) --------------

    Node* step_node(PatternGraph const& pattern, Nodes const& templates);
    std::unique_ptr<Transformation> make_step(Step kind, PatternGraph const& pattern,
                                              Nodes& templates);
    void transform();

    ByteReader& in;
    std::array<std::unique_ptr<PatternGraph>, graph_slots> graphs;
    std::array<MapSlot, map_slots> maps;
    LabeledList<PatternGraph> species;
};

}  // namespace qrtcore_fuzz::graph_operations
