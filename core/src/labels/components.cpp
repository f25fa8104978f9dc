// Traces on a graph that is not connected, one component at a time (see
// `run_traces` below for why).

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "labels/engines.h"

namespace QRTcore::labelling {

namespace {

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

}  // namespace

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

}  // namespace QRTcore::labelling
