"""Components: construction, identifiers, adding and removing contents, dependency cycles, copies
and the basic attributes."""

import copy
import re

import pytest

import sorvex
from tessarindle import extension as ext

from small_stack import on_small_stack
from child_process import run_code

Component, Reference, Rectangle, Label = ext.Component, ext.Reference, ext.Rectangle, ext.Label


@pytest.fixture
def technology():
    layers = {"CORE": ext.LayerSpec((7, 3), "core"), "SLAB": ext.LayerSpec((2, 0), "slab")}
    return ext.Technology("T", "1", layers, [], {}, sorvex.Medium())


def other_technology():
    return ext.Technology("U", "2", {}, [], {}, sorvex.Medium())


@pytest.fixture
def make(technology):
    def make(name=""):
        return Component(name, technology)

    return make


def squares(count):
    return [Rectangle((i, 0), (i + 1, 1)) for i in range(count)]


def run_isolated(code):
    """Runs code in a new interpreter (it installs the default technology)."""
    return run_code(code)


# ---- construction and identifiers -----------------------------------------------------------


def test_construction(technology):
    component = Component("cell", technology)
    assert component.name == "cell"
    assert component.technology is technology
    assert component.structures == {} and component.labels == {} and component.references == []
    assert str(component) == 'Component "cell"'
    assert repr(component).startswith('Component(name="cell", technology=Technology(name="T", version="1", ')
    assert str(Component("", technology)) == "Unnamed Component"
    assert Component(technology=technology).name == ""


def test_construction_without_technology_uses_the_default():
    result = run_isolated(
        """
        import warnings
        from tessarindle import extension as ext
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            first = ext.Component()
            second = ext.Component("b", None)
        assert first.name == ""
        assert first.technology is ext.config.default_technology is second.technology
        assert [w.category for w in caught] == [RuntimeWarning]
        """
    )
    assert result.stdout == ""


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("a", 5), TypeError, "Argument 'technology' must be a Technology instance."),
        ((5,), TypeError, "Component"),
        (("a\0b",), ValueError, "null"),
    ],
)
def test_construction_errors(args, error, message):
    with pytest.raises(error, match=message):
        Component(*args)


def test_identifier_text_follows_kro_id(make):
    component = make()
    uuid = component._id
    assert len(uuid) == 36 and component._id == uuid
    component._kro_id = "external"
    assert component._kro_id == "external"
    component._kro_id = ""
    assert component._id == uuid
    # Names and KRO identifiers need not be unique.
    twin = make()
    twin._kro_id = component._kro_id = "same"
    assert twin._kro_id == component._kro_id


@pytest.mark.parametrize("attribute", ["name", "_kro_id", "technology", "properties", "_id"])
def test_attribute_deletion_is_refused(make, attribute):
    with pytest.raises(TypeError, match="Cannot delete attribute."):
        delattr(make("a"), attribute)


def test_attribute_setters(make, technology):
    component = make("a")
    component.name = "b"
    assert component.name == "b"
    with pytest.raises(TypeError):
        component.name = 3
    other = other_technology()
    component.technology = other
    assert component.technology is other
    with pytest.raises(TypeError, match="Value must be an instance of Technology."):
        component.technology = "T"
    assert component.technology is other
    for read_only in ("structures", "labels", "references"):
        with pytest.raises(AttributeError):
            setattr(component, read_only, {})


@pytest.mark.parametrize(
    "use",
    [
        lambda c: c.name,
        lambda c: c.structures,
        lambda c: c.add(Rectangle((0, 0), (1, 1))),
        lambda c: c.copy(),
        lambda c: str(c),
        lambda c: c.parametric_kwargs,
        lambda c: setattr(c, "name", "x"),
    ],
)
def test_uninitialized_component(use):
    component = Component.__new__(Component)
    with pytest.raises(RuntimeError, match="Component has not been initialized."):
        use(component)


def test_uninitialized_arguments(make):
    component = make()
    with pytest.raises(RuntimeError, match="Component has not been initialized."):
        component.add(Component.__new__(Component))
    with pytest.raises(RuntimeError, match="Reference has not been initialized."):
        component.add_reference(Reference.__new__(Reference))
    assert component.references == []


def test_one_wrapper_per_component(make):
    child = make("child")
    parent = make("parent")
    parent.add(child, child)
    first, second = parent.references
    assert first.component is child and second.component is child
    assert parent.references[0] is first


def test_initializing_again_replaces_the_core_component(make, technology):
    component, parent = make("first"), make("parent")
    parent.add(component)
    component.__init__("second", technology)
    assert component.name == "second" and component.structures == {}
    placed = parent.references[0].component
    assert placed is not component and placed.name == "first"


def test_properties_are_shared(make):
    component = make()
    assert component.properties is component.properties
    component.properties.value = 2
    assert component.properties.value == 2
    component._id = "01234567-89AB-4DEF-8123-456789ABCDEF"
    assert component._id == "01234567-89ab-4def-8123-456789abcdef"


def test_component_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (Component,), {})


# ---- add --------------------------------------------------------------------------------------


def test_add_files_structures_under_the_current_layer(make):
    component = make()
    a, b, c, d = squares(4)
    label = Label("x", (0, 0))
    assert component.add(d) is component
    component.add((1, 0), a, label, b, "CORE", c)
    assert component.structures == {(0, 0): [d], (1, 0): [a, b], (7, 3): [c]}
    assert component.structures[(1, 0)][0] is a
    assert component.labels == {(1, 0): [label]}
    assert component.labels[(1, 0)][0] is label
    # The layer applies for one call only.
    component.add(a)
    assert component.structures[(0, 0)] == [d, a]


def test_add_iterators(make):
    component = make()
    a, b, c = squares(3)
    component.add(iter([(2, 0), a]), b)
    assert component.structures == {(2, 0): [a, b]}
    component.add((x for x in [c, "SLAB", a]), c)
    assert component.structures == {(0, 0): [c], (2, 0): [a, b, a, c]}


@pytest.mark.parametrize(
    "arguments, message, added",
    [
        ([squares(2)], r"Argument 0 cannot be processed: arguments must be 2D structures, labels, references, "
         r"components, layer tuples, or layer names from this component's technology\.", 0),
        (["R0", 5, "R1"], "Argument 1 cannot be processed", 1),
        (["R0", "NOPE", "R1"], "Argument 1 cannot be processed", 1),
        (["R0", ("a", 0), "R1"], "Argument 1 cannot be processed", 1),
        (["R0", (1, -1), "R1"], "Argument 1 cannot be processed", 1),
        (["R0", (1, 2, 3)], "Argument 1 cannot be processed", 1),
        (["R0", iter(["R1", 5, "R2"])], r"^Arguments must be 2D structures, labels, references, components, "
         r"layer tuples, or layer names from this component's technology\.$", 2),
        ([iter([iter([])])], "^Arguments must be", 0),
    ],
)
def test_add_refuses_other_arguments_keeping_earlier_ones(make, arguments, message, added):
    component = make()
    shapes = squares(3)

    def resolve(value):
        if isinstance(value, str) and value.startswith("R") and value[1:].isdigit():
            return shapes[int(value[1:])]
        return value

    resolved = [resolve(a) for a in arguments]
    resolved = [iter([resolve(x) for x in a]) if hasattr(a, "__next__") else a for a in resolved]
    with pytest.raises(TypeError, match=message):
        component.add(*resolved)
    assert component.structures.get((0, 0), []) == shapes[:added]


@pytest.mark.parametrize(
    "arguments, start",
    [(["NOPE"], "Argument 0 cannot be processed: "), ([(2, 0), iter(["SLAB", "NOPE"])], "An item of argument 1 cannot be processed: ")],
)
def test_add_names_an_unknown_layer_name_and_the_names_it_could_be(make, arguments, start):
    component = make()
    with pytest.raises(TypeError) as info:
        component.add(*arguments)
    message = str(info.value)
    assert message.startswith(start + f"layer name 'NOPE' is not in technology {component.technology.name!r}, ")
    names = re.search(r"whose layer names are \[(.*)\]\.$", message).group(1)
    assert sorted(names.split(", ")) == sorted(repr(name) for name in component.technology.layers)


def test_add_passes_on_iterator_errors(make):
    def failing():
        yield Rectangle((0, 0), (1, 1))
        raise KeyError("inside")

    component = make()
    with pytest.raises(KeyError, match="inside"):
        component.add(failing())
    assert len(component.structures[(0, 0)]) == 1


def test_add_and_add_reference_place_components(make):
    parent, child = make("parent"), make("child")
    reference = parent.add_reference(child)
    assert isinstance(reference, Reference)
    assert reference.component is child
    assert reference.origin == pytest.approx((0, 0))
    given = Reference(child, (1, 2))
    assert parent.add_reference(given) is given
    parent.add(child, given)
    assert parent.references == [reference, given, parent.references[2], given]
    assert parent.references[1] is given and parent.references[3] is given
    with pytest.raises(TypeError, match="'reference' must be an instance of Reference or Component."):
        parent.add_reference(Rectangle((0, 0), (1, 1)))
    with pytest.raises(TypeError, match="add_reference"):
        parent.add_reference()


@pytest.mark.parametrize(
    "action, message",
    [
        (lambda a, b: a.add(a), "Adding this component would create a dependency cycle."),
        (lambda a, b: a.add_reference(a), "Adding this component would create a dependency cycle."),
        (lambda a, b: a.add(b), "Adding this component would create a dependency cycle."),
        (lambda a, b: a.add_reference(b), "Adding this component would create a dependency cycle."),
        (lambda a, b: a.add(Reference(b)), "Adding this reference would create a dependency cycle."),
        (lambda a, b: a.add_reference(Reference(a)), "Adding this reference would create a dependency cycle."),
        (lambda a, b: a.add(iter([b])), "^Adding component would create a dependency cycle."),
        (lambda a, b: a.add(iter([Reference(b)])), "^Adding reference would create a dependency cycle."),
    ],
)
def test_dependency_cycles_are_refused(make, action, message):
    a, b = make("a"), make("b")
    mid = make("mid")
    mid.add(a)
    b.add(mid)  # b reaches a through mid
    with pytest.raises(RuntimeError, match=message):
        action(a, b)
    assert a.references == []


# ---- remove -----------------------------------------------------------------------------------


def test_remove(make):
    component, child = make(), make("child")
    a, b, c = squares(3)
    label = Label("x", (0, 0))
    component.add(a, (1, 0), a, b, label, c, (2, 0), a)
    reference = component.add_reference(child)
    assert component.remove(a, layer=(1, 0)) is component
    assert component.structures == {(0, 0): [a], (1, 0): [b, c], (2, 0): [a]}
    component.remove(iter([a, label]), reference, Rectangle((0, 0), (1, 1)))
    assert component.structures == {(1, 0): [b, c]}
    assert component.labels == {} and component.references == []
    component.remove(b, c, layer=None)
    assert component.structures == {}
    component.add("CORE", a)
    component.remove(a, layer="SLAB")
    assert component.structures == {(7, 3): [a]}
    component.remove(a, layer="CORE")
    assert component.structures == {}


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("R0", 7), {}, TypeError, "Argument 1 cannot be removed from a 2D component."),
        ((iter(["R0", 7]),), {}, TypeError, "^Object cannot be removed from a 2D component."),
        (("R0", [("R0")]), {}, TypeError, "Argument 1 cannot be removed"),
        (("R0",), {"layers": (1, 0)}, TypeError, "'remove\\(\\)' expects only 'layer' keyword argument."),
        (("R0",), {"layer": (1, 0), "x": 1}, TypeError, "'remove\\(\\)' expects only 1 keyword argument."),
        (("R0",), {"layer": "NOPE"}, ValueError, "^Layer name 'NOPE' is not in technology 'T', whose layer names are "),
        (("R0",), {"layer": (1, -1)}, RuntimeError, r"Error converting 'layer\[1\]' to positive integer."),
    ],
)
def test_remove_is_atomic(make, args, kwargs, error, message):
    component = make()
    shape = Rectangle((0, 0), (1, 1))
    component.add(shape)
    args = [shape if a == "R0" else a for a in args]
    args = [iter([shape if x == "R0" else x for x in a]) if hasattr(a, "__next__") else a for a in args]
    with pytest.raises(error, match=message):
        component.remove(*args, **kwargs)
    assert component.structures == {(0, 0): [shape]}


# ---- copies -----------------------------------------------------------------------------------


def hierarchy(make):
    """top places mid twice; mid places leaf; all share one technology."""
    leaf, mid, top = make("leaf"), make("mid"), make("top")
    leaf.add(Rectangle((0, 0), (1, 1)), Label("l", (0, 0)))
    mid.add(leaf)
    top.add(mid, Reference(mid, (5, 0)), Rectangle((0, 0), (2, 2)))
    return top, mid, leaf


def test_shallow_copies(make):
    top, mid, _ = hierarchy(make)
    top.properties.note = 3
    top._kro_id = "k"
    for made in (top.copy(), copy.copy(top), top.copy(False, False)):
        assert made is not top and made.name == "top" and made._kro_id == "" and made._id != top._id
        assert made.technology is top.technology
        assert [r.component for r in made.references] == [mid, mid]
        assert made.references[0] is not top.references[0]
        shape, = made.structures[(0, 0)]
        assert shape == top.structures[(0, 0)][0] and shape is not top.structures[(0, 0)][0]
        assert made.properties.note == 3
    # A change to a shared sub-component shows through both.
    mid.add(Rectangle((3, 3), (4, 4)))
    assert top.copy().references[0].component.structures == mid.structures


@pytest.mark.parametrize("keep_wrapper", [True, False])
def test_copies_keep_a_structure_held_twice_shared(make, keep_wrapper):
    component = make()
    shape, label = Rectangle((0, 0), (1, 1)), Label("x", (0, 0))
    component.add(shape, label, (1, 0), shape, label, Rectangle((2, 2), (3, 3)))
    if not keep_wrapper:
        del shape, label
    for made in (component.copy(), component.copy(deep=True)):
        (first,), (second, other) = made.structures[(0, 0)], made.structures[(1, 0)]
        assert first is second and first is not other
        (label_first,), (label_second,) = made.labels[(0, 0)], made.labels[(1, 0)]
        assert label_first is label_second
        assert first is not component.structures[(0, 0)][0]


def test_deep_copy_copies_each_component_once(make):
    top, mid, leaf = hierarchy(make)
    made = top.copy(deep=True)
    first, second = (r.component for r in made.references)
    assert first is second and first is not mid and first.name == "mid"
    assert first.references[0].component is not leaf
    assert first.references[0].component.structures == leaf.structures
    assert made.references[1].origin == pytest.approx((5, 0))
    assert made.technology is top.technology  # copy_technology not asked for


def test_copy_technology(make, technology):
    top, mid, leaf = hierarchy(make)
    other = other_technology()
    leaf.technology = other
    made = top.copy(deep=True, copy_technology=True)
    new_mid = made.references[0].component
    new_leaf = new_mid.references[0].component
    assert made.technology is not technology and made.technology == technology
    assert new_mid.technology is made.technology
    assert new_leaf.technology is not other and new_leaf.technology is not made.technology
    # Shallow with copy_technology: only the top technology is copied.
    shallow = top.copy(copy_technology=True)
    assert shallow.technology is not technology and shallow.references[0].component is mid


def test_deepcopy_memo(make):
    top, mid, _ = hierarchy(make)
    made = copy.deepcopy(top)
    assert made.technology is not top.technology
    assert made.references[0].component is made.references[1].component is not mid
    # The caller's memo reaches the Python-level copies made for the contents.
    marker = [1]
    top.parametric_function = "f"
    top.parametric_kwargs = {"marker": marker}
    memo = {id(marker): "from the memo"}
    assert copy.deepcopy(top, memo).parametric_kwargs == {"marker": "from the memo"}
    assert top.__deepcopy__(None).name == "top"
    assert top.__deepcopy__({}).name == "top"
    with pytest.raises(TypeError, match="Deepcopy memo must be a dictionary."):
        top.__deepcopy__([])


def test_deep_copy_of_parametric_values_points_at_the_copies(make):
    top, mid, _ = hierarchy(make)
    top.parametric_function = "module.cell"
    top.parametric_kwargs = {"self": top, "child": mid, "number": [1]}
    made = top.copy(deep=True)
    kwargs = made.parametric_kwargs
    assert made.parametric_function == "module.cell"
    assert kwargs["self"] is made
    assert kwargs["child"] is made.references[0].component
    assert kwargs["number"] == [1] and kwargs["number"] is not top.parametric_kwargs["number"]
    shallow = top.copy()
    assert shallow.parametric_kwargs["self"] is top


def test_failed_parametric_copy_raises(make):
    class Refuses:
        def __deepcopy__(self, memo):
            raise ValueError("no copies")

    component = make("c")
    component.parametric_function = "f"
    component.parametric_kwargs = {"x": Refuses()}
    memo = {}
    with pytest.raises(ValueError, match="no copies"):
        copy.deepcopy(component, memo)
    assert id(component) not in memo
    assert component.copy().parametric_kwargs["x"] is component.parametric_kwargs["x"]


def chain(make, levels):
    """A hierarchy of `levels` components, each placing the next; the top one."""
    top = current = make("0")
    for level in range(1, levels):
        below = make(str(level))
        current.add(below)
        current = below
    return top


def test_deep_copy_of_a_deep_hierarchy_on_a_small_stack(make):
    top = chain(make, 200)
    made = on_small_stack(lambda: top.copy(deep=True))
    depth, current = 1, made
    while current.references:
        current, depth = current.references[0].component, depth + 1
    assert depth == 200
    too_deep = chain(make, 1100)
    with pytest.raises(RuntimeError, match="Component hierarchy is nested too deeply."):
        on_small_stack(lambda: too_deep.copy(deep=True))
    assert too_deep.copy().references[0].component is too_deep.references[0].component


@pytest.mark.parametrize("store", ["JSON export", "object file"])
def test_writes_of_a_deep_hierarchy_on_a_small_stack(make, tmp_path, store):
    # A hierarchy deeper than the thread's stack takes is refused with the depth error before the
    # stack runs out (the writers used to crash there); one the stack takes is written.
    def write(top):
        if store == "JSON export":
            return len(ext._export(top)[0])
        ext.write_tsr(str(tmp_path / "deep.tsr"), top)
        return len(ext.load_tsr(str(tmp_path / "deep.tsr")))

    assert on_small_stack(lambda: write(chain(make, 200))) >= 1
    with pytest.raises(RuntimeError, match="Component hierarchy is nested too deeply."):
        on_small_stack(lambda: write(chain(make, 1001)))


def test_releasing_a_deep_hierarchy_on_a_small_stack(make):
    def build_and_release():
        top = current = make("0")
        for _ in range(100000):
            below = make()
            current.add(below)
            current = below
        del below, current
        return top.name

    assert on_small_stack(build_and_release) == "0"


# ---- parametric attributes --------------------------------------------------------------------


def test_parametric_attributes(make):
    component = make()
    assert component.parametric_function is None
    assert component.parametric_kwargs == {}
    assert component.random_variables == []
    component.parametric_function = "lib.make_cell"
    component.parametric_kwargs = {"width": 2}
    assert (component.parametric_function, component.parametric_kwargs) == ("lib.make_cell", {"width": 2})
    variable = ext.RandomVariable("width", value=2)
    component.random_variables = [variable]
    assert component.random_variables == [variable]
