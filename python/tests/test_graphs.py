"""Molecule declarations, graphs read from QRT2 text, labels, copying,
equality and hashing, and matching."""

import copy
import os
import subprocess
import sys
import textwrap

import pytest

import qrtcore
from conftest import environment_path

DECLARATIONS = ["L(r)", "R(l,d)", "P(s~u~p)", "A(h,t)", "K(a,a)"]
SPECIES = [
    "L(r)",
    "R(l,d)",
    "L(r!1).R(l!1,d)",
    "R(d!1,l).R(d!1,l)",
    "L(r!1).R(d!0,l).R(d!0,l!1)",
    "L(r!1).L(r!2).R(d!0,l!1).R(d!0,l!2)",
    "P(s~p)",
    "P(s~u)",
    "A(t!1,h).A(h!1,t!2).A(h!2,t)",
    "A(h!3,t!1).A(h!1,t!2).A(h!2,t!3)",
    "K(a!1,a).L(r!1)",
    "K(a,a!1).L(r!1)",
]


def test_labels_equal_the_libraries_labels():
    helper = environment_path("QRTCORE_LABEL_HELPER")
    printed = subprocess.run([str(helper), *DECLARATIONS, "--", *SPECIES], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    molecules = qrtcore.Molecules(DECLARATIONS)
    assert [molecules.parse(text).label for text in SPECIES] == printed


def test_text_repr_label_and_node_order():
    molecules = qrtcore.Molecules(DECLARATIONS)
    graph = molecules.parse("R(l!1,d).L(r!1)")
    assert graph.text == "L(r!0).R(d,l!0)"
    assert str(graph) == graph.text
    assert repr(graph) == "Graph('L(r!0).R(d,l!0)')"
    assert len(graph) == 7
    assert sorted(name for name, _ in graph.nodes) == ["Bond", "Bond", "L", "R", "d", "l", "r"]
    assert graph.label == molecules.parse(graph.text).label
    assert graph.relabel() == graph.label
    assert repr(molecules) == "Molecules(['L(r)', 'R(l,d)', 'P(s~u~p)', 'A(h,t)', 'K(a,a)'])"
    assert molecules.names == ["L", "R", "P", "A", "K"]
    assert "R" in molecules and "X" not in molecules


def test_equality_and_hashing_by_label():
    molecules = qrtcore.Molecules(DECLARATIONS)
    # One species written three ways, and a different one.
    same = [molecules.parse(t) for t in ("K(a!1,a).L(r!1)", "K(a,a!1).L(r!1)", "L(r!1).K(a!1,a)")]
    other = molecules.parse("K(a,a)")
    assert same[0] == same[1] == same[2]
    assert same[0] != other
    assert len({*same, other}) == 2
    assert same[0] != "K(a!1,a).L(r!1)"  # a string is not a graph


def test_copies_are_equal_and_independent():
    molecules = qrtcore.Molecules(DECLARATIONS)
    graph = molecules.parse("L(r!1).R(l!1,d)")
    for duplicate in (graph.copy(), copy.copy(graph), copy.deepcopy(graph)):
        assert duplicate is not graph
        assert duplicate == graph and duplicate.text == graph.text
        assert duplicate.molecules is graph.molecules


# Faults with the reader's message and byte position.
PARSE_FAULTS = [
    ("", "empty input", 0),
    ("X(r)", "unknown molecule type 'X'", 0),
    ("L(x)", "'L' has no component 'x'", 2),
    ("L(r) ", "expected '.' or end of input, found a blank", 4),
    ("P(s~q)", "label 'q' is not allowed by state type 'P.s'", 4),
    ("L(r!1)", "bond 1 is used only once", 3),
]


@pytest.mark.parametrize("text,message,position", PARSE_FAULTS)
def test_parse_errors_carry_message_and_position(text, message, position):
    molecules = qrtcore.Molecules(DECLARATIONS)
    with pytest.raises(qrtcore.ParseError) as raised:
        molecules.parse(text)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.message, error.position) == (message, position)
    assert str(error) == f"{error.message} (at byte {error.position})"


def test_bytes_that_are_not_utf8_come_back_escaped():
    molecules = qrtcore.Molecules(DECLARATIONS)
    with pytest.raises(qrtcore.ParseError) as raised:
        molecules.parse(b"L(r\xff)")
    assert raised.value.message == "'L' has no component 'r\\xff'"


DECLARATION_FAULTS = [
    ("A(x", "expected ',' or ')', found end of declaration", 3),
    ("A(x~a~a)", "label 'a' is listed twice", 6),
    ("L(r)", "molecule type 'L' is declared twice", 0),
]


@pytest.mark.parametrize("text,message,position", DECLARATION_FAULTS)
def test_declaration_faults_declare_nothing(text, message, position):
    molecules = qrtcore.Molecules(["L(r)"])
    with pytest.raises(qrtcore.ParseError) as raised:
        molecules.declare(text)
    assert (raised.value.message, raised.value.position) == (message, position)
    assert molecules.declarations == ["L(r)"]


def test_wrong_types_raise_type_errors():
    molecules = qrtcore.Molecules(DECLARATIONS)
    with pytest.raises(TypeError):
        molecules.parse(3)
    with pytest.raises(TypeError):
        qrtcore.Graph("L(r)", "L(r)")
    with pytest.raises(TypeError):
        molecules.parse("L(r)").count_embeddings("L(r)")


# (pattern, species, embeddings): wildcards, bound sites and symmetric targets.
MATCHES = [
    ("R(l)", "R(l,d)", 1),
    ("R(l)", "L(r!1).R(l!1,d)", 0),
    ("R(l!+)", "L(r!1).R(l!1,d)", 1),
    ("R(l!?)", "L(r!1).R(l!1,d)", 1),
    ("R(d!+)", "R(d!1,l).R(d!1,l)", 2),
    ("R(d!1).R(d!1)", "R(d!1,l).R(d!1,l)", 2),
    ("K(a)", "K(a,a)", 2),
    ("P(s~?)", "P(s~p)", 1),
    ("P(s~u)", "P(s~p)", 0),
]


@pytest.mark.parametrize("pattern,species,expected", MATCHES)
def test_embedding_counts(pattern, species, expected):
    molecules = qrtcore.Molecules(DECLARATIONS)
    p, s = molecules.parse(pattern), molecules.parse(species)
    assert p.count_embeddings(s) == expected
    assert len(p.embeddings(s)) == expected


def test_embeddings_are_pairs_of_node_positions():
    molecules = qrtcore.Molecules(DECLARATIONS)
    pattern = molecules.parse("R(d!1).R(d!1)")
    target = molecules.parse("L(r!1).R(d!0,l).R(d!0,l!1)")
    found = pattern.embeddings(target)
    assert len(found) == 2
    for pairs in found:
        # Every pattern node once, onto distinct target nodes of the same type.
        assert [p for p, _ in pairs] == list(range(len(pattern)))
        assert len({t for _, t in pairs}) == len(pattern)
        for p, t in pairs:
            assert pattern.nodes[p][0] == target.nodes[t][0]
    assert found[0] != found[1]


def test_automorphisms():
    molecules = qrtcore.Molecules(DECLARATIONS)
    assert molecules.parse("R(d!1,l).R(d!1,l)").automorphisms == 2
    assert molecules.parse("L(r!1).R(l!1,d)").automorphisms == 1
    assert molecules.parse("K(a,a)").automorphisms == 2


def test_automorphisms_of_large_and_symmetric_graphs():
    # Counted from generators, as rules count theirs: a chain has one, a star
    # of ten identical arms 10!, which enumerating them would hold as maps.
    molecules = qrtcore.Molecules(["A(h,t)", "H(a,a,a,a,a,a,a,a,a,a)", "L(r)"])
    chain = ".".join(f"A(h{'!' + str(i) if i else ''},t!{i + 1})" for i in range(99)) + ".A(h!99,t)"
    assert molecules.parse(chain).automorphisms == 1
    star = "H(" + ",".join(f"a!{i}" for i in range(10)) + ")." + ".".join(f"L(r!{i})" for i in range(10))
    assert molecules.parse(star).automorphisms == 3628800


def test_under_a_memory_cap_a_count_is_right_or_raises_memory_error():
    # Run apart, under a cap on its address space. The star's 10! symmetries
    # need no room when counted from generators; 300 free molecules hold
    # 26,730,600 embeddings of three free molecules, more than the cap leaves
    # room for. The sanitizers reserve more address space than any cap allows.
    if os.environ.get("QRTCORE_SANITIZED"):
        pytest.skip("address space caps do not work with the address sanitizer")
    script = textwrap.dedent("""
        import resource
        import qrtcore
        molecules = qrtcore.Molecules(["A(x)", "H(a,a,a,a,a,a,a,a,a,a)", "L(r)"])
        star = molecules.parse("H(" + ",".join(f"a!{i}" for i in range(10)) + ")."
                               + ".".join(f"L(r!{i})" for i in range(10)))
        pattern = molecules.parse("A(x).A(x).A(x)")
        target = molecules.parse(".".join(["A(x)"] * 300))
        pages = int(open("/proc/self/statm").read().split()[0])
        cap = pages * resource.getpagesize() + (300 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        print(star.automorphisms)
        try:
            print(pattern.count_embeddings(target))
        except MemoryError:
            print("MemoryError")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.stdout == "3628800.0\nMemoryError\n", done.stderr


@pytest.mark.parametrize("call", [
    lambda m: qrtcore.labels([m.parse("L(r)"), None]),
    lambda m: qrtcore.labels([None]),
    lambda m: qrtcore.generate_network([None], []),
])
def test_none_among_graphs_is_a_type_error(call):
    with pytest.raises(TypeError, match="must be Graph objects, not None"):
        call(qrtcore.Molecules(DECLARATIONS))


def test_many_graphs_in_one_call():
    molecules = qrtcore.Molecules(DECLARATIONS)
    graphs = molecules.parse_all(SPECIES)
    assert [g.text for g in graphs] == [molecules.parse(t).text for t in SPECIES]
    assert qrtcore.labels(graphs) == [g.label for g in graphs]
    assert qrtcore.labels(graphs, fresh=True) == [molecules.parse(t).label for t in SPECIES]
    with pytest.raises(qrtcore.ParseError) as raised:
        molecules.parse_all(["L(r)", "L(x)"])
    assert (raised.value.message, raised.value.position) == ("'L' has no component 'x'", 2)
