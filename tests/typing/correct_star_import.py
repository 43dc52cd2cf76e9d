"""Correct use through the package's star import and its modules: a type checker reports nothing, and it runs."""

from tessarindle import *  # noqa: F403
from tessarindle.monte_carlo import RandomVariable

circle = Circle(radius=2)  # noqa: F405
perimeter: float = circle.perimeter()
polygons: list[Polygon] = boolean(circle, Rectangle((0, 0), (3, 3)), "-")  # noqa: F405
assert isinstance(config.grid, float) and RandomVariable.__name__ == "RandomVariable"  # noqa: F405
