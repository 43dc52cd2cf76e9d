"""Section factories written from the routing entry points' help: each takes exactly the keywords that the
text of its argument in the Args section names (the keys of its keyword dictionary and the ones the router
adds), and routing with them succeeds."""

import inspect
import re

from tessarindle import extension as ext

import route_auto_cells as auto
from drawn_routes import Sections
from route_cells import two_port

# The keyword dictionary given with every factory.
EXTRA = {"tag": "documented"}


def documented_keywords(function, argument):
    """The keywords that `function`'s Args section says `argument` is called with: the names its text quotes
    in double backquotes, less its keyword dictionary (whose keys come as keywords too)."""
    section = function.__doc__.split("Args:\n", 1)[1].split("\n\n", 1)[0]
    text = re.search(rf"^ {{4}}{argument} \(.*(?:\n {{6}}.*)*", section, re.M).group(0)
    dictionary = argument.replace("_fn", "_kwargs")
    assert f"``{dictionary}``" in text, text
    return set(re.findall(r"``(\w+)``", text)) - {dictionary}


def written_from_help(function, argument, build):
    """A factory as a user writes it from the help: keyword-only parameters for exactly the documented
    keywords and the keys of EXTRA. It builds its section with `build` from the documented keywords and
    keeps each call's keywords in `calls`."""
    keywords = documented_keywords(function, argument)
    signature = inspect.Signature(
        [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY) for name in sorted(keywords | set(EXTRA))])

    def factory(*args, **kwargs):
        signature.bind(*args, **kwargs)  # the TypeError of a function with exactly those parameters
        factory.calls.append(kwargs)
        return build(**{name: kwargs[name] for name in keywords})

    factory.calls = []
    return factory


def test_manhattan_route_with_factories_written_from_its_help():
    sections = Sections(radius=5.0)
    straight = written_from_help(ext._route, "straight_fn", sections.straight)
    bend = written_from_help(ext._route, "bend_fn", sections.bend)
    s_bend = written_from_help(ext._route, "s_bend_fn", sections.s_bend)
    # Sideways by more than four radii with a short advance: bends, an S bend and a straight.
    route = two_port("ROUTE", (0, 0, 0), (5, 30, 180))
    assert ext._route(route, 5.0, [], straight, dict(EXTRA), bend, dict(EXTRA), s_bend, dict(EXTRA)) is route
    assert straight.calls and bend.calls and s_bend.calls
    assert len(route.references) == 4


def test_automatic_route_with_factories_written_from_its_help():
    factories = auto.Factories()
    straight = written_from_help(ext._route_auto, "straight_fn", factories.straight)
    s_bend = written_from_help(ext._route_auto, "s_bend_fn", factories.s_bend)
    top = ext.Component("TOP", auto.TECHNOLOGY)
    a = ext.Reference(auto.make_device("A"), (0, 0))
    b = ext.Reference(auto.make_device("B"), (40, 10))
    top.add(a, b)
    report = ext._route_auto(*auto.route_auto_args(
        top, [((a, "E0", 0), (b, "W0", 0))], factories, straight_fn=straight, straight_kwargs=dict(EXTRA),
        s_bend_fn=s_bend, s_bend_kwargs=dict(EXTRA), obstacles=[a, b]))
    assert [entry["success"] for entry in report["routes"]] == [True]
    assert straight.calls and s_bend.calls
    assert all(call["port_spec"] == auto.SPEC for call in straight.calls + s_bend.calls)
