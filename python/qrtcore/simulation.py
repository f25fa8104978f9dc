"""A network's stoichiometry as a scipy.sparse matrix and its mass-action
rates as NumPy arrays, for scipy.integrate."""

import numpy as np


def stoichiometry_matrix(network):
    """The species-by-reaction stoichiometry matrix (scipy.sparse CSR): entry
    (s, r) is how many of species s reaction r makes minus how many it uses."""
    from scipy import sparse

    rows, columns, values = network._stoichiometry_triplets()
    shape = (network.n_species, network.n_reactions)
    matrix = sparse.csr_matrix((values, (rows, columns)), shape=shape)
    matrix.eliminate_zeros()  # a species on both sides (a catalyst) nets to 0
    return matrix


class MassAction:
    """Deterministic mass-action kinetics of a network whose rules carry rate
    constants: the flux of reaction r is k_r * multiplicity_r * prod_s x_s^m_s
    (k_r * multiplicity_r is `network.rate_constants`).

    Copies what it needs from the network: it keeps no reference to it.
    """

    def __init__(self, network):
        self.coefficients = np.asarray(network.rate_constants, dtype=float)
        self.stoichiometry = stoichiometry_matrix(network)
        # Reactant indices padded with n_species, where `_extended` puts a 1.
        self._reactants = network._reactant_table()
        self.n_species = network.n_species
        self._extended = np.ones(self.n_species + 1)

    def rates(self, x):
        """The flux of every reaction at amounts `x`, one per species (NumPy
        array); ValueError for any other length (no value is broadcast)."""
        x = np.asarray(x, dtype=float)
        if x.shape != (self.n_species,):
            raise ValueError(f"amounts: {x.shape} given for {self.n_species} species, "
                             f"need shape ({self.n_species},)")
        self._extended[: self.n_species] = x
        factors = self._extended[self._reactants]
        return self.coefficients * np.prod(factors, axis=1)

    def __call__(self, t, x):
        """dx/dt at amounts `x`, in the signature scipy.integrate.solve_ivp takes."""
        return self.stoichiometry @ self.rates(x)


class SimulationResult:
    """Time courses of a simulation: `times` (1-D), `columns` (names) and
    `values` (rows by columns), all NumPy; `runs` (runs by rows by columns)
    when an ensemble kept its runs, else None; `steady_state` whether an ODE
    run asked to stop there did."""

    def __init__(self, data):
        self.times = data["times"]
        self.columns = list(data["columns"])
        self.values = data["values"]
        self.runs = data["runs"]
        self.steady_state = bool(data["steady_state"])

    def __getitem__(self, name):
        """The column named `name` (NumPy, one value per time)."""
        try:
            return self.values[:, self.columns.index(name)]
        except ValueError:
            raise KeyError(name) from None

    def __len__(self):
        return len(self.times)

    def __repr__(self):
        return (f"<SimulationResult: {len(self.times)} times to {self.times[-1]:g}, "
                f"{len(self.columns)} columns>")

    def to_dataframe(self):
        """A pandas DataFrame indexed by time; ImportError without pandas."""
        import pandas

        frame = pandas.DataFrame(self.values, columns=self.columns, index=self.times)
        frame.index.name = "time"
        return frame

    def plot(self, columns=None, ax=None, **kwargs):
        """Plots the chosen columns (all by default) against time with
        matplotlib on `ax` (a new figure's axes if None); returns the axes."""
        import matplotlib.pyplot as plt

        if ax is None:
            _, ax = plt.subplots()
        for name in self.columns if columns is None else columns:
            ax.plot(self.times, self[name], label=name, **kwargs)
        ax.set_xlabel("time")
        ax.set_ylabel("amount")
        ax.legend(fontsize="small")
        return ax


def _whole(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= high:
        raise ValueError(f"{name} must be an integer from {low} to {high}")
    return int(value)


def simulate(network, method="ode", t_end=None, points=100, *, times=None, species=False,
             observables=None, report=None, rate_constants=None, amounts=None, volume=None,
             rtol=1e-6, atol=1e-9, steady_state=False, runs=1, seed=1, ssa_method="auto",
             quantiles=(0.05, 0.5, 0.95), keep_runs=False):
    """Simulates the network from its seed amounts and returns a `SimulationResult`.

    method: "ode" (CVODE, BDF with the exact Jacobian) or "ssa" (exact
    stochastic simulation). Output at `points` evenly spaced times up to
    `t_end`, or at the increasing positive `times`; the first row is time 0.
    Columns: the `observables` ({name: [species indices]} or {name: {index:
    weight}}; default: the model's, for a network generated from a model)
    or those named in `report`, then every species if `species` (always
    when there are no observables), by QRT2 text.
    rate_constants: one per rule (default: the rules' own, and a model's
    functional rates as they are written; given, every rule runs at its
    constant by mass action); amounts: one per seed (default: the
    network's). volume: amounts are molar concentrations in this many litres
    (stochastic runs convert to counts); None: the model's [units] (counts
    for a network made from rules or a model without [units]).
    ODE: rtol, atol, steady_state (stop at the first steady output time).
    SSA: runs (an ensemble reports NAME_mean and NAME_pQ per quantile),
    seed (run i uses seed + i), ssa_method "auto", "direct" or
    "composition", keep_runs (every run's values in `runs`).
    Ctrl-C stops a run at its next output time. ValueError on bad input or
    a failed run.
    """
    points = _whole(points, "points", 0, 10**8)
    runs = _whole(runs, "runs", 1, 10**8)
    seed = _whole(seed, "seed", 0, 2**64 - 1)
    from . import _qrtcore

    data = _qrtcore._simulate(network, method, t_end, points, times, species, observables, report,
                              rate_constants, amounts, volume, rtol, atol, steady_state, runs,
                              seed, ssa_method, list(quantiles), keep_runs)
    return SimulationResult(data)


class ScanResult:
    """A parameter scan: `parameter` (its name), `values` (1-D, one per
    point), `columns` (names) and `final` (points by columns: each column's
    value at t_end), all NumPy."""

    def __init__(self, data):
        self.parameter = str(data["parameter"])
        self.values = data["values"]
        self.columns = list(data["columns"])
        self.final = data["final"]

    def __getitem__(self, name):
        """The final values of the column named `name` (NumPy, one per point)."""
        try:
            return self.final[:, self.columns.index(name)]
        except ValueError:
            raise KeyError(name) from None

    def __len__(self):
        return len(self.values)

    def __repr__(self):
        return f"<ScanResult: {self.parameter}, {len(self.values)} points, {len(self.columns)} columns>"

    def to_dataframe(self):
        """A pandas DataFrame indexed by the parameter's values; ImportError without pandas."""
        import pandas

        frame = pandas.DataFrame(self.final, columns=self.columns, index=self.values)
        frame.index.name = self.parameter
        return frame


def simulate_network_free(model, t_end, points=100, *, report=None, volume=None, runs=1, seed=1,
                          max_molecules=0, quantiles=(0.05, 0.5, 0.95), keep_runs=False):
    """Simulates a `Model` network-free and returns a `SimulationResult`.

    The rules fire directly on the molecules of the seeds (no network is
    generated), an exact stochastic simulation of the process the network's
    "ssa" runs: for models whose networks are too large or infinite. Columns:
    the model's observables (those named in `report`). runs, seed, quantiles
    and keep_runs as for `simulate`; max_molecules (when positive) refuses
    events that would leave a complex of more molecules (a guard: the run is
    then the network run capped there); volume as for `simulate`. A seed
    repeats a run on the same build. ValueError on bad input (functional
    rates included), SimulationError on a failed run.
    """
    points = _whole(points, "points", 0, 10**8)
    runs = _whole(runs, "runs", 1, 10**8)
    seed = _whole(seed, "seed", 0, 2**64 - 1)
    max_molecules = _whole(max_molecules, "max_molecules", 0, 2**63 - 1)
    from . import _qrtcore

    data = _qrtcore._simulate_network_free(model, t_end, points, report, volume, runs, seed,
                                           max_molecules, list(quantiles), keep_runs)
    return SimulationResult(data)


def scan(network, parameter, values, method="ode", t_end=None, points=1, *, species=False,
         observables=None, report=None, volume=None, rtol=1e-6, atol=1e-9, steady_state=False,
         runs=1, seed=1, ssa_method="auto", quantiles=(0.05, 0.5, 0.95)):
    """Simulates the network once per value of the model parameter `parameter`
    (one given as a number in the model) and returns a `ScanResult` of each
    column's value at `t_end`.

    At each value, parameters given by expressions, seed amounts, rate
    constants, functional rates and the volume follow from the model's
    expressions; the network is not generated again (it does not depend on
    parameter values). `values`: the parameter's values (e.g.
    numpy.linspace or numpy.geomspace). Other arguments as for `simulate`.
    ValueError for a network not made from a model, an unknown parameter, one
    given by an expression, a value that makes an amount or rate negative,
    or a failed run (naming its value).
    """
    if t_end is None:
        raise ValueError("scan needs t_end")
    points = _whole(points, "points", 1, 10**8)
    runs = _whole(runs, "runs", 1, 10**8)
    seed = _whole(seed, "seed", 0, 2**64 - 1)
    values = [float(v) for v in np.atleast_1d(np.asarray(values, dtype=float))]
    from . import _qrtcore

    data = _qrtcore._scan(network, parameter, values, method, t_end, points, species, observables, report,
                          volume, rtol, atol, steady_state, runs, seed, ssa_method, list(quantiles))
    return ScanResult(data)
