"""Models from TOML files, strings and dicts; their networks exported to the
network text format and SBML. Skipped when the build has no model library."""

import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest

import qrtcore
from conftest import environment_path

pytestmark = pytest.mark.skipif(not hasattr(qrtcore, "Model"),
                                reason="built without the model library")

RECEPTOR = {
    "parameters": {"kon": 1e6, "koff": 0.1, "kd_on": "0.5 * kon", "kd_off": 0.01,
                   "L0": 100, "R0": 50},
    "molecules": {"L": "L(r)", "R": "R(l,d)"},
    "species": {"L(r)": "L0", "R(l,d)": "R0"},
    "observables": {"Lfree": {"molecules": "L(r)"}, "Rbound": {"molecules": "R(l!+)"},
                    "Dimers": {"molecules": "R(d!1).R(d!1)"}},
    "rules": [
        {"name": "bind", "rule": "L(r) + R(l) <-> L(r!1).R(l!1)", "rates": ["kon", "koff"]},
        {"name": "dimerise", "rule": "R(d) + R(d) <-> R(d!1).R(d!1)",
         "rates": ["kd_on", "kd_off"]},
    ],
}


def example_model():
    return qrtcore.read_model(environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml")


def test_a_model_file_and_its_network():
    model = example_model()
    assert model.parameters == {"kon": 1e6, "koff": 0.1, "kd_on": 5e5, "kd_off": 0.01,
                                "L0": 100.0, "R0": 50.0}
    assert model.molecules.declarations == ["L(r)", "R(l,d)"] and model.molecules.read_only
    assert [(seed.text, amount) for seed, amount in model.seeds] == [("L(r)", 100.0), ("R(d,l)", 50.0)]
    assert [(r.name, r.rate_constant) for r in model.rules] == [
        ("bind", 1e6), ("bind_reverse", 0.1), ("dimerise", 5e5), ("dimerise_reverse", 0.01)]
    network = model.generate()
    assert (network.n_species, network.n_reactions) == (6, 12)
    assert list(network.amounts) == [100.0, 50.0, 0, 0, 0, 0]
    k = {r.name: r.rate_constant for r in model.rules}
    assert np.array_equal(network.rate_constants,
                          [k[r.rule_name] * r.multiplicity for r in network.reactions])
    text = network.to_text()
    assert text.startswith("# reaction network: 6 species, 12 reactions\n")
    assert "2 2,2 4 kd_on/2 dimerise\n" in text


def test_a_dict_gives_the_same_model_as_the_file():
    from_file = example_model().generate()
    from_dict = qrtcore.Model.from_dict(RECEPTOR).generate()
    assert from_dict.to_text() == from_file.to_text()


def test_model_faults_name_their_source():
    # Lines and columns are those of the dict written as TOML (model_to_toml).
    with pytest.raises(ValueError) as raised:
        qrtcore.Model.from_dict({**RECEPTOR, "species": {"L(r)": -1}})
    assert str(raised.value) == "<dict>:14:10: amount of species 'L(r)' is negative (-1)"
    with pytest.raises(ValueError, match=r"^<dict>:\d+:\d+: unknown section 'colour'"):
        qrtcore.Model.from_dict({**RECEPTOR, "colour": {"a": 1}})
    with pytest.raises(ValueError, match="^m.toml:"):
        qrtcore.Model.from_string("[molecules]\nL = \"L(r\"\n", "m.toml")
    with pytest.raises(qrtcore.ReadError):
        qrtcore.read_model("/nonexistent/model.toml")
    with pytest.raises(TypeError):
        qrtcore.Model.from_dict({"parameters": {"k": object()}})


def test_limits_given_replace_the_models():
    polymer = {"molecules": {"A": "A(h,t)"}, "species": {"A(h,t)": 1},
               "rules": [{"name": "grow", "rule": "A(t) + A(h) -> A(t!1).A(h!1)", "rates": [1]}],
               "limits": {"molecules": 5}}
    model = qrtcore.Model.from_dict(polymer)
    assert model.limits == {"molecules": 5}
    assert model.generate().n_species == 5
    assert model.generate({"molecules": 8}).n_species == 8
    with pytest.raises(ValueError, match="unknown molecule type 'B'"):
        model.generate({"molecules_per_type": {"B": 2}})


def test_sbml_and_files_written_all_or_nothing(output_dir):
    network = example_model().generate()
    document = ElementTree.fromstring(network.to_sbml().encode())
    species = [e for e in document.iter() if e.tag.endswith("}species")]
    reactions = [e for e in document.iter() if e.tag.endswith("}reaction")]
    assert (len(species), len(reactions)) == (6, 12)
    text, sbml = output_dir / "receptor.net", output_dir / "receptor.xml"
    for path in (text, sbml):
        path.unlink(missing_ok=True)
    network.write(text=text, sbml=sbml)
    assert text.read_text() == network.to_text()
    assert sbml.read_text() == network.to_sbml()
    with pytest.raises(qrtcore.WriteError):
        network.write(text=output_dir / "fresh.net", sbml=output_dir / "no" / "such" / "dir.xml")
    assert not (output_dir / "fresh.net").exists()


def test_write_refuses_one_file_twice_the_model_and_folders(output_dir):
    # A copy of the example, so that a fault could never overwrite the example itself.
    model_path = output_dir / "writes_model.toml"
    model_path.write_text((environment_path("QRTCORE_EXAMPLES") / "receptor_dimerisation.toml").read_text())
    network = qrtcore.read_model(model_path).generate()
    keep = output_dir / "writes_keep.xml"
    keep.write_text("kept\n")
    folder = output_dir / "writes_folder"
    folder.mkdir(exist_ok=True)
    fresh = output_dir / "writes_fresh.net"
    fresh.unlink(missing_ok=True)
    faults = [
        (dict(text=fresh, sbml=output_dir / "." / fresh.name), "it is the same file as"),
        (dict(text=model_path), "it is the input"),
        (dict(sbml=output_dir / "." / model_path.name), "it is the input"),
        (dict(text=folder, sbml=keep), "it is a folder"),
        (dict(text=keep, sbml=folder), "it is a folder"),
    ]
    for files, message in faults:
        with pytest.raises(qrtcore.WriteError, match=message):
            network.write(**files)
        assert keep.read_text() == "kept\n"
        assert qrtcore.read_model(model_path).generate().to_text() == network.to_text()
        assert not fresh.exists()


def test_a_dict_holds_what_a_file_holds():
    emoji = "bind\U0001f600"
    model = qrtcore.Model.from_dict({**RECEPTOR, "rules": [{**RECEPTOR["rules"][0], "name": emoji}]})
    assert [r.name for r in model.rules] == [emoji, emoji + "_reverse"]
    from_file = qrtcore.Model.from_string(
        f'[molecules]\nL = "L(r)"\nR = "R(l,d)"\n[[rules]]\nname = "{emoji}"\n'
        'rule = "L(r) + R(l) <-> L(r!1).R(l!1)"\nrates = [1, 2]\n')
    assert [r.name for r in from_file.rules] == [r.name for r in model.rules]
    # Integers keep their values as doubles, beyond 2^53 and beyond 64 bits.
    big = qrtcore.Model.from_dict({"parameters": {"a": 10**17, "b": 2**53 + 1, "c": 10**20}})
    assert big.parameters == {"a": 1e17, "b": 2.0**53, "c": 1e20}
    with pytest.raises(ValueError, match="not a finite number"):
        qrtcore.Model.from_dict({"parameters": {"k": 10**400}})
    # A control character is escaped into the TOML text and refused by the reader.
    with pytest.raises(ValueError, match=r"has a control character \(at byte 1\)"):
        qrtcore.Model.from_dict({"parameters": {"k": "1\n+2"}})


def test_networks_not_from_a_model_cannot_be_exported(receptor):
    network = qrtcore.generate_network([receptor.parse("L(r)")], [])
    with pytest.raises(ValueError, match="not generated from a model"):
        network.to_text()


def test_a_model_outlives_its_names():
    model = qrtcore.Model.from_dict(RECEPTOR)
    rules, molecules, seeds = model.rules, model.molecules, model.seeds
    network = model.generate()
    del model
    import gc
    gc.collect()
    assert rules[0].apply([seeds[0][0], seeds[1][0]])[0].products[0].text == "L(r!0).R(d,l!0)"
    assert molecules.parse("R(l,d)") == seeds[1][0]
    with pytest.raises(ValueError, match="read only"):
        molecules.declare("X(y)")
    assert network.to_text().startswith("# reaction network: 6 species")
