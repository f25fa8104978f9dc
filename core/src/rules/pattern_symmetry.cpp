// The automorphism group size of a rule's reactant side, from nauty: the
// directed graph, its vertices coloured by type name and state label (the
// same equality under which `count_automorphisms` accepts a self-match).
// Matching the side onto itself would enumerate the group one element at a
// time, factorially many for patterns of many identical molecules; nauty
// reports the size from generators. Patterns are small, so the dense form
// serves.

#include <nauty.h>
#include <nautinv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrtcore/rule.h"

namespace QRTcore {

namespace {

std::string colour_of(Node const* node) {
    return node->get_type()->get_type_name() + '\0' + node->get_state()->get_label();
}

}  // namespace

double automorphism_group_size(PatternGraph const& graph) {
    std::vector<Node*> const nodes(graph.begin(), graph.end());
    int const n = static_cast<int>(nodes.size());
    if (n == 0) return 1;
    int const m = SETWORDSNEEDED(n);
    nauty_check(WORDSIZE, m, n, NAUTYVERSIONID);
    std::unordered_map<Node const*, int> position;
    for (int i = 0; i < n; ++i) position.emplace(nodes[static_cast<std::size_t>(i)], i);
    std::vector<setword> dense(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        for (Node* head : nodes[static_cast<std::size_t>(i)]->get_edges_out()) {
            auto const found = position.find(head);
            // An edge leaving the graph is no part of its symmetry.
            if (found != position.end()) ADDONEARC(dense.data(), i, found->second, m);
        }
    }
    std::vector<std::string> colours;
    for (Node const* node : nodes) colours.push_back(colour_of(node));
    std::vector<int> lab(static_cast<std::size_t>(n));
    std::iota(lab.begin(), lab.end(), 0);
    std::stable_sort(lab.begin(), lab.end(), [&](int a, int b) {
        return colours[static_cast<std::size_t>(a)] < colours[static_cast<std::size_t>(b)];
    });
    std::vector<int> ptn(static_cast<std::size_t>(n), 1);
    std::vector<int> orbits(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        bool const ends_cell = i + 1 == n || colours[static_cast<std::size_t>(lab[i])] !=
                                                 colours[static_cast<std::size_t>(lab[i + 1])];
        if (ends_cell) ptn[static_cast<std::size_t>(i)] = 0;
    }
    DEFAULTOPTIONS_DIGRAPH(options);
    options.defaultptn = FALSE;
    statsblk stats;
    densenauty(dense.data(), lab.data(), ptn.data(), orbits.data(), &options, &stats, m, n, nullptr);
    return stats.grpsize1 * std::pow(10.0, stats.grpsize2);
}

}  // namespace QRTcore
