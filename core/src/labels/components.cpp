// Traces on a graph that is not connected, one component at a time (see
// `run_traces` below for why). Gels and mixtures are such graphs, with
// thousands of components, so the path keeps its storage in the workspace
// and places the vertices in linear time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "labels/engines.h"

namespace QRTcore::labelling {

namespace {

// The connected component of every vertex of `ws.graph`, numbered in order
// of their smallest vertices; returns how many there are. `sizes` gets a
// zero, then each component's number of vertices (counted on the way: a
// separate count would add to one counter per vertex, a chain of
// dependent writes through the largest component).
int find_components(Workspace& ws, int n, std::vector<int>& component_of, std::vector<int>& sizes) {
    component_of.assign(static_cast<std::size_t>(n), -1);
    ws.visit.resize(static_cast<std::size_t>(n));
    sparsegraph const& g = ws.graph;
    int* const stack = ws.visit.data();
    int count = 0;
    sizes.assign(1, 0);
    for (int start = 0; start < n; ++start) {
        if (component_of[static_cast<std::size_t>(start)] >= 0) continue;
        int top = 0;
        int size = 0;
        stack[top++] = start;
        component_of[static_cast<std::size_t>(start)] = count;
        while (top != 0) {
            ++size;
            int const v = stack[--top];
            std::size_t const end = g.v[v] + static_cast<std::size_t>(g.d[v]);
            for (std::size_t k = g.v[v]; k < end; ++k) {
                int const w = g.e[k];
                if (component_of[static_cast<std::size_t>(w)] >= 0) continue;
                component_of[static_cast<std::size_t>(w)] = count;
                stack[top++] = w;
            }
        }
        sizes.push_back(size);
        ++count;
    }
    return count;
}

// Words of a sequence that its hash reads at most. The hashes group the
// many copies of small components, whose sequences are short and read
// whole; a large component's sequence is long and usually unlike any other
// (it starts with the component's size). Sequences equal in their length
// and first words share a hash, and every user of the hash compares the
// sequences whole.
constexpr std::size_t hashed_words = 64;

// FNV-1a over the length and at most `hashed_words` words of `words`.
std::uint64_t prefix_hash(int const* words, std::size_t length) {
    std::uint64_t h = (1469598103934665603u ^ length) * 1099511628211u;
    std::size_t const end = std::min(length, hashed_words);
    for (std::size_t k = 0; k < end; ++k) h = (h ^ static_cast<std::uint32_t>(words[k])) * 1099511628211u;
    return h;
}

// nauty is deterministic: the same input (cells, degrees and lists in the
// same order) gives the same order. The components of a gel or a mixture
// are mostly a few small kinds, built alike, so their inputs repeat; each
// input met in this call is remembered with nauty's answer. `s.input` holds
// the component's input; returns where its order is in
// `s.remembered_labs`, or `none` when it was not met before, in which case
// `remember_order` keeps it once nauty has run.
std::size_t remembered_order(PieceScratch& s, std::uint64_t hash) {
    std::size_t const slot = s.remembered_by_hash.find(hash);
    if (slot == PieceScratch::RememberedByHash::no_slot) return none;
    for (std::size_t at = s.remembered_by_hash.value(slot); at != none; at = s.remembered[at].next_same_hash) {
        PieceScratch::Remembered const& entry = s.remembered[at];
        if (entry.input_length == s.input.size() &&
            std::equal(s.input.begin(), s.input.end(),
                       s.remembered_inputs.begin() + static_cast<std::ptrdiff_t>(entry.input_at))) {
            return entry.lab_at;
        }
    }
    return none;
}

void remember_order(PieceScratch& s, std::uint64_t hash, std::size_t count) {
    std::size_t const entry = s.remembered.size();
    auto const [slot, entered] = s.remembered_by_hash.insert(hash, entry);
    // Inputs of one hash are chained, the newest first.
    std::size_t const next = entered ? none : s.remembered_by_hash.value(slot);
    s.remembered_by_hash.value(slot) = entry;
    s.remembered.push_back({s.remembered_inputs.size(), s.input.size(), s.remembered_labs.size(), next});
    s.remembered_inputs.insert(s.remembered_inputs.end(), s.input.begin(), s.input.end());
    s.remembered_labs.insert(s.remembered_labs.end(), s.lab.begin(),
                             s.lab.begin() + static_cast<std::ptrdiff_t>(count));
}

// Orders component `c` (its vertices in `s.members` from `s.first[c]`, in
// cell order) canonically, with nauty or Traces chosen as for a whole graph,
// writes its vertices in that order to `s.ordered` and appends its
// certificate: its size, the cells of its vertices in canonical order, then
// each vertex's degree and neighbours, ascending in canonical places.
// Equal certificates mean isomorphic components.
void order_component(Workspace& ws, std::size_t c) {
    PieceScratch& s = ws.pieces;
    sparsegraph const& g = ws.graph;
    std::size_t const begin = static_cast<std::size_t>(s.first[c]);
    std::size_t const count = static_cast<std::size_t>(s.first[c + 1]) - begin;
    int const size = static_cast<int>(count);
    int const* const vertices = s.members.data() + begin;
    int const* const cell_of = s.cell_of.data();
    for (std::size_t k = 0; k < count; ++k) {
        s.local_of[static_cast<std::size_t>(vertices[k])] = static_cast<int>(k);
    }
    if (s.offsets.size() < count) {
        s.offsets.resize(count);
        s.degrees.resize(count);
        s.lab.resize(count);
        s.ptn.resize(count);
        s.orbits.resize(count);
        s.place.resize(count);
    }
    s.edges.clear();
    bool discrete = true;  // every cell of the component a single vertex
    for (std::size_t k = 0; k < count; ++k) {
        int const v = vertices[k];
        s.offsets[k] = s.edges.size();
        std::size_t const end = g.v[v] + static_cast<std::size_t>(g.d[v]);
        for (std::size_t e = g.v[v]; e < end; ++e) {
            s.edges.push_back(s.local_of[static_cast<std::size_t>(g.e[e])]);
        }
        s.degrees[k] = g.d[v];
        s.lab[k] = static_cast<int>(k);
        bool const cell_ends = k + 1 == count || cell_of[v] != cell_of[vertices[k + 1]];
        s.ptn[k] = cell_ends ? 0 : 1;
        discrete = discrete && cell_ends;
    }
    // A discrete partition is its own canonical order: the engines would
    // return it unchanged.
    if (!discrete) {
        sparsegraph local;
        SG_INIT(local);
        local.nv = size;
        local.nde = s.edges.size();
        local.v = s.offsets.data();
        local.d = s.degrees.data();
        local.e = s.edges.data();
        local.vlen = local.dlen = count;
        local.elen = s.edges.size();
        if (use_traces(size, s.edges.size(), s.degrees.data(), false, ws.engine)) {
            traces_connected(local, s.lab.data(), s.ptn.data(), s.orbits.data(), ws.canonical_graph);
        } else {
            s.input.assign(1, size);
            s.input.insert(s.input.end(), s.ptn.begin(), s.ptn.begin() + size);
            s.input.insert(s.input.end(), s.degrees.begin(), s.degrees.begin() + size);
            s.input.insert(s.input.end(), s.edges.begin(), s.edges.end());
            std::uint64_t const hash = prefix_hash(s.input.data(), s.input.size());
            std::size_t const known = remembered_order(s, hash);
            if (known != none) {
                std::copy_n(s.remembered_labs.begin() + static_cast<std::ptrdiff_t>(known), count,
                            s.lab.begin());
            } else {
                int const m = SETWORDSNEEDED(size);
                s.work.resize(10 * static_cast<std::size_t>(m));
                statsblk stats;
                nauty(reinterpret_cast<graph*>(&local), s.lab.data(), s.ptn.data(), nullptr,
                      s.orbits.data(), &nauty_options(false), &stats, s.work.data(), 10 * m, m,
                      size, reinterpret_cast<graph*>(&ws.canonical_graph));
                remember_order(s, hash, count);
            }
        }
    }
    int* const ordered = s.ordered.data() + begin;
    for (std::size_t k = 0; k < count; ++k) {
        ordered[k] = vertices[s.lab[k]];
        s.place[static_cast<std::size_t>(s.lab[k])] = static_cast<int>(k);
    }
    s.certificate_at[c] = s.certificates.size();
    s.certificates.push_back(size);
    for (std::size_t k = 0; k < count; ++k) s.certificates.push_back(cell_of[ordered[k]]);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const local = static_cast<std::size_t>(s.lab[k]);
        std::size_t const end = s.offsets[local] + static_cast<std::size_t>(s.degrees[local]);
        s.neighbours.clear();
        for (std::size_t e = s.offsets[local]; e < end; ++e) {
            s.neighbours.push_back(s.place[static_cast<std::size_t>(s.edges[e])]);
        }
        std::sort(s.neighbours.begin(), s.neighbours.end());
        s.certificates.push_back(static_cast<int>(s.neighbours.size()));
        s.certificates.insert(s.certificates.end(), s.neighbours.begin(), s.neighbours.end());
    }
}

// A hash of each certificate, so that most comparisons of two components
// compare one word.
void hash_certificates(PieceScratch& s, std::size_t parts) {
    s.hashes.resize(parts);
    for (std::size_t c = 0; c < parts; ++c) {
        std::size_t const begin = s.certificate_at[c];
        s.hashes[c] = prefix_hash(s.certificates.data() + begin, s.certificate_at[c + 1] - begin);
    }
}

// Ranks the components in `s.ranked` by their certificates. Components with
// equal certificates are isomorphic and interchangeable, so their order
// among themselves does not change the label. A gel has thousands of
// copies of a few small components, and a sort by certificate would compare
// long equal certificates at every step; so the components are first
// grouped by the hash of their certificate (one word per comparison), each
// group checked against its first certificate (split by a full sort in the
// rare case of a collision), and only one certificate per group of equal
// ones takes part in the sort by certificate.
void rank_components(PieceScratch& s, std::size_t parts) {
    hash_certificates(s, parts);
    s.ranked.resize(parts);
    for (std::size_t c = 0; c < parts; ++c) s.ranked[c] = static_cast<int>(c);
    std::uint64_t const* const hashes = s.hashes.data();
    std::sort(s.ranked.begin(), s.ranked.end(), [hashes](int a, int b) {
        return hashes[static_cast<std::size_t>(a)] < hashes[static_cast<std::size_t>(b)];
    });
    int const* const certificates = s.certificates.data();
    std::size_t const* const at = s.certificate_at.data();
    auto const less = [certificates, at](int a, int b) {
        std::size_t const x = static_cast<std::size_t>(a);
        std::size_t const y = static_cast<std::size_t>(b);
        return std::lexicographical_compare(certificates + at[x], certificates + at[x + 1],
                                            certificates + at[y], certificates + at[y + 1]);
    };
    auto const same = [certificates, at](int a, int b) {
        std::size_t const x = static_cast<std::size_t>(a);
        std::size_t const y = static_cast<std::size_t>(b);
        return std::equal(certificates + at[x], certificates + at[x + 1], certificates + at[y],
                          certificates + at[y + 1]);
    };
    // Runs of equal hashes, each made a run of equal certificates or sorted
    // into such runs; then the runs of equal certificates, as (first, end).
    s.groups.clear();
    auto run = s.ranked.begin();
    while (run != s.ranked.end()) {
        std::uint64_t const hash = hashes[static_cast<std::size_t>(*run)];
        auto end = run + 1;
        bool all_same = true;
        for (; end != s.ranked.end() && hashes[static_cast<std::size_t>(*end)] == hash; ++end) {
            all_same = all_same && same(*run, *end);
        }
        if (all_same) {
            s.groups.emplace_back(run - s.ranked.begin(), end - s.ranked.begin());
        } else {
            std::sort(run, end, less);
            for (auto first = run; first != end;) {
                auto last = first + 1;
                while (last != end && same(*first, *last)) ++last;
                s.groups.emplace_back(first - s.ranked.begin(), last - s.ranked.begin());
                first = last;
            }
        }
        run = end;
    }
    int const* const ranked = s.ranked.data();
    std::sort(s.groups.begin(), s.groups.end(),
              [ranked, &less](std::pair<std::ptrdiff_t, std::ptrdiff_t> const& a,
                              std::pair<std::ptrdiff_t, std::ptrdiff_t> const& b) {
                  return less(ranked[a.first], ranked[b.first]);
              });
    s.regrouped.clear();
    for (auto const& [first, end] : s.groups) {
        s.regrouped.insert(s.regrouped.end(), s.ranked.begin() + first, s.ranked.begin() + end);
    }
    s.ranked.swap(s.regrouped);
}

}  // namespace

// Traces (as of nauty 2.8.6) can return labellings that are not canonical
// when it is given a colour partition and the graph has identical
// components: two copies of a three-node path in three cells come out in
// either of two orders. Joining the components through one more vertex,
// adjacent to every vertex and in a cell of its own, avoids that but slows
// Traces 30 to 100 times on the bench's gels and random chains (measured
// again after the split). So a graph that is not connected is ordered
// component by component: each is ordered canonically on its own, the
// components are ranked by their certificates (see `rank_components`), and
// the vertices take their places cell by cell, by the rank of their
// component, then by their place in it. Isomorphic graphs have the same
// certificates, so the same order results. Traces takes no loops, and the
// graph handed over has none.
void run_traces(Workspace& ws, int n) {
    PieceScratch& s = ws.pieces;
    std::size_t const count = static_cast<std::size_t>(n);
    int const components = find_components(ws, n, s.component_of, s.first);
    DYNALLOC1(int, ws.orbits, ws.orbits_sz, count, "malloc");
    if (components == 1) {
        traces_connected(ws.graph, ws.lab, ws.ptn, ws.orbits, ws.canonical_graph);
        ws.orbits_known = true;
        return;
    }
    std::size_t const parts = static_cast<std::size_t>(components);
    // Cells in rank order, from the partition handed over, and where each
    // cell starts.
    s.cell_of.resize(count);
    s.cell_next.clear();
    for (int i = 0, cell = 0; i < n; ++i) {
        if (i == 0 || ws.ptn[i - 1] == 0) s.cell_next.push_back(i);
        s.cell_of[static_cast<std::size_t>(ws.lab[i])] = cell;
        if (ws.ptn[i] == 0) ++cell;
    }
    // The vertices grouped by component, each group in cell order.
    for (std::size_t c = 0; c < parts; ++c) s.first[c + 1] += s.first[c];
    s.members.resize(count);
    s.ordered.resize(count);
    s.local_of.resize(count);
    s.ranked.assign(s.first.begin(), s.first.end() - 1);  // fill positions for now
    for (int i = 0; i < n; ++i) {
        int const v = ws.lab[i];
        s.members[static_cast<std::size_t>(s.ranked[static_cast<std::size_t>(s.component_of[static_cast<std::size_t>(v)])]++)] = v;
    }
    s.certificates.clear();
    s.certificate_at.resize(parts + 1);
    s.remembered.clear();
    s.remembered_inputs.clear();
    s.remembered_labs.clear();
    s.remembered_by_hash.reset(parts);
    for (std::size_t c = 0; c < parts; ++c) order_component(ws, c);
    s.certificate_at[parts] = s.certificates.size();
    rank_components(s, parts);
    // Within each cell, the vertices by the rank of their component, then by
    // their place in it.
    int* const next = s.cell_next.data();
    int const* const cell_of = s.cell_of.data();
    for (int c : s.ranked) {
        std::size_t const end = static_cast<std::size_t>(s.first[static_cast<std::size_t>(c) + 1]);
        for (std::size_t k = static_cast<std::size_t>(s.first[static_cast<std::size_t>(c)]); k < end; ++k) {
            int const v = s.ordered[k];
            ws.lab[next[cell_of[v]]++] = v;
        }
    }
}

}  // namespace QRTcore::labelling
