/*
 * Builds the one set of node types and states that graphs are made from. The member initialisers
 * have already made the types, so the constructor only links them and then fills the lists.
 * `node_types` holds addresses of members and of the built-in bond type, so it must not outlive
 * this object. `vocabulary()` hands out one const instance.
 */
#include "fuzz_vocabulary.h"

namespace qrtcore_fuzz {

using namespace QRTcore;

Vocabulary::Vocabulary() {
    site_states.add_state("P");

    A.add_edges_out(a, 2);
    A.add_edges_out(b, 1);
    a.add_edges_in(A, 1);
    a.add_edges_out(BOND_NODE_TYPE, 1);
    B.add_edges_out(b, 2);
    B.add_edges_out(d, 1);
    b.add_edges_out(BOND_NODE_TYPE, 1);
    b.add_edges_out(c, 1);
    c.add_edges_out(BOND_NODE_TYPE, 1);
    d.add_edges_out(other_link, 1);
    T.add_edges_out(T, 2);
    T.add_edges_out(BOND_NODE_TYPE, 1);
    N.add_edges_out(a, -1);
    E.add_edges_out(a, 1);
    E.add_edges_out(a_twin, 1);
    F.add_edges_out(BOND_NODE_TYPE, 1);
    F.add_edges_out(other_link, 1);
    G.add_edges_out(wildcard_link, 1);

    // E, F and G are left out here and entered in `molecules` instead; wildcard_link is reached
    // only through G's declared edge.
    node_types = {&A, &a, &B, &b, &c, &d, &T, &N, &a_twin, &other_link, &neither, &BOND_NODE_TYPE};

    states.emplace_back(NULL_STATE_TYPE.get_state_object());
    states.emplace_back(LABEL_STATE_TYPE.get_state_object());
    states.emplace_back(new LabelState(site_states, "U"));
    states.emplace_back(new LabelState(site_states, "P"));
    states.emplace_back(new LabelState(site_states, "?"));
    states.emplace_back(new LabelState(site_states, "X"));  // not allowed, but constructible
    states.emplace_back(new LabelState(wildcard_states, "?"));
    states.emplace_back(new CounterState(counter_states, 0));
    states.emplace_back(new CounterState(counter_states, 7));
    states.emplace_back(new CounterState(counter_states, -2));
    // The vector deletes its entries, so the shared bound and unbound states go in as clones.
    states.emplace_back(BOUND_STATE.clone());
    states.emplace_back(UNBOUND_STATE.clone());
    states.emplace_back(new BondState(BOND_STATE_TYPE, "?"));

    molecules.add(A);
    molecules.add(B);
    molecules.add(T);
    molecules.add(N);
    molecules.add(E);
    molecules.add(F);
    molecules.add(G);
}

Vocabulary const& vocabulary() {
    static Vocabulary const instance;
    return instance;
}

}  // namespace qrtcore_fuzz
