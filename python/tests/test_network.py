"""Network generation: worked networks, limits, the stoichiometry matrix,
mass-action rates and an ODE whose equilibrium is known exactly."""

import math

import numpy as np
import pytest
from scipy import sparse
from scipy.integrate import solve_ivp

import qrtcore


def receptor_network(molecules, rates=((), ())):
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", list(rates[0]))
    rules += molecules.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise", list(rates[1]))
    seeds = [molecules.parse("L(r)"), molecules.parse("R(l,d)")]
    return qrtcore.generate_network(seeds, rules, amounts=[100.0, 50.0])


def reactions_by_text(network):
    texts = network.species_texts
    side = lambda indices: " + ".join(sorted(texts[i] for i in indices))  # noqa: E731
    return {f"{r.rule_name}: {side(r.reactants)} -> {side(r.products)}": r.multiplicity
            for r in network.reactions}


def test_receptor_dimerisation_has_six_species_and_twelve_reactions(receptor):
    network = receptor_network(receptor)
    assert network.complete and network.limits_reached == []
    assert (network.n_species, network.n_reactions) == (6, 12)
    assert repr(network) == "<Network: 6 species, 12 reactions, complete>"
    assert reactions_by_text(network) == {
        "bind: L(r) + R(d,l) -> L(r!0).R(d,l!0)": 1.0,
        "bind: L(r) + R(d!0,l).R(d!0,l) -> L(r!1).R(d!0,l).R(d!0,l!1)": 2.0,
        "bind: L(r!1).R(d!0,l).R(d!0,l!1) + L(r) -> L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)": 1.0,
        "bind_reverse: L(r!0).R(d,l!0) -> L(r) + R(d,l)": 1.0,
        "bind_reverse: L(r!1).R(d!0,l).R(d!0,l!1) -> L(r) + R(d!0,l).R(d!0,l)": 1.0,
        "bind_reverse: L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2) -> L(r!1).R(d!0,l).R(d!0,l!1) + L(r)": 2.0,
        "dimerise: R(d,l) + R(d,l) -> R(d!0,l).R(d!0,l)": 0.5,
        "dimerise: L(r!0).R(d,l!0) + R(d,l) -> L(r!1).R(d!0,l).R(d!0,l!1)": 1.0,
        "dimerise: L(r!0).R(d,l!0) + L(r!0).R(d,l!0) -> L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)": 0.5,
        "dimerise_reverse: R(d!0,l).R(d!0,l) -> R(d,l) + R(d,l)": 1.0,
        "dimerise_reverse: L(r!1).R(d!0,l).R(d!0,l!1) -> L(r!0).R(d,l!0) + R(d,l)": 1.0,
        "dimerise_reverse: L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2) -> L(r!0).R(d,l!0) + L(r!0).R(d,l!0)": 1.0,
    }
    species = network.species
    assert [s.amount for s in species] == [100.0, 50.0, 0, 0, 0, 0]
    assert [s.index for s in species] == list(range(6))
    assert network.find(receptor.parse("R(l,d)")) == 1
    assert network.find(species[3].label) == 3
    assert network.find("no such label") is None
    assert network.species_graph(4).text == species[4].text
    with pytest.raises(IndexError):
        network.species_graph(6)
    reaction = network.reactions[0]
    assert (reaction.rule_name, reaction.rate_constant) == (network.rules[reaction.rule].name, None)
    with pytest.raises(ValueError, match="has no rate constant"):
        network.rate_constants


def test_capped_polymer_has_n_species_and_floor_n_squared_over_four_reactions():
    molecules = qrtcore.Molecules(["A(h,t)"])
    rules = molecules.read_rule("A(t) + A(h) -> A(t!1).A(h!1)", "grow")
    for n in (1, 2, 5, 8, 13):
        network = qrtcore.generate_network([molecules.parse("A(h,t)")], rules, {"molecules": n})
        assert (network.n_species, network.n_reactions) == (n, n * n // 4)
        lengths = [text.count("A") for text in network.species_texts]
        for r in network.reactions:
            a, b = (lengths[i] for i in r.reactants)
            assert lengths[r.products[0]] == a + b
            assert r.multiplicity == (1.0 if a == b else 2.0)
        assert network.limits_reached == ["molecules"] and network.dropped_reactions > 0


@pytest.mark.parametrize("limits,reached", [
    ({"rounds": 3}, "rounds"),
    ({"species": 10}, "species"),
    ({"reactions": 20}, "reactions"),
    ({"molecules_per_type": {"A": 6}}, "molecules_per_type"),
])
def test_an_uncapped_polymer_stops_at_each_limit(limits, reached):
    molecules = qrtcore.Molecules(["A(h,t)"])
    rules = molecules.read_rule("A(t) + A(h) -> A(t!1).A(h!1)", "grow")
    network = qrtcore.generate_network([molecules.parse("A(h,t)")], rules, limits)
    assert not network.complete
    assert network.limits_reached == [reached]
    assert network.n_species <= limits.get("species", network.n_species)
    assert network.n_reactions <= limits.get("reactions", network.n_reactions)


def test_threads_give_the_same_network_and_bad_counts_are_refused():
    molecules = qrtcore.Molecules(["A(h,t)"])
    rules = molecules.read_rule("A(t) + A(h) -> A(t!1).A(h!1)", "grow")
    seeds = [molecules.parse("A(h,t)")]
    one = qrtcore.generate_network(seeds, rules, {"molecules": 12})
    for threads in (2, 0):
        many = qrtcore.generate_network(seeds, rules, {"molecules": 12}, threads=threads)
        assert many.species_texts == one.species_texts
        assert [(r.reactants, r.products, r.multiplicity_fraction) for r in many.reactions] == \
               [(r.reactants, r.products, r.multiplicity_fraction) for r in one.reactions]
    for bad in (-1, 4097, 1.5, True, "2"):
        with pytest.raises(ValueError, match=r"^threads must be a whole number from 0 \(one per core\) to 4096$"):
            qrtcore.generate_network(seeds, rules, threads=bad)


@pytest.mark.parametrize("limits,message", [
    ({"rounds": -1}, "limit 'rounds' must be a non-negative integer"),
    ({"rounds": 2.5}, "limit 'rounds' must be a non-negative integer"),
    ({"species": True}, "limit 'species' must be a non-negative integer"),
    ({"rounds": 2**70}, "limit 'rounds' is too large"),
    ({"speed": 1}, "unknown limit 'speed'"),
    ({"molecules_per_type": {"X": 2}}, "unknown molecule type 'X'"),
    ({"molecules_per_type": 2}, "must be a dict"),
    ([("rounds", 2)], "limits must be a dict or None"),
])
def test_bad_limits_are_refused(receptor, limits, message):
    rules = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        qrtcore.generate_network([receptor.parse("L(r)")], rules, limits)


def test_bad_seeds_and_amounts_are_refused(receptor):
    rules = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")
    L = receptor.parse("L(r)")
    with pytest.raises(ValueError, match="is given twice"):
        qrtcore.generate_network([L, L.copy()], rules)
    with pytest.raises(ValueError, match="not one connected complex"):
        qrtcore.generate_network([receptor.parse("L(r).R(l,d)")], rules)
    with pytest.raises(ValueError, match="1 given for 2 seeds"):
        qrtcore.generate_network([L, receptor.parse("R(l,d)")], rules, amounts=[1.0])
    with pytest.raises(ValueError, match="finite and non-negative"):
        qrtcore.generate_network([L], rules, amounts=[-1.0])
    other = qrtcore.Molecules(["L(r)", "R(l,d)"])
    with pytest.raises(ValueError, match="different Molecules"):
        qrtcore.generate_network([other.parse("L(r)")], rules)
    with pytest.raises(TypeError):
        qrtcore.generate_network(["L(r)"], rules)
    for seeds in ([None], [L, None]):
        with pytest.raises(TypeError, match="seeds must be Graph objects, not None"):
            qrtcore.generate_network(seeds, rules)


def test_stoichiometry_matrix_and_rates(receptor):
    network = receptor_network(receptor, rates=((0.01, 0.1), (0.005, 0.05)))
    matrix = network.stoichiometry()
    assert sparse.issparse(matrix) and matrix.shape == (6, 12)
    dense = matrix.toarray()
    for r in network.reactions:
        expected = np.zeros(6)
        np.add.at(expected, r.reactants, -1)
        np.add.at(expected, r.products, 1)
        assert np.array_equal(dense[:, r.index], expected)
    k = {"bind": 0.01, "bind_reverse": 0.1, "dimerise": 0.005, "dimerise_reverse": 0.05}
    assert np.allclose(network.rate_constants,
                       [k[r.rule_name] * r.multiplicity for r in network.reactions])
    x = np.arange(1.0, 7.0)
    flux = network.mass_action().rates(x)
    for r in network.reactions:
        assert flux[r.index] == pytest.approx(network.rate_constants[r.index] * np.prod(x[r.reactants]))
    # Mass is conserved: receptors and ligands are never made or destroyed.
    receptors = np.array([t.count("R(") for t in network.species_texts])
    ligands = np.array([t.count("L(") for t in network.species_texts])
    derivative = network.mass_action()(0.0, x)
    assert receptors @ derivative == pytest.approx(0.0, abs=1e-12)
    assert ligands @ derivative == pytest.approx(0.0, abs=1e-12)
    # One amount per species: a single value is not spread over all six.
    for wrong in ([1.0], np.ones(5), np.ones(7), np.ones((6, 1))):
        with pytest.raises(ValueError, match="for 6 species"):
            network.mass_action().rates(wrong)


def test_catalysts_net_to_zero_in_the_stoichiometry():
    molecules = qrtcore.Molecules(["K(a)", "P(s~u~p)"])
    rules = molecules.read_rule("K(a) + P(s~u) -> K(a) + P(s~p)", "phosphorylate", [1.0])
    network = qrtcore.generate_network([molecules.parse("K(a)"), molecules.parse("P(s~u)")], rules)
    matrix = network.stoichiometry()
    assert matrix.nnz == 2
    assert matrix.toarray().tolist() == [[0.0], [-1.0], [1.0]]


def test_homodimer_ode_reaches_its_analytic_equilibrium():
    # A + A <-> AA with flux kf/2 [A]^2 - kr [AA] (multiplicities 1/2 and 1);
    # at equilibrium kf/2 A^2 = kr AA and A + 2 AA = A0, so
    # A = (sqrt(1 + 4 K A0) - 1) / (2 K) with K = kf / kr.
    kf, kr, a0 = 2.0, 1.0, 10.0
    molecules = qrtcore.Molecules(["A(x)"])
    rules = molecules.read_rule("A(x) + A(x) <-> A(x!1).A(x!1)", "dimer", [kf, kr])
    network = qrtcore.generate_network([molecules.parse("A(x)")], rules, amounts=[a0])
    assert [r.multiplicity for r in network.reactions] == [0.5, 1.0]
    solution = solve_ivp(network.mass_action(), (0.0, 50.0), network.amounts, method="BDF",
                         rtol=1e-10, atol=1e-12)
    assert solution.success
    K = kf / kr
    monomer = (math.sqrt(1 + 4 * K * a0) - 1) / (2 * K)
    dimer = (a0 - monomer) / 2
    assert (monomer, dimer) == (2.0, 4.0)
    assert solution.y[:, -1] == pytest.approx([monomer, dimer], rel=1e-6)
