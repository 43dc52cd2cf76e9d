"""Mode solver set-up."""

from .mode_solver import ModeSolver

__all__ = ["ModeSolver"]
