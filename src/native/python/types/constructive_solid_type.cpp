// The Python type ConstructiveSolid.
#include "python/adapters/sorvex_base_model.h"
#include "python/support/collection_pause.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/structure3d_methods.h"
#include "solids/constructive_solid.h"

namespace rindle::py {

namespace {

// A named array with static storage, not a literal, because it is also passed as a template
// argument to the medium, comparison and text functions below, and a string literal cannot be one.
constexpr char kConstructiveSolidUninitialized[] = "ConstructiveSolid has not been initialized.";
constexpr char kOperationError[] = "Argument 'operation' must be one of '+', '*', '-', or '^'.";

// Returns a bare pointer that does not keep the core alive. It suits accessors that run no
// caller-supplied Python code before they finish with it; set_operand takes a shared pointer
// instead. Callers test for null and return their own error value.
ConstructiveSolid* constructive_solid_core(PyObject* self) {
    return initialized_core<ConstructiveSolid>(self, kConstructiveSolidUninitialized);
}

// While the solid under construction has no medium, a member whose medium holds a package
// object lends it.
void adopt_medium(std::shared_ptr<Medium>* medium, const std::shared_ptr<Structure3D>& member) {
    // A null medium pointer switches adoption off, as set_operand does. A member without a medium
    // is skipped because the cast of a null pointer is null. The first match wins: for members
    // with no medium, M1 and M2, in that order, the result is M1.
    if (medium && !*medium && std::dynamic_pointer_cast<SorvexBaseModel>(member->medium)) *medium = member->medium;
}

// One solid, or an iterable of solids (each held once); false with the exception set.
bool parse_structure3d_operands(PyObject* object, const char* name, std::shared_ptr<Medium>* medium, OperandSet& out) {
    // Cleared at the start and again on failures after items were inserted, so the caller gets a
    // complete set or an empty one. An empty iterable is not an error here and yields an empty
    // set; constructive_solid_init applies its own rule about that.
    out.clear();
    if (std::shared_ptr<Structure3D> solid = get_structure3d_from_object(object)) {
        // Adoption has to come before the insert, because std::move leaves solid empty.
        adopt_medium(medium, solid);
        out.insert(std::move(solid));
        return true;
    }
    // The failed attempt to read object as a single solid may have left an exception. It must go
    // before iteration starts, or the PyErr_Occurred test after the loop would take it for a
    // failure of the iterator.
    PyErr_Clear();
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        // Replaces the generic iterator error with one that names the argument.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be either a 3D structure or an iterable of those.", name);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::shared_ptr<Structure3D> solid = get_structure3d_from_object(item.get());
        if (!solid) {
            PyErr_Format(PyExc_TypeError, "All items in '%s' must be 3D structures.", name);
            out.clear();
            return false;
        }
        // Runs in the order of the Python iterable, so the medium chosen does not depend on how
        // OperandSet orders its members.
        adopt_medium(medium, solid);
        out.insert(std::move(solid));
    }
    // PyIter_Next returns null both at the end and when the iterator raises; only the pending
    // exception tells them apart. Without this test a generator that fails halfway would pass as a
    // shorter operand.
    if (PyErr_Occurred()) {
        out.clear();
        return false;
    }
    return true;
}

// Collects the medium and both operand sets in locals and attaches the new core as the last step,
// so a failed call leaves self with whatever core it had before.
int constructive_solid_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand1", "operand2", "operation", "medium", nullptr};
    PyObject *operand1 = nullptr, *operand2 = nullptr, *medium_object = Py_None;
    const char* operation_text = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOs|O:ConstructiveSolid", (char**)keywords, &operand1, &operand2,
                                     &operation_text, &medium_object))
        return -1;
    // Checked before the operands are read, so a bad operator is reported without consuming an
    // iterator passed as an operand.
    const int32_t operation = boolean_operation_from_text(operation_text);
    if (operation < 0) {
        PyErr_SetString(PyExc_ValueError, kOperationError);
        return -1;
    }
    return call_native_status([&] {
        std::shared_ptr<Medium> medium;
        if (medium_object != Py_None) medium = make_sorvex_base_model(medium_object);
        OperandSet first, second;
        // Both calls share one medium, so an explicit argument comes before members of operand1,
        // and those before members of operand2. The || stops at the first failure, leaving
        // operand2 unread and the first exception in place.
        if (!parse_structure3d_operands(operand1, "operand1", &medium, first) ||
            !parse_structure3d_operands(operand2, "operand2", &medium, second))
            return -1;
        // One empty operand is accepted; only two empty ones are refused.
        if (first.empty() && second.empty()) {
            PyErr_SetString(PyExc_ValueError, "ConstructiveSolid requires at least 1 operand.");
            return -1;
        }
        attach_core(self, std::make_shared<ConstructiveSolid>(std::move(first), std::move(second), operation, medium));
        return 0;
    });
}

// Builds a new list on each call, so changing the returned list does not change the solid;
// assigning to the attribute does. The items follow the iteration order of the set, not
// necessarily the order in which they were given.
PyObject* operands_list(const OperandSet& set) {
    // Stays in scope until the list is complete: PyList_New leaves null slots, and Python code
    // must not see the list before they are filled.
    const CollectionPause pause;
    Ref list = Ref::steal(PyList_New(Py_ssize_t(set.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& member : set) {
        PyObject* item = get_structure3d_object(member);
        // The Ref releases the partly filled list here; null slots are harmless when a list is
        // destroyed.
        if (!item) return nullptr;
        // PyList_SET_ITEM takes over the reference to item, so it is not released here.
        PyList_SET_ITEM(list.get(), i++, item);
    }
    return list.release();
}

// Index 1 reads operand1 and any other value operand2. The template gives the getset table two
// plain function pointers from one body.
template <int Index>
PyObject* get_operand(PyObject* self, void*) {
    ConstructiveSolid* solid = constructive_solid_core(self);
    if (!solid) return nullptr;
    return operands_list(Index == 1 ? solid->operand1 : solid->operand2);
}

// Holds a shared reference to the core because reading value may run Python code, such as a
// generator, that initialises self again and drops the old core. The new members are parsed into a
// local set, so a failed assignment keeps the previous operand.
template <int Index>
int set_operand(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<ConstructiveSolid> solid =
        held_core<ConstructiveSolid>(self, kConstructiveSolidUninitialized);
    if (!solid || deletion_refused(value)) return -1;
    OperandSet set;
    // The null medium pointer means new operands never lend their medium to an existing solid.
    if (!parse_structure3d_operands(value, Index == 1 ? "operand1" : "operand2", nullptr, set)) return -1;
    (Index == 1 ? solid->operand1 : solid->operand2) = std::move(set);
    return 0;
}

PyObject* get_operation(PyObject* self, void*) {
    ConstructiveSolid* solid = constructive_solid_core(self);
    if (!solid) return nullptr;
    const char character = boolean_operation_character(solid->operation);
    // A zero character is given length 0 and becomes an empty string instead of a string holding a
    // null character.
    return PyUnicode_FromStringAndSize(&character, character ? 1 : 0);
}

// The core is changed only after the text has been accepted, so a rejected value keeps the old
// operation.
int set_operation(PyObject* self, PyObject* value, void*) {
    ConstructiveSolid* solid = constructive_solid_core(self);
    if (!solid || deletion_refused(value)) return -1;
    // Fails with an exception for anything but a str. The buffer belongs to value and must not be
    // freed.
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    const int32_t operation = boolean_operation_from_text(text);
    if (operation < 0) {
        PyErr_SetString(PyExc_ValueError, kOperationError);
        return -1;
    }
    solid->operation = operation;
    return 0;
}

// Entries taking keywords have three parameters where PyCFunction has two, hence the cast through
// void (*)(void). METH_KEYWORDS makes Python pass the third, so flag and signature must change
// together.
PyMethodDef constructive_solid_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))structure3d_copy, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this constructive solid.\n\n"
     "Args:\n    deep (bool): Copy the operands too (each shared operand once); the medium is\n"
     "      always shared.\n\n"
     "Returns:\n    ConstructiveSolid: New copy."},
    {"__copy__", structure3d_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))structure3d_deep_copy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"to_sorvex", structure3d_to_sorvex, METH_NOARGS,
     "to_sorvex($self)\n--\n\nCreate a Sorvex structure from this 3D structure.\n\n"
     "Returns:\n    sorvex.Structure: Sorvex structure."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef constructive_solid_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(ConstructiveSolid, kConstructiveSolidUninitialized),
    {"operand1", get_operand<1>, set_operand<1>,
     "list[Extruded | Polyhedron | ConstructiveSolid]: First operand for this solid.", nullptr},
    {"operand2", get_operand<2>, set_operand<2>,
     "list[Extruded | Polyhedron | ConstructiveSolid]: Second operand for this solid.", nullptr},
    {"operation", get_operation, set_operation, "Literal['+', '*', '-', '^']: Constructive solid operation.", nullptr},
    {"medium", solid_get_medium<ConstructiveSolid, kConstructiveSolidUninitialized>,
     solid_set_medium<ConstructiveSolid, kConstructiveSolidUninitialized>,
     "MediumType: ConstructiveSolid solid medium.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python takes the part before "--" as the text signature, so it has to match the keywords and
// defaults in constructive_solid_init.
const char* const kConstructiveSolidDoc =
    "ConstructiveSolid(operand1, operand2, operation, medium=None)\n--\n\n"
    "Constructive geometry based on combinations of solids.\n\n"
    "Args:\n"
    "    operand1: A 3D structure or an iterable of them; their union is used.\n"
    "    operand2: A 3D structure or an iterable of them; their union is used.\n"
    "    operation (str): '+' (union), '*' (intersection), '-' (difference) or '^' (symmetric\n"
    "      difference).\n"
    "    medium: Sorvex medium of the structure. If unset, the medium of the first operand\n"
    "      that has one is used.\n\n"
    "Note:\n"
    "    Solids can also be combined with the same operators in expressions, for example\n"
    "    ``(a + b) - c``. Operands are held, not copied, and compared by identity.";

// Python turns the method and getset tables into attributes in PyType_Ready, so they must be in
// place before that runs.
void setup_constructive_solid_type(PyTypeObject& type) {
    init_wrapper_type<ConstructiveSolid>(type, "tessarindle.ConstructiveSolid", kConstructiveSolidDoc);
    type.tp_init = constructive_solid_init;
    type.tp_methods = constructive_solid_methods;
    type.tp_getset = constructive_solid_getsets;
    type.tp_as_number = &structure3d_number_methods;
    type.tp_richcompare =
        solid_richcompare<ConstructiveSolid, &constructive_solid_type, kConstructiveSolidUninitialized>;
    type.tp_str = initialized_text<ConstructiveSolid, kConstructiveSolidUninitialized, false>;
    type.tp_repr = initialized_text<ConstructiveSolid, kConstructiveSolidUninitialized, true>;
}

// Constructed during static initialisation, which is why nothing in the code here calls the setup
// function directly.
TypeRegistration<ConstructiveSolid> constructive_solid_registration({.order = 3,
                                                                     .attribute = "ConstructiveSolid",
                                                                     .type = &constructive_solid_type,
                                                                     .setup = setup_constructive_solid_type,
                                                                     .kind = ObjectKind::ConstructiveSolid});

}  // namespace

// Defined outside the unnamed namespace to have external linkage. Everything past the object head
// starts as zero until setup fills the slots.
PyTypeObject constructive_solid_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace rindle::py
