"""Shared fixtures: the receptor model's molecule types and the paths CTest
passes in (the C++ label helper, the examples, a folder for output)."""

import os
import pathlib

import pytest

import qrtcore


@pytest.fixture
def receptor():
    """Molecules of the receptor dimerisation model: ligand L(r), receptor R(l,d)."""
    return qrtcore.Molecules(["L(r)", "R(l,d)"])


@pytest.fixture
def output_dir(tmp_path):
    """Where a test writes files: CTest's output folder if set, else a temporary one."""
    given = os.environ.get("QRTCORE_TEST_OUTPUT")
    if not given:
        return tmp_path
    path = pathlib.Path(given)
    path.mkdir(parents=True, exist_ok=True)
    return path


def environment_path(name):
    """A path CTest passes in `name`; the test is skipped when run without it."""
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through ctest)")
    return pathlib.Path(value)
