// The label text: for each canonical index, the node's index, its class
// text and its out-neighbours' indices, written into a string sized once;
// and the public labelling calls of PatternGraph.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "labels/class_texts.h"
#include "labels/engines.h"
#include "labels/membership.h"
#include "labels/workspace.h"

namespace QRTcore {

namespace labelling {
namespace {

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

// Writes "->" and `indices` (`count` > 0 of them, scratch of the caller's),
// ascending.
char* write_sorted(char* out, int* indices, std::size_t count, DecimalTable::Writer decimals) {
    if (count <= 32) {
        sort_small(indices, count);
    } else {
        std::sort(indices, indices + count);
    }
    std::memcpy(out, "->", 2);
    out = decimals.put(out + 2, indices[0]);
    for (std::size_t k = 1; k < count; ++k) {
        *out++ = ',';
        out = decimals.put(out, indices[k]);
    }
    return out;
}

// Room for `count` indices: `few` for a short list, else `scratch`.
int* index_room(int (&few)[8], std::vector<int>& scratch, std::size_t count) {
    if (count <= 8) return few;
    scratch.resize(count);
    return scratch.data();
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
    int* const indices = index_room(few, scratch, count);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        int const index = check_members ? members.index_of(head[k]) : head[k]->get_index();
        indices[kept] = index;
        kept += index >= 0 ? 1 : 0;
    }
    return kept == 0 ? out : write_sorted(out, indices, kept, decimals);
}

// The same for the out-neighbours of sorted position `p`, taken from the
// engine's lists (see Workspace::lists_exact) without reading the nodes.
char* write_listed_heads(char* out, Workspace& ws, int p, DecimalTable::Writer decimals) {
    int const* const canonical_of = ws.canonical_of.data();
    std::size_t const first = ws.graph.v[p] + static_cast<std::size_t>(ws.in_listed[p]);
    std::size_t const count = ws.graph.v[p] + static_cast<std::size_t>(ws.graph.d[p]) - first;
    if (count == 0) return out;
    int const* const heads = ws.graph.e + first;
    if (count == 1) {
        std::memcpy(out, "->", 2);
        return decimals.put(out + 2, canonical_of[heads[0]]);
    }
    int few[8];
    int* const indices = index_room(few, ws.heads, count);
    for (std::size_t k = 0; k < count; ++k) indices[k] = canonical_of[heads[k]];
    return write_sorted(out, indices, count, decimals);
}

// Writes the label: for each canonical index i, "; " unless first, the
// node's label, and "->" with its out-neighbours' indices, ascending, which
// `write_heads_of(out, i)` writes. `out` has room for all of it (see
// `prepare_class_texts`); returns its end.
template <typename WriteHeads>
char* write_entries_with(char* out, Workspace const& ws, WriteHeads const& write_heads_of) {
    ColourClass const* const classes = ws.classes.data();
    std::size_t const* const class_order = ws.class_order.data();
    std::size_t const class_count = ws.classes.size();
    char const* const kept_chars = ws.kept_chars.data();
    char const* const class_texts = ws.class_texts.data();
    DecimalTable::Writer const decimals = ws.decimals.writer();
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
            out = write_heads_of(out, i);
        }
    }
    return out;
}

// The heads come from the engine's lists where they are exact; else from
// the nodes, their indices checked (see Membership) unless the ordering met
// every neighbour inside the graph.
char* write_entries(char* out, Workspace& ws) {
    DecimalTable::Writer const decimals = ws.decimals.writer();
    int const* const lab = ws.lab;
    if (ws.lists_exact) {
        return write_entries_with(out, ws, [&](char* at, int i) {
            return write_listed_heads(at, ws, lab[i], decimals);
        });
    }
    Node* const* const sorted = ws.sorted.data();
    Membership const members{sorted, lab, static_cast<unsigned>(ws.sorted.size())};
    if (ws.heads_all_members) {
        return write_entries_with(out, ws, [&](char* at, int i) {
            return write_heads<false>(at, sorted[lab[i]]->get_edges_out(), members, decimals,
                                      ws.heads);
        });
    }
    return write_entries_with(out, ws, [&](char* at, int i) {
        return write_heads<true>(at, sorted[lab[i]]->get_edges_out(), members, decimals, ws.heads);
    });
}

}  // namespace
}  // namespace labelling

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
    std::unique_ptr<labelling::Workspace> fallback;
    labelling::order_canonically(nodes, keep_indices, labelling::workspace(fallback));
}

std::vector<std::uint32_t> const& PatternGraph::get_orbits() const {
    static std::vector<std::uint32_t> const unknown;
    return canonical ? orbits : unknown;
}

std::string const& PatternGraph::get_label(bool keep_indices) const {
    if (canonical) return label;
    label.clear();
    orbits.clear();
    if (!nodes.empty()) {
        std::unique_ptr<labelling::Workspace> fallback;
        labelling::Workspace& ws = labelling::workspace(fallback);
        labelling::order_canonically(nodes, keep_indices, ws);
        labelling::canonical_orbits(ws, nodes.size(), orbits);
        ws.decimals.cover(nodes.size());
        // Written in place: the string is sized to the bound, then cut to the text.
        label.resize(labelling::prepare_class_texts(ws, nodes.size()));
        char* const first = &label[0];
        char* const last = labelling::write_entries(first, ws);
        label.resize(static_cast<std::size_t>(last - first));
    }
    canonical = true;
    return label;
}

}  // namespace QRTcore
