"""Python objects never outlive what they refer to, and a raised exception
leaves nothing half-changed."""

import gc

import pytest

import qrtcore


def test_graphs_rules_and_networks_outlive_every_name_for_their_molecules():
    molecules = qrtcore.Molecules(["L(r)", "R(l,d)"])
    graph = molecules.parse("L(r!1).R(l!1,d)")
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [1.0, 2.0])
    seeds = [molecules.parse("L(r)"), molecules.parse("R(l,d)")]
    network = qrtcore.generate_network(seeds, rules)
    pattern = rules[0].reactants[1]
    outcome = rules[1].apply([graph])[0]
    del molecules, seeds, rules
    gc.collect()
    # Everything still reads and labels its types.
    assert graph.text == "L(r!0).R(d,l!0)"
    assert pattern.count_embeddings(graph) == 0
    assert sorted(p.text for p in outcome.products) == ["L(r)", "R(d,l)"]
    assert network.species_graph(2) == graph
    assert network.rules[0].apply([network.species_graph(0), network.species_graph(1)])[0].products[0] == graph
    assert graph.molecules.names == ["L", "R"]
    products = outcome.products
    del outcome, graph, network, pattern
    gc.collect()
    assert all(p.label == p.copy().label for p in products)


def test_a_network_does_not_change_when_its_inputs_go():
    molecules = qrtcore.Molecules(["A(x)"])
    network = qrtcore.generate_network([molecules.parse("A(x)")],
                                       molecules.read_rule("A(x) + A(x) <-> A(x!1).A(x!1)", "d", [1, 1]))
    before = [network.species_texts, [r.multiplicity for r in network.reactions]]
    del molecules
    gc.collect()
    assert [network.species_texts, [r.multiplicity for r in network.reactions]] == before


def test_faults_leave_nothing_half_done():
    molecules = qrtcore.Molecules(["L(r)"])
    with pytest.raises(ValueError):
        qrtcore.Molecules(["A(x)", "B(", "C(z)"])
    with pytest.raises(ValueError):
        molecules.declare("R(l,d")
    assert molecules.declarations == ["L(r)"] and "R" not in molecules
    with pytest.raises(ValueError):
        molecules.read_rule("L(r) <-> L(r)", "twice", [1.0])
    with pytest.raises(ValueError):
        qrtcore.generate_network([molecules.parse("L(r)")], [], {"rounds": -2})
    # The same objects still work in full.
    molecules.declare("R(l,d)")
    network = qrtcore.generate_network([molecules.parse("L(r)"), molecules.parse("R(l,d)")],
                                       molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "b"))
    assert (network.n_species, network.n_reactions) == (3, 2)
