"""Random variables for Monte-Carlo analysis of parametric objects."""

from .extension import RandomVariable

__all__ = ["RandomVariable"]
