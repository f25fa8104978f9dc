// Canonical order and canonical label of a pattern graph, computed with nauty.

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "qrtcore/pattern_graph.h"

extern "C" {
#include <nausparse.h>
}

namespace QRTcore {

namespace {

// nauty's working storage, kept between calls in nauty's own allocation
// convention (DYNALLOC1: grown on demand, a failed allocation ends the process
// through nauty's alloc_error). One set per thread, like nauty's own work
// areas in its thread-local build; released when the thread ends, nauty's
// internal areas included, so nothing is left at exit.
struct NautyWorkspace {
    int* lab = nullptr;
    std::size_t lab_sz = 0;
    int* ptn = nullptr;
    std::size_t ptn_sz = 0;
    int* orbits = nullptr;
    std::size_t orbits_sz = 0;
    setword* work = nullptr;
    std::size_t work_sz = 0;
    sparsegraph graph;
    sparsegraph canonical_graph;
    std::vector<Node*> sorted;

    NautyWorkspace() {
        SG_INIT(graph);
        SG_INIT(canonical_graph);
    }
    NautyWorkspace(NautyWorkspace const&) = delete;
    NautyWorkspace& operator=(NautyWorkspace const&) = delete;
    ~NautyWorkspace() {
        DYNFREE(lab, lab_sz);
        DYNFREE(ptn, ptn_sz);
        DYNFREE(orbits, orbits_sz);
        DYNFREE(work, work_sz);
        SG_FREE(graph);
        SG_FREE(canonical_graph);
        nauty_freedyn();
        nautil_freedyn();
        nausparse_freedyn();
    }
};

NautyWorkspace& workspace() {
    thread_local NautyWorkspace instance;
    return instance;
}

// The nauty options of every call: sparse graph, undirected, caller's colour
// partition, canonical labelling wanted.
optionblk& nauty_options() {
    thread_local DEFAULTOPTIONS_SPARSEGRAPH(options);
    options.getcanon = TRUE;
    options.digraph = FALSE;
    options.defaultptn = FALSE;
    return options;
}

// Fills `ws.graph` with the undirected view of the sorted nodes: each vertex
// lists its in-neighbours, then its out-neighbours, by sorted position. The
// positions are written into the nodes' indices beforehand; the caller
// overwrites them with the canonical order afterwards.
void build_sparse_graph(NautyWorkspace& ws, int n) {
    std::size_t total_degree = 0;
    for (int i = 0; i < n; ++i) {
        ws.sorted[i]->set_index(i);
        total_degree += ws.sorted[i]->in_degree() + ws.sorted[i]->out_degree();
    }
    SG_ALLOC(ws.graph, static_cast<std::size_t>(n), total_degree, "malloc");
    ws.graph.nv = n;
    ws.graph.nde = total_degree;
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        Node const* node = ws.sorted[i];
        ws.graph.v[i] = next;
        ws.graph.d[i] = static_cast<int>(node->in_degree() + node->out_degree());
        for (Node const* tail : node->get_edges_in()) ws.graph.e[next++] = tail->get_index();
        for (Node const* head : node->get_edges_out()) ws.graph.e[next++] = head->get_index();
    }
}

void run_nauty(NautyWorkspace& ws, int n) {
    int const m = SETWORDSNEEDED(n);
    nauty_check(WORDSIZE, m, n, NAUTYVERSIONID);
    DYNALLOC1(int, ws.orbits, ws.orbits_sz, n, "malloc");
    DYNALLOC1(setword, ws.work, ws.work_sz, 10 * static_cast<std::size_t>(m), "malloc");
    build_sparse_graph(ws, n);
    statsblk stats;
    nauty(reinterpret_cast<graph*>(&ws.graph), ws.lab, ws.ptn, nullptr, ws.orbits, &nauty_options(),
          &stats, ws.work, 10 * m, m, n, reinterpret_cast<graph*>(&ws.canonical_graph));
}

void append_int(std::string& out, int value) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

void PatternGraph::reset_index() const {
    canonical = false;
    for (Node* node : nodes) node->set_index(-1);
}

void PatternGraph::find_canonical_order(bool keep_indices) const {
    if (!keep_indices) reset_index();
    int const n = static_cast<int>(nodes.size());
    if (n == 0) return;

    NautyWorkspace& ws = workspace();
    ws.sorted.assign(nodes.begin(), nodes.end());
    std::stable_sort(ws.sorted.begin(), ws.sorted.end(), Node::less);

    // Colour cells: a cell ends where the sorted order strictly increases.
    DYNALLOC1(int, ws.lab, ws.lab_sz, n, "malloc");
    DYNALLOC1(int, ws.ptn, ws.ptn_sz, n, "malloc");
    bool all_singletons = true;
    for (int i = 0; i < n; ++i) {
        ws.lab[i] = i;
        bool const cell_ends = i == n - 1 || Node::less(ws.sorted[i], ws.sorted[i + 1]);
        ws.ptn[i] = cell_ends ? 0 : 1;
        all_singletons = all_singletons && cell_ends;
    }
    // With every cell a single node the sorted order is already canonical.
    if (!all_singletons) run_nauty(ws, n);
    for (int i = 0; i < n; ++i) ws.sorted[ws.lab[i]]->set_index(i);
}

std::string PatternGraph::get_label(bool keep_indices) const {
    if (canonical) return label;
    find_canonical_order(keep_indices);

    // The indices are now exactly 0..n-1, so index order is a placement.
    std::vector<Node const*> by_index(nodes.size());
    for (Node const* node : nodes) by_index[static_cast<std::size_t>(node->get_index())] = node;

    std::string text;
    std::vector<int> heads;
    for (std::size_t i = 0; i < by_index.size(); ++i) {
        Node const* node = by_index[i];
        if (i != 0) text += "; ";
        node->append_label(text);
        heads.clear();
        for (Node const* head : node->get_edges_out()) heads.push_back(head->get_index());
        std::sort(heads.begin(), heads.end());
        for (std::size_t k = 0; k < heads.size(); ++k) {
            text += k == 0 ? "->" : ",";
            append_int(text, heads[k]);
        }
    }
    label = text;
    canonical = true;
    return text;
}

}  // namespace QRTcore
