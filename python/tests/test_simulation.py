"""Network.simulate: ODE runs against SciPy and a closed form, stochastic
ensembles (reproducible seeds, quantiles, agreement with the ODE in
concentrations), observables, the DataFrame and plot helpers, and bad input
by its message."""

import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import qrtcore
from conftest import environment_path


def receptor_network(molecules):
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [0.01, 0.1])
    rules += molecules.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise", [0.005, 0.05])
    seeds = [molecules.parse("L(r)"), molecules.parse("R(l,d)")]
    return qrtcore.generate_network(seeds, rules, amounts=[100.0, 50.0])


def dimer_network(rates=(0.3, 0.05), amount=4.0):
    molecules = qrtcore.Molecules(["A(x)"])
    rules = molecules.read_rule("A(x) + A(x) <-> A(x!1).A(x!1)", "dimerise", list(rates))
    return qrtcore.generate_network([molecules.parse("A(x)")], rules, amounts=[amount])


def test_ode_matches_scipy_on_the_mass_action_equations(receptor):
    network = receptor_network(receptor)
    result = network.simulate("ode", t_end=30.0, points=30, rtol=1e-10, atol=1e-12)
    assert result.columns == network.species_texts
    assert result.values.shape == (31, 6) and result.times.shape == (31,)
    np.testing.assert_array_equal(result.values[0], network.amounts)
    reference = solve_ivp(network.mass_action(), (0, 30), network.amounts, method="LSODA",
                          t_eval=result.times, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(result.values, reference.y.T, rtol=1e-6, atol=1e-8)


def test_ode_settles_at_the_homodimer_equilibrium():
    # k/2 A^2 = kr D and A + 2 D = A0 (the forward multiplicity is 1/2).
    k, kr, a0 = 0.3, 0.05, 4.0
    result = dimer_network((k, kr), a0).simulate("ode", 1000.0, 10, steady_state=True)
    assert result.steady_state and result.times[-1] < 1000
    a = (-1 + math.sqrt(1 + 4 * (k / kr) * a0)) / (2 * k / kr)
    assert result.values[-1] == pytest.approx([a, (a0 - a) / 2], rel=1e-4)


def test_ssa_ensembles_are_reproducible_and_report_mean_and_quantiles(receptor):
    network = receptor_network(receptor)
    ensemble = network.simulate("ssa", 10.0, 5, runs=4, seed=3, keep_runs=True, quantiles=[0.5])
    assert ensemble.columns[:2] == ["L(r)_mean", "L(r)_p50"]
    assert ensemble.runs.shape == (4, 6, 6)
    np.testing.assert_array_equal(ensemble["L(r)_mean"], ensemble.runs[:, :, 0].mean(axis=0))
    single = network.simulate("ssa", 10.0, 5, seed=4, ssa_method="composition")
    direct = network.simulate("ssa", 10.0, 5, seed=4, ssa_method="direct")
    np.testing.assert_array_equal(direct.values, ensemble.runs[1])
    assert single.values.shape == (6, 6)
    # Whole molecules of L are conserved in every run.
    totals = ensemble.runs[:, :, [0, 2, 4]].sum(axis=2) + 2 * ensemble.runs[:, :, 5]
    assert (totals == 100).all()


def test_observables_and_overrides(receptor):
    network = receptor_network(receptor)
    free = network.find(receptor.parse("L(r)"))
    observables = {"free L": [free], "bound L": {2: 1, 4: 1, 5: 2}}
    result = network.simulate("ode", 5.0, 5, observables=observables)
    assert result.columns == ["free L", "bound L"]
    np.testing.assert_allclose(result["free L"] + result["bound L"], 100.0, rtol=1e-6)
    only = network.simulate("ode", 5.0, 5, observables=observables, report=["bound L"], species=True)
    assert only.columns == ["bound L"] + network.species_texts
    none = network.simulate("ode", 5.0, 5, rate_constants=[0, 0, 0, 0], amounts=[7.0, 3.0])
    np.testing.assert_array_equal(none.values[-1], [7, 3, 0, 0, 0, 0])


def test_stochastic_runs_in_concentrations_agree_with_the_ode():
    # 1 uM of A in 1 pL is about 6e5 molecules: one run stays within 1%.
    network = dimer_network((1e6, 0.5), 1e-6)
    ode = network.simulate("ode", 2.0, 4, volume=1e-12)
    ssa = network.simulate("ssa", 2.0, 4, volume=1e-12, seed=9)
    np.testing.assert_allclose(ssa.values[1:], ode.values[1:], rtol=0.01)


def test_results_as_dataframe_and_plot(receptor):
    pandas = pytest.importorskip("pandas")
    result = receptor_network(receptor).simulate("ode", 5.0, 5)
    frame = result.to_dataframe()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == result.columns and frame.index.name == "time"
    np.testing.assert_array_equal(frame.index.to_numpy(), result.times)
    import matplotlib

    matplotlib.use("Agg")
    axes = result.plot(columns=["L(r)", "R(d,l)"])
    assert [line.get_label() for line in axes.get_lines()] == ["L(r)", "R(d,l)"]
    with pytest.raises(KeyError):
        result["no such column"]


@pytest.mark.parametrize("arguments, message", [
    (dict(method="ode", t_end=-1.0), "t_end must be positive"),
    (dict(method="ode", t_end=1.0, points=0), "no output times: at least one point is needed"),
    (dict(method="ode", times=[1.0, 0.5]), r"output time 2 \(0.5\) is not after the one before \(1\)"),
    (dict(method="ode", t_end=1.0, times=[1.0]), "give t_end or times, not both"),
    (dict(method="sde", t_end=1.0), "method must be 'ode' or 'ssa', not 'sde'"),
    (dict(method="ode", t_end=1.0, report=["bound"]), "unknown observable 'bound'"),
    (dict(method="ode", t_end=1.0, amounts=[-1.0, 1.0]),
     r"species 1 \(L\(r\)\): the initial amount must be finite and not negative"),
    (dict(method="ode", t_end=1.0, rate_constants=[1.0]), "rate_constants: 1 given for 4 rules"),
    (dict(method="ssa", t_end=1.0, seed=-1), "seed must be an integer from 0 to 18446744073709551615"),
    (dict(method="ssa", t_end=1.0, seed=2**64), "seed must be an integer from 0 to 18446744073709551615"),
    (dict(method="ssa", t_end=1.0, runs=0), "runs must be an integer from 1 to 100000000"),
    (dict(method="ssa", t_end=1.0, ssa_method="fast"),
     "ssa_method must be 'auto', 'direct' or 'composition', not 'fast'"),
    (dict(method="ode", t_end=1.0, rtol=0.0), "the relative tolerance must be positive and finite"),
    (dict(method="ode", t_end=1.0, observables={"L": [-1]}),
     r"observable 'L': give species indices \(non-negative integers\), as a list or as a dict of index to weight"),
    (dict(method="ode", t_end=1.0, observables={"L": [9]}), "observable 'L': no species 9"),
])
def test_bad_input_is_refused_by_message(receptor, arguments, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        receptor_network(receptor).simulate(**arguments)


def test_a_rule_without_rate_cannot_be_simulated(receptor):
    rules = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")
    network = qrtcore.generate_network([receptor.parse("L(r)"), receptor.parse("R(l,d)")], rules)
    with pytest.raises(ValueError, match="^rule 'bind' has no rate constant$"):
        network.simulate("ode", 1.0)


DECAY = {
    "parameters": {"k": 1, "A0": 100, "half_life": "_e / k"},
    "molecules": {"A": "A(s~u~p)"},
    "species": {"A(s~u)": "A0"},
    "observables": {"A": {"molecules": "A(s~u)"}},
    "rules": [{"rule": "A(s~u) -> A(s~p)", "rates": ["k"]}],
}


def test_a_model_in_concentrations_runs_stochastically_in_its_volume():
    # 1e-6 M in 1e-15 litres: about 602 molecules (as counts, 1e-6 would
    # round to none). The ensemble's mean, in molar, follows the ODE.
    model = dict(DECAY, species={"A(s~u)": 1e-6}, units={"amounts": "concentrations", "volume": 1e-15})
    network = qrtcore.Model.from_dict(model).generate()
    observables = {"A": [0]}
    ode = network.simulate("ode", 1.0, 4, observables=observables, rtol=1e-9, atol=1e-15)
    ssa = network.simulate("ssa", 1.0, 4, observables=observables, runs=200, seed=4)
    np.testing.assert_allclose(ssa["A_mean"], ode["A"], rtol=0.02)
    # A volume given overrides the model's: ten times fewer molecules.
    small = network.simulate("ssa", 1.0, 4, observables=observables, volume=1e-16, keep_runs=True, runs=3)
    assert np.all(np.round(small.runs[:, 0, 0] * 6.02214076e23 * 1e-16) == 60)


def test_functional_rates_run_as_written():
    # S -> P at Vmax / (Km + S) per molecule: S + Km ln S = S0 + Km ln S0 - Vmax t.
    model = {
        "parameters": {"Vmax": 100, "Km": 400},
        "molecules": {"S": "S(p~u~p)"},
        "species": {"S(p~u)": 1000},
        "observables": {"Su": {"molecules": "S(p~u)"}},
        "functions": {"per_molecule": "Vmax / (Km + Su)"},
        "rules": [{"rule": "S(p~u) -> S(p~p)", "rates": ["per_molecule"]}],
    }
    read = qrtcore.Model.from_dict(model)
    network = read.generate()
    result = network.simulate("ode", 8.0, 4, observables={"Su": [0]}, rtol=1e-10, atol=1e-10)
    for t, s in zip(result.times, result["Su"]):
        assert s + 400 * math.log(s) == pytest.approx(1000 + 400 * math.log(1000) - 100 * t, rel=1e-8)
    stochastic = network.simulate("ssa", 8.0, 4, observables={"Su": [0]}, runs=100, seed=2)
    np.testing.assert_allclose(stochastic["Su_mean"], result["Su"], rtol=0.03)
    # Network-free, the law follows the observable as events change it.
    network_free = read.simulate_network_free(t_end=8.0, points=4, runs=100, seed=2)
    np.testing.assert_allclose(network_free["Su_mean"], result["Su"], rtol=0.03)
    # A law of the time changes between events: no exact stochastic run takes it.
    model["functions"]["per_molecule"] = "Vmax / (Km + Su) * (1 + t)"
    with pytest.raises(ValueError, match="time"):
        qrtcore.Model.from_dict(model).simulate_network_free(t_end=1.0)


def test_scan_reports_final_values_against_the_closed_form():
    network = qrtcore.Model.from_dict(DECAY).generate()
    scanned = network.scan("k", np.linspace(0.5, 2, 4), t_end=2.0, observables={"A": [0]}, rtol=1e-10, atol=1e-10)
    assert (scanned.parameter, scanned.columns, len(scanned)) == ("k", ["A"], 4)
    np.testing.assert_array_equal(scanned.values, [0.5, 1, 1.5, 2])
    np.testing.assert_allclose(scanned["A"], 100 * np.exp(-2 * scanned.values), rtol=1e-7)
    frame = scanned.to_dataframe()
    assert frame.index.name == "k" and list(frame.columns) == ["A"]
    # A seed amount follows the parameter it names.
    amounts = network.scan("A0", [10, 20], t_end=1.0, observables={"A": [0]}, rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(amounts["A"], [10 * math.exp(-1), 20 * math.exp(-1)], rtol=1e-7)


@pytest.mark.parametrize("parameter, values, message", [
    ("kx", [1.0], "no parameter 'kx' in the model"),
    ("half_life", [1.0], r"parameter 'half_life' is given by an expression \(_e/k\), not a number: "
                         "set one of the parameters it names"),
    ("A0", [-1.0], r"with A0 = -1, the amount of species 'A\(s~u\)' is negative \(-1\)"),
    ("k", [], "values: give at least one value to scan"),
])
def test_bad_scans_are_refused_by_message(parameter, values, message):
    network = qrtcore.Model.from_dict(DECAY).generate()
    with pytest.raises(ValueError, match=f"^{message}$"):
        network.scan(parameter, values, t_end=1.0)


def test_a_scan_needs_a_model(receptor):
    with pytest.raises(ValueError, match="^a scan needs a network generated from a model$"):
        receptor_network(receptor).scan("k", [1.0], t_end=1.0)


def test_a_model_runs_network_free_from_its_seeds():
    # Receptor dimerisation: every bound receptor holds one ligand, so free
    # and bound add up to the 100 ligands at every time of every run; a seed
    # repeats its ensemble.
    model = qrtcore.read_model(environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml")
    result = model.simulate_network_free(t_end=0.01, points=5, runs=4, seed=3, keep_runs=True)
    assert result.columns[:3] == ["Lfree_mean", "Lfree_p5", "Lfree_p50"]
    assert result.runs.shape == (4, 6, 3)
    free, bound = result.runs[:, :, 0], result.runs[:, :, 1]
    assert np.all(free + bound == 100)
    again = model.simulate_network_free(t_end=0.01, points=5, runs=4, seed=3, keep_runs=True)
    assert np.array_equal(again.runs, result.runs)
    with pytest.raises(ValueError, match="asked for twice"):
        model.simulate_network_free(t_end=1.0, report=["Lfree", "Lfree"])


def test_a_models_network_reports_the_models_observables():
    network = qrtcore.read_model(environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml").generate()
    assert network.simulate("ode", t_end=0.01, points=2).columns == ["Lfree", "Rbound", "Dimers"]
    both = network.simulate("ode", t_end=0.01, points=2, species=True)
    assert both.columns == ["Lfree", "Rbound", "Dimers"] + network.species_texts
