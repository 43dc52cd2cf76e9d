"""Monte-Carlo S-matrix sweeps: arguments, sample points, variable binding, the sweep and restore."""

import copy

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Model, Component, SMatrix, RandomVariable = ext.Model, ext.Component, ext.SMatrix, ext.RandomVariable

FREQUENCIES = [2e14]
TECHNOLOGY = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
STARTS = []


def reflection(frequencies, value):
    return SMatrix(frequencies, {("P0@0", "P0@0"): np.full(len(frequencies), value)})


class EchoModel(Model):
    """Answers at once with a reflection equal to the component's `width` plus its own `gain`."""

    def __init__(self, gain=0.0):
        super().__init__(gain=gain)

    def start(self, component, frequencies, **kwargs):
        STARTS.append((component.parametric_kwargs.get("width"), self.parametric_kwargs["gain"], copy.deepcopy(kwargs)))
        return reflection(frequencies, component.parametric_kwargs.get("width", 0) + self.parametric_kwargs["gain"])


class Runner:
    def __init__(self, statuses, s_matrix=None):
        self.statuses, self.s_matrix = list(statuses), s_matrix

    @property
    def status(self):
        return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]


class PolledModel(Model):
    """Answers after one poll; runs of later samples finish first."""

    def start(self, component, frequencies, **kwargs):
        index = len(STARTS)
        STARTS.append(index)
        waits = [{"message": "running", "progress": 0}] * (3 - index % 3)
        return Runner(waits + [{"message": "success", "progress": 100}], reflection(frequencies, index))


def make_part(*, width=1.0, technology=TECHNOLOGY, name="PART", use_parametric_cache=True, **extra):
    component = Component(name, technology)
    component.add(ext.Rectangle((0, 0), (1, width)))
    component.add_model(EchoModel(), "echo")
    component.parametric_function = "tests.mc_part"
    component.parametric_kwargs = dict(width=width, technology=technology, name=name, **extra)
    return component


def make_top(*, inner=1.0, technology=TECHNOLOGY, use_parametric_cache=True):
    component = Component("TOP", technology)
    component.add(ext.Reference(make_part(width=inner, technology=technology, name="INNER")))
    component.add_model(EchoModel(), "echo")
    component.parametric_function = "tests.mc_top"
    component.parametric_kwargs = dict(inner=inner, technology=technology)
    return component


@pytest.fixture(autouse=True)
def registries():
    ext._component_registry.update({"tests.mc_part": make_part, "tests.mc_top": make_top})
    STARTS.clear()
    yield
    for key in ("tests.mc_part", "tests.mc_top"):
        ext._component_registry.pop(key, None)


@pytest.fixture
def part():
    return make_part()


# ---- Arguments -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, "'s_matrix' expects at least 2 positional arguments: component and frequencies."),
        (("P", None), {}, TypeError, "'frequencies' cannot be 'None'."),
        (("P", FREQUENCIES), {"corner_coverage": 1}, ValueError, "strictly between 0 and 1"),
        (("P", FREQUENCIES), {"component_args": [1]}, TypeError, "Argument 'component_args' must be a tuple."),
        (("P", FREQUENCIES), {"component_kwargs": None}, TypeError, "Argument 'component_kwargs' must be a dict."),
        (("P", FREQUENCIES), {"model_kwargs": 1}, TypeError, "Argument 'model_kwargs' must be a dict."),
        (("P", FREQUENCIES), {"callback_fn": 1}, TypeError, "Argument 'callback_fn' must be callable."),
        (("P", FREQUENCIES), {"random_seed": 1.5}, TypeError, "Argument 'random_seed' must be an integer."),
        ((3, FREQUENCIES), {}, TypeError, "Argument 'component' must be a Component instance or a callable"),
        ((lambda: 3, FREQUENCIES), {}, TypeError, "Return object from 'component' function must be a Component"),
        (("P", FREQUENCIES, 3), {}, TypeError, "Arguments must be RandomVariable instances or tuples"),
        (("P", FREQUENCIES, ("width", "board")), {}, TypeError, "'object' string can only be"),
        (("P", FREQUENCIES, ("width", 3)), {}, TypeError, "'object' must be a string or an instance"),
        (("P", FREQUENCIES, ("width", "component")), {}, KeyError, "does not have a random variable"),
        (("P", FREQUENCIES, ((1,), [])), {}, TypeError, "'ref_spec' must be a tuple, and 'updates' a dictionary."),
        (("P", FREQUENCIES, ((1,), {"model_updates": 3})), {}, TypeError, "be a sequence of 'RandomVariable'"),
        (("P", FREQUENCIES, ((1,), {"component_updates": [1]})), {}, TypeError, r"\[0\]' is not a 'RandomVariable'"),
    ],
)
def test_argument_errors(part, args, kwargs, error, message):
    args = tuple(part if a == "P" else a for a in args)
    with pytest.raises(error, match=message):
        ext.s_matrix(*args, show_progress=False, **kwargs)


class ArrayModel(Model):
    def start(self, component, frequencies, **kwargs):
        return np.zeros(len(frequencies))


def test_model_start_returning_something_else_is_named():
    component = Component("array", TECHNOLOGY)
    component.add_model(ArrayModel(), "array")
    variable = RandomVariable("x", component, values=[1, 2])
    with pytest.raises(TypeError, match=r"^ArrayModel\.start\(\) returned a 'numpy\.ndarray' object: expected an "
                       r"SMatrix or a runner with a 'status' attribute\.$"):
        ext.s_matrix(component, FREQUENCIES, (("R", 0), {"model_updates": [variable]}), random_samples=-1)


def test_component_without_model():
    with pytest.raises(RuntimeError, match="Component 'bare' has no active optical model."):
        ext.s_matrix(Component("bare", TECHNOLOGY), FREQUENCIES)


# ---- Sample points -------------------------------------------------------------------------------


class MT19937:
    """The reference 32-bit Mersenne Twister with the standard seeding."""

    def __init__(self, seed):
        self.state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            self.state.append((1812433253 * (self.state[-1] ^ (self.state[-1] >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def __call__(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.state[i] & 0x80000000) | (self.state[(i + 1) % 624] & 0x7FFFFFFF)
                self.state[i] = self.state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return y ^ (y >> 18)


def reference_points(seed, dimensions, count):
    engine = MT19937(seed)
    strata = [list(range(count)) for _ in range(dimensions)]
    points = []
    for remaining in range(count - 1, -1, -1):
        point = []
        for k in range(dimensions):
            i = 0
            if remaining > 0:
                bits = remaining.bit_length()
                while True:
                    i = engine() & ((1 << bits) - 1)
                    if i <= remaining:
                        break
            c = strata[k][i]
            strata[k][i] = strata[k][remaining]
            x1, x2 = engine(), engine()
            u = (x2 * 4294967296.0 + x1) * 2.0**-64
            point.append((u + c) / count)
        points.append(point)
    return points


def uniform_variables(part, count):
    return [RandomVariable(f"u{k}", part, value_range=(0, 1)) for k in range(count)]


def test_random_points_follow_the_seeded_sampler(part):
    variables = uniform_variables(part, 3)
    result_variables, samples = ext.s_matrix(part, FREQUENCIES, *variables, random_samples=7, random_seed=-5,
                                             show_progress=False)
    order = [v.name for v in result_variables]
    expected = reference_points((-5) & 0xFFFFFFFF, 3, 7)
    got = [[sample[order.index(v.name)] for v in variables] for sample in samples]
    assert np.allclose(got, expected, rtol=0, atol=1e-15)
    # One stratum per point in every dimension.
    for k in range(3):
        assert sorted(int(p[k] * 7) for p in got) == list(range(7))


def test_corner_points(part):
    normal = RandomVariable("n", part, value=0, stdev=1)
    uniform = RandomVariable("u", part, value_range=(10, 20))
    variables, samples = ext.s_matrix(part, FREQUENCIES, normal, uniform, corner_samples=-1, corner_coverage=0.9,
                                      show_progress=False)
    names = [v.name for v in variables]
    n, u = names.index("n"), names.index("u")
    from statistics import NormalDist

    low, high = NormalDist().inv_cdf(0.05), NormalDist().inv_cdf(0.95)
    # Binary order: the first sampled variable varies fastest.
    got = [(round(s[n], 9), s[u]) for s in samples]
    first = names[0]
    expected_n = [low, high, low, high] if first == "n" else [low, low, high, high]
    expected_u = [10, 10, 20, 20] if first == "n" else [10, 20, 10, 20]
    assert got == [(round(a, 9), b) for a, b in zip(expected_n, expected_u)]
    _, stratified = ext.s_matrix(part, FREQUENCIES, *uniform_variables(part, 3), corner_samples=4, random_seed=1,
                                 show_progress=False)
    assert len(stratified) == 4
    for k in range(3):
        assert sorted(sample[k] for sample in stratified) == [0, 0, 1, 1]


@pytest.mark.parametrize(
    "kwargs, count",
    [
        (dict(random_samples=-1), 3),
        (dict(random_samples=1, corner_samples=2), 3),
        (dict(random_samples=0, corner_samples=0), 0),
    ],
)
def test_discrete_enumeration(part, kwargs, count):
    variable = RandomVariable("d", part, values=[1, 2, 3])
    _, samples = ext.s_matrix(part, FREQUENCIES, variable, show_progress=False, **kwargs)
    assert [s[0] for s in samples] == [1, 2, 3][:count]


def test_fixed_variables_only_and_warnings(part):
    fixed = RandomVariable("width", part, value=2.0)
    variables, samples = ext.s_matrix(part, FREQUENCIES, fixed, random_samples=5, show_progress=False)
    assert len(samples) == 1 and samples[0][0] == 2.0
    assert samples[0][1]["P0@0", "P0@0"][0] == 2.0  # applied though not sampled
    normal = RandomVariable("n", part, value=0, stdev=1)
    discrete = RandomVariable("d", part, values=[1, 2])
    with pytest.warns(RuntimeWarning, match="Argument 'random_samples' ignored: negative value"):
        _, samples = ext.s_matrix(part, FREQUENCIES, normal, discrete, random_samples=-1, show_progress=False)
    assert samples == []
    many = [RandomVariable(f"v{i}", part, value_range=(0, 1)) for i in range(63)]
    with pytest.raises(OverflowError, match="Number of random variables is above the maximum allowed: 62."):
        ext.s_matrix(part, FREQUENCIES, *many, show_progress=False)
    wide = [RandomVariable(f"w{i}", part, values=list(range(1000))) for i in range(7)]
    with pytest.raises(OverflowError, match="Number of discrete variable combinations overflows"):
        ext.s_matrix(part, FREQUENCIES, *wide, show_progress=False)


# ---- The sweep -----------------------------------------------------------------------------------


def test_nominal_and_empty_sweeps(part, capfd):
    assert ext.s_matrix(part, FREQUENCIES) == ([], [])
    variables, samples = ext.s_matrix(part, FREQUENCIES, random_samples=1)
    assert variables == [] and len(samples) == 1 and samples[0][0]["P0@0", "P0@0"][0] == 1.0
    out, _ = capfd.readouterr()
    assert out == "Starting sample 1 of 1\u2026\nSample 1 done.\nAll samples done!\n"
    assert STARTS[-1][2] == {"updates": {}}


def test_sweep_updates_restores_and_reports(part, capfd):
    width = RandomVariable("width", part, values=[3.0, 4.0])
    gain = RandomVariable("gain", part.active_model, values=[10.0, 20.0])
    calls = []
    variables, samples = ext.s_matrix(part, FREQUENCIES, width, gain, random_samples=-1,
                                      callback_fn=lambda c, v: calls.append((c, v, c.parametric_kwargs["width"])),
                                      model_kwargs={"extra": 1}, show_progress=False)
    names = [v.name for v in variables]
    assert sorted(names) == ["gain", "width"]
    values = [(s[names.index("width")], s[names.index("gain")]) for s in samples]
    assert sorted(values) == [(3.0, 10.0), (3.0, 20.0), (4.0, 10.0), (4.0, 20.0)]
    for (w, g), sample in zip(values, samples):
        assert sample[2]["P0@0", "P0@0"][0] == w + g
    assert [c[2] for c in calls] == [w for w, _ in values] and all(c[0] is part for c in calls)
    assert all(start[2]["extra"] == 1 and start[2]["updates"] == {} for start in STARTS)
    # Restored to the starting arguments.
    assert part.parametric_kwargs["width"] == 1.0 and part.active_model.parametric_kwargs["gain"] == 0.0


def test_reference_updates_reach_the_model(part):
    spread = RandomVariable("loss", part, values=[0.1, 0.2])
    ext.s_matrix(part, FREQUENCIES, (("INNER", 0), {"model_updates": [spread]}), random_samples=-1,
                 show_progress=False)
    seen = [start[2]["updates"] for start in STARTS]
    assert len(seen) == 2 and all(set(s) == {("INNER", 0)} for s in seen)
    assert sorted(s[("INNER", 0)]["model_updates"]["loss"] for s in seen) == [0.1, 0.2]


@pytest.mark.parametrize("jobs", [0, 1])
def test_parallel_jobs_and_sample_order(jobs, capfd):
    component = Component("poll", TECHNOLOGY)
    component.add_model(PolledModel(), "polled")
    variable = RandomVariable("x", component, values=[1, 2, 3])
    # An update variable: sampled and passed to the model, no object re-created.
    _, samples = ext.s_matrix(component, FREQUENCIES, (("R", 0), {"model_updates": [variable]}), random_samples=-1,
                              parallel_jobs=jobs)
    assert [s[-1]["P0@0", "P0@0"][0] for s in samples] == [0, 1, 2]
    out, _ = capfd.readouterr()
    starting = [f"Starting sample {i} of 3\u2026" for i in (1, 2, 3)]
    if jobs == 1:  # each run finishes before the next sample is set up
        expected = [starting[0], "Sample 1 done.", starting[1], "Sample 2 done.", starting[2], "Sample 3 done."]
    else:  # all started first; the later runs answer after fewer polls
        expected = starting + ["Sample 3 done.", "Sample 2 done.", "Sample 1 done."]
    assert out.splitlines() == expected + ["All samples done!"]


def test_plan_children_first(part):
    top = make_top()
    (inner_reference,) = top.references
    inner = inner_reference.component
    width = RandomVariable("width", inner, values=[2.0, 3.0])
    ext.s_matrix(top, FREQUENCIES, width, random_samples=-1, show_progress=False)
    # The inner part was re-created, and the top re-created with it (chained).
    assert top.parametric_kwargs["inner"] == 1.0
    assert inner.parametric_kwargs["width"] == 1.0


def test_failure_restores_and_reraises(part):
    width = RandomVariable("width", part, values=[3.0, 4.0])

    def failing(component, variables):
        raise ValueError("callback failed")

    with pytest.raises(ValueError, match="callback failed"):
        ext.s_matrix(part, FREQUENCIES, width, random_samples=-1, callback_fn=failing, show_progress=False)
    assert part.parametric_kwargs["width"] == 1.0
