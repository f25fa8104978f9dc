#include "families.h"

#include <algorithm>
#include <random>

namespace qrtcore_bench {

using namespace QRTcore;

namespace {

// Adds nodes and edges to one graph; sites start unbound.
class Builder {
public:
    explicit Builder(PatternGraph& graph) : graph(graph) {}

    Node* node(NodeType const& type) {
        auto* n = new Node(type);
        graph.add_node(n);
        return n;
    }

    Node* site(Node* molecule, NodeType const& type) {
        Node* component = node(type);
        graph.add_edge(molecule, component);
        return component;
    }

    void leave_unbound(Node* site) { graph.add_edge(site, node(BOND_NODE_TYPE)); }

    // A bound bond node from `a` and, unless null, from `b` (a pattern may
    // leave the partner out).
    void bind(Node* a, Node* b) {
        Node* bond = node(BOND_NODE_TYPE);
        graph.set_node_state(bond, BOUND_STATE);
        graph.add_edge(a, bond);
        if (b != nullptr) graph.add_edge(b, bond);
    }

    // An unbound site in state `label` of `labels`, its type's state type.
    Node* labelled_site(Node* molecule, NodeType const& type, LabelStateType const& labels,
                        std::string const& label) {
        Node* component = site(molecule, type);
        graph.set_node_state(component, LabelState(labels, label));
        leave_unbound(component);
        return component;
    }

    // A bond node in the wildcard state: bound or not.
    void any_bond(Node* site) {
        Node* bond = node(BOND_NODE_TYPE);
        graph.set_node_state(bond, BondState(BOND_STATE_TYPE, WILDCARD_STRING));
        graph.add_edge(site, bond);
    }

private:
    PatternGraph& graph;
};

// Molecules A(l,r,s,t): l of each binds r of the one before (a chain), some
// chains close into rings, and random s-t cross-links; the rest stay unbound.
void build_chains(Builder& b, BenchTypes const& types, int molecules) {
    std::mt19937 rng(12345u + static_cast<unsigned>(molecules));
    std::vector<std::vector<Node*>> sites;
    std::vector<std::vector<bool>> bound;
    for (int i = 0; i < molecules; ++i) {
        Node* m = b.node(types.A);
        sites.push_back({b.site(m, types.l), b.site(m, types.r), b.site(m, types.s),
                         b.site(m, types.t)});
        bound.emplace_back(4, false);
    }
    auto bind = [&](int mi, int si, int mj, int sj) {
        if (bound[mi][si] || bound[mj][sj] || (mi == mj && si == sj)) return;
        b.bind(sites[mi][si], sites[mj][sj]);
        bound[mi][si] = bound[mj][sj] = true;
    };
    std::bernoulli_distribution close_ring(0.3), start_new_chain(0.2);
    int chain_start = 0;
    for (int i = 1; i < molecules; ++i) {
        if (start_new_chain(rng)) {
            if (close_ring(rng) && i - 1 > chain_start) bind(chain_start, 0, i - 1, 1);
            chain_start = i;
            continue;
        }
        bind(i, 0, i - 1, 1);
    }
    std::uniform_int_distribution<int> pick(0, molecules - 1);
    for (int k = 0; k < molecules / 3; ++k) bind(pick(rng), 2, pick(rng), 3);
    for (int i = 0; i < molecules; ++i) {
        for (int s = 0; s < 4; ++s) {
            if (!bound[i][s]) b.leave_unbound(sites[i][s]);
        }
    }
}

// A ring of identical molecules A(l,r), each l bound to the next one's r.
void build_ring(Builder& b, BenchTypes const& types, int molecules) {
    std::vector<Node*> left, right;
    for (int i = 0; i < molecules; ++i) {
        Node* m = b.node(types.A);
        left.push_back(b.site(m, types.l));
        right.push_back(b.site(m, types.r));
    }
    if (molecules == 1) {
        b.bind(left[0], right[0]);
        return;
    }
    for (int i = 0; i < molecules; ++i) b.bind(left[i], right[(i + 1) % molecules]);
}

// One molecule A whose many identical sites l each bind a leaf molecule A(r).
void build_star(Builder& b, BenchTypes const& types, int leaves) {
    Node* centre = b.node(types.A);
    for (int i = 0; i < leaves; ++i) {
        Node* arm = b.site(centre, types.l);
        Node* leaf = b.node(types.A);
        b.bind(arm, b.site(leaf, types.r));
    }
}

// A complete binary tree of molecules A(r,l,l): each child's r binds one l of
// its parent; the root's r and the leaves' l sites are unbound.
void build_tree(Builder& b, BenchTypes const& types, int molecules) {
    std::vector<Node*> parent_site, child_sites;
    for (int i = 0; i < molecules; ++i) {
        Node* m = b.node(types.A);
        parent_site.push_back(b.site(m, types.r));
        child_sites.push_back(b.site(m, types.l));
        child_sites.push_back(b.site(m, types.l));
    }
    std::vector<bool> child_bound(child_sites.size(), false);
    // Child i hangs from site i - 1, which belongs to molecule (i - 1) / 2.
    for (int i = 1; i < molecules; ++i) {
        b.bind(parent_site[i], child_sites[i - 1]);
        child_bound[i - 1] = true;
    }
    b.leave_unbound(parent_site[0]);
    for (std::size_t k = 0; k < child_sites.size(); ++k) {
        if (!child_bound[k]) b.leave_unbound(child_sites[k]);
    }
}

// A ring of identical dimers A(l,r,s)-A(l,r,s), bound s to s; the second
// molecule's r binds the next dimer's first l; the other l and r stay unbound.
void build_dimer_ring(Builder& b, BenchTypes const& types, int dimers) {
    std::vector<Node*> first_l, second_r;
    for (int i = 0; i < dimers; ++i) {
        Node* one = b.node(types.A);
        Node* two = b.node(types.A);
        first_l.push_back(b.site(one, types.l));
        b.leave_unbound(b.site(one, types.r));
        Node* s1 = b.site(one, types.s);
        b.leave_unbound(b.site(two, types.l));
        second_r.push_back(b.site(two, types.r));
        b.bind(s1, b.site(two, types.s));
    }
    for (int i = 0; i < dimers; ++i) b.bind(second_r[i], first_l[(i + 1) % dimers]);
}

// A molecule A whose identical sites l each bind an arm A(r,s)-A(s).
void build_arm_star(Builder& b, BenchTypes const& types, int arms) {
    Node* centre = b.node(types.A);
    for (int i = 0; i < arms; ++i) {
        Node* inner = b.node(types.A);
        Node* outer = b.node(types.A);
        b.bind(b.site(centre, types.l), b.site(inner, types.r));
        b.bind(b.site(inner, types.s), b.site(outer, types.s));
    }
}

// A random tree of molecules A, B and C with sites r, l, l: each molecule
// after the first binds its r to a free l of a random earlier molecule.
void build_mixed_tree(Builder& b, BenchTypes const& types, int molecules) {
    std::mt19937 rng(777u + static_cast<unsigned>(molecules));
    EntityType const* kinds[] = {&types.A, &types.B, &types.C};
    std::vector<Node*> free_l;
    for (int i = 0; i < molecules; ++i) {
        Node* m = b.node(*kinds[rng() % 3]);
        Node* r = b.site(m, types.r);
        if (i == 0) {
            b.leave_unbound(r);
        } else {
            std::size_t const k = rng() % free_l.size();
            b.bind(r, free_l[k]);
            free_l[k] = free_l.back();
            free_l.pop_back();
        }
        free_l.push_back(b.site(m, types.l));
        free_l.push_back(b.site(m, types.l));
    }
    for (Node* l : free_l) b.leave_unbound(l);
}

// Identical molecules A(l,r,s,t) and as many random bonds between two free
// sites as there are molecules (some draws fall on a bound site and are
// dropped); the sites left free stay unbound.
void build_gel(Builder& b, BenchTypes const& types, int molecules) {
    std::mt19937 rng(4242u + static_cast<unsigned>(molecules));
    std::vector<Node*> sites;
    for (int i = 0; i < molecules; ++i) {
        Node* m = b.node(types.A);
        for (EntityType const* site : {&types.l, &types.r, &types.s, &types.t}) {
            sites.push_back(b.site(m, *site));
        }
    }
    std::vector<bool> bound(sites.size(), false);
    std::uniform_int_distribution<std::size_t> pick(0, sites.size() - 1);
    for (int k = 0; k < molecules; ++k) {
        std::size_t const x = pick(rng);
        std::size_t const y = pick(rng);
        // Two sites of one molecule are four apart at most; such a bond
        // would be intramolecular, which gels have too.
        if (x == y || bound[x] || bound[y]) continue;
        b.bind(sites[x], sites[y]);
        bound[x] = bound[y] = true;
    }
    for (std::size_t k = 0; k < sites.size(); ++k) {
        if (!bound[k]) b.leave_unbound(sites[k]);
    }
}

// Nodes per unit of each family's scale, to hit the target size.
int scale_for(Family family, int target_nodes) {
    switch (family) {
        case Family::chains: return std::max(1, target_nodes / 8);
        case Family::ring: return std::max(1, target_nodes / 4);
        case Family::star: return std::max(1, (target_nodes - 1) / 4);
        case Family::tree: return std::max(1, target_nodes / 6);
        case Family::dimer_ring: return std::max(1, target_nodes / 12);
        case Family::arm_star: return std::max(1, (target_nodes - 1) / 8);
        case Family::mixed_tree: return std::max(1, target_nodes / 6);
        case Family::gel: return target_nodes;
    }
    return 1;
}

}  // namespace

BenchTypes::BenchTypes() {
    for (char d = '1'; d <= '9'; ++d) digit.add_state(std::string(1, d));
}

std::string family_name(Family family) {
    switch (family) {
        case Family::chains: return "chains";
        case Family::ring: return "ring";
        case Family::star: return "star";
        case Family::tree: return "tree";
        case Family::dimer_ring: return "dimer_ring";
        case Family::arm_star: return "arm_star";
        case Family::mixed_tree: return "mixed_tree";
        case Family::gel: return "gel";
    }
    return "?";
}

std::vector<Family> all_families() { return {Family::chains, Family::ring, Family::star, Family::tree}; }

std::vector<Family> label_families() {
    return {Family::chains,     Family::ring,       Family::star, Family::tree,
            Family::dimer_ring, Family::arm_star, Family::mixed_tree, Family::gel};
}

std::vector<int> label_sizes(Family family) {
    if (family == Family::gel) return {100, 1000, 10000};
    return {10, 100, 1000, 10000};
}

std::unique_ptr<PatternGraph> make_species(BenchTypes const& types, Family family, int target_nodes) {
    auto graph = std::make_unique<PatternGraph>();
    Builder b(*graph);
    int const scale = scale_for(family, target_nodes);
    switch (family) {
        case Family::chains: build_chains(b, types, scale); break;
        case Family::ring: build_ring(b, types, scale); break;
        case Family::star: build_star(b, types, scale); break;
        case Family::tree: build_tree(b, types, scale); break;
        case Family::dimer_ring: build_dimer_ring(b, types, scale); break;
        case Family::arm_star: build_arm_star(b, types, scale); break;
        case Family::mixed_tree: build_mixed_tree(b, types, scale); break;
        case Family::gel: build_gel(b, types, scale); break;
    }
    return graph;
}

std::vector<std::unique_ptr<PatternGraph>> make_patterns(BenchTypes const& types) {
    std::vector<std::unique_ptr<PatternGraph>> patterns;
    auto next = [&] {
        patterns.push_back(std::make_unique<PatternGraph>());
        return Builder(*patterns.back());
    };
    {
        Builder b = next();
        b.bind(b.node(types.l), nullptr);
    }
    {
        Builder b = next();
        b.any_bond(b.site(b.node(types.A), types.l));
    }
    {
        Builder b = next();
        Node* m = b.node(types.A);
        b.any_bond(b.site(m, types.l));
        b.any_bond(b.site(m, types.r));
    }
    {
        Builder b = next();
        b.bind(b.site(b.node(types.A), types.r), b.site(b.node(types.A), types.l));
    }
    return patterns;
}

std::vector<std::string> pattern_names() {
    return {"site+bond", "molecule+site+bond", "molecule+2 sites+2 bonds", "two bound molecules"};
}

std::unique_ptr<PatternGraph> make_numbered_chain(BenchTypes const& types, int number) {
    auto graph = std::make_unique<PatternGraph>();
    Builder b(*graph);
    int const molecules = 3 + number % 5;
    Node* previous_r = nullptr;
    int digits = number;
    for (int m = 0; m < molecules; ++m) {
        Node* molecule = b.node(types.A);
        Node* l = b.site(molecule, types.l);
        Node* r = b.site(molecule, types.r);
        for (NodeType const* site : {&types.x, &types.y}) {
            b.labelled_site(molecule, *site, types.digit,
                            std::string(1, static_cast<char>('0' + digits % 10)));
            digits /= 10;
        }
        if (previous_r == nullptr) {
            b.leave_unbound(l);
        } else {
            b.bind(previous_r, l);
        }
        previous_r = r;
    }
    b.leave_unbound(previous_r);
    return graph;
}

}  // namespace qrtcore_bench
