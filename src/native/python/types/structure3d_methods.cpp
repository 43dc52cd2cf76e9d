/*
 * Gives the three 3D solid types their shared Python behaviour: unwrapping and wrapping core
 * solids, boolean operators, copies, the medium attribute and conversion to a simulation
 * structure. The four operator slots all run through combine, which unwraps both operands, settles
 * the trivial cases, flattens unions into operand sets and wraps a new ConstructiveSolid. Python
 * type checks choose the core type on the way in, and the structure3d_type tag chooses the wrapper
 * type on the way out. Unwrapping sets no error itself, so each function that needs a solid raises
 * its own message when it gets none.
 */
#include "python/types/structure3d_methods.h"

#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_geometry.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/wrapper.h"
#include "solids/constructive_solid.h"
#include "solids/extruded.h"
#include "solids/polyhedron.h"

namespace rindle::py {

namespace {

constexpr char kUnrecognized[] = "Unrecognized 3D structure type.";
constexpr char kNotSolids[] = "Operation can only be performed between 3D structures.";

// True for the int 0 and also for False, since bool is a subclass of int; the float 0.0 does not
// count. An int too large for long long comes back as -1 with overflow set, so it is simply not
// zero and raises nothing.
bool is_integer_zero(PyObject* object) {
    if (!PyLong_Check(object)) return false;
    int overflow = 0;
    return PyLong_AsLongLongAndOverflow(object, &overflow) == 0 && overflow == 0;
}

// The operands a solid brings into a union: the members of a union (or of an operation that
// reduces to one), else the solid itself.
OperandSet union_operands(const std::shared_ptr<Structure3D>& solid) {
    OperandSet result;
    if (solid->structure3d_type == Structure3DType::ConstructiveSolid) {
        const auto& c = static_cast<const ConstructiveSolid&>(*solid);
        // A symmetric difference with one side empty equals its other side, and a difference with
        // nothing subtracted equals its first operand, so both count as unions. Example: {A, B}
        // minus {} gives the members A and B, while {A} minus {B} stays one operand, the solid
        // itself.
        const bool reduces_to_union =
            c.operation == kBooleanUnion ||
            (c.operation == kBooleanSymmetricDifference && (c.operand1.empty() || c.operand2.empty())) ||
            (c.operation == kBooleanDifference && c.operand2.empty());
        if (reduces_to_union) {
            result.insert(c.operand1.begin(), c.operand1.end());
            result.insert(c.operand2.begin(), c.operand2.end());
            return result;
        }
    }
    result.insert(solid);
    return result;
}

// With equal sizes, finding each member of a in b is enough, because a set holds no member twice.
bool same_members(const OperandSet& a, const OperandSet& b) {
    if (a.size() != b.size()) return false;
    for (const auto& member : a)
        if (!b.count(member)) return false;
    return true;
}

// The result takes the medium of the left operand, so x + y and y + x can differ in medium.
PyObject* new_solid(OperandSet a, OperandSet b, int32_t operation, const std::shared_ptr<Structure3D>& left) {
    return call_native([&] {
        return get_structure3d_object(
            std::make_shared<ConstructiveSolid>(std::move(a), std::move(b), operation, left->medium));
    });
}

enum class Operator { Add, Subtract, Multiply, Xor };

PyObject* combine(PyObject* x, PyObject* y, Operator op) {
    // Python's sum() starts from the int 0, so 0 + solid has to work. This must come before the
    // unwrapping below, which would refuse the 0. The operand itself is returned, not a copy.
    if (op == Operator::Add) {
        if (is_integer_zero(y)) return Py_NewRef(x);
        if (is_integer_zero(x)) return Py_NewRef(y);
    }
    std::shared_ptr<Structure3D> left = get_structure3d_from_object(x);
    std::shared_ptr<Structure3D> right = get_structure3d_from_object(y);
    // A number slot is called when either operand has the type, so both sides need the check.
    // Raising here, instead of returning NotImplemented, stops Python from trying the other
    // operand's slot.
    if (!left || !right) {
        PyErr_SetString(PyExc_RuntimeError, kNotSolids);
        return nullptr;
    }
    bool equal = false;
    if (!run_native([&] { equal = structures3d_equal(*left, *right); })) return nullptr;
    // Equal solids need no new object: A + A and A * A give x itself, while A - A and A ^ A are
    // empty, which is expressed as None.
    if (equal) return op == Operator::Add || op == Operator::Multiply ? Py_NewRef(x) : Py_NewRef(Py_None);
    OperandSet a = union_operands(left), b = union_operands(right);
    switch (op) {
        case Operator::Add:
            a.insert(b.begin(), b.end());
            return new_solid(std::move(a), OperandSet(), kBooleanUnion, left);
        case Operator::Subtract:
            // Example: (A + B) - B starts with a = {A, B} and b = {B}; erasing leaves {A}, and the
            // result is A minus B. b is still subtracted, since the members left may overlap it.
            // For A - (A + B) nothing is left and the result is None.
            for (const auto& member : b) a.erase(member);
            if (a.empty()) Py_RETURN_NONE;
            return new_solid(std::move(a), std::move(b), kBooleanDifference, left);
        case Operator::Multiply:
            // Solids that did not compare equal can still flatten to the same operands; their
            // intersection is then the union of that one set.
            if (same_members(a, b)) return new_solid(std::move(a), OperandSet(), kBooleanUnion, left);
            return new_solid(std::move(a), std::move(b), kBooleanIntersection, left);
        case Operator::Xor:
            if (same_members(a, b)) Py_RETURN_NONE;
            return new_solid(std::move(a), std::move(b), kBooleanSymmetricDifference, left);
    }
    Py_RETURN_NONE;
}

PyObject* structure3d_add(PyObject* x, PyObject* y) { return combine(x, y, Operator::Add); }
PyObject* structure3d_subtract(PyObject* x, PyObject* y) { return combine(x, y, Operator::Subtract); }
PyObject* structure3d_multiply(PyObject* x, PyObject* y) { return combine(x, y, Operator::Multiply); }
PyObject* structure3d_xor(PyObject* x, PyObject* y) { return combine(x, y, Operator::Xor); }

PyObject* copy_of(PyObject* self, bool deep) {
    std::shared_ptr<Structure3D> solid = get_structure3d_from_object(self);
    if (!solid) {
        PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
        return nullptr;
    }
    // The memo is new for each call, so nothing is remembered from one copy to the next.
    return call_native([&] {
        DeepCopyMap memo;
        return get_structure3d_object(solid->copy(deep, memo));
    });
}

}  // namespace

// Slots not named here stay null. With no in-place slots, a += b falls back to nb_add and rebinds
// the name to the result, leaving the old object unchanged.
PyNumberMethods structure3d_number_methods = {
    .nb_add = structure3d_add,
    .nb_subtract = structure3d_subtract,
    .nb_multiply = structure3d_multiply,
    .nb_xor = structure3d_xor,
};

std::shared_ptr<Structure3D> get_structure3d_from_object(PyObject* object) {
    if (!object) return nullptr;
    if (PyObject_TypeCheck(object, &extruded_type)) return core_of<Extruded>(object);
    if (PyObject_TypeCheck(object, &constructive_solid_type)) return core_of<ConstructiveSolid>(object);
    if (PyObject_TypeCheck(object, &polyhedron_type)) return core_of<Polyhedron>(object);
    return nullptr;
}

PyObject* get_structure3d_object(const std::shared_ptr<Structure3D>& solid) {
    // A null solid is given the tag -1, which matches no case, so it ends in the same RuntimeError
    // as an unknown type. The tag is what makes each static cast below valid.
    switch (solid ? solid->structure3d_type : Structure3DType(-1)) {
        case Structure3DType::ConstructiveSolid:
            return get_wrapper(&constructive_solid_type, std::static_pointer_cast<ConstructiveSolid>(solid));
        case Structure3DType::Extruded: return get_wrapper(&extruded_type, std::static_pointer_cast<Extruded>(solid));
        case Structure3DType::Polyhedron:
            return get_wrapper(&polyhedron_type, std::static_pointer_cast<Polyhedron>(solid));
    }
    PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
    return nullptr;
}

PyObject* structure3d_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", (char**)keywords, &deep)) return nullptr;
    return copy_of(self, deep != 0);
}

PyObject* structure3d_shallow_copy(PyObject* self, PyObject*) { return copy_of(self, false); }

PyObject* structure3d_deep_copy(PyObject* self, PyObject*, PyObject*) { return copy_of(self, true); }

PyObject* structure3d_get_medium(Structure3D& solid) { return get_sorvex_base_model_object(solid.medium, true); }

// A null value means the attribute is being deleted. The solid's pointer is replaced and the old
// medium is not modified, so another holder of that medium sees no change.
int structure3d_set_medium(Structure3D& solid, PyObject* value) {
    return call_native_status([&] {
        solid.medium = value ? std::shared_ptr<Medium>(make_sorvex_base_model(value))
                             : std::shared_ptr<Medium>(std::make_shared<SorvexBaseModel>());
        return 0;
    });
}

PyObject* structure3d_to_sorvex(PyObject* self, PyObject*) {
    std::shared_ptr<Structure3D> solid = get_structure3d_from_object(self);
    if (!solid) {
        PyErr_SetString(PyExc_RuntimeError, kUnrecognized);
        return nullptr;
    }
    // The reference to the geometry is owned here and dropped on return, after the structure has
    // been made from it.
    Ref geometry = Ref::steal(structure3d_to_sorvex_geometry(solid));
    return make_sorvex_structure(geometry.get(), solid->medium);
}

}  // namespace rindle::py
