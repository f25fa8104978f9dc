"""The Python module against the same work called from C++.

Each case times one operation called from Python and the same loop run in
C++ inside the module (`qrtcore._qrtcore._bench`), in one process, in
alternating batches; each side keeps its fastest batch, so that drift in the
machine's speed falls on both sides alike. Both sides count the thread's
processor time (time.thread_time and CLOCK_THREAD_CPUTIME_ID), so that time
spent waiting for a core on a shared machine counts on neither. The ratio is
Python / C++.

    PYTHONPATH=build/python python3 bench/python_bench.py [--batches N]

Build the module first (Release is what bench/README.md records):
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQRTCORE_BUILD_PYTHON=ON
    cmake --build build --target qrtcore_python
"""

import argparse
import time

import qrtcore
from qrtcore._qrtcore import _bench


def chain_text(n):
    """A linear chain of n molecules A(l,r), each r bound to the next l."""
    if n == 1:
        return "A(l,r)"
    parts = ["A(l,r!1)"]
    parts += [f"A(l!{i},r!{i + 1})" for i in range(1, n - 1)]
    parts.append(f"A(l!{n - 1},r)")
    return ".".join(parts)


def fastest(python_batch, cpp_batch, batches):
    """The fastest of `batches` alternating runs of each side, in seconds."""
    best_python = best_cpp = float("inf")
    for _ in range(batches):
        start = time.thread_time()
        python_batch()
        best_python = min(best_python, time.thread_time() - start)
        best_cpp = min(best_cpp, cpp_batch())
    return best_python, best_cpp


def labelling_cases(batches):
    molecules = qrtcore.Molecules(["A(l,r)"])
    for n in (1, 3, 10, 30, 100, 300):
        text = chain_text(n)
        graphs = [molecules.parse(text) for _ in range(max(1, 2000 // n))]
        nodes = len(graphs[0])

        def python_label():
            for graph in graphs:
                graph.relabel()

        def python_parse():
            for _ in graphs:
                molecules.parse(text).label

        def python_labels():
            qrtcore.labels(graphs, fresh=True)

        texts = [text] * len(graphs)

        def cpp_label():
            return _bench.label_seconds(graphs, 1)

        def cpp_parse():
            return _bench.parse_label_seconds(molecules, texts, 1)

        per_graph = 1e6 / len(graphs)
        for operation, python_side, cpp_side in (
                ("relabel, a call per graph", python_label, cpp_label),
                ("labels(fresh=True), one call", python_labels, cpp_label),
                ("parse + label, a call each", python_parse, cpp_parse)):
            times = fastest(python_side, cpp_side, batches)
            yield operation, nodes, times[0] * per_graph, times[1] * per_graph


def receptor():
    molecules = qrtcore.Molecules(["L(r)", "R(l,d)"])
    rules = molecules.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind")
    rules += molecules.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise")
    return "receptor dimerisation", [molecules.parse("L(r)"), molecules.parse("R(l,d)")], rules, None


def polymer(n):
    molecules = qrtcore.Molecules(["A(h,t)"])
    rules = molecules.read_rule("A(t) + A(h) -> A(t!1).A(h!1)", "grow")
    return f"capped polymer, {n}", [molecules.parse("A(h,t)")], rules, n


def phosphorylation(sites):
    names = [f"s{i}" for i in range(sites)]
    molecules = qrtcore.Molecules(["P(" + ",".join(f"{s}~u~p" for s in names) + ")"])
    rules = []
    for s in names:
        rules += molecules.read_rule(f"P({s}~u) <-> P({s}~p)", s)
    seed = molecules.parse("P(" + ",".join(f"{s}~u" for s in names) + ")")
    return f"phosphorylation, {sites} sites", [seed], rules, None


def network_cases(batches):
    for name, seeds, rules, cap in (receptor(), polymer(40), polymer(80), phosphorylation(6),
                                    phosphorylation(9)):
        limits = {"molecules": cap} if cap else None
        sizes = {}

        def python_generate():
            network = qrtcore.generate_network(seeds, rules, limits)
            sizes["python"] = (network.n_species, network.n_reactions)

        def cpp_generate():
            seconds, species, reactions = _bench.generate_seconds(seeds, rules, cap)
            sizes["cpp"] = (species, reactions)
            return seconds

        times = fastest(python_generate, cpp_generate, batches)
        assert sizes["python"] == sizes["cpp"], sizes
        yield name, sizes["python"], times[0] * 1e3, times[1] * 1e3


def main():
    parser = argparse.ArgumentParser(description="Python module against C++ on the same work")
    parser.add_argument("--batches", type=int, default=30)
    batches = parser.parse_args().batches

    print("| operation | nodes | Python µs per graph | C++ µs per graph | Python / C++ |")
    print("|---|---:|---:|---:|---:|")
    for operation, nodes, py_us, cpp_us in labelling_cases(batches):
        print(f"| {operation} | {nodes} | {py_us:.2f} | {cpp_us:.2f} | {py_us / cpp_us:.2f} |")
    print()
    print("| network | species | reactions | Python ms | C++ ms | Python / C++ |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, (species, reactions), py_ms, cpp_ms in network_cases(max(3, batches // 6)):
        print(f"| {name} | {species} | {reactions} | {py_ms:.3f} | {cpp_ms:.3f} | {py_ms / cpp_ms:.2f} |")


if __name__ == "__main__":
    main()
