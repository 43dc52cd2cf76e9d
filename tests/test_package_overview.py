"""The package's documentation opens with an overview of the kit's parts; every name it cites exists."""

import re

import tessarindle


def cited_names():
    return sorted(set(re.findall(r"``([A-Za-z_][\w.]*)(?:\(\))?``", tessarindle.__doc__)))


def test_overview_comes_first_and_names_every_part():
    lines = tessarindle.__doc__.splitlines()
    assert lines[0] == "tessarindle: photonic integrated circuit design."
    parts = [line.split(":")[0][2:] for line in lines if line.startswith("- ")]
    assert parts == ["Technology", "Planar geometry", "Built-in cells", "Components", "Layout files", "Routing",
                     "Circuit responses", "Pole-residue models and time domain", "3D", "Viewport", "Configuration"]


def test_overview_states_the_units_first():
    units = tessarindle.__doc__.split("\n\n")[1]
    assert all(unit in units for unit in ("micrometres", "hertz", "seconds")), units


def test_cited_names_exist():
    missing = []
    for name in cited_names():
        if name in ("sorvex", "sorvex.__file__", "tessarindle/_sorvex", "to_sorvex"):
            continue
        owner = tessarindle
        for part in name.split(".")[1:] if name.startswith("tessarindle.") else name.split("."):
            owner = getattr(owner, part, None)
        if owner is None:
            missing.append(name)
    assert missing == []
    # `to_sorvex` is a method of every solid.
    for solid in (tessarindle.Extruded, tessarindle.ConstructiveSolid, tessarindle.Polyhedron):
        assert callable(solid.to_sorvex)
