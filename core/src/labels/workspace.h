#pragma once

// The working storage of labelling, one per thread and kept between calls,
// and the records it holds: colour classes, the table of node types met, the
// texts kept for them, the decimal texts of indices.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "containers/open_addressing_table.h"
#include "qrtcore/pattern_graph.h"
#include "labels/nauty_api.h"

namespace QRTcore::labelling {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Short texts are copied in fixed-size chunks, which compile to a few moves;
// every buffer they are copied from or into has a chunk of slack.
constexpr std::size_t chunk = 16;

// Nodes of one type object and one state. Classes of objects with one name
// and of equal states are one colour; after ranking, all but the first of
// them are merged into it and left empty.
struct ColourClass {
    // Type and state of every node of the class (those of its first node).
    NodeType const* type;
    State const* state;
    std::uint64_t name_key;  // the type's, copied for the sort
    std::size_t size = 0;
    std::size_t start = 0;            // first position of the class in the node order
    std::size_t next_of_type = none;  // next class of the same type object
    std::size_t chain_slot = none;    // its type's entry in Workspace::type_chains
    std::size_t merged_into = none;   // the class that took its nodes, if any
    // The text of its nodes after the index (":" + type name + state
    // label): a kept text (Workspace::kept_texts) or one written for this
    // call (Workspace::class_texts).
    std::size_t kept_text = none;
    std::size_t text_offset = 0;
    std::size_t text_length = 0;
};

// One node-type object's entry in a table keyed by the object's address
// (`TypeChains`). Entries last across calls, for the texts kept for the
// type; the chain of its classes is of the current call (the classes of a
// call clear their chains when the next call starts).
struct TypeChain {
    NodeType const* type = nullptr;  // the entry's key, for the texts kept for it
    std::size_t first_class = none;
    std::size_t last_hit = none;  // the class its last node fell into: usually the next one's too
    std::size_t first_kept_text = none;
};
using TypeChains = detail::OpenAddressingTable<NodeType const*, TypeChain>;

// The text of the nodes of one type and one state, written in an earlier
// call and kept while no type has been destroyed (see type_lifetimes.h).
// Only the library's own state classes are kept, whose text follows from
// their class, type and content alone.
struct KeptText {
    StateType const* state_type = nullptr;
    std::type_info const* state_class = nullptr;
    std::string label;  // a label state's label
    int counter = 0;    // a counter state's value
    std::size_t offset = 0;  // in Workspace::kept_chars
    std::size_t length = 0;
    std::size_t next = none;  // the next text kept for the same node type
};

// The types the chain table holds before it first grows: a species has a
// handful of types.
constexpr std::size_t initial_types = 16;

// The decimal texts of 0, 1, 2, ...: a label writes every index about twice
// (as a node and as a neighbour), and copying one chunk from a table is
// cheaper than formatting. Grown on demand, kept between calls.
class DecimalTable {
public:
    struct Entry {
        char digits[chunk - 1];
        unsigned char length;
    };

    /// Writes the decimal text of an index through a table held in a
    /// register: the label is written through char pointers, which may alias
    /// anything, so a table reached through memory would be reloaded after
    /// every byte written.
    class Writer {
    public:
        explicit Writer(Entry const* entries) : entries(entries) {}
        /// Writes `value`, which the table must cover; `out` needs a chunk of room.
        char* put(char* out, int value) const {
            Entry const& entry = entries[value];
            std::memcpy(out, entry.digits, chunk);
            return out + entry.length;
        }

    private:
        Entry const* entries;
    };

    void cover(std::size_t n) {
        while (texts.size() < n) {
            Entry entry{};
            char* end = std::to_chars(entry.digits, entry.digits + sizeof entry.digits,
                                      static_cast<int>(texts.size()))
                            .ptr;
            entry.length = static_cast<unsigned char>(end - entry.digits);
            texts.push_back(entry);
        }
    }
    /// A writer for the indices `cover` included.
    Writer writer() const { return Writer(texts.data()); }

private:
    std::vector<Entry> texts;
};

// Room for `n` entries in a scratch array whose length beyond them does not
// matter: grown, never shrunk, so that a call of the usual size costs one
// comparison.
template <typename T>
T* room_for(std::vector<T>& scratch, std::size_t n) {
    if (scratch.size() < n) scratch.resize(n);
    return scratch.data();
}

// Scratch of the piece-by-piece path (components.cpp), kept between calls
// so that a graph of many small components allocates nothing per component.
struct PieceScratch {
    std::vector<int> component_of;  // per vertex
    std::vector<int> cell_of;       // per vertex: its cell's rank
    std::vector<int> cell_next;     // per cell: the next free place in it
    std::vector<int> first;         // per component: where its vertices start in `members`
    std::vector<int> members;       // the vertices, component by component, in cell order
    std::vector<int> ordered;       // the same, each component in canonical order
    std::vector<int> local_of;      // per vertex: its place in `members` of its component
    std::vector<std::size_t> certificate_at;  // per component: start in `certificates`
    std::vector<int> certificates;
    std::vector<int> ranked;        // components by certificate
    std::vector<std::uint64_t> hashes;  // per component: its certificate's hash
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> groups;  // of equal certificates in `ranked`
    std::vector<int> regrouped;
    // One component's graph and the engine's arrays for it.
    std::vector<std::size_t> offsets;
    std::vector<int> degrees, edges, lab, ptn, orbits, place, neighbours;
    std::vector<setword> work;
    // nauty's orders of this call's components, by their input (see
    // `remembered_order`): the input (size, ptn, degrees, lists) and the
    // order, flat, and the entries by the input's hash.
    struct Remembered {
        std::size_t input_at, input_length, lab_at;
        std::size_t next_same_hash;  // an earlier entry of the same hash, or none
    };
    std::vector<int> remembered_inputs, remembered_labs, input;
    std::vector<Remembered> remembered;
    using RememberedByHash = detail::OpenAddressingTable<std::uint64_t, std::size_t>;
    RememberedByHash remembered_by_hash;  // the newest entry of each hash
};

// Working storage, kept between calls. The arrays handed to nauty follow
// nauty's own allocation convention (DYNALLOC1: grown on demand, a failed
// allocation ends the process through nauty's alloc_error). One set per
// thread, like nauty's own work areas in its thread-local build; released
// when the thread ends, nauty's internal areas with it (see workspace.cpp).
struct Workspace {
    int* lab = nullptr;
    std::size_t lab_sz = 0;
    int* ptn = nullptr;
    std::size_t ptn_sz = 0;
    int* orbits = nullptr;
    std::size_t orbits_sz = 0;
    setword* work = nullptr;
    std::size_t work_sz = 0;
    sparsegraph graph;
    sparsegraph canonical_graph;  // filled by nauty or Traces, never read
    bool nauty_checked = false;   // whether nauty_check has run

    std::vector<Node*> sorted;              // the nodes in the node order
    std::vector<ColourClass> classes;
    TypeChains type_chains{initial_types};
    std::uint64_t destroyed_types_seen = 0;  // when the kept texts were written
    std::vector<KeptText> kept_texts;
    std::vector<char> kept_chars;  // their characters, with at least a chunk of slack
    std::vector<std::size_t> class_of;  // class per position in the graph's list
    std::vector<std::size_t> class_order;
    std::vector<std::size_t> next_slot;
    // In- plus out-degrees (each edge twice), summed while the sparse graph
    // is built; `none` when nauty was not needed.
    std::size_t total_degree = none;

    std::vector<int> colour_at;  // colour class per sorted position (prepare_direction_check)
    std::vector<std::uint64_t> sends;  // per class, the classes it sends edges to, as bits
    std::vector<int> visit;                  // vertices to visit (find_components)
    PieceScratch pieces;
    // Whether the last ordering met every neighbour inside the graph, so
    // that the label can take the heads' indices as they are.
    bool heads_all_members = false;
    // Whether `ws.graph` holds every node's edges exactly, each list its
    // in-neighbours (`in_listed` of them), then its out-neighbours, by sorted
    // position: a large graph (see Positions) where no loop, repeat or
    // outside neighbour was met and no encoding replaced the lists. The
    // label is then written from these compact arrays and `canonical_of`
    // instead of from the nodes, which are scattered in memory.
    bool lists_exact = false;
    std::vector<int> in_listed;     // per sorted position
    // Nodes by their index while the order is found, and the sorted position
    // of each list place when indices are list places (see Positions).
    Node* const* indexed = nullptr;
    bool indexed_by_list = false;
    std::vector<int> position_of;
    std::vector<int> canonical_of;  // per sorted position: its canonical index
    // Whether `orbits` holds the orbits the engine found for the vertices
    // of the last ordering (not when no engine ran, nor when Traces ordered
    // a graph component by component).
    bool orbits_known = false;
    std::vector<std::uint32_t> orbit_least;  // scratch of `canonical_orbits`
    PatternGraph::LabelEngine engine = PatternGraph::LabelEngine::by_size;

    std::vector<int> heads;  // indices of a long out-list while they are sorted
    std::vector<int> listed_for;  // per vertex: the last vertex whose list holds it
    std::vector<char> class_texts;  // the classes' texts, with at least a chunk of slack
    DecimalTable decimals;

    Workspace() {
        SG_INIT(graph);
        SG_INIT(canonical_graph);
    }
    Workspace(Workspace const&) = delete;
    Workspace& operator=(Workspace const&) = delete;
    ~Workspace();
};

/// The calling thread's workspace, or else `fallback`, made for the one call
/// (see workspace.cpp).
Workspace& workspace(std::unique_ptr<Workspace>& fallback);

}  // namespace QRTcore::labelling
