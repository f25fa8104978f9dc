"""A network's stoichiometry as a scipy.sparse matrix and its mass-action
rates as NumPy arrays, for scipy.integrate."""

import numpy as np


def stoichiometry_matrix(network):
    """The species-by-reaction stoichiometry matrix (scipy.sparse CSR): entry
    (s, r) is how many of species s reaction r makes minus how many it uses."""
    from scipy import sparse

    rows, columns, values = network._stoichiometry_triplets()
    shape = (network.n_species, network.n_reactions)
    matrix = sparse.csr_matrix((values, (rows, columns)), shape=shape)
    matrix.eliminate_zeros()  # a species on both sides (a catalyst) nets to 0
    return matrix


class MassAction:
    """Deterministic mass-action kinetics of a network whose rules carry rate
    constants: the flux of reaction r is k_r * multiplicity_r * prod_s x_s^m_s
    (k_r * multiplicity_r is `network.rate_constants`).

    Copies what it needs from the network: it keeps no reference to it.
    """

    def __init__(self, network):
        self.coefficients = np.asarray(network.rate_constants, dtype=float)
        self.stoichiometry = stoichiometry_matrix(network)
        # Reactant indices padded with n_species, where `_extended` puts a 1.
        self._reactants = network._reactant_table()
        self.n_species = network.n_species
        self._extended = np.ones(self.n_species + 1)

    def rates(self, x):
        """The flux of every reaction at amounts `x`, one per species (NumPy
        array); ValueError for any other length (no value is broadcast)."""
        x = np.asarray(x, dtype=float)
        if x.shape != (self.n_species,):
            raise ValueError(f"amounts: {x.shape} given for {self.n_species} species, "
                             f"need shape ({self.n_species},)")
        self._extended[: self.n_species] = x
        factors = self._extended[self._reactants]
        return self.coefficients * np.prod(factors, axis=1)

    def __call__(self, t, x):
        """dx/dt at amounts `x`, in the signature scipy.integrate.solve_ivp takes."""
        return self.stoichiometry @ self.rates(x)
