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
// what it promises (see the checks in fuzz_checks.h and below).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_vocabulary.h"
#include "qrtcore/builtins.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"
#include "qrtcore/ullmann.h"

namespace {

using namespace QRTcore;
using namespace qrtcore_fuzz;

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

// Sends everything written to std::cout nowhere while it lives.
class DiscardedOutput {
public:
    DiscardedOutput() : saved(std::cout.rdbuf(&nowhere)) {}
    ~DiscardedOutput() { std::cout.rdbuf(saved); }
    DiscardedOutput(DiscardedOutput const&) = delete;
    DiscardedOutput& operator=(DiscardedOutput const&) = delete;

private:
    class NullBuffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
    };
    NullBuffer nowhere;
    std::streambuf* saved;
};

using Nodes = std::vector<Node*>;
using Pairs = std::map<Node*, Node*>;

Pairs pairs_of(Map const& map) { return Pairs(map.begin(), map.end()); }

std::vector<int> indices_of(PatternGraph const& graph) {
    std::vector<int> indices;
    for (Node const* node : graph) indices.push_back(node->get_index());
    return indices;
}

bool is_permutation_of_positions(std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] != static_cast<int>(i)) return false;
    }
    return true;
}

// Two nodes that a copy must keep alike: type, state, index and degrees.
bool copied_alike(Node const& original, Node const& copy) {
    return original.get_type() == copy.get_type() &&
           original.get_state()->get_label() == copy.get_state()->get_label() &&
           original.get_index() == copy.get_index() && original.in_degree() == copy.in_degree() &&
           original.out_degree() == copy.out_degree();
}

// The compatibility filter of a subgraph search.
bool may_embed(Node const& pattern_node, Node const& target_node) {
    return pattern_node == target_node && target_node.in_degree() >= pattern_node.in_degree() &&
           target_node.out_degree() >= pattern_node.out_degree();
}

// An upper bound on the assignments a search of `pattern` in `target` can
// reach: the product of the candidate counts.
double embedding_bound(PatternGraph const& pattern, PatternGraph const& target) {
    double bound = 1;
    for (Node const* p : pattern) {
        auto const candidates = std::count_if(target.begin(), target.end(),
                                              [p](Node const* t) { return may_embed(*p, *t); });
        bound *= static_cast<double>(candidates);
        if (bound == 0) return 0;
    }
    return bound;
}

// Every embedding of `pattern` into `target`, as the images of the pattern's
// nodes in node order, by plain enumeration.
class BruteForceEmbeddings {
public:
    BruteForceEmbeddings(PatternGraph const& pattern, PatternGraph const& target)
        : pattern(pattern.begin(), pattern.end()), target(target.begin(), target.end()) {
        assign(0);
    }
    std::set<Nodes> found;

private:
    void assign(std::size_t depth) {
        if (depth == pattern.size()) {
            found.insert(images);
            return;
        }
        for (Node* candidate : target) {
            if (!may_embed(*pattern[depth], *candidate)) continue;
            if (std::find(images.begin(), images.end(), candidate) != images.end()) continue;
            images.push_back(candidate);
            if (edges_kept()) assign(depth + 1);
            images.pop_back();
        }
    }
    // Whether every pattern edge between assigned nodes has a target edge.
    bool edges_kept() const {
        for (std::size_t i = 0; i < images.size(); ++i) {
            for (Node* head : pattern[i]->get_edges_out()) {
                auto const at = std::find(pattern.begin(), pattern.end(), head);
                auto const j = static_cast<std::size_t>(at - pattern.begin());
                if (j >= images.size()) continue;
                if (images[i]->find_out_edge(images[j]) == images[i]->edges_out_end()) return false;
            }
        }
        return true;
    }

    Nodes pattern;
    Nodes target;
    Nodes images;
};

// A map of the session and the graph slots whose graphs or nodes it names.
struct MapSlot {
    std::unique_ptr<Map> map;
    unsigned graphs = 0;
};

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

class Session {
public:
    explicit Session(ByteReader& in) : in(in) {
        for (auto& graph : graphs) graph = std::make_unique<PatternGraph>();
    }

    void run() {
        for (std::size_t step = 0; step < max_operations && !in.empty(); ++step) {
            perform(static_cast<Operation>(in.below(static_cast<std::size_t>(Operation::count))));
            check_everything();
        }
    }

private:
    // ---- Picking ------------------------------------------------------------

    std::size_t pick_slot() { return in.below(graph_slots); }
    // A slot other than `slot`.
    std::size_t pick_other_slot(std::size_t slot) {
        return (slot + 1 + in.below(graph_slots - 1)) % graph_slots;
    }
    static Node* node_at(PatternGraph const& graph, std::size_t position) {
        return graph.begin()[static_cast<std::ptrdiff_t>(position)];
    }
    // A node of `graph`, or null when it has none.
    Node* pick_node(PatternGraph const& graph) {
        if (graph.size() == 0) return nullptr;
        return node_at(graph, in.below(graph.size()));
    }
    NodeType const& pick_type() {
        auto const& types = vocabulary().node_types;
        return *types[in.below(types.size())];
    }
    State const& pick_state() {
        auto const& states = vocabulary().states;
        return *states[in.below(states.size())];
    }
    static unsigned bit(std::size_t slot) { return 1u << slot; }

    // ---- Keeping maps valid ---------------------------------------------------

    void drop_maps_naming(unsigned slots) {
        for (MapSlot& slot : maps) {
            if ((slot.graphs & slots) != 0) slot = MapSlot{};
        }
    }
    // Replaces the graph in `slot`; the maps that name the old one go with it.
    void replace_graph(std::size_t slot, std::unique_ptr<PatternGraph> graph) {
        drop_maps_naming(bit(slot));
        graphs[slot] = std::move(graph);
    }
    // Erases every pair that names `node`, before the node is deleted.
    void forget_node(Node* node) {
        for (MapSlot& slot : maps) {
            if (!slot.map) continue;
            slot.map->erase(node);
            Nodes keys;
            for (auto const& [key, image] : *slot.map) {
                if (image == node) keys.push_back(key);
            }
            for (Node* key : keys) slot.map->erase(key);
        }
    }
    void store_map(std::unique_ptr<Map> map, unsigned slots) {
        maps[in.below(map_slots)] = MapSlot{std::move(map), slots};
    }
    MapSlot* pick_map() {
        MapSlot& slot = maps[in.below(map_slots)];
        return slot.map ? &slot : nullptr;
    }

    // ---- Invariants after every operation --------------------------------------

    void check_everything() const {
        for (auto const& graph : graphs) {
            check_structure(*graph);
            check_label_cache(*graph);
        }
        // Every node a map names belongs to a graph the map is known to name.
        std::vector<std::pair<Node const*, unsigned>> owners;
        for (std::size_t s = 0; s < graph_slots; ++s) {
            for (Node const* node : *graphs[s]) owners.emplace_back(node, bit(s));
        }
        std::sort(owners.begin(), owners.end());
        auto const owner = [&owners](Node const* node) {
            auto const at =
                std::lower_bound(owners.begin(), owners.end(), std::make_pair(node, 0u));
            return at != owners.end() && at->first == node ? at->second : 0u;
        };
        for (MapSlot const& slot : maps) {
            if (!slot.map) continue;
            for (auto const& [key, image] : *slot.map) {
                QRTCORE_FUZZ_CHECK(key == nullptr || (owner(key) & slot.graphs) != 0);
                QRTCORE_FUZZ_CHECK(image == nullptr || (owner(image) & slot.graphs) != 0);
            }
        }
    }

    // ---- Operations -------------------------------------------------------------

    void perform(Operation operation) {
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

    // ---- Structure ----------------------------------------------------------------

    void add_node_pointer() {
        PatternGraph& graph = *graphs[pick_slot()];
        if (graph.size() >= max_nodes) return;
        auto node = std::make_unique<Node>(pick_type());
        QRTCORE_FUZZ_CHECK(node->get_index() == -1 && node->in_degree() == 0 &&
                           node->out_degree() == 0);
        if (in.flag()) {
            State const& state = pick_state();
            bool const accepted = node->set_state(state);
            QRTCORE_FUZZ_CHECK(accepted ==
                               (*node->get_type()->get_state_type() == *state.get_type()));
        }
        Node* adopted = node.release();
        graph.add_node(adopted);
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
        QRTCORE_FUZZ_CHECK(graph.end()[-1] == adopted);
    }

    void add_node_reference() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        if (graph.size() >= max_nodes) return;
        Node local(pick_type());
        Node* source = &local;
        if (in.flag()) {
            if (Node* other = pick_node(*graphs[pick_slot()])) source = other;
        }
        std::string const label_before = source->get_label();
        unsigned const in_before = source->in_degree();
        unsigned const out_before = source->out_degree();
        Node* added = graph.add_node(*source);
        QRTCORE_FUZZ_CHECK(added != source && graph.end()[-1] == added);
        QRTCORE_FUZZ_CHECK(added->get_label() == label_before);
        QRTCORE_FUZZ_CHECK(added->in_degree() == 0 && added->out_degree() == 0);
        QRTCORE_FUZZ_CHECK(source->get_label() == label_before);
        QRTCORE_FUZZ_CHECK(source->in_degree() == in_before && source->out_degree() == out_before);
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    void delete_node() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        std::size_t const size_before = graph.size();
        switch (in.below(3)) {
            case 0: {  // one of its own nodes
                Node* node = pick_node(graph);
                if (node == nullptr) return;
                std::size_t const edges_before = edge_count(graph);
                unsigned const own_edges =
                    node->in_degree() + node->out_degree() -
                    static_cast<unsigned>(
                        std::count(node->edges_out_begin(), node->edges_out_end(), node));
                forget_node(node);
                QRTCORE_FUZZ_CHECK(graph.delete_node(node));
                QRTCORE_FUZZ_CHECK(graph.size() + 1 == size_before);
                QRTCORE_FUZZ_CHECK(edge_count(graph) + own_edges == edges_before);
                QRTCORE_FUZZ_CHECK(!holds(graph, node));
                break;
            }
            case 1: {  // a node of another graph, which stays where it is
                std::size_t const other_slot = pick_other_slot(slot);
                Node* node = pick_node(*graphs[other_slot]);
                if (node == nullptr) return;
                QRTCORE_FUZZ_CHECK(!graph.delete_node(node));
                QRTCORE_FUZZ_CHECK(holds(*graphs[other_slot], node));
                QRTCORE_FUZZ_CHECK(graph.size() == size_before);
                break;
            }
            default: {  // a node of no graph
                Node free_node(pick_type());
                QRTCORE_FUZZ_CHECK(!graph.delete_node(&free_node));
                QRTCORE_FUZZ_CHECK(graph.size() == size_before);
                break;
            }
        }
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    void add_edge() {
        PatternGraph& graph = *graphs[pick_slot()];
        Node* tail = pick_node(graph);
        Node* head = pick_node(graph);
        if (tail == nullptr) return;
        std::size_t const edges_before = edge_count(graph);
        QRTCORE_FUZZ_CHECK(graph.add_edge(tail, head));
        QRTCORE_FUZZ_CHECK(edge_count(graph) == edges_before + 1);
        QRTCORE_FUZZ_CHECK(tail->find_out_edge(head) != tail->edges_out_end());
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    void delete_edge() {
        PatternGraph& graph = *graphs[pick_slot()];
        Node* tail = pick_node(graph);
        Node* head = pick_node(graph);
        if (tail == nullptr) return;
        bool const existed = tail->find_out_edge(head) != tail->edges_out_end();
        std::size_t const edges_before = edge_count(graph);
        QRTCORE_FUZZ_CHECK(graph.delete_edge(tail, head));
        QRTCORE_FUZZ_CHECK(edge_count(graph) + (existed ? 1 : 0) == edges_before);
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    void set_node_state() {
        PatternGraph& graph = *graphs[pick_slot()];
        Node* node = pick_node(graph);
        if (node == nullptr) return;
        // The node's own state is a valid argument; it is gone afterwards.
        State const& state = in.flag() ? pick_state() : *node->get_state();
        std::string const label_before = node->get_state()->get_label();
        std::string const label_given = state.get_label();
        bool const acceptable = *node->get_type()->get_state_type() == *state.get_type();
        bool const accepted = graph.set_node_state(node, state);
        QRTCORE_FUZZ_CHECK(accepted == acceptable);
        QRTCORE_FUZZ_CHECK(node->get_state()->get_label() ==
                           (accepted ? label_given : label_before));
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    // A change made through the node does not reach the graph's cache, so
    // the caller clears the cache itself.
    void change_state_in_place() {
        PatternGraph& graph = *graphs[pick_slot()];
        Node* node = pick_node(graph);
        if (node == nullptr) return;
        State* state = node->get_state();
        switch (in.below(4)) {
            case 0:
                state->set_state(std::string(in.flag() ? "P" : "?"));
                break;
            case 1:
                state->set_state(static_cast<int>(in.byte()) - 8);
                break;
            case 2:
                state->increment();
                break;
            default:
                state->decrement();
                break;
        }
        graph.reset_index();
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
        for (Node const* each : graph) QRTCORE_FUZZ_CHECK(each->get_index() == -1);
    }

    void build_tree() {
        PatternGraph& graph = *graphs[pick_slot()];
        if (graph.size() + 16 > max_nodes) return;
        NodeType const& type = pick_type();
        std::size_t const size_before = graph.size();
        Node* root = graph.build_tree_graph(type);
        QRTCORE_FUZZ_CHECK(graph.size() > size_before);
        QRTCORE_FUZZ_CHECK(node_at(graph, size_before) == root);
        QRTCORE_FUZZ_CHECK(root->get_type() == &type && root->in_degree() == 0);
        // The new nodes form a tree below the root.
        for (std::size_t i = size_before + 1; i < graph.size(); ++i) {
            QRTCORE_FUZZ_CHECK(node_at(graph, i)->in_degree() == 1);
        }
        QRTCORE_FUZZ_CHECK(edge_count(graph) - edge_count_before_tree(graph, size_before) ==
                           graph.size() - size_before - 1);
        QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }
    // The edges among the nodes that were there before a tree was added.
    static std::size_t edge_count_before_tree(PatternGraph const& graph, std::size_t old_size) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < old_size; ++i) count += node_at(graph, i)->out_degree();
        return count;
    }

    // ---- Labels and text --------------------------------------------------------

    void label() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        switch (in.below(4)) {
            case 0: {
                // A cached label may have been made with kept indices; only
                // a fresh one is the graph's label up to isomorphism.
                bool const fresh = !graph.is_canonical();
                std::string const text = graph.get_label();
                check_label_cache(graph);
                check_label_properties(graph, text, fresh);
                break;
            }
            case 1:
                graph.get_label(true);
                check_label_cache(graph);
                break;
            case 2: {
                bool const keep = in.flag();
                bool const was_canonical = graph.is_canonical();
                std::vector<int> const indices = indices_of(graph);
                graph.find_canonical_order(keep);
                QRTCORE_FUZZ_CHECK(graph.is_canonical() == (keep && was_canonical));
                if (graph.size() > 0)
                    QRTCORE_FUZZ_CHECK(is_permutation_of_positions(indices_of(graph)));
                // Kept indices that are already canonical stay as they are.
                if (keep && was_canonical) QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
                break;
            }
            default:
                graph.reset_index();
                QRTCORE_FUZZ_CHECK(!graph.is_canonical());
                break;
        }
    }

    // What a freshly computed label promises: stable, the same for copies,
    // and, where labels are invariant under isomorphism, the same for the
    // graph rebuilt in any order.
    void check_label_properties(PatternGraph const& graph, std::string const& text, bool fresh) {
        std::vector<int> const indices = indices_of(graph);
        QRTCORE_FUZZ_CHECK(graph.is_canonical());
        QRTCORE_FUZZ_CHECK(graph.get_label() == text);
        QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
        QRTCORE_FUZZ_CHECK((graph.size() == 0) == text.empty());

        PatternGraph copy(graph);
        QRTCORE_FUZZ_CHECK(copy.is_canonical() && copy.get_label() == text);
        QRTCORE_FUZZ_CHECK(indices_of(copy) == indices);
        if (!fresh || !label_is_isomorphism_invariant(graph)) return;
        copy.reset_index();
        QRTCORE_FUZZ_CHECK(copy.get_label() == text);
        QRTCORE_FUZZ_CHECK(label_of_shuffled_rebuild(graph, in.word()) == text);
    }

    void qrt2_string() {
        PatternGraph const& graph = *graphs[pick_slot()];
        bool const was_canonical = graph.is_canonical();
        std::vector<int> const indices = indices_of(graph);
        std::string const text = graph.get_QRT2_string();
        QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
        QRTCORE_FUZZ_CHECK(indices_of(graph) == indices);
        if (graph.size() == 0) QRTCORE_FUZZ_CHECK(text.empty());
        if (!was_canonical) return;
        // Graphs with equal labels print equal strings once labelled.
        for (auto const& other : graphs) {
            if (other->is_canonical() && other->get_label() == graph.get_label()) {
                QRTCORE_FUZZ_CHECK(other->get_QRT2_string() == text);
            }
        }
    }

    void print_graph() {
        PatternGraph const& graph = *graphs[pick_slot()];
        bool const was_canonical = graph.is_canonical();
        {
            DiscardedOutput discarded;
            graph.print();
        }
        QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
    }

    // ---- Copies ---------------------------------------------------------------------

    // `copy` is a node-for-node copy of `original` along `copies` (original
    // node -> copy node): the same nodes in the same order, the same edges,
    // the same cached label.
    static void check_copy(PatternGraph const& original, PatternGraph const& copy,
                           Map const& copies) {
        QRTCORE_FUZZ_CHECK(copy.size() == original.size());
        QRTCORE_FUZZ_CHECK(copies.size() == original.size());
        QRTCORE_FUZZ_CHECK(copy.is_canonical() == original.is_canonical());
        if (original.is_canonical()) QRTCORE_FUZZ_CHECK(copy.get_label() == original.get_label());
        for (std::size_t i = 0; i < original.size(); ++i) {
            Node* node = node_at(original, i);
            Node* image = copies.mapf(node);
            QRTCORE_FUZZ_CHECK(image == node_at(copy, i));
            QRTCORE_FUZZ_CHECK(copied_alike(*node, *image));
            for (Node* head : node->get_edges_out()) {
                QRTCORE_FUZZ_CHECK(image->find_out_edge(copies.mapf(head)) !=
                                   image->edges_out_end());
            }
        }
    }

    // A copy gets its original's label: inherited when the original had one,
    // computed alike otherwise (the copy's in-lists may be in another order,
    // which only graphs with labels invariant under isomorphism ignore).
    void check_copy_labels(PatternGraph const& graph, PatternGraph const& copy) {
        if (!in.flag()) return;
        bool const inherited = copy.is_canonical();
        std::string const text = graph.get_label();
        if (inherited || label_is_isomorphism_invariant(graph))
            QRTCORE_FUZZ_CHECK(copy.get_label() == text);
    }

    void copy_construct() {
        std::size_t const slot = pick_slot();
        PatternGraph const& graph = *graphs[slot];
        auto copy = std::make_unique<PatternGraph>(graph);
        QRTCORE_FUZZ_CHECK(copy->size() == graph.size());
        QRTCORE_FUZZ_CHECK(copy->is_canonical() == graph.is_canonical());
        for (std::size_t i = 0; i < graph.size(); ++i) {
            QRTCORE_FUZZ_CHECK(copied_alike(*node_at(graph, i), *node_at(*copy, i)));
        }
        check_copy_labels(graph, *copy);
        replace_graph(pick_other_slot(slot), std::move(copy));
    }

    void copy_and_get_map() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        auto const [copy_pointer, map_pointer] = graph.copy_and_get_map();
        std::unique_ptr<PatternGraph> copy(copy_pointer);
        std::unique_ptr<Map> map(map_pointer);
        QRTCORE_FUZZ_CHECK(map->get_source_graph() == &graph);
        QRTCORE_FUZZ_CHECK(map->get_target_graph() == copy.get());
        check_copy(graph, *copy, *map);
        check_copy_labels(graph, *copy);
        std::size_t const copy_slot = pick_other_slot(slot);
        replace_graph(copy_slot, std::move(copy));
        if (in.flag()) store_map(std::move(map), bit(slot) | bit(copy_slot));
    }

    void copy_from_source() {
        PatternGraph const& graph = *graphs[pick_slot()];
        PatternGraph copy;
        std::unique_ptr<Map> map(copy.copy_from_source(graph));
        QRTCORE_FUZZ_CHECK(map->get_source_graph() == nullptr);
        QRTCORE_FUZZ_CHECK(map->get_target_graph() == &copy);
        check_copy(graph, copy, *map);
    }

    // ---- Maps -------------------------------------------------------------------------

    // The identity map of a graph, or a map without pairs between two graphs
    // or without graphs at all.
    void identity_map() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        switch (in.below(4)) {
            case 0: {
                std::size_t const other = pick_slot();
                store_map(std::make_unique<Map>(&graph, graphs[other].get()),
                          bit(slot) | bit(other));
                return;
            }
            case 1: {
                auto empty = std::make_unique<Map>();
                QRTCORE_FUZZ_CHECK(empty->size() == 0 && empty->mapf(nullptr) == nullptr);
                QRTCORE_FUZZ_CHECK(!empty->get_source_graph() && !empty->get_target_graph());
                store_map(std::move(empty), 0);
                return;
            }
            default:
                break;
        }
        auto map = std::make_unique<Map>(graph);
        QRTCORE_FUZZ_CHECK(map->size() == graph.size());
        QRTCORE_FUZZ_CHECK(map->get_source_graph() == &graph && map->get_target_graph() == &graph);
        for (Node* node : graph) QRTCORE_FUZZ_CHECK(map->mapf(node) == node);
        store_map(std::move(map), bit(slot));
    }

    void compose_maps() {
        MapSlot* outer = pick_map();
        MapSlot* inner = pick_map();
        if (outer == nullptr || inner == nullptr) return;
        std::unique_ptr<Map> composed(outer->map->mapf(*inner->map));
        if (inner->map->get_target_graph() != outer->map->get_source_graph()) {
            QRTCORE_FUZZ_CHECK(composed == nullptr);
            return;
        }
        QRTCORE_FUZZ_CHECK(composed != nullptr);
        QRTCORE_FUZZ_CHECK(composed->get_source_graph() == inner->map->get_source_graph());
        QRTCORE_FUZZ_CHECK(composed->get_target_graph() == outer->map->get_target_graph());
        Pairs expected;
        for (auto const& [key, image] : *inner->map) {
            if (Node* through = outer->map->mapf(image)) expected.emplace(key, through);
        }
        QRTCORE_FUZZ_CHECK(pairs_of(*composed) == expected);
        store_map(std::move(composed), outer->graphs | inner->graphs);
    }

    void invert_map() {
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        std::unique_ptr<Map> inverse(slot->map->invert());
        QRTCORE_FUZZ_CHECK(inverse->get_source_graph() == slot->map->get_target_graph());
        QRTCORE_FUZZ_CHECK(inverse->get_target_graph() == slot->map->get_source_graph());
        Pairs expected;
        for (auto const& [key, image] : *slot->map) expected.emplace(image, key);  // first key wins
        QRTCORE_FUZZ_CHECK(pairs_of(*inverse) == expected);
        store_map(std::move(inverse), slot->graphs);
    }

    void merge_maps() {
        MapSlot* target = pick_map();
        if (target == nullptr) return;
        Vector<Map> merged;
        unsigned slots = target->graphs;
        for (std::size_t k = in.below(3); k > 0; --k) {
            if (MapSlot* source = pick_map()) {
                merged.deposit_back(source->map->clone());
                slots |= source->graphs;
            }
        }
        Pairs expected = pairs_of(*target->map);
        for (auto it = merged.end(); it != merged.begin();) {
            --it;
            for (auto const& pair : **it) expected.insert(pair);
        }
        PatternGraph* const source_graph = target->map->get_source_graph();
        PatternGraph* const target_graph = target->map->get_target_graph();
        target->map->quick_merge(merged);
        QRTCORE_FUZZ_CHECK(merged.empty());
        QRTCORE_FUZZ_CHECK(pairs_of(*target->map) == expected);
        QRTCORE_FUZZ_CHECK(target->map->get_source_graph() == source_graph);
        QRTCORE_FUZZ_CHECK(target->map->get_target_graph() == target_graph);
        target->graphs = slots;
    }

    void edit_map() {
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        std::size_t const key_slot = pick_slot();
        Node* key = pick_node(*graphs[key_slot]);
        if (key == nullptr) return;
        if (in.flag()) {
            std::size_t const pairs = slot->map->find(key) == slot->map->end() ? 0 : 1;
            QRTCORE_FUZZ_CHECK(slot->map->erase(key) == pairs);
            QRTCORE_FUZZ_CHECK(slot->map->find(key) == slot->map->end());
            return;
        }
        std::size_t const image_slot = pick_slot();
        Node* image = in.below(8) == 0 ? nullptr : pick_node(*graphs[image_slot]);
        Node* const before = slot->map->mapf(key);
        bool const had_pair = slot->map->find(key) != slot->map->end();
        QRTCORE_FUZZ_CHECK(slot->map->insert(key, image) == !had_pair);
        QRTCORE_FUZZ_CHECK(slot->map->mapf(key) == (had_pair ? before : image));
        slot->graphs |= bit(key_slot) | bit(image_slot);
    }

    void map_image() {
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        PatternGraph const& graph = *graphs[pick_slot()];
        Nodes const nodes(graph.begin(), graph.end());
        Nodes images{nullptr};  // the result is appended after what is there
        slot->map->image(nodes.begin(), nodes.end(), images);
        Nodes expected{nullptr};
        for (Node* node : nodes) {
            if (Node* image = slot->map->mapf(node)) expected.push_back(image);
        }
        QRTCORE_FUZZ_CHECK(images == expected);
    }

    void print_map() {
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        DiscardedOutput discarded;
        slot->map->print();
    }

    void copy_map_and_target() {
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        Map const& map = *slot->map;
        auto const [copied_map, copied_target] = map.copy_map_and_target();
        std::unique_ptr<Map> new_map(copied_map);
        std::unique_ptr<PatternGraph> new_target(copied_target);
        QRTCORE_FUZZ_CHECK(new_map->get_source_graph() == map.get_source_graph());
        QRTCORE_FUZZ_CHECK(new_map->get_target_graph() == new_target.get());
        PatternGraph const* old_target = map.get_target_graph();
        QRTCORE_FUZZ_CHECK(new_target->size() == (old_target == nullptr ? 0 : old_target->size()));
        // The pairs whose image is a node of the old target now point to the
        // node in the same place of the copy; the others are gone.
        std::size_t kept = 0;
        for (auto const& [key, image] : map) {
            if (old_target == nullptr || image == nullptr) continue;
            auto const at = std::find(old_target->begin(), old_target->end(), image);
            if (at == old_target->end()) continue;
            ++kept;
            Node* moved = new_target->begin()[at - old_target->begin()];
            QRTCORE_FUZZ_CHECK(new_map->mapf(key) == moved);
            QRTCORE_FUZZ_CHECK(copied_alike(*image, *moved));
        }
        QRTCORE_FUZZ_CHECK(new_map->size() == kept);
        // Kept only in a slot the old map does not name: its source graph
        // must stay alive.
        unsigned const slots = slot->graphs;
        std::size_t const target_slot = pick_slot();
        if ((slots & bit(target_slot)) != 0) return;
        replace_graph(target_slot, std::move(new_target));
        store_map(std::move(new_map), slots | bit(target_slot));
    }

    // ---- Surgery ----------------------------------------------------------------------

    // Nodes already in a gathering vector count as visited.
    Nodes prefilled(PatternGraph const& graph) {
        Nodes nodes;
        for (std::size_t k = in.below(3); k > 0; --k) {
            if (Node* node = pick_node(graph)) nodes.push_back(node);
        }
        return nodes;
    }

    void gather_subtree() {
        PatternGraph const& graph = *graphs[pick_slot()];
        Node* root = in.below(8) == 0 ? nullptr : pick_node(graph);
        Nodes tree = prefilled(graph);
        Nodes bonds = prefilled(graph);
        Nodes const tree_before = tree;
        Nodes const bonds_before = bonds;
        graph.gather_subtree(root, tree, bonds);
        // Oracle: entities reached from the root through out-edges without
        // entering visited entities or crossing link nodes.
        std::set<Node*> expected_tree(tree_before.begin(), tree_before.end());
        std::set<Node*> expected_bonds(bonds_before.begin(), bonds_before.end());
        Nodes open;
        auto const visit = [&](Node* node) {
            if (node->is_entity()) {
                if (expected_tree.insert(node).second) open.push_back(node);
            } else if (node->is_link()) {
                expected_bonds.insert(node);
            }
        };
        if (root != nullptr) visit(root);
        while (!open.empty()) {
            Node* node = open.back();
            open.pop_back();
            for (Node* head : node->get_edges_out()) visit(head);
        }
        QRTCORE_FUZZ_CHECK(std::equal(tree_before.begin(), tree_before.end(), tree.begin()));
        QRTCORE_FUZZ_CHECK(std::equal(bonds_before.begin(), bonds_before.end(), bonds.begin()));
        QRTCORE_FUZZ_CHECK(std::set<Node*>(tree.begin(), tree.end()) == expected_tree);
        QRTCORE_FUZZ_CHECK(std::set<Node*>(bonds.begin(), bonds.end()) == expected_bonds);
        QRTCORE_FUZZ_CHECK(no_new_duplicates(tree, tree_before.size()));
        QRTCORE_FUZZ_CHECK(no_new_duplicates(bonds, bonds_before.size()));
    }

    // Whether the entries after the first `old` ones are distinct and new.
    static bool no_new_duplicates(Nodes const& nodes, std::size_t old) {
        std::set<Node*> seen(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(old));
        for (std::size_t i = old; i < nodes.size(); ++i) {
            if (!seen.insert(nodes[i]).second) return false;
        }
        return true;
    }

    // The weakly connected component of `start`, as a set.
    static std::set<Node*> component_of(Node* start, std::set<Node*> visited) {
        Nodes open;
        if (visited.insert(start).second) open.push_back(start);
        while (!open.empty()) {
            Node* node = open.back();
            open.pop_back();
            for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
                for (Node* next : *list) {
                    if (visited.insert(next).second) open.push_back(next);
                }
            }
        }
        return visited;
    }

    void gather_connected() {
        PatternGraph const& graph = *graphs[pick_slot()];
        Node* start = pick_node(graph);
        if (start == nullptr) return;
        Nodes found = prefilled(graph);
        Nodes const before = found;
        graph.gather_connected(start, found);
        std::set<Node*> const expected =
            component_of(start, std::set<Node*>(before.begin(), before.end()));
        QRTCORE_FUZZ_CHECK(std::equal(before.begin(), before.end(), found.begin()));
        QRTCORE_FUZZ_CHECK(std::set<Node*>(found.begin(), found.end()) == expected);
        QRTCORE_FUZZ_CHECK(no_new_duplicates(found, before.size()));
    }

    void split_connected() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        std::size_t const size_before = graph.size();
        std::size_t const edges_before = edge_count(graph);
        Vector<PatternGraph> parts;
        graph.split_connected(parts);
        QRTCORE_FUZZ_CHECK(graph.size() == 0 && !graph.is_canonical());
        std::size_t nodes = 0;
        std::size_t edges = 0;
        for (PatternGraph const* part : parts) {
            QRTCORE_FUZZ_CHECK(part->size() > 0 && !part->is_canonical());
            check_structure(*part);  // its edges stay inside it
            QRTCORE_FUZZ_CHECK(component_of(*part->begin(), {}).size() == part->size());
            nodes += part->size();
            edges += edge_count(*part);
        }
        QRTCORE_FUZZ_CHECK(nodes == size_before && edges == edges_before);
        // The nodes moved: maps that name them or this graph are dropped.
        drop_maps_naming(bit(slot));
        std::vector<std::unique_ptr<PatternGraph>> taken;
        while (!parts.empty()) taken.emplace_back(parts.withdraw_back());
        if (!taken.empty()) {
            replace_graph(slot, std::move(taken.back()));
            taken.pop_back();
        }
        if (!taken.empty() && in.flag())
            replace_graph(pick_other_slot(slot), std::move(taken.back()));
    }

    void merge_graphs() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        Vector<PatternGraph> merged;
        std::size_t expected_size = graph.size();
        Nodes expected_order;
        unsigned taken_slots = 0;
        for (std::size_t k = in.below(3); k > 0; --k) {
            std::size_t const other = pick_other_slot(slot);
            if ((taken_slots & bit(other)) != 0) continue;
            if (expected_size + graphs[other]->size() > max_nodes) continue;
            expected_size += graphs[other]->size();
            taken_slots |= bit(other);
            drop_maps_naming(bit(other));
            merged.deposit_back(graphs[other].release());
            graphs[other] = std::make_unique<PatternGraph>();
        }
        for (auto it = merged.end(); it != merged.begin();) {
            --it;
            expected_order.insert(expected_order.end(), (*it)->begin(), (*it)->end());
        }
        Nodes const old_nodes(graph.begin(), graph.end());
        graph.quick_merge(merged);
        QRTCORE_FUZZ_CHECK(merged.empty() && !graph.is_canonical());
        QRTCORE_FUZZ_CHECK(graph.size() == expected_size);
        QRTCORE_FUZZ_CHECK(std::equal(old_nodes.begin(), old_nodes.end(), graph.begin()));
        QRTCORE_FUZZ_CHECK(
            std::equal(expected_order.begin(), expected_order.end(),
                       graph.begin() + static_cast<std::ptrdiff_t>(old_nodes.size())));
    }

    // A map from `other`'s nodes into `graph` to splice along: a map of the
    // session whose images are all nodes of `graph`, an embedding found by a
    // search, or no pairs at all.
    std::unique_ptr<Map> splice_map(PatternGraph& other, PatternGraph& graph) {
        switch (in.below(3)) {
            case 0: {
                MapSlot* slot = pick_map();
                if (slot == nullptr) break;
                bool const into_graph =
                    std::all_of(slot->map->begin(), slot->map->end(), [&graph](auto const& pair) {
                        return pair.second == nullptr || holds(graph, pair.second);
                    });
                if (into_graph) return std::make_unique<Map>(*slot->map);
                break;
            }
            case 1: {
                if (embedding_bound(other, graph) > max_embedding_bound) break;
                List<Map> found;
                UllmannSGIso(other, graph).find_maps(found);
                if (found.empty()) break;
                auto at = found.begin();
                std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
                return std::make_unique<Map>(**at);
            }
            default:
                break;
        }
        return std::make_unique<Map>(&other, &graph);
    }

    void splice() {
        std::size_t const slot = pick_slot();
        PatternGraph& graph = *graphs[slot];
        PatternGraph& other = *graphs[in.flag() ? slot : pick_other_slot(slot)];
        std::unique_ptr<Map> map = splice_map(other, graph);
        // Expected growth: a node for every node of `other` without an
        // image, an edge for every edge of `other` with such an end.
        std::set<Node*> added;
        for (Node* node : other) {
            if (map->mapf(node) == nullptr) added.insert(node);
        }
        if (graph.size() + added.size() > max_nodes) return;
        std::size_t added_edges = 0;
        for (Node* tail : other) {
            for (Node* head : tail->get_edges_out())
                added_edges += added.count(tail) + added.count(head) > 0;
        }
        std::size_t const size_before = graph.size();
        std::size_t const edges_before = edge_count(graph);
        Pairs const pairs_before = pairs_of(*map);
        QRTCORE_FUZZ_CHECK(graph.splice(other, *map));
        QRTCORE_FUZZ_CHECK(pairs_of(*map) == pairs_before);
        QRTCORE_FUZZ_CHECK(graph.size() == size_before + added.size());
        QRTCORE_FUZZ_CHECK(edge_count(graph) == edges_before + added_edges);
        if (!added.empty()) QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    }

    void check_embedding_operation() {
        PatternGraph const& graph = *graphs[pick_slot()];
        MapSlot* slot = pick_map();
        if (slot == nullptr) return;
        Map const& map = *slot->map;
        bool expected = map.size() == graph.size();
        for (auto const& [key, image] : map) {
            if (key == nullptr || image == nullptr) {
                expected = false;
            } else if (image->get_state()->is_wildcard() && !key->get_state()->is_wildcard()) {
                expected = false;
            }
        }
        QRTCORE_FUZZ_CHECK(graph.check_embedding(map) == expected);
    }

    // ---- Matching and rewriting ---------------------------------------------------------

    // Runs a search and checks every map it gives; false when the search
    // would be too large to run.
    bool search(PatternGraph const& pattern, PatternGraph const& target, List<Map>& found) {
        if (embedding_bound(pattern, target) > max_embedding_bound) return false;
        UllmannSGIso search_object(pattern, target);
        List<Map> unused;
        QRTCORE_FUZZ_CHECK(search_object.find_mappings(unused) == 0 && unused.empty());
        unsigned const count = search_object.find_maps(found);
        QRTCORE_FUZZ_CHECK(count == found.size());
        std::set<Nodes> seen;
        for (Map const* map : found) {
            check_embedding(*map, pattern, target);
            Nodes images;
            for (Node* node : pattern) images.push_back(map->mapf(node));
            QRTCORE_FUZZ_CHECK(seen.insert(images).second);
        }
        QRTCORE_FUZZ_CHECK(search_object.get_used_nodes().empty());
        QRTCORE_FUZZ_CHECK(search_object.get_current_map().size() == 0);
        if (in.flag()) {
            DiscardedOutput discarded;
            search_object.print_M(search_object.get_M());
        }
        if (pattern.size() <= brute_force_pattern && target.size() <= brute_force_target) {
            QRTCORE_FUZZ_CHECK(BruteForceEmbeddings(pattern, target).found == seen);
        }
        return true;
    }

    void match() {
        std::size_t const pattern_slot = pick_slot();
        std::size_t const target_slot = pick_slot();
        PatternGraph const& pattern = *graphs[pattern_slot];
        PatternGraph const& target = *graphs[target_slot];
        List<Map> found;
        if (!search(pattern, target, found) || found.empty() || !in.flag()) return;
        auto at = found.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
        store_map(std::make_unique<Map>(**at), bit(pattern_slot) | bit(target_slot));
    }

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

    // A node for a step to refer to: a pattern node, the template of an
    // earlier AddNode of the rule, or null.
    Node* step_node(PatternGraph const& pattern, Nodes const& templates) {
        std::size_t const choice = in.below(8);
        if (choice == 0) return nullptr;
        if (choice == 1 && !templates.empty()) return templates[in.below(templates.size())];
        return pick_node(pattern);
    }

    std::unique_ptr<Transformation> make_step(Step kind, PatternGraph const& pattern,
                                              Nodes& templates) {
        auto const node = [&] { return step_node(pattern, templates); };
        switch (kind) {
            case Step::add_node: {
                Node const* source = pick_node(pattern);
                Node local(pick_type());
                auto step =
                    std::make_unique<AddNode>(source != nullptr && in.flag() ? *source : local);
                templates.push_back(step->get_pointer());
                return step;
            }
            case Step::delete_node:
                return std::make_unique<DeleteNode>(node());
            case Step::add_edge: {
                Node* tail = node();
                return std::make_unique<AddEdge>(tail, node());
            }
            case Step::delete_edge: {
                Node* tail = node();
                return std::make_unique<DeleteEdge>(tail, node());
            }
            case Step::add_bond: {
                Node* node1 = node();
                Node* bond1 = node();
                Node* node2 = node();
                return std::make_unique<AddBond>(node1, bond1, node2, node());
            }
            case Step::delete_bond: {
                Node* node1 = node();
                Node* bond = node();
                return std::make_unique<DeleteBond>(node1, bond, node());
            }
            case Step::change_state: {
                Node* changed = node();
                return std::make_unique<ChangeState>(changed, pick_state());
            }
            case Step::delete_subtree:
                return std::make_unique<DeleteSubtree>(node());
            case Step::delete_connected:
                return std::make_unique<DeleteConnected>(node());
            case Step::plain:
            case Step::count:
                break;
        }
        return std::make_unique<Transformation>();
    }

    // The copies a step promises: of the same class, printing alike, with
    // the same center.
    void check_step_copies(Transformation const& step) {
        std::unique_ptr<Transformation> const copy(step.clone());
        Transformation const& copied = *copy;
        QRTCORE_FUZZ_CHECK(typeid(copied) == typeid(step));
        Nodes center{nullptr};
        Nodes copy_center{nullptr};
        step.get_center(center);
        copy->get_center(copy_center);
        QRTCORE_FUZZ_CHECK(center.front() == nullptr && center.size() <= 3);
        if (typeid(step) != typeid(AddNode)) QRTCORE_FUZZ_CHECK(center == copy_center);
        DiscardedOutput discarded;
        step.print();
        copy->print();
    }

    // Applies a rule of one to three steps, built on a pattern graph, to a
    // copy of a target graph through an embedding of the pattern (or a map
    // without pairs when there is none), then keeps the rewritten copy.
    void transform() {
        std::size_t const pattern_slot = pick_slot();
        std::size_t const target_slot = pick_slot();
        PatternGraph& pattern = *graphs[pattern_slot];
        PatternGraph& target = *graphs[target_slot];
        if (target.size() + 8 > max_nodes) return;
        List<Map> found;
        if (!search(pattern, target, found)) return;
        Map const* chosen = nullptr;
        Map no_pairs(&pattern, &target);
        if (found.empty()) {
            chosen = &no_pairs;
        } else {
            auto at = found.begin();
            std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
            chosen = *at;
        }
        auto const [map_pointer, copy_pointer] = chosen->copy_map_and_target();
        std::unique_ptr<Map> map(map_pointer);
        std::unique_ptr<PatternGraph> copy(copy_pointer);
        QRTCORE_FUZZ_CHECK(map->size() == chosen->size());

        Nodes templates;
        std::vector<std::unique_ptr<Transformation>> rule;
        std::size_t steps = 1 + in.below(3);
        for (std::size_t k = 0; k < steps; ++k) {
            auto const kind = static_cast<Step>(in.below(static_cast<std::size_t>(Step::count)));
            rule.push_back(make_step(kind, pattern, templates));
            check_step_copies(*rule.back());
            // A cascading deletion is followed by at least one further step,
            // which goes through the map that the deletion has pruned. Four
            // steps at most add eight nodes, which the size bound above allows.
            bool const cascading = kind == Step::delete_subtree || kind == Step::delete_connected;
            if (cascading && k + 1 == steps && steps < 4) ++steps;
        }
        // Either through the embedding, or translated into the copy first
        // and applied through the copy's identity map.
        std::unique_ptr<Map> identity;
        Map* through = map.get();
        if (in.flag()) {
            for (auto& step : rule) step.reset(step->clone_and_remap(*map));
            identity = std::make_unique<Map>(*copy);
            through = identity.get();
        }
        for (std::size_t i = 0; i < rule.size(); ++i) {
            bool const was_canonical = copy->is_canonical();
            Fingerprint const before = fingerprint(*copy);
            rule[i]->transform(*through);
            check_structure(*copy);
            check_label_cache(*copy);
            if (fingerprint(*copy) != before) QRTCORE_FUZZ_CHECK(!copy->is_canonical());
            if (!was_canonical) QRTCORE_FUZZ_CHECK(!copy->is_canonical());
            check_images_alive(*through, *copy);
        }
        if (in.flag()) copy->get_label();
        replace_graph(pick_slot(), std::move(copy));
    }

    // After each step of a rule, every image in the map is a node of the
    // graph being rewritten.
    static void check_images_alive(Map const& map, PatternGraph const& graph) {
        std::unordered_set<Node const*> const nodes(graph.begin(), graph.end());
        for (auto const& pair : map)
            QRTCORE_FUZZ_CHECK(pair.second == nullptr || nodes.count(pair.second) == 1);
    }

    // ---- Validation and containers ------------------------------------------------------

    void validate() {
        PatternGraph const& graph = *graphs[pick_slot()];
        bool const was_canonical = graph.is_canonical();
        for (bool exact : {true, false}) {
            bool const all_nodes =
                std::all_of(graph.begin(), graph.end(),
                            [exact](Node const* node) { return node->validate_typing(exact); });
            QRTCORE_FUZZ_CHECK(graph.validate(exact) == all_nodes);
        }
        if (graph.validate(true)) QRTCORE_FUZZ_CHECK(graph.validate(false));
        QRTCORE_FUZZ_CHECK(graph.validate_instance_types() == graph.validate(false));
        QRTCORE_FUZZ_CHECK(!graph.contains_instance_nodes());
        QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
    }

    void deposit_species() {
        PatternGraph const& graph = *graphs[pick_slot()];
        if (species.size() >= max_species) return;
        auto copy = std::make_unique<PatternGraph>(graph);
        std::string const text = copy->get_label();
        bool const known = species.find(text) != nullptr;
        std::size_t const size_before = species.size();
        bool const admitted = species.deposit_back(copy.get());
        QRTCORE_FUZZ_CHECK(admitted == !known);
        if (admitted) {
            PatternGraph* const held = copy.release();  // the list owns it now
            QRTCORE_FUZZ_CHECK(species.find(text) == held);
            QRTCORE_FUZZ_CHECK(species.size() == size_before + 1);
        } else {
            QRTCORE_FUZZ_CHECK(species.size() == size_before);
            QRTCORE_FUZZ_CHECK(copy->is_canonical() && copy->get_label() == text);
        }
        // Every species is found under its label, in order of admission.
        std::size_t count = 0;
        for (auto it = species.begin(); it != species.end(); ++it, ++count) {
            QRTCORE_FUZZ_CHECK(species.find(it->get_label()) == &*it);
        }
        QRTCORE_FUZZ_CHECK(count == species.size());
    }

    // Indices set by hand (any value, repeated or not) only break ties when a
    // caller keeps them; the graph's cache is cleared first, as a caller
    // that still means to label must do.
    void set_indices() {
        PatternGraph& graph = *graphs[pick_slot()];
        if (graph.size() == 0) return;
        graph.reset_index();
        static constexpr int values[] = {
            -1, 0, 1, 2, 7, -5, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
        for (std::size_t k = 1 + in.below(3); k > 0; --k) {
            pick_node(graph)->set_index(values[in.below(std::size(values))]);
        }
        if (in.flag()) {
            graph.find_canonical_order(true);
            QRTCORE_FUZZ_CHECK(!graph.is_canonical());
            QRTCORE_FUZZ_CHECK(is_permutation_of_positions(indices_of(graph)));
        } else {
            graph.get_label(true);
            check_label_cache(graph);
        }
    }

    ByteReader& in;
    std::array<std::unique_ptr<PatternGraph>, graph_slots> graphs;
    std::array<MapSlot, map_slots> maps;
    LabeledList<PatternGraph> species;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    ByteReader in(data, size);
    Session session(in);
    session.run();
    return 0;
}
