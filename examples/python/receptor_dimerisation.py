"""Receptor dimerisation: generate the network, integrate it, plot it.

A ligand L(r) binds the site l of a receptor R(l,d); receptors dimerise
through d. From free L and R the rules close at 6 species and 12 reactions.
The mass-action equations are integrated with scipy.integrate.solve_ivp
(LSODA) and every species is plotted over time into a PNG.

    python3 examples/python/receptor_dimerisation.py [--output FILE.png]
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.integrate import solve_ivp  # noqa: E402

import qrtcore  # noqa: E402

# Rate constants (per amount unit and second) and initial amounts.
K_BIND, K_UNBIND = 0.01, 0.1
K_DIMERISE, K_SPLIT = 0.005, 0.05
LIGAND, RECEPTOR = 100.0, 50.0
END_TIME = 60.0


def generate():
    """The network, its rules carrying their rate constants."""
    molecules = qrtcore.Molecules(["L(r)", "R(l,d)"])
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [K_BIND, K_UNBIND])
    rules += molecules.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise", [K_DIMERISE, K_SPLIT])
    seeds = [molecules.parse("L(r)"), molecules.parse("R(l,d)")]
    return qrtcore.generate_network(seeds, rules, amounts=[LIGAND, RECEPTOR])


def simulate(network):
    """The solution of the mass-action equations from the seed amounts."""
    rhs = network.mass_action()
    times = np.linspace(0.0, END_TIME, 241)
    solution = solve_ivp(rhs, (0.0, END_TIME), network.amounts, method="LSODA",
                         t_eval=times, rtol=1e-8, atol=1e-10)
    if not solution.success:
        raise RuntimeError(solution.message)
    return solution


def plot(network, solution, path):
    figure, axes = plt.subplots(figsize=(8, 5))
    for species in network.species:
        axes.plot(solution.t, solution.y[species.index], label=species.text)
    axes.set_xlabel("time (s)")
    axes.set_ylabel("amount")
    axes.set_title(f"Receptor dimerisation: {network.n_species} species, "
                   f"{network.n_reactions} reactions")
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default="receptor_dimerisation.png", help="PNG file to write")
    arguments = parser.parse_args()
    network = generate()
    print(network)
    for reaction in network.reactions:
        print(f"  {reaction.rule_name:<18} {network.reaction_text(reaction.index):<60} "
              f"x{reaction.multiplicity:g}")
    solution = simulate(network)
    plot(network, solution, arguments.output)
    final = dict(zip(network.species_texts, solution.y[:, -1]))
    print(f"at t = {END_TIME:g} s: " + ", ".join(f"{t} {x:.2f}" for t, x in final.items()))
    print(f"wrote {arguments.output}")


if __name__ == "__main__":
    main()
