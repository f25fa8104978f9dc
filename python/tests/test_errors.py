"""Each kind of fault reaches Python as one class, with its place."""

import pytest

import qrtcore

from conftest import environment_path

RECEPTOR = environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml"


def declare_bad():
    qrtcore.Molecules().declare("A(b")


def rule_bad():
    molecules = qrtcore.Molecules()
    molecules.declare("A(b)")
    molecules.read_rule("A(b) + A(b) -> A(b!1).A(b!2)")


def model_bad():
    qrtcore.Model.from_string("[molecules]\nL = \"L(r)\"\n[species]\n\"L(x)\" = 1\n", "m.toml")


def disconnected_seed():
    molecules = qrtcore.Molecules()
    molecules.declare("A(b)")
    qrtcore.generate_network([molecules.parse("A(b).A(b)")], [])


def explode():
    # dA/dt = 1000 A overflows long before t = 10: the solver fails.
    model = qrtcore.Model.from_dict({"molecules": {"A": "A(s)"}, "species": {"A(s)": 1},
                                     "rules": [{"rule": "A(s) -> A(s) + A(s)", "rates": [1000]}]})
    model.generate().simulate(method="ode", t_end=10.0)


def write_nowhere(tmp_path):
    qrtcore.read_model(RECEPTOR).generate().write(text=tmp_path / "no" / "such" / "folder.net")


# What is called, the class raised, and the place a text fault carries:
# (source, line, column, position).
FAULTS = [
    ("declaration", lambda _: declare_bad(), qrtcore.ParseError, (None, None, None, 3)),
    ("rule", lambda _: rule_bad(), qrtcore.ParseError, (None, None, None, 18)),
    ("model text", lambda _: model_bad(), qrtcore.ParseError, ("m.toml", 4, 1, 2)),
    ("missing model file", lambda tmp: qrtcore.read_model(tmp / "absent.toml"), qrtcore.ReadError, None),
    ("seed that is no species", lambda _: disconnected_seed(), ValueError, None),
    ("file that cannot be written", write_nowhere, qrtcore.WriteError, None),
    ("simulation that fails", lambda _: explode(), qrtcore.SimulationError, None),
]


@pytest.mark.parametrize("what,call,error,place", FAULTS, ids=[f[0] for f in FAULTS])
def test_each_kind_of_fault_has_its_class(tmp_path, what, call, error, place):
    with pytest.raises(error) as raised:
        call(tmp_path)
    if error in (qrtcore.ReadError, qrtcore.WriteError):
        assert isinstance(raised.value, OSError)
    if error is not qrtcore.ParseError:
        assert not isinstance(raised.value, qrtcore.ParseError)
        return
    fault = raised.value
    assert (fault.source, fault.line, fault.column, fault.position) == place
    assert fault.message in str(fault)

