"""Walks of a component hierarchy stop at its depth limit (1000 levels) with their depth error, and
answer a hierarchy just over the limit or far deeper at once, without the work of every level above
it. Calls that need not descend the whole hierarchy answer it."""

import time

import pytest

import sorvex
from tessarindle import extension as ext

TOO_DEEP = r"^Component hierarchy is nested too deeply\.$"
SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECH = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())


def chain(levels):
    """`levels` components above a leaf with one port, each placing the next; the top one."""
    current = ext.Component("leaf", TECH)
    current.add((1, 0), ext.Rectangle((0, 0), (2, 1)))
    current.add_port(ext.Port((0, 0.5), 0, SPEC), "P")
    for level in range(levels):
        above = ext.Component(f"c{level}", TECH)
        above.add(ext.Reference(current, (0, 2 * level)))
        current = above
    return current


# call, and whether it refuses a hierarchy over the limit (else: its answer there)
CALLS = {
    "add_reference_ports": (lambda top: top.add_reference_ports(include_dependencies=True), None),
    "viewport scene": (ext._ViewportScene.from_component, None),
    "get_netlist": (lambda top: len(top.get_netlist()["instances"]), 1),
    "detect_dependency_cycle": (lambda top: top.detect_dependency_cycle(), "none"),
}


@pytest.mark.serial
@pytest.mark.parametrize("levels", [1001, 10**4])
def test_hierarchy_over_the_limit_is_answered_at_once(levels):
    top = chain(levels)  # one hierarchy for every call: a refusal leaves it as it was
    for name, (call, answer) in CALLS.items():
        # Processor time, which other work on the machine does not stretch. Before, these calls
        # took 6 to 37 s (add_reference_ports at 10^4 levels several minutes): every level above
        # the limit did its own walk of the hierarchy below it.
        start = time.process_time()
        if answer is None:
            with pytest.raises(RuntimeError, match=TOO_DEEP):
                call(top)
        else:
            result = call(top)
            assert (result is None and answer == "none") or result == answer, name
        assert time.process_time() - start < 2, name
    assert top.ports == {}


def test_reference_ports_within_the_limit_are_added_at_every_level():
    top = chain(1000)
    assert top.add_reference_ports(include_dependencies=True) == ["P0"]
    current, level = top, 999
    while current.references:
        assert list(current.ports) == ["P0"]
        # Level k places the one below at (0, 2k): its port lies the offsets of every level up to it higher.
        assert tuple(current.ports["P0"].center) == pytest.approx((0, 0.5 + level * (level + 1)))
        current, level = current.references[0].component, level - 1
    assert level == -1
    assert ext._ViewportScene.from_component(top) is not None
