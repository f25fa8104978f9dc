"""SciPy's LSODA and BDF on the networks the simulation benchmark integrates
with CVODE (qrtcore_simulation_bench), given the same exact Jacobian, the
same tolerances and the same output times.

The Jacobian of the mass-action equations is S * dflux/dx: for reaction r
with reactant slots s_1..s_m (a species repeated by its order), the
derivative of c_r * prod_k x_{s_k} by x_{s_k} summed over the slots of one
species is the product rule, so each slot contributes c_r times the product
of the other slots. BDF takes it sparse (SciPy factors it with SuperLU);
LSODA takes dense arrays only. Each method runs once, in a process of its
own so that its peak memory is its own; the time is the process's processor
time around solve_ivp.

    PYTHONPATH=build/python python3 bench/simulation_scipy.py [--case NAME --method NAME]
"""

import argparse
import pathlib
import resource
import subprocess
import sys
import time

import numpy as np
from scipy import sparse
from scipy.integrate import solve_ivp

import qrtcore

ROOT = pathlib.Path(__file__).resolve().parent.parent
CASES = [
    ("phosphorylation", ROOT / "examples" / "multisite_phosphorylation.toml", 20.0),
    ("aggregation", ROOT / "bench" / "receptor_aggregation.toml", 100.0),
]
POINTS = 100
RTOL, ATOL = 1e-6, 1e-9


class Jacobian:
    """The exact Jacobian of a network's mass-action equations."""

    def __init__(self, network):
        self.kinetics = network.mass_action()
        table = network._reactant_table()
        self.n = network.n_species
        self.coefficients = self.kinetics.coefficients
        self.table = table
        rows = np.repeat(np.arange(table.shape[0]), table.shape[1]).reshape(table.shape)
        self.keep = table < self.n  # padding slots read a constant 1
        self.rows = rows[self.keep]
        self.columns = table[self.keep]
        self.extended = np.ones(self.n + 1)

    def sparse(self, t, x):
        self.extended[: self.n] = x
        factors = self.extended[self.table]
        width = factors.shape[1]
        partials = np.empty_like(factors)
        for k in range(width):
            others = np.prod(np.delete(factors, k, axis=1), axis=1) if width > 1 else 1.0
            partials[:, k] = self.coefficients * others
        by_slot = sparse.csr_matrix((partials[self.keep], (self.rows, self.columns)),
                                    shape=(self.table.shape[0], self.n))
        return (self.kinetics.stoichiometry @ by_slot).tocsc()

    def dense(self, t, x):
        return self.sparse(t, x).toarray()


def run(name, path, end, method):
    network = qrtcore.read_model(str(path)).generate()
    jacobian = Jacobian(network)
    times = np.linspace(0.0, end, POINTS + 1)
    jac = jacobian.sparse if method == "BDF" else jacobian.dense
    start = time.process_time()
    solution = solve_ivp(jacobian.kinetics, (0.0, end), network.amounts, method=method, t_eval=times,
                         jac=jac, rtol=RTOL, atol=ATOL)
    seconds = time.process_time() - start
    status = "ok" if solution.success else solution.message
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{name:<16} {network.n_species:>5} species {network.n_reactions:>6} reactions  "
          f"{method:<5} {seconds:8.3f} s  {solution.nfev:>6} rhs {solution.njev:>5} jac  "
          f"peak RSS {peak:.0f} MiB  {status}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=[c[0] for c in CASES])
    parser.add_argument("--method", choices=["BDF", "LSODA"])
    arguments = parser.parse_args()
    if arguments.case and arguments.method:
        name, path, end = next(c for c in CASES if c[0] == arguments.case)
        run(name, path, end, arguments.method)
        return
    for name, _, _ in CASES:
        if arguments.case and name != arguments.case:
            continue
        for method in ("BDF", "LSODA"):
            subprocess.run([sys.executable, __file__, "--case", name, "--method", method], check=True)


if __name__ == "__main__":
    main()
