"""Receptor dimerisation: generate the network, simulate it, plot it.

A ligand L(r) binds the site l of a receptor R(l,d); receptors dimerise
through d. From free L and R the rules close at 6 species and 12 reactions.
The network is simulated twice with `Network.simulate`: the mass-action
equations (CVODE), and an ensemble of exact stochastic runs. Each species
is plotted over time into a PNG: the ODE as a line, the stochastic mean
dashed over the band between its 5% and 95% quantiles.

    python3 examples/python/receptor_dimerisation.py [--output FILE.png]
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

import qrtcore  # noqa: E402

# Rate constants (per molecule count and second) and initial counts.
K_BIND, K_UNBIND = 0.01, 0.1
K_DIMERISE, K_SPLIT = 0.005, 0.05
LIGAND, RECEPTOR = 100.0, 50.0
END_TIME = 60.0
RUNS, SEED = 200, 2026


def generate():
    """The network, its rules carrying their rate constants."""
    molecules = qrtcore.Molecules(["L(r)", "R(l,d)"])
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [K_BIND, K_UNBIND])
    rules += molecules.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise", [K_DIMERISE, K_SPLIT])
    seeds = [molecules.parse("L(r)"), molecules.parse("R(l,d)")]
    return qrtcore.generate_network(seeds, rules, amounts=[LIGAND, RECEPTOR])


def plot(network, ode, ssa, path):
    figure, axes = plt.subplots(figsize=(8, 5))
    for text in network.species_texts:
        line, = axes.plot(ode.times, ode[text], label=text)
        colour = line.get_color()
        axes.plot(ssa.times, ssa[f"{text}_mean"], "--", color=colour, linewidth=1)
        axes.fill_between(ssa.times, ssa[f"{text}_p5"], ssa[f"{text}_p95"], color=colour, alpha=0.15)
    axes.set_xlabel("time (s)")
    axes.set_ylabel("molecules")
    axes.set_title(f"Receptor dimerisation: {network.n_species} species, {network.n_reactions} "
                   f"reactions\nODE (lines), mean of {RUNS} stochastic runs (dashed), 5-95% band")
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
    ode = network.simulate("ode", END_TIME, 240, rtol=1e-8, atol=1e-10)
    ssa = network.simulate("ssa", END_TIME, 240, runs=RUNS, seed=SEED)
    plot(network, ode, ssa, arguments.output)
    print(f"at t = {END_TIME:g} s (ODE): "
          + ", ".join(f"{t} {x:.2f}" for t, x in zip(ode.columns, ode.values[-1])))
    print(f"wrote {arguments.output}")


if __name__ == "__main__":
    main()
