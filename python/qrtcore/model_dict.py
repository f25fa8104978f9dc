"""A model from a Python dict with the fields of a model file.

The dict is written out as TOML and read by the library's own model reader,
so a dict and a file are checked by the same code and refused with the same
messages; a dict therefore needs no reader of its own.
"""

import math
import re

_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")
# What a TOML basic string must escape: the quote, the backslash and the
# control characters. Everything else, emoji included, is written as it is,
# as a file would hold it (JSON's escapes would write an emoji as a pair of
# surrogates, which TOML refuses).
_TOML_ESCAPES = re.compile(r'["\\\x00-\x1f\x7f]')
# TOML integers are 64-bit; a larger int is written as the float it rounds to.
_INT64 = range(-2**63, 2**63)


def _string(text):
    return '"' + _TOML_ESCAPES.sub(lambda m: f"\\u{ord(m.group()):04x}", text) + '"'


def _key(name):
    if not isinstance(name, str):
        raise TypeError(f"model keys must be strings, not {type(name).__name__}")
    if _BARE_KEY.fullmatch(name):
        return name
    return _string(name)


def _float(value):
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return repr(value)


def _value(value):
    # bool first: it is an int to Python, but not to TOML.
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        if value in _INT64:
            return str(value)
        # Beyond a double's range the value is infinite, which the reader refuses with its position.
        try:
            return _float(float(value))
        except OverflowError:
            return "inf" if value > 0 else "-inf"
    if isinstance(value, float):
        return _float(value)
    if isinstance(value, str):
        return _string(value)
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_value(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{_key(k)} = {_value(v)}" for k, v in value.items()) + "}"
    raise TypeError(f"a model cannot hold a value of type {type(value).__name__}")


def model_to_toml(model):
    """The TOML text of a model dict: tables for dict fields, arrays of tables
    for lists of dicts (the rules), plain values otherwise."""
    if not isinstance(model, dict):
        raise TypeError("a model is a dict")
    plain, sections = [], []
    for name, value in model.items():
        if isinstance(value, dict):
            body = "".join(f"{_key(k)} = {_value(v)}\n" for k, v in value.items())
            sections.append(f"[{_key(name)}]\n{body}")
        elif isinstance(value, list) and value and all(isinstance(v, dict) for v in value):
            for entry in value:
                body = "".join(f"{_key(k)} = {_value(v)}\n" for k, v in entry.items())
                sections.append(f"[[{_key(name)}]]\n{body}")
        else:
            plain.append(f"{_key(name)} = {_value(value)}\n")
    return "".join(plain) + "\n".join(sections)


def model_from_dict(model, name="<dict>"):
    """A Model from a dict with the fields of a model file: parameters,
    molecules, species, rules (a list of dicts with name, rule, rates) and
    limits. Errors name `name` and a line of the equivalent TOML text."""
    from ._qrtcore import Model

    return Model.from_string(model_to_toml(model), name)
