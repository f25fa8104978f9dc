"""Rules read from text, refusals with their positions, and outcomes with
multiplicities on given reactants."""

from fractions import Fraction

import pytest

import qrtcore


def test_a_reversible_rule_is_two_rules(receptor):
    forward, reverse = receptor.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [1e6, 0.1])
    assert (forward.name, forward.text) == ("bind", "L(r) + R(l) -> L(r!1).R(l!1)")
    assert (reverse.name, reverse.text) == ("bind_reverse", "L(r!1).R(l!1) -> L(r) + R(l)")
    assert (forward.rate_constant, reverse.rate_constant) == (1e6, 0.1)
    assert repr(forward) == "Rule('bind', 'L(r) + R(l) -> L(r!1).R(l!1)', rate=1000000.0)"
    assert [p.text for p in forward.reactants] == ["L(r)", "R(l)"]
    assert qrtcore.read_rule(receptor, "L(r) -> L(r)")[0].rate_constant is None


REFUSALS = [
    ("L(r) + R(l)", "rule 'r': expected '->' or '<->'", 11),
    ("L(r) + X(a) -> L(r)", "rule 'r': unknown molecule type 'X'", 7),
    ("L(r) + R(q) -> L(r)", "rule 'r': 'R' has no component 'q'", 9),
    ("R(l) -> R(l,d)", "rule 'r': site 'd' of molecule 'R' is on the product side only", 8),
]


@pytest.mark.parametrize("text,message,position", REFUSALS)
def test_refusals_name_the_rule_and_position(receptor, text, message, position):
    with pytest.raises(qrtcore.ParseError) as raised:
        receptor.read_rule(text, "r")
    assert (raised.value.message, raised.value.position) == (message, position)


def test_bad_rates_are_refused(receptor):
    with pytest.raises(ValueError, match="needs 2 rate constant"):
        receptor.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind", [1.0])
    # As a model file: neither negative nor infinite nor NaN.
    for rate in (-1.0, float("inf"), float("nan")):
        with pytest.raises(ValueError, match="finite, non-negative"):
            receptor.read_rule("L(r) -> L(r)", "r", [rate])
    with pytest.raises(TypeError):
        receptor.read_rule("L(r) -> L(r)", "r", ["fast"])


def outcomes_by_text(rule, reactants):
    return {tuple(p.text for p in o.products): (o.events, o.multiplicity_fraction)
            for o in rule.apply(reactants)}


def test_outcomes_and_multiplicities(receptor):
    bind = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")[0]
    dimerise = receptor.read_rule("R(d) + R(d) -> R(d!1).R(d!1)", "dimerise")[0]
    L, R = receptor.parse("L(r)"), receptor.parse("R(l,d)")
    dimer = receptor.parse("R(d!1,l).R(d!1,l)")
    assert outcomes_by_text(bind, [L, R]) == {("L(r!0).R(d,l!0)",): (1, Fraction(1))}
    # Either order of the reactants gives the same reaction.
    assert outcomes_by_text(bind, [R, L]) == outcomes_by_text(bind, [L, R])
    # Two free sites l on the dimer: two events, multiplicity 2.
    assert outcomes_by_text(bind, [L, dimer]) == {("L(r!1).R(d!0,l).R(d!0,l!1)",): (2, Fraction(2))}
    # Homodimer: one bond between two like instances, one event over 2!.
    assert outcomes_by_text(dimerise, [R, R]) == {("R(d!0,l).R(d!0,l)",): (1, Fraction(1, 2))}
    assert dimerise.apply([R, R])[0].multiplicity == 0.5
    # No embedding: no outcome.
    assert dimerise.apply([dimer, R]) == []


def test_apply_checks_the_number_of_reactants(receptor):
    bind = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")[0]
    with pytest.raises(ValueError, match="takes 2 reactant"):
        bind.apply([receptor.parse("L(r)")])


def test_outcome_multiplicities_equal_the_networks(receptor):
    rules = receptor.read_rule("L(r) + R(l) <-> L(r!1).R(l!1)", "bind")
    rules += receptor.read_rule("R(d) + R(d) <-> R(d!1).R(d!1)", "dimerise")
    network = qrtcore.generate_network([receptor.parse("L(r)"), receptor.parse("R(l,d)")], rules)
    for reaction in network.reactions:
        reactants = [network.species_graph(i) for i in reaction.reactants]
        products = tuple(sorted(network.species_graph(i).label for i in reaction.products))
        found = {tuple(sorted(p.label for p in o.products)): o.multiplicity
                 for o in rules[reaction.rule].apply(reactants)}
        assert found[products] == reaction.multiplicity


def test_apply_refuses_none_and_graphs_of_other_molecules(receptor):
    bind = receptor.read_rule("L(r) + R(l) -> L(r!1).R(l!1)", "bind")[0]
    with pytest.raises(TypeError, match="reactants must be Graph objects, not None"):
        bind.apply([None, None])
    with pytest.raises(TypeError, match=r"not None \(at index 1\)"):
        bind.apply([receptor.parse("L(r)"), None])
    # Products of another Molecules' graphs would outlive the types they name.
    other = qrtcore.Molecules(["L(r)", "R(l,d)"])
    with pytest.raises(ValueError, match="different Molecules"):
        bind.apply([other.parse("L(r)"), other.parse("R(l,d)")])
