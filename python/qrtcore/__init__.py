"""Typed graphs of molecular species from Python.

Declare molecule types, read species and patterns from QRT2 text, compare
them by canonical label, match patterns, read rules, generate reaction
networks and simulate them (ODE and exact stochastic runs in the library, or
NumPy and SciPy with the mass-action helpers).

Ownership: every Graph, Rule and Network keeps the Molecules it was made
with alive; results (embeddings, outcomes, network records) are values or
own their graphs, so no Python object outlives what it refers to.
"""

from ._qrtcore import (
    Graph,
    Molecules,
    Network,
    NetworkReaction,
    NetworkSpecies,
    Outcome,
    ParseError,
    ReadError,
    Rule,
    SimulationError,
    WriteError,
    generate_network,
    labels,
    read_rule,
)
from . import _qrtcore
from .simulation import MassAction, ScanResult, SimulationResult, scan, simulate, stoichiometry_matrix

#: A species is a connected graph; the same class serves both names.
Species = Graph
#: A pattern is a graph read with the pattern forms "!+" and "!?"; the same class.
Pattern = Graph

__all__ = [
    "Graph",
    "MassAction",
    "Molecules",
    "Network",
    "NetworkReaction",
    "NetworkSpecies",
    "Outcome",
    "ParseError",
    "Pattern",
    "ReadError",
    "Rule",
    "ScanResult",
    "SimulationError",
    "SimulationResult",
    "Species",
    "generate_network",
    "labels",
    "read_rule",
    "stoichiometry_matrix",
    "WriteError",
]


def _molecules_read_rule(self, text, name="rule", rates=()):
    """Reads a rule with these molecule types (see `read_rule`)."""
    return read_rule(self, text, name, list(rates))


def _network_mass_action(self):
    """The network's mass-action kinetics (`MassAction`): rates and dx/dt."""
    return MassAction(self)


Molecules.read_rule = _molecules_read_rule
Network.stoichiometry = stoichiometry_matrix
Network.mass_action = _network_mass_action
if hasattr(_qrtcore, "_simulate"):
    Network.simulate = simulate
if hasattr(_qrtcore, "_scan"):
    Network.scan = scan

if hasattr(_qrtcore, "Model"):
    from ._qrtcore import Model, read_model  # noqa: F401
    from .model_dict import model_from_dict

    Model.from_dict = staticmethod(model_from_dict)
    __all__ += ["Model", "read_model", "model_from_dict"]
    if hasattr(_qrtcore, "_simulate_network_free"):
        from .simulation import simulate_network_free

        Model.simulate_network_free = simulate_network_free
