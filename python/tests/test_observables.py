"""Observables and functional rates from Python: the observables-by-species
matrix, the kinetics' right-hand side against one written by hand and a
Michaelis-Menten run against its closed form. Skipped without the model
library."""

import numpy as np
import pytest

import qrtcore

pytestmark = pytest.mark.skipif(not hasattr(qrtcore, "Model"),
                                reason="built without the model library")

MICHAELIS_MENTEN = {
    "parameters": {"kcat": 2, "Km": 50},
    "molecules": {"E": "E", "S": "S(y~u~p,d)"},
    "species": {"E": 5, "S(y~u,d)": 100},
    "observables": {
        "Etot": {"molecules": "E"},
        "Su": {"molecules": "S(y~u)"},
        "Pairs": {"species": "S", "at_least": 2},
    },
    "functions": {"mm": "kcat * Etot / (Km + Su)"},
    "rules": [
        {"name": "phosphorylate", "rule": "S(y~u) -> S(y~p)", "rates": ["mm"]},
        {"name": "pair", "rule": "S(d) + S(d) -> S(d!1).S(d!1)", "rates": ["0.001 * (1 + t)"]},
    ],
}


def network_and_species():
    network = qrtcore.Model.from_dict(MICHAELIS_MENTEN).generate()
    index = {s.text: s.index for s in network.species}
    return network, index


def test_observables_are_a_sparse_matrix_over_the_species():
    network, index = network_and_species()
    observables = network.observables
    assert observables.names == ["Etot", "Su", "Pairs"] and len(observables) == 3
    expected = np.zeros((3, network.n_species))
    expected[0, index["E"]] = 1
    expected[1, index["S(d,y~u)"]] = 1
    expected[1, index["S(d!0,y~p).S(d!0,y~u)"]] = 1
    expected[1, index["S(d!0,y~u).S(d!0,y~u)"]] = 2  # two unphosphorylated S in one species
    for dimer in ("S(d!0,y~p).S(d!0,y~p)", "S(d!0,y~p).S(d!0,y~u)", "S(d!0,y~u).S(d!0,y~u)"):
        expected[2, index[dimer]] = 1
    assert np.array_equal(observables.matrix.toarray(), expected)
    x = np.arange(1.0, network.n_species + 1)
    assert np.allclose(observables.values(x), expected @ x)


def test_the_right_hand_side_evaluates_functional_rates():
    network, index = network_and_species()
    kinetics = network.kinetics()
    assert kinetics.functional and kinetics.function_names == ["mm"]
    e, u, p = index["E"], index["S(d,y~u)"], index["S(d,y~p)"]
    uu, up, pp = (index[s] for s in ("S(d!0,y~u).S(d!0,y~u)", "S(d!0,y~p).S(d!0,y~u)",
                                     "S(d!0,y~p).S(d!0,y~p)"))
    random = np.random.default_rng(20261221)
    for _ in range(20):
        x = random.uniform(0, 50, network.n_species)
        t = random.uniform(0, 10)
        su = x[u] + 2 * x[uu] + x[up]
        mm = 2 * x[e] / (50 + su)
        k = 0.001 * (1 + t)
        expected = np.zeros(network.n_species)
        # Phosphorylation of every unphosphorylated S, 2 in the uu dimer.
        for source, target, times in ((u, p, 1), (uu, up, 2), (up, pp, 1)):
            expected[source] -= mm * times * x[source]
            expected[target] += mm * times * x[source]
        # Pairing: k/2 for like monomers, k for unlike.
        for first, second, product, multiplicity in ((u, u, uu, 0.5), (u, p, up, 1), (p, p, pp, 0.5)):
            flux = k * multiplicity * x[first] * x[second]
            expected[first] -= flux
            expected[second] -= flux
            expected[product] += flux
        assert np.allclose(kinetics(t, x), expected, rtol=1e-12, atol=1e-12)
        assert np.allclose(kinetics.functions(t, x), [mm])


def test_michaelis_menten_against_its_closed_form():
    from scipy.integrate import solve_ivp

    model = dict(MICHAELIS_MENTEN, rules=MICHAELIS_MENTEN["rules"][:1])
    network = qrtcore.Model.from_dict(model).generate()
    s = {sp.text: sp.index for sp in network.species}["S(d,y~u)"]
    end = 40.0
    run = solve_ivp(network.kinetics(), (0, end), network.amounts, method="LSODA",
                    rtol=1e-10, atol=1e-10)
    assert run.success
    # dS/dt = -kcat E S / (Km + S) integrates to Km ln(S0/S) + S0 - S = kcat E t.
    left = 50 * np.log(100 / run.y[s, -1]) + 100 - run.y[s, -1]
    assert left == pytest.approx(2 * 5 * end, rel=1e-6)


def test_faults_are_raised():
    network, _ = network_and_species()
    kinetics = network.kinetics()
    with pytest.raises(ValueError, match="one value per species"):
        kinetics(0, np.zeros(2))
    divided = dict(MICHAELIS_MENTEN, functions={"mm": "kcat / (Su - 100)"})
    at_start = qrtcore.Model.from_dict(divided).generate()
    with pytest.raises(ValueError, match="function 'mm' is not a finite number at t = 0"):
        at_start.kinetics()(0, at_start.amounts)
    with pytest.raises(ValueError, match="has no rate constant"):
        network.mass_action()
    bare = qrtcore.generate_network([qrtcore.Molecules(["A(x)"]).parse("A(x)")], [])
    assert bare.observables.names == [] and bare.observables.matrix.shape == (0, 1)
    with pytest.raises(ValueError, match="not generated from a model"):
        bare.kinetics()


def test_the_receptor_example_observes_ligand_receptors_and_dimers():
    from conftest import environment_path

    model = qrtcore.read_model(environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml")
    network = model.generate()
    observables = network.observables
    assert observables.names == ["Lfree", "Rbound", "Dimers"]
    # Species 1..6: L, R, LR, RR, LRR, LRRL (docs/network_format.md's order).
    assert observables.matrix.toarray().tolist() == [
        [1, 0, 0, 0, 0, 0],
        [0, 0, 1, 0, 1, 2],
        [0, 0, 0, 1, 1, 1],
    ]
    assert 'assignmentRule variable="Rbound"' in network.to_sbml()
    assert "\nobservables 3\nLfree 1\n1 1\n" in network.to_text()
    # Mass action alone: the kinetics agree with the mass-action helper.
    x = np.linspace(1, 6, 6)
    assert np.allclose(network.kinetics()(0, x), network.mass_action()(0, x), rtol=1e-12)
