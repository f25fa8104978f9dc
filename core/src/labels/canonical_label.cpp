// Canonical order and canonical label of a pattern graph, computed with nauty.
//
// Labelling runs once for every species a network produces, so the working
// storage is kept between calls, the colour classes are found by grouping
// nodes instead of sorting them pairwise, and the label text is written into
// a buffer sized once per call.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <typeinfo>

#include "qrtcore/pattern_graph.h"
#include "typing/type_lifetimes.h"

extern "C" {
#include <nausparse.h>
// The Traces header declares nauty's thread-local variables with the C
// keyword for them; C++ spells it differently.
#undef TLS_ATTR
#define TLS_ATTR thread_local
#include <traces.h>
}

namespace QRTcore {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// A node of the graph has its position among the sorted nodes as its index
// while the sparse graph is built, and its canonical index while the label
// is written; a neighbour outside the graph (a caller's broken edge) has any
// index at all. Such an edge is left out of both the order and the label,
// as copying leaves it out: an index is trusted only if it is in range and
// names the neighbour itself. `at` maps an index to a sorted position.
struct Membership {
    Node* const* sorted;
    int const* at;  // null: the index is the sorted position
    unsigned n;

    /// The index of `node` if it is a node of the graph, else -1.
    int index_of(Node const* node) const {
        int const index = node->get_index();
        unsigned const i = static_cast<unsigned>(index);
        if (i >= n) return -1;
        return sorted[at == nullptr ? i : static_cast<unsigned>(at[i])] == node ? index : -1;
    }
};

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

// One node-type object's entry in an open-addressed table keyed by the
// object's address. Entries last across calls, for the texts kept for the
// type; the chain of its classes is of the current call (the classes of a
// call clear their chains when the next call starts).
struct TypeChain {
    NodeType const* type = nullptr;  // null: a free slot
    std::size_t first_class = none;
    std::size_t last_hit = none;  // the class its last node fell into: usually the next one's too
    std::size_t first_kept_text = none;
};
// A power-of-two size, so that slots and table sizes cost no division.
static_assert(sizeof(TypeChain) == 32);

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

// Texts kept per node type at most: a counter's states can take many values,
// and the texts of further ones are written in every call instead.
constexpr std::size_t max_kept_texts_per_type = 16;

// The chain table's starting size, a power of two: a species has a handful
// of types, and the table doubles when half full.
constexpr std::size_t initial_type_slots = 32;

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

// Working storage, kept between calls. The arrays handed to nauty follow
// nauty's own allocation convention (DYNALLOC1: grown on demand, a failed
// allocation ends the process through nauty's alloc_error). One set per
// thread, like nauty's own work areas in its thread-local build; released
// when the thread ends, nauty's internal areas with it.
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
    std::vector<TypeChain> type_chains = std::vector<TypeChain>(initial_type_slots);
    std::size_t types_held = 0;    // occupied slots of `type_chains`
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
    // Whether the last ordering met every neighbour inside the graph, so
    // that the label can take the heads' indices as they are.
    bool heads_all_members = false;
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
    ~Workspace() {
        DYNFREE(lab, lab_sz);
        DYNFREE(ptn, ptn_sz);
        DYNFREE(orbits, orbits_sz);
        DYNFREE(work, work_sz);
        SG_FREE(graph);
        SG_FREE(canonical_graph);
        nauty_freedyn();
        nautil_freedyn();
        nausparse_freedyn();
        traces_freedyn();
    }
};

// The calling thread's engine setting; its workspace holds a copy, which
// the labelling reads.
thread_local PatternGraph::LabelEngine engine_setting = PatternGraph::LabelEngine::by_size;

// Set when this thread's workspace is gone. Labelling may still be asked for
// after that, from the destructor of a static object or of a thread_local
// one made before the workspace; such a call works in a workspace of its own.
thread_local bool workspace_gone = false;

struct WorkspaceHolder {
    Workspace workspace;
    ~WorkspaceHolder() { workspace_gone = true; }
};

// The calling thread's workspace, or else `fallback`, made for the one call
// (its destructor releases nauty's areas again after the call). Kept out of
// line: inlined, the compiler would address the thread-local object afresh
// at every use of the reference passed down, which in position-independent
// code is a call each.
[[gnu::noinline]] Workspace& workspace(std::unique_ptr<Workspace>& fallback) {
    if (!workspace_gone) {
        thread_local WorkspaceHolder holder;
        return holder.workspace;
    }
    fallback = std::make_unique<Workspace>();
    fallback->engine = engine_setting;
    return *fallback;
}

// The options of every call: sparse graph, undirected, the caller's colour
// partition, canonical labelling wanted. The graph handed over is always
// symmetric; `digraph` is set only when it has a loop, which nauty's
// undirected mode does not handle.
optionblk& nauty_options(bool has_loop) {
    thread_local DEFAULTOPTIONS_SPARSEGRAPH(options);
    options.getcanon = TRUE;
    options.digraph = has_loop ? TRUE : FALSE;
    options.defaultptn = FALSE;
    return options;
}

// ---- Colour classes ---------------------------------------------------------

// Whether two states of different type objects or kinds have the same
// content, by the state order. Rare: kept out of line.
[[gnu::noinline]] bool same_state_by_order(State const& a, State const& b) {
    return !a.less(b) && !b.less(a);
}

// Whether two strings are equal; state labels are a byte or a few, which a
// loop compares without a call.
inline bool same_text(std::string const& a, std::string const& b) {
    std::size_t const length = a.size();
    if (length != b.size()) return false;
    if (length > 8) return std::memcmp(a.data(), b.data(), length) == 0;
    for (std::size_t k = 0; k < length; ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

// Whether two states have the same content (a wildcard is just a label
// here). States of one type object are compared directly, the rest through
// the state order.
inline bool same_state(State const& a, State const& b) {
    if (a.get_type() != b.get_type() || a.get_kind() != b.get_kind()) {
        return same_state_by_order(a, b);
    }
    switch (a.get_kind()) {
        case State::Kind::plain: return true;
        case State::Kind::label:
            return same_text(static_cast<LabelState const&>(a).get_value(),
                             static_cast<LabelState const&>(b).get_value());
        case State::Kind::counter:
            return static_cast<CounterState const&>(a).get_value() ==
                   static_cast<CounterState const&>(b).get_value();
    }
    return false;
}

// Where to look first for `type` in a chain table of `slots` entries.
inline std::size_t home_slot(NodeType const* type, std::size_t slots) {
    std::uintptr_t const address = reinterpret_cast<std::uintptr_t>(type);
    return (address >> 4) & (slots - 1);
}

// The slot of `type` in the chain table, or the free slot where it would go.
inline std::size_t slot_of(NodeType const* type, Workspace const& ws) {
    TypeChain const* const table = ws.type_chains.data();
    std::size_t const mask = ws.type_chains.size() - 1;
    std::size_t slot = home_slot(type, ws.type_chains.size());
    while (table[slot].type != nullptr && table[slot].type != type) slot = (slot + 1) & mask;
    return slot;
}

// Doubles the chain table, keeping its entries; the classes of this call
// follow their types' entries.
[[gnu::noinline]] void grow_type_chains(Workspace& ws) {
    std::vector<TypeChain> old(2 * ws.type_chains.size());
    old.swap(ws.type_chains);
    for (TypeChain const& chain : old) {
        if (chain.type != nullptr) ws.type_chains[slot_of(chain.type, ws)] = chain;
    }
    for (ColourClass& c : ws.classes) c.chain_slot = slot_of(c.type, ws);
}

// The chain of classes for `type`, whose entry is at `slot` or, for a type
// not met before, goes there; made if it has none yet.
TypeChain& chain_at(NodeType const* type, std::size_t slot, Workspace& ws) {
    if (ws.type_chains[slot].type != nullptr) return ws.type_chains[slot];
    // Probes stay short while the table is at most half full.
    if (2 * (ws.types_held + 1) > ws.type_chains.size()) {
        grow_type_chains(ws);
        slot = slot_of(type, ws);
    }
    ++ws.types_held;
    ws.type_chains[slot].type = type;
    return ws.type_chains[slot];
}

// Clears the chains of the last call's classes, and forgets every type once
// some type has been destroyed: its address may now belong to another type
// (see type_lifetimes.h), and the texts kept for it would be wrong.
void start_call(Workspace& ws) {
    std::uint64_t const destroyed = destroyed_type_count();
    if (destroyed != ws.destroyed_types_seen) {
        std::fill(ws.type_chains.begin(), ws.type_chains.end(), TypeChain{});
        ws.types_held = 0;
        ws.kept_texts.clear();
        ws.destroyed_types_seen = destroyed;
    } else {
        for (ColourClass const& c : ws.classes) {
            ws.type_chains[c.chain_slot].first_class = none;
            ws.type_chains[c.chain_slot].last_hit = none;
        }
    }
    ws.classes.clear();
}

// ---- Class texts ----------------------------------------------------------

// Writes the text of nodes of `type` in `state` (":" + type name + what
// `State::get_label` gives) into `buffer` from `offset`, leaving a chunk of
// slack after it, and returns its length. Mostly written once per type and
// state and then kept (see `kept_text_of`), so plainness beats speed here.
std::size_t write_class_text(std::vector<char>& buffer, std::size_t offset, NodeType const& type,
                             State const& state) {
    std::string const& name = type.get_type_name();
    std::string const label = state.get_label();
    std::size_t const length = 1 + name.size() + label.size();
    if (buffer.size() < offset + length + chunk) buffer.resize(2 * (offset + length + chunk));
    char* const out = buffer.data() + offset;
    out[0] = ':';
    std::memcpy(out + 1, name.data(), name.size());
    std::memcpy(out + 1 + name.size(), label.data(), label.size());
    return length;
}

// Whether states of this class have a text that follows from their class,
// type and content alone: the library's own classes. Any other class may
// override `get_label`. Classes are told apart by the address of their
// type_info, unique within this library; a duplicated type_info only means
// that its states' texts are written afresh in every call.
bool text_follows_from_content(std::type_info const* state_class) {
    return state_class == &typeid(LabelState) || state_class == &typeid(BondState) ||
           state_class == &typeid(CounterState) || state_class == &typeid(State);
}

// Whether `kept` is the text for `state`, whose class is `state_class`.
bool is_text_for(KeptText const& kept, std::type_info const* state_class, State const& state) {
    if (kept.state_class != state_class || kept.state_type != state.get_type()) return false;
    // The classes match, and a kept class is one of the library's own.
    switch (state.get_kind()) {
        case State::Kind::plain: return true;
        case State::Kind::label:
            return same_text(kept.label, static_cast<LabelState const&>(state).get_value());
        case State::Kind::counter:
            return kept.counter == static_cast<CounterState const&>(state).get_value();
    }
    return false;
}

// The kept text for nodes of the chain's type in `state`, written and kept
// now if there is none yet; `none` if it cannot be kept, in which case it is
// written for the call alone (see `prepare_class_texts`).
std::size_t kept_text_of(TypeChain& chain, State const& state, Workspace& ws) {
    std::type_info const* const state_class = &typeid(state);
    std::size_t kept_count = 0;
    for (std::size_t k = chain.first_kept_text; k != none; k = ws.kept_texts[k].next) {
        if (is_text_for(ws.kept_texts[k], state_class, state)) return k;
        ++kept_count;
    }
    if (kept_count == max_kept_texts_per_type || !text_follows_from_content(state_class)) {
        return none;
    }
    KeptText kept;
    kept.state_type = state.get_type();
    kept.state_class = state_class;
    if (state.get_kind() == State::Kind::label) {
        kept.label = static_cast<LabelState const&>(state).get_value();
    } else if (state.get_kind() == State::Kind::counter) {
        kept.counter = static_cast<CounterState const&>(state).get_value();
    }
    if (!ws.kept_texts.empty()) kept.offset = ws.kept_texts.back().offset + ws.kept_texts.back().length;
    kept.length = write_class_text(ws.kept_chars, kept.offset, *chain.type, state);
    kept.next = chain.first_kept_text;
    chain.first_kept_text = ws.kept_texts.size();
    ws.kept_texts.push_back(std::move(kept));
    return chain.first_kept_text;
}

// ---- Colour classes, continued ------------------------------------------------

// The class of `node`, made if it has none yet, given the slot of its type
// (see `chain_at`): the way taken when the class of the last node of its
// type does not hold it.
std::size_t class_of_node(Node const* node, std::size_t slot, Workspace& ws) {
    TypeChain& chain = chain_at(node->get_type(), slot, ws);
    State const& state = *node->get_state();
    std::size_t previous = none;
    for (std::size_t c = chain.first_class; c != none; c = ws.classes[c].next_of_type) {
        if (same_state(*ws.classes[c].state, state)) {
            return chain.last_hit = c;
        }
        previous = c;
    }
    std::size_t const made = ws.classes.size();
    ws.classes.push_back(ColourClass{node->get_type(), &state, node->get_type()->get_name_key()});
    ColourClass& colour = ws.classes.back();
    colour.chain_slot = static_cast<std::size_t>(&chain - ws.type_chains.data());
    colour.kept_text = kept_text_of(chain, state, ws);
    if (previous == none) {
        chain.first_class = made;
    } else {
        ws.classes[previous].next_of_type = made;
    }
    chain.last_hit = made;
    return made;
}

// The node order between the nodes of two classes: type name, then state.
// Classes of two type objects of one name and of equal states are
// equivalent (neither precedes): their nodes are of one colour.
inline bool class_less(ColourClass const& x, ColourClass const& y) {
    if (x.name_key != y.name_key) return x.name_key < y.name_key;
    if (x.type != y.type) {
        int const order = x.type->get_type_name().compare(y.type->get_type_name());
        if (order != 0) return order < 0;
    }
    return x.state->less(*y.state);
}

// Orders the classes by the node order, equivalent ones in the order they
// were made. A species has a handful of classes, which an insertion sort
// (stable) on their name keys orders in a few comparisons.
void sort_classes(Workspace& ws) {
    std::size_t const count = ws.classes.size();
    ColourClass const* const classes = ws.classes.data();
    ws.class_order.resize(count);
    std::size_t* const order = ws.class_order.data();
    if (count <= 16) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t j = i;
            for (; j > 0 && class_less(classes[i], classes[order[j - 1]]); --j) {
                order[j] = order[j - 1];
            }
            order[j] = i;
        }
        return;
    }
    for (std::size_t c = 0; c < count; ++c) order[c] = c;
    std::sort(order, order + count, [classes](std::size_t a, std::size_t b) {
        if (class_less(classes[a], classes[b])) return true;
        return !class_less(classes[b], classes[a]) && a < b;
    });
}

// Merges the nodes of equivalent classes into the first of them, which the
// sort put at the head of their run, and leaves the others empty; each
// node's class follows. Returns how many classes were emptied. Only type
// objects sharing a name cause this, so the usual cost is one key
// comparison per class.
std::size_t merge_equivalent_classes(Workspace& ws) {
    std::size_t const count = ws.classes.size();
    ColourClass* const classes = ws.classes.data();
    std::size_t const* const order = ws.class_order.data();
    std::size_t emptied = 0;
    std::size_t kept = count == 0 ? none : order[0];
    for (std::size_t k = 1; k < count; ++k) {
        ColourClass& c = classes[order[k]];
        // One object's classes hold different states, so never merge.
        bool const equivalent = c.name_key == classes[kept].name_key &&
                                c.type != classes[kept].type && !class_less(classes[kept], c);
        if (!equivalent) {
            kept = order[k];
            continue;
        }
        classes[kept].size += c.size;
        c.size = 0;
        c.merged_into = kept;
        ++emptied;
    }
    if (emptied != 0) {
        for (std::size_t& c : ws.class_of) {
            if (classes[c].merged_into != none) c = classes[c].merged_into;
        }
    }
    return emptied;
}

// Sets each class's start, where placing its nodes begins (`next_slot`):
// the classes follow one another in rank order. Returns how many colours
// (non-empty classes) there are.
std::size_t rank_classes(Workspace& ws) {
    sort_classes(ws);
    std::size_t const emptied = merge_equivalent_classes(ws);
    std::size_t const count = ws.classes.size();
    ColourClass* const classes = ws.classes.data();
    std::size_t const* const order = ws.class_order.data();
    ws.next_slot.resize(count);
    std::size_t* const next_slot = ws.next_slot.data();
    std::size_t start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const c = order[k];
        classes[c].start = start;
        next_slot[c] = start;
        start += classes[c].size;
    }
    return count - emptied;
}

// Groups the nodes into colour classes and ranks the classes by the strict
// node order, which on nodes of unset index only compares type and state
// (kept indices only order nodes within a class). Returns how many colours
// there are.
std::size_t find_colour_classes(std::vector<Node*> const& nodes, Workspace& ws) {
    start_call(ws);
    std::size_t const n = nodes.size();
    ws.class_of.resize(n);
    std::size_t* const class_of = ws.class_of.data();
    std::size_t current = none;
    NodeType const* current_type = nullptr;
    State const* current_state = nullptr;
    TypeChain const* table = ws.type_chains.data();
    std::size_t mask = ws.type_chains.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        Node const* node = nodes[i];
        NodeType const* type = node->get_type();
        State const& state = *node->get_state();
        // Neighbours in the list are often of one class: try the previous
        // node's class, then the class of the last node of the same type.
        if (type != current_type || !same_state(*current_state, state)) {
            std::size_t slot = home_slot(type, mask + 1);
            while (table[slot].type != type && table[slot].type != nullptr) slot = (slot + 1) & mask;
            current = table[slot].last_hit;  // none for a free slot
            if (current == none || !same_state(*ws.classes[current].state, state)) {
                current = class_of_node(node, slot, ws);
                table = ws.type_chains.data();
                mask = ws.type_chains.size() - 1;
            }
            current_type = type;
            current_state = ws.classes[current].state;
        }
        ++ws.classes[current].size;
        class_of[i] = current;
    }
    return rank_classes(ws);
}

// ---- Canonical order --------------------------------------------------------

// Puts the nodes into the strict node order (what a stable sort by
// `Node::less_strict` gives) and fills lab (identity) and ptn (cell ends: a
// cell ends where the order strictly increases). Each node's index becomes
// its position, which the sparse graph refers to; without kept indices each
// position's colour class is noted too (`ws.colour_at`). Returns whether
// every cell is a single node, in which case those positions are the
// canonical order.
//
// A class is one run of the order, in list order; kept indices then order
// it further, since the node order compares them last.
bool sort_into_cells(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws) {
    std::size_t const n = nodes.size();
    DYNALLOC1(int, ws.lab, ws.lab_sz, n, "malloc");
    DYNALLOC1(int, ws.ptn, ws.ptn_sz, n, "malloc");
    ws.sorted.resize(n);
    ws.total_degree = none;
    std::size_t const colour_count = find_colour_classes(nodes, ws);
    std::size_t* const next_slot = ws.next_slot.data();
    if (!keep_indices) {
        // Every cell is a whole class: place each node and number it by its
        // position in one pass, then mark the classes' last positions.
        std::size_t const* const class_of = ws.class_of.data();
        Node** const sorted = ws.sorted.data();
        int* const lab = ws.lab;
        int* const ptn = ws.ptn;
        ws.colour_at.resize(n);
        int* const colour_at = ws.colour_at.data();
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t const slot = next_slot[class_of[i]]++;
            sorted[slot] = nodes[i];
            colour_at[slot] = static_cast<int>(class_of[i]);
            lab[slot] = static_cast<int>(slot);
            ptn[slot] = 1;
            nodes[i]->set_index(static_cast<int>(slot));
        }
        for (ColourClass const& c : ws.classes) {
            if (c.size != 0) ptn[c.start + c.size - 1] = 0;
        }
        return colour_count == n;
    }
    for (std::size_t i = 0; i < n; ++i) ws.sorted[ws.next_slot[ws.class_of[i]]++] = nodes[i];
    {
        for (ColourClass const& c : ws.classes) {
            auto const first = ws.sorted.begin() + static_cast<std::ptrdiff_t>(c.start);
            std::stable_sort(first, first + static_cast<std::ptrdiff_t>(c.size), Node::less_by_index);
        }
    }

    bool all_singletons = true;
    for (ColourClass const& c : ws.classes) {
        std::size_t const end = c.start + c.size;
        for (std::size_t i = c.start; i < end; ++i) {
            // The next node's index is still the old one when compared here.
            bool const cell_ends =
                i + 1 == end || ws.sorted[i]->get_index() != ws.sorted[i + 1]->get_index();
            ws.lab[i] = static_cast<int>(i);
            ws.ptn[i] = cell_ends ? 0 : 1;
            all_singletons = all_singletons && cell_ends;
            ws.sorted[i]->set_index(static_cast<int>(i));
        }
    }
    return all_singletons;
}

// Grows the edge array of `graph` to at least `needed` entries, keeping its
// contents; at least doubles it, so that a graph grows it a few times at most.
[[gnu::noinline]] int* grow_edge_array(sparsegraph& graph, std::size_t needed) {
    std::size_t const size = std::max(needed, 2 * graph.elen);
    DYNREALLOC(int, graph.e, graph.elen, size, "malloc");
    return graph.e;
}

// Graphs of at most this many colour classes note, per class, the classes
// its nodes send edges to as the bits of one word; larger ones are checked
// in a pass of their own (see `direction_open_by_pass`).
constexpr std::size_t max_classes_by_bits = 64;

// Fills `ws.colour_at`, the colour class of every sorted position, unless
// placing the nodes did (`colours_placed`), and clears the classes' words of
// sent edges.
void prepare_direction_check(Workspace& ws, int n, bool colours_placed) {
    std::size_t const count = ws.classes.size();
    if (!colours_placed) {
        ws.colour_at.resize(static_cast<std::size_t>(n));
        int* const colour_at = ws.colour_at.data();
        for (std::size_t c = 0; c < count; ++c) {
            ColourClass const& colour = ws.classes[c];
            std::fill(colour_at + colour.start, colour_at + colour.start + colour.size,
                      static_cast<int>(c));
        }
    }
    std::size_t const words = std::min(count, max_classes_by_bits);
    if (ws.sends.size() < words) ws.sends.resize(max_classes_by_bits);
    std::fill_n(ws.sends.data(), words, std::uint64_t{0});
}

// Whether some class sends an edge to itself or to a class that sends one
// back, from the words of sent edges: then the classes leave the direction
// of those edges open.
bool direction_open_by_bits(std::uint64_t const* sends, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
        std::uint64_t const bit = std::uint64_t{1} << c;
        if ((sends[c] & bit) != 0) return true;
        for (std::uint64_t rest = sends[c]; rest != 0; rest &= rest - 1) {
            if ((sends[__builtin_ctzll(rest)] & bit) != 0) return true;
        }
    }
    return false;
}

// The same question for graphs of many classes, by a pass over every edge.
// Rare, so written plainly.
[[gnu::noinline]] bool direction_open_by_pass(Workspace const& ws, int n) {
    Membership const members{ws.sorted.data(), nullptr, static_cast<unsigned>(n)};
    std::set<std::pair<int, int>> sent;
    for (int i = 0; i < n; ++i) {
        int const from = ws.colour_at[static_cast<std::size_t>(i)];
        for (Node const* head : ws.sorted[static_cast<std::size_t>(i)]->get_edges_out()) {
            int const j = members.index_of(head);
            if (j < 0 || j == i) continue;
            int const to = ws.colour_at[static_cast<std::size_t>(j)];
            if (to == from || sent.count({to, from}) != 0) return true;
            sent.emplace(from, to);
        }
    }
    return false;
}

// Whether some node has more than one loop, which its lists do not show
// apart from one loop. Asked only of graphs with loops.
[[gnu::noinline]] bool has_repeated_loop(Workspace const& ws, int n) {
    for (int i = 0; i < n; ++i) {
        Node const* node = ws.sorted[static_cast<std::size_t>(i)];
        auto const& heads = node->get_edges_out();
        if (std::count(heads.begin(), heads.end(), node) > 1) return true;
    }
    return false;
}

// What building the sparse graph found out about the graph.
struct SparseGraphTraits {
    bool has_loop = false;
    // Some structure of the graph is invisible in the sparse graph: a
    // neighbour met twice (a parallel edge, two opposite edges, or more than
    // one loop on a node), an edge inside one colour class, or a pair of
    // classes joined in both directions. Isomorphic graphs agree on this.
    bool hides_structure = false;
    // Some edge joins a node outside the graph (see Membership).
    bool has_outside_neighbour = false;
};

// Fills `ws.graph` with the undirected view of the sorted nodes, whose
// indices are their positions: each vertex lists its in-neighbours, then its
// out-neighbours, each neighbour once. nauty's sparse form does not allow a
// neighbour to be listed twice: with parallel edges (or a self-loop, which
// lists a node at its own two ends) its automorphism test fails, the search
// loses its pruning and a graph of a few dozen nodes can take minutes. A
// neighbour therefore appears once per list, whatever its multiplicity; the
// label text still writes every parallel edge. Notes whether some node is
// its own neighbour (nauty wants `digraph` for a graph with loops) and
// whether the view hides structure of the graph (see SparseGraphTraits).
[[gnu::noinline]] SparseGraphTraits build_sparse_graph(Workspace& ws, int n, bool colours_placed) {
    DYNALLOC1(std::size_t, ws.graph.v, ws.graph.vlen, static_cast<std::size_t>(n), "malloc");
    DYNALLOC1(int, ws.graph.d, ws.graph.dlen, static_cast<std::size_t>(n), "malloc");
    std::size_t* const offsets = ws.graph.v;
    int* const degrees = ws.graph.d;
    // The edge array is kept between calls and grown when a node's entries
    // would not fit, so the degrees need no pass of their own.
    int* edges = ws.graph.e;
    std::size_t room = ws.graph.elen;
    Node* const* const sorted = ws.sorted.data();
    Membership const members{sorted, nullptr, static_cast<unsigned>(n)};
    prepare_direction_check(ws, n, colours_placed);
    int const* const colour_at = ws.colour_at.data();
    std::uint64_t* const sends = ws.sends.data();
    int* listed_for = nullptr;  // marks, set up for the first node that needs them
    SparseGraphTraits traits;
    // The index of a neighbour, or -1 for one outside the graph (noted).
    auto const member = [&](Node const* other) {
        int const index = members.index_of(other);
        if (index < 0) traits.has_outside_neighbour = true;
        return index;
    };
    bool repeat = false;  // a neighbour other than the node itself met twice
    std::size_t next = 0;
    std::size_t total_degree = 0;
    for (int i = 0; i < n; ++i) {
        Node const* node = sorted[i];
        auto const& tails = node->get_edges_in();
        auto const& heads = node->get_edges_out();
        std::size_t const degree = tails.size() + heads.size();
        total_degree += degree;
        if (next + degree > room) {
            edges = grow_edge_array(ws.graph, next + degree);
            room = ws.graph.elen;
        }
        offsets[i] = next;
        // The classes this node sends edges to, loops aside (a bit that is
        // meaningless beyond `max_classes_by_bits` classes).
        std::uint64_t sent_to = 0;
        auto const sent = [&](int j) { sent_to |= std::uint64_t{1} << (colour_at[j] & 63); };
        if (degree == 1) {
            // One neighbour cannot repeat, nor be a loop (which counts at
            // both ends): a site's own bond node, a leaf.
            if (tails.empty()) {
                int const a = member(heads[0]);
                if (a >= 0) {
                    edges[next++] = a;
                    sent(a);
                }
            } else {
                int const a = member(tails[0]);
                if (a >= 0) edges[next++] = a;
            }
        } else if (degree == 2) {
            // Two ends: a site between its molecule and its bond, a bond
            // between two sites. A loop lists the node at both ends, so it
            // is the node's only edge and the first end is the node itself.
            Node const* first = tails.empty() ? heads[0] : tails[0];
            Node const* second = heads.empty() ? tails[1] : heads.back();
            int const a = member(first);
            int const b = member(second);
            if (a == i) {
                edges[next++] = a;
                traits.has_loop = true;
            } else {
                if (a >= 0) {
                    edges[next++] = a;
                    if (tails.empty()) sent(a);
                }
                if (b >= 0) {
                    if (b != a) edges[next++] = b;
                    repeat = repeat || b == a;
                    if (!heads.empty()) sent(b);
                }
            }
        } else if (degree <= 8) {
            // A few neighbours: a repeat is found among those already listed.
            std::size_t const first = next;
            auto const list = [&](Node const* other, bool incoming) {
                int const neighbour = member(other);
                if (neighbour < 0) return;
                if (neighbour == i) {
                    traits.has_loop = true;
                } else if (!incoming) {
                    sent(neighbour);
                }
                for (std::size_t k = first; k < next; ++k) {
                    if (edges[k] == neighbour) {
                        repeat = repeat || neighbour != i;
                        return;
                    }
                }
                edges[next++] = neighbour;
            };
            for (Node const* tail : tails) list(tail, true);
            for (Node const* head : heads) list(head, false);
        } else {
            if (listed_for == nullptr) {
                ws.listed_for.assign(static_cast<std::size_t>(n), -1);
                listed_for = ws.listed_for.data();
            }
            auto const list = [&](Node const* other, bool incoming) {
                int const neighbour = member(other);
                if (neighbour < 0) return;
                if (neighbour == i) {
                    traits.has_loop = true;
                } else if (!incoming) {
                    sent(neighbour);
                }
                int& mark = listed_for[neighbour];
                if (mark == i) {
                    repeat = repeat || neighbour != i;
                    return;
                }
                mark = i;
                edges[next++] = neighbour;
            };
            for (Node const* tail : tails) list(tail, true);
            for (Node const* head : heads) list(head, false);
        }
        degrees[i] = static_cast<int>(next - offsets[i]);
        if (sent_to != 0) sends[colour_at[i] & 63] |= sent_to;
    }
    ws.graph.nv = n;
    ws.graph.nde = next;
    ws.total_degree = total_degree;
    std::size_t const class_count = ws.classes.size();
    bool const direction_open = class_count <= max_classes_by_bits
                                    ? direction_open_by_bits(sends, class_count)
                                    : direction_open_by_pass(ws, n);
    traits.hides_structure =
        repeat || direction_open || (traits.has_loop && has_repeated_loop(ws, n));
    return traits;
}

// ---- Exact encoding of what the sparse graph hides --------------------------

// The colour of an added vertex: one per end of each pair of adjacent nodes,
// or one per node with loops. Added vertices are ranked after every node, by
// this key.
struct AddedColour {
    int kind;  // 0: the end of a pair of nodes; 1: the loops of one node
    int forward;  // edges from this end's node to the other's; loops
    int backward;  // edges from the other's node to this end's
    bool operator<(AddedColour const& other) const {
        if (kind != other.kind) return kind < other.kind;
        if (forward != other.forward) return forward < other.forward;
        return backward < other.backward;
    }
    bool operator!=(AddedColour const& other) const { return *this < other || other < *this; }
};

// Rebuilds `ws.graph`, `ws.lab` and `ws.ptn` as a graph with no structure
// hidden. The nodes keep their positions 0..n-1 and their cells. Each pair
// of adjacent nodes u, v becomes a path u - x - y - v instead of an edge,
// where x is coloured by the number of edges u -> v and v -> u, and y by the
// same two numbers the other way round; a node with k loops gets one
// neighbour coloured by k instead. Two graphs are isomorphic (types, states,
// directions and multiplicities) exactly when their encodings are (as
// coloured graphs whose node cells come first), and the encoding has no
// loops and no repeated neighbours. Returns the number of vertices.
//
// Only graphs whose sparse graph hides structure take this way, which is
// rare, so it is written plainly.
int encode_hidden_structure(Workspace& ws, int n) {
    Node* const* const sorted = ws.sorted.data();
    Membership const members{sorted, nullptr, static_cast<unsigned>(n)};
    std::vector<std::pair<int, int>> links;  // undirected, between vertices
    std::vector<AddedColour> colours;         // per added vertex
    std::vector<int> out_count(static_cast<std::size_t>(n), 0);
    std::vector<int> in_count(static_cast<std::size_t>(n), 0);
    std::vector<int> met;
    for (int i = 0; i < n; ++i) {
        met.clear();
        for (Node const* head : sorted[i]->get_edges_out()) {
            int const j = members.index_of(head);
            if (j < 0) continue;
            if (out_count[j]++ == 0 && in_count[j] == 0) met.push_back(j);
        }
        for (Node const* tail : sorted[i]->get_edges_in()) {
            int const j = members.index_of(tail);
            if (j < 0) continue;
            if (in_count[j]++ == 0 && out_count[j] == 0) met.push_back(j);
        }
        for (int j : met) {
            int const forward = out_count[j];
            int const backward = in_count[j];
            out_count[j] = in_count[j] = 0;
            if (j == i) {
                // Each loop is in both lists of the node.
                colours.push_back(AddedColour{1, forward, 0});
                links.emplace_back(i, n + static_cast<int>(colours.size()) - 1);
            } else if (j > i) {
                int const x = n + static_cast<int>(colours.size());
                colours.push_back(AddedColour{0, forward, backward});
                colours.push_back(AddedColour{0, backward, forward});
                links.emplace_back(i, x);
                links.emplace_back(x, x + 1);
                links.emplace_back(x + 1, j);
            }
        }
    }
    int const total = n + static_cast<int>(colours.size());
    std::size_t const size = static_cast<std::size_t>(total);
    // The nodes' cells stay as they are.
    DYNREALLOC(int, ws.lab, ws.lab_sz, size, "malloc");
    DYNREALLOC(int, ws.ptn, ws.ptn_sz, size, "malloc");
    // The added vertices in colour order, each cell ending where the colour changes.
    std::vector<int> added(colours.size());
    for (std::size_t k = 0; k < added.size(); ++k) added[k] = n + static_cast<int>(k);
    std::stable_sort(added.begin(), added.end(), [&colours, n](int a, int b) {
        return colours[static_cast<std::size_t>(a - n)] < colours[static_cast<std::size_t>(b - n)];
    });
    for (std::size_t k = 0; k < added.size(); ++k) {
        ws.lab[static_cast<std::size_t>(n) + k] = added[k];
        bool const last = k + 1 == added.size() ||
                          colours[static_cast<std::size_t>(added[k] - n)] !=
                              colours[static_cast<std::size_t>(added[k + 1] - n)];
        ws.ptn[static_cast<std::size_t>(n) + k] = last ? 0 : 1;
    }
    // The adjacency lists, each link at both ends.
    DYNALLOC1(std::size_t, ws.graph.v, ws.graph.vlen, size, "malloc");
    DYNALLOC1(int, ws.graph.d, ws.graph.dlen, size, "malloc");
    DYNALLOC1(int, ws.graph.e, ws.graph.elen, 2 * links.size(), "malloc");
    std::fill(ws.graph.d, ws.graph.d + size, 0);
    for (auto const& [a, b] : links) {
        ++ws.graph.d[a];
        ++ws.graph.d[b];
    }
    std::size_t offset = 0;
    for (std::size_t v = 0; v < size; ++v) {
        ws.graph.v[v] = offset;
        offset += static_cast<std::size_t>(ws.graph.d[v]);
    }
    std::vector<std::size_t> filled(ws.graph.v, ws.graph.v + size);
    for (auto const& [a, b] : links) {
        ws.graph.e[filled[static_cast<std::size_t>(a)]++] = b;
        ws.graph.e[filled[static_cast<std::size_t>(b)]++] = a;
    }
    ws.graph.nv = total;
    ws.graph.nde = 2 * links.size();
    return total;
}

// ---- Engines ----------------------------------------------------------------

void run_nauty(Workspace& ws, int n, bool has_loop) {
    int const m = SETWORDSNEEDED(n);
    if (!ws.nauty_checked) {
        // The headers compiled against must match the nauty loaded (word
        // size, version); a dynamically sized build checks nothing that
        // depends on m or n, so once per thread is enough.
        nauty_check(WORDSIZE, m, n, NAUTYVERSIONID);
        ws.nauty_checked = true;
    }
    DYNALLOC1(int, ws.orbits, ws.orbits_sz, static_cast<std::size_t>(n), "malloc");
    DYNALLOC1(setword, ws.work, ws.work_sz, 10 * static_cast<std::size_t>(m), "malloc");
    statsblk stats;
    nauty(reinterpret_cast<graph*>(&ws.graph), ws.lab, ws.ptn, nullptr, ws.orbits,
          &nauty_options(has_loop), &stats, ws.work, 10 * m, m, n,
          reinterpret_cast<graph*>(&ws.canonical_graph));
}

bool use_traces(int vertices, std::size_t list_entries, bool has_loop,
                PatternGraph::LabelEngine engine);

// Calls Traces on a connected graph with its cells in `lab` and `ptn`.
void traces_connected(sparsegraph& g, int* lab, int* ptn, int* orbits, sparsegraph& canonical) {
    thread_local DEFAULTOPTIONS_TRACES(options);
    options.getcanon = TRUE;
    options.defaultptn = FALSE;
    options.digraph = FALSE;
    TracesStats stats;
    Traces(&g, lab, ptn, orbits, &options, &stats, &canonical);
}

// The connected component of every vertex of `ws.graph`, numbered in order
// of their smallest vertices; returns how many there are.
int find_components(Workspace& ws, int n, std::vector<int>& component_of) {
    component_of.assign(static_cast<std::size_t>(n), -1);
    ws.visit.resize(static_cast<std::size_t>(n));
    sparsegraph const& g = ws.graph;
    int* const stack = ws.visit.data();
    int count = 0;
    for (int start = 0; start < n; ++start) {
        if (component_of[static_cast<std::size_t>(start)] >= 0) continue;
        int top = 0;
        stack[top++] = start;
        component_of[static_cast<std::size_t>(start)] = count;
        while (top != 0) {
            int const v = stack[--top];
            std::size_t const end = g.v[v] + static_cast<std::size_t>(g.d[v]);
            for (std::size_t k = g.v[v]; k < end; ++k) {
                int const w = g.e[k];
                if (component_of[static_cast<std::size_t>(w)] >= 0) continue;
                component_of[static_cast<std::size_t>(w)] = count;
                stack[top++] = w;
            }
        }
        ++count;
    }
    return count;
}

// One connected component of a graph that is not connected.
struct Component {
    std::vector<int> vertices;     // in cell order
    std::vector<int> order;        // canonical: the k-th is vertices[order[k]]
    std::vector<int> certificate;  // equal exactly for isomorphic components
};

// Orders one component canonically, with nauty or Traces chosen as for a
// whole graph, and writes its certificate: its size, the cells of its
// vertices in canonical order, then each vertex's degree and neighbours,
// ascending in canonical places. `local_of` has room for every vertex.
void order_component(Workspace& ws, Component& c, std::vector<int> const& cell_of,
                     std::vector<int>& local_of) {
    sparsegraph const& g = ws.graph;
    std::size_t const count = c.vertices.size();
    int const size = static_cast<int>(count);
    for (std::size_t k = 0; k < count; ++k) {
        local_of[static_cast<std::size_t>(c.vertices[k])] = static_cast<int>(k);
    }
    std::vector<std::size_t> offsets(count);
    std::vector<int> degrees(count), edges, lab(count), ptn(count), orbits(count);
    for (std::size_t k = 0; k < count; ++k) {
        int const v = c.vertices[k];
        offsets[k] = edges.size();
        std::size_t const end = g.v[v] + static_cast<std::size_t>(g.d[v]);
        for (std::size_t e = g.v[v]; e < end; ++e) {
            edges.push_back(local_of[static_cast<std::size_t>(g.e[e])]);
        }
        degrees[k] = g.d[v];
        lab[k] = static_cast<int>(k);
        bool const cell_ends = k + 1 == count || cell_of[static_cast<std::size_t>(v)] !=
                                                     cell_of[static_cast<std::size_t>(c.vertices[k + 1])];
        ptn[k] = cell_ends ? 0 : 1;
    }
    if (size > 1) {
        sparsegraph local;
        SG_INIT(local);
        local.nv = size;
        local.nde = edges.size();
        local.v = offsets.data();
        local.d = degrees.data();
        local.e = edges.data();
        local.vlen = local.dlen = count;
        local.elen = edges.size();
        if (use_traces(size, edges.size(), false, ws.engine)) {
            traces_connected(local, lab.data(), ptn.data(), orbits.data(), ws.canonical_graph);
        } else {
            int const m = SETWORDSNEEDED(size);
            std::vector<setword> work(10 * static_cast<std::size_t>(m));
            statsblk stats;
            nauty(reinterpret_cast<graph*>(&local), lab.data(), ptn.data(), nullptr, orbits.data(),
                  &nauty_options(false), &stats, work.data(), 10 * m, m, size,
                  reinterpret_cast<graph*>(&ws.canonical_graph));
        }
    }
    c.order = lab;
    std::vector<int> place(count);
    for (std::size_t k = 0; k < count; ++k) place[static_cast<std::size_t>(lab[k])] = static_cast<int>(k);
    c.certificate.assign(1, size);
    for (std::size_t k = 0; k < count; ++k) {
        int const v = c.vertices[static_cast<std::size_t>(lab[k])];
        c.certificate.push_back(cell_of[static_cast<std::size_t>(v)]);
    }
    std::vector<int> neighbours;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const local = static_cast<std::size_t>(lab[k]);
        std::size_t const end = offsets[local] + static_cast<std::size_t>(degrees[local]);
        neighbours.clear();
        for (std::size_t e = offsets[local]; e < end; ++e) {
            neighbours.push_back(place[static_cast<std::size_t>(edges[e])]);
        }
        std::sort(neighbours.begin(), neighbours.end());
        c.certificate.push_back(static_cast<int>(neighbours.size()));
        c.certificate.insert(c.certificate.end(), neighbours.begin(), neighbours.end());
    }
}

// Traces (as of nauty 2.8.6) can return labellings that are not canonical
// when it is given a colour partition and the graph has identical
// components: two copies of a three-node path in three cells come out in
// either of two orders. (Joining the components through one more vertex
// avoids that, but slows Traces a thousandfold on large graphs of many
// components.) So a graph that is not connected is ordered component by
// component: each is ordered canonically on its own, the components are
// ranked by their certificates, and the vertices take their places cell by
// cell, by the rank of their component, then by their place in it.
// Isomorphic graphs have the same certificates, so the same order results.
// Traces takes no loops, and the graph handed over has none. Taken by
// large graphs that are not connected only, so written plainly.
void run_traces(Workspace& ws, int n) {
    std::vector<int> component_of;
    int const components = find_components(ws, n, component_of);
    DYNALLOC1(int, ws.orbits, ws.orbits_sz, static_cast<std::size_t>(n), "malloc");
    if (components == 1) {
        traces_connected(ws.graph, ws.lab, ws.ptn, ws.orbits, ws.canonical_graph);
        return;
    }
    // Cells in rank order, from the partition handed over.
    std::vector<int> cell_of(static_cast<std::size_t>(n));
    for (int i = 0, cell = 0; i < n; ++i) {
        cell_of[static_cast<std::size_t>(ws.lab[i])] = cell;
        if (ws.ptn[i] == 0) ++cell;
    }
    std::vector<Component> parts(static_cast<std::size_t>(components));
    for (int i = 0; i < n; ++i) {
        int const v = ws.lab[i];  // in cell order
        parts[static_cast<std::size_t>(component_of[static_cast<std::size_t>(v)])].vertices.push_back(v);
    }
    std::vector<int> local_of(static_cast<std::size_t>(n));
    for (Component& part : parts) order_component(ws, part, cell_of, local_of);
    std::vector<int> ranked(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) ranked[k] = static_cast<int>(k);
    std::stable_sort(ranked.begin(), ranked.end(), [&parts](int a, int b) {
        return parts[static_cast<std::size_t>(a)].certificate <
               parts[static_cast<std::size_t>(b)].certificate;
    });
    // Per vertex: cell, rank of its component, place in it; then the vertex.
    std::vector<std::array<int, 4>> places;
    places.reserve(static_cast<std::size_t>(n));
    for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
        Component const& part = parts[static_cast<std::size_t>(ranked[rank])];
        for (std::size_t k = 0; k < part.order.size(); ++k) {
            int const v = part.vertices[static_cast<std::size_t>(part.order[k])];
            places.push_back({cell_of[static_cast<std::size_t>(v)], static_cast<int>(rank),
                              static_cast<int>(k), v});
        }
    }
    std::sort(places.begin(), places.end());
    for (int i = 0; i < n; ++i) ws.lab[i] = places[static_cast<std::size_t>(i)][3];
}

// Where Traces orders a graph instead of nauty, by the number of vertices
// handed over and of their adjacent pairs. Traces costs a few microseconds
// more than nauty on any graph, and is slower on small rigid graphs, but
// nauty's search grows steeply with interchangeable branches: a hub with
// identical arms, a tree of identical subtrees, many identical components.
// Those graphs have fewer adjacent pairs than vertices (fewer independent
// cycles than components). Measured on the bench families (bench/README.md):
// below 64 vertices nauty is at most about twice as slow as Traces there
// and much faster on everything else; from 64 such graphs are up to a
// hundred times faster with Traces. Graphs with more cycles than
// components go to Traces from 2,000 vertices, where nauty on random chains
// of molecules is five times slower and rising; graphs with as many (rings)
// stay with nauty, which orders a ring of 5,000 identical dimers in 1 ms
// where Traces takes 24.
constexpr int traces_from_vertices_if_treelike = 64;
constexpr int traces_from_vertices = 2000;

// Whether a graph goes to Traces: by the thread's setting, else by the
// sizes above alone, so that isomorphic graphs take one engine. Graphs with
// loops always go to nauty.
bool use_traces(int vertices, std::size_t list_entries, bool has_loop,
                PatternGraph::LabelEngine engine) {
    if (has_loop) return false;
    switch (engine) {
        case PatternGraph::LabelEngine::nauty: return false;
        case PatternGraph::LabelEngine::traces: return true;
        case PatternGraph::LabelEngine::by_size: break;
    }
    // Each adjacent pair is listed at both of its ends.
    std::size_t const twice_vertices = 2 * static_cast<std::size_t>(vertices);
    bool const treelike = list_entries < twice_vertices;
    // As many pairs as vertices: one cycle per component, as in rings of
    // molecules, which nauty orders fast at any size.
    bool const ringlike = list_entries == twice_vertices;
    if (vertices >= traces_from_vertices) return !ringlike;
    return treelike && vertices >= traces_from_vertices_if_treelike;
}

// Orders the nodes canonically and leaves `ws.sorted` and `ws.lab`
// describing the result: the node at sorted position lab[i] has index i.
void order_canonically(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws) {
    int const n = static_cast<int>(nodes.size());
    // With every cell a single node the sorted order is already canonical.
    ws.heads_all_members = false;
    if (sort_into_cells(nodes, keep_indices, ws)) return;
    SparseGraphTraits const traits = build_sparse_graph(ws, n, !keep_indices);
    ws.heads_all_members = !traits.has_outside_neighbour;
    int vertices = n;
    bool has_loop = traits.has_loop;
    if (traits.hides_structure) {
        vertices = encode_hidden_structure(ws, n);
        has_loop = false;
    }
    if (use_traces(vertices, ws.graph.nde, has_loop, ws.engine)) {
        run_traces(ws, vertices);
    } else {
        run_nauty(ws, vertices, has_loop);
    }
    // Node cells come first, so the first n canonical places are the nodes'.
    for (int i = 0; i < n; ++i) ws.sorted[ws.lab[i]]->set_index(i);
}

// ---- Label text -------------------------------------------------------------

// The in- plus out-degrees of the nodes: each edge twice. Needed for the
// label when no sparse graph was built, which sums them on the way.
std::size_t count_edge_ends(Workspace const& ws) {
    std::size_t total = 0;
    for (Node const* node : ws.sorted) total += node->in_degree() + node->out_degree();
    return total;
}

// Finds each class's node text, writing those not kept; returns a bound on
// the label's length, plus a chunk of slack: every piece advances the text
// by its own length, and a chunked copy writes at most a chunk past the end.
std::size_t prepare_class_texts(Workspace& ws, std::size_t n) {
    std::size_t digits = 1;
    for (std::size_t largest = n - 1; largest >= 10; largest /= 10) ++digits;
    // Per node "; ", its index and "->"; per edge (one out-list entry each,
    // the total degree counts it at both ends) a separator and an index.
    std::size_t const out_edges = (ws.total_degree != none ? ws.total_degree : count_edge_ends(ws)) / 2;
    std::size_t bound = n * (4 + digits) + out_edges * (1 + digits) + chunk;
    std::size_t used = 0;
    for (ColourClass& colour : ws.classes) {
        if (colour.kept_text != none) {
            KeptText const& kept = ws.kept_texts[colour.kept_text];
            colour.text_offset = kept.offset;
            colour.text_length = kept.length;
        } else {
            colour.text_offset = used;
            colour.text_length = write_class_text(ws.class_texts, used, *colour.type, *colour.state);
            used += colour.text_length;
        }
        bound += colour.size * colour.text_length;
    }
    return bound;
}

// Out-neighbour indices in ascending order; neighbour lists are short, so an
// insertion sort in place beats a general sort.
void sort_small(int* values, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        int const value = values[i];
        std::size_t j = i;
        for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
        values[j] = value;
    }
}

// Writes "->" and the canonical indices of `heads`, ascending, unless there
// are none; heads outside the graph are left out (see Membership). `scratch`
// holds the indices of a long list while they are sorted.
template <bool check_members>
char* write_heads(char* out, Node::EdgeList const& heads, Membership const& members,
                  DecimalTable::Writer decimals, std::vector<int>& scratch) {
    std::size_t const count = heads.size();
    if (count == 0) return out;
    Node* const* const head = heads.data();
    if (count == 1) {
        int const index = check_members ? members.index_of(head[0]) : head[0]->get_index();
        if (index < 0) return out;
        std::memcpy(out, "->", 2);
        return decimals.put(out + 2, index);
    }
    int few[8];
    int* indices = few;
    if (count > 8) {
        scratch.resize(count);
        indices = scratch.data();
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        int const index = check_members ? members.index_of(head[k]) : head[k]->get_index();
        indices[kept] = index;
        kept += index >= 0 ? 1 : 0;
    }
    if (kept == 0) return out;
    if (kept <= 32) {
        sort_small(indices, kept);
    } else {
        std::sort(indices, indices + kept);
    }
    std::memcpy(out, "->", 2);
    out = decimals.put(out + 2, indices[0]);
    for (std::size_t k = 1; k < kept; ++k) {
        *out++ = ',';
        out = decimals.put(out, indices[k]);
    }
    return out;
}

// Writes the label: for each canonical index i, "; " unless first, the
// node's label, and "->" with its out-neighbours' indices, ascending. `out`
// has room for all of it (see `prepare_class_texts`); returns its end.
// The heads' indices are checked (see Membership) unless the ordering met
// every neighbour inside the graph.
template <bool check_members>
char* write_entries_checked(char* out, Workspace& ws) {
    int const* const lab = ws.lab;
    Node* const* const sorted = ws.sorted.data();
    ColourClass const* const classes = ws.classes.data();
    std::size_t const* const class_order = ws.class_order.data();
    std::size_t const class_count = ws.classes.size();
    char const* const kept_chars = ws.kept_chars.data();
    char const* const class_texts = ws.class_texts.data();
    DecimalTable::Writer const decimals = ws.decimals.writer();
    Membership const members{sorted, lab, static_cast<unsigned>(ws.sorted.size())};
    // The canonical order refines the colour partition, so canonical indices
    // run through the classes in their rank order: the class of each entry
    // is known without a lookup.
    for (std::size_t rank = 0; rank < class_count; ++rank) {
        ColourClass const& colour = classes[class_order[rank]];
        char const* const class_text =
            (colour.kept_text != none ? kept_chars : class_texts) + colour.text_offset;
        std::size_t const text_length = colour.text_length;
        int const end = static_cast<int>(colour.start + colour.size);
        for (int i = static_cast<int>(colour.start); i < end; ++i) {
            if (i != 0) {
                std::memcpy(out, "; ", 2);
                out += 2;
            }
            out = decimals.put(out, i);
            if (text_length <= chunk) {
                std::memcpy(out, class_text, chunk);  // a fixed size: a couple of moves
            } else {
                std::memcpy(out, class_text, text_length);
            }
            out += text_length;
            out = write_heads<check_members>(out, sorted[lab[i]]->get_edges_out(), members,
                                             decimals, ws.heads);
        }
    }
    return out;
}

char* write_entries(char* out, Workspace& ws) {
    return ws.heads_all_members ? write_entries_checked<false>(out, ws)
                                : write_entries_checked<true>(out, ws);
}

}  // namespace

PatternGraph::LabelEngine PatternGraph::set_label_engine(LabelEngine engine) {
    LabelEngine const previous = engine_setting;
    engine_setting = engine;
    std::unique_ptr<Workspace> fallback;
    workspace(fallback).engine = engine;
    return previous;
}

void PatternGraph::reset_index() const {
    canonical = false;
    for (Node* node : nodes) node->set_index(-1);
}

// Without kept indices every index is reset and then numbered afresh: the
// nodes are numbered by position while they are placed (see sort_into_cells),
// which overwrites every old index, so the reset needs no pass of its own.
void PatternGraph::find_canonical_order(bool keep_indices) const {
    if (!keep_indices) canonical = false;
    if (nodes.empty()) return;
    std::unique_ptr<Workspace> fallback;
    order_canonically(nodes, keep_indices, workspace(fallback));
}

std::string const& PatternGraph::get_label(bool keep_indices) const {
    if (canonical) return label;
    label.clear();
    if (!nodes.empty()) {
        std::unique_ptr<Workspace> fallback;
        Workspace& ws = workspace(fallback);
        order_canonically(nodes, keep_indices, ws);
        ws.decimals.cover(nodes.size());
        // Written in place: the string is sized to the bound, then cut to the text.
        label.resize(prepare_class_texts(ws, nodes.size()));
        char* const first = &label[0];
        char* const last = write_entries(first, ws);
        label.resize(static_cast<std::size_t>(last - first));
    }
    canonical = true;
    return label;
}

}  // namespace QRTcore
