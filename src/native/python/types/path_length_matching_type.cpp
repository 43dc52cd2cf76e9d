// The Python type PathLengthMatching.
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/interpolator_type.h"
#include "matching/path_length_matching.h"

namespace rindle::py {

// Declared ahead of its definition at the end because the copy and comparison functions and the
// registration need its address.
extern PyTypeObject path_length_matching_type;

namespace {

// A named array rather than a literal, since it is also passed as a template argument, where
// string literals are not allowed.
constexpr char kPathLengthMatchingUninitialized[] = "PathLengthMatching has not been initialized.";

// Gives a bare pointer that does not keep the core alive. That is enough where no Python code runs
// between fetching and using it; setters whose conversion may call back into Python take held_core
// instead.
PathLengthMatching* path_length_matching_core(PyObject* self) {
    return initialized_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
}

// A number (one value), or a sequence of numbers; None gives none.
bool parse_reals(PyObject* object, const char* name, std::vector<double>& out) {
    out.clear();
    if (!object || object == Py_None) return true;
    // Numbers are handled before sequences, so 5 becomes the one-element list {5.0}.
    if (PyNumber_Check(object)) {
        const double value = PyFloat_AsDouble(object);
        if (value == -1.0 && PyErr_Occurred()) return false;
        out.push_back(value);
        return true;
    }
    out = parse_real_sequence(object, name, false);
    // The sequence parser returns its vector by value, so a failure is visible only as a pending
    // exception.
    return !PyErr_Occurred();
}

// None and a null object both give an empty list, which the type's documentation defines as every
// net.
bool parse_nets(PyObject* object, std::vector<int64_t>& out) {
    out.clear();
    if (!object || object == Py_None) return true;
    out = parse_int64_vector(object, "nets", false);
    return !PyErr_Occurred();
}

// None gives 0 (unset); a number its value.
bool parse_optional_number(PyObject* object, const char* name, double& out) {
    if (!object || object == Py_None) {
        out = 0;
        return true;
    }
    if (!PyNumber_Check(object)) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be a number or None.", name);
        return false;
    }
    // The output is written even when the conversion fails, so callers pass a temporary or discard
    // the whole request. A genuine -1.0 is returned as a success; the sign is not judged here.
    out = PyFloat_AsDouble(object);
    return !(out == -1.0 && PyErr_Occurred());
}

// The lookup result stays an int until the sign is tested, because narrowing a negative value such
// as -1 to uint8_t would give 255. The output is written only on success, which lets set_objective
// pass the stored field directly.
bool parse_objective(const char* text, uint8_t& out) {
    const int value = match_objective_from_name(text);
    if (value < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'objective' must be 'length', 'phase', or 'group_delay'.");
        return false;
    }
    out = uint8_t(value);
    return true;
}

// Works like parse_objective, including the untouched output on failure that set_bends depends on.
bool parse_bends(const char* text, uint8_t& out) {
    const int value = bend_contract_from_name(text);
    if (value < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'bends' must be 'free', 'equal_added', or 'equal'.");
        return false;
    }
    out = uint8_t(value);
    return true;
}

// The output is cleared before the type check, so a refused object leaves it empty. The shared
// pointer keeps the interpolator alive independently of the Python object it came from.
bool parse_index(PyObject* object, std::shared_ptr<Interpolator>& out) {
    out.reset();
    if (!object || object == Py_None) return true;
    if (!PyObject_TypeCheck(object, &interpolator_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'index' must be an Interpolator or None.");
        return false;
    }
    out = core_of<Interpolator>(object);
    return true;
}

// Builds a complete new request and attaches it as the last step. A second __init__ call that
// fails in parsing or validation therefore leaves the core already attached to the object in
// place.
int path_length_matching_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"nets",      "target", "offsets", "objective", "index", "frequency",
                                     "tolerance", "bends",  "min_gap", "strict",    nullptr};
    PyObject *nets = nullptr, *target = nullptr, *offsets = nullptr, *index = nullptr;
    PyObject *frequency = nullptr, *tolerance = nullptr, *min_gap = nullptr;
    // These defaults survive when an argument is omitted, because PyArg_ParseTupleAndKeywords
    // writes only to the variables of arguments that were given.
    const char *objective = "length", *bends = "free";
    int strict = 0;
    // The format letters, the keyword list and the output pointers must stay in the same order.
    // The "s" entries (objective and bends) refuse None with a TypeError, whereas the "O" entries
    // pass it on to the parsers; "p" writes an int, hence the type of strict.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOsOOOsOp:PathLengthMatching", (char**)keywords, &nets, &target,
                                     &offsets, &objective, &index, &frequency, &tolerance, &bends, &min_gap, &strict))
        return -1;
    auto request = std::make_shared<PathLengthMatching>();
    // The chain stops at the first failure, leaving that parser's exception pending; the partly
    // filled request is then freed with its shared pointer.
    if (!parse_nets(nets, request->nets) || !parse_reals(target, "target", request->target) ||
        !parse_reals(offsets, "offsets", request->offsets) || !parse_objective(objective, request->objective) ||
        !parse_index(index, request->index) || !parse_optional_number(frequency, "frequency", request->frequency) ||
        !parse_optional_number(tolerance, "tolerance", request->tolerance) ||
        !parse_optional_number(min_gap, "min_gap", request->min_gap) || !parse_bends(bends, request->bends))
        return -1;
    request->strict = strict != 0;
    ErrorHandler error;
    // Runs after all fields are set, so it sees the request as a whole; its message becomes a
    // ValueError.
    if (!request->validate(error)) {
        PyErr_SetString(PyExc_ValueError, error.message.c_str());
        return -1;
    }
    attach_core(self, std::move(request));
    return 0;
}

// An empty list reads as an empty tuple, not as None, unlike target and offsets.
PyObject* get_nets(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    const CollectionPause pause;
    Ref tuple = Ref::steal(PyTuple_New(Py_ssize_t(r->nets.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < r->nets.size(); ++i) {
        PyObject* item = PyLong_FromLongLong(r->nets[i]);
        // Returning in mid-loop is fine for the tuple: its owner releases it, and tuple
        // deallocation copes with slots that are still null.
        if (!item) return nullptr;
        // Takes over the reference to item, so item must not be released here.
        PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), item);
    }
    return tuple.release();
}

// The shared pointer keeps the core alive while the parser runs, since converting items can
// execute Python code. Parsing goes into a local list, so a failure keeps the old nets. Deleting
// the attribute passes null and empties the list.
int set_nets(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PathLengthMatching> r = held_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
    std::vector<int64_t> nets;
    if (!r || !parse_nets(value, nets)) return -1;
    r->nets = std::move(nets);
    return 0;
}

// The stored list is read back in three forms: empty as None, {7.5} as the float 7.5, and {1, 2}
// as the tuple (1.0, 2.0). A one-item sequence therefore comes back as a plain number.
PyObject* get_target(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    if (r->target.empty()) Py_RETURN_NONE;
    if (r->target.size() == 1) return PyFloat_FromDouble(r->target[0]);
    const CollectionPause pause;
    return doubles_to_tuple(r->target);
}

// Follows the pattern of set_nets: hold the core, parse into a local, then move. Assigning None or
// deleting the attribute clears the target.
int set_target(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PathLengthMatching> r = held_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
    std::vector<double> values;
    if (!r || !parse_reals(value, "target", values)) return -1;
    r->target = std::move(values);
    return 0;
}

// A single offset stays a tuple here, unlike a single target: assigning 4 reads back as (4.0,).
PyObject* get_offsets(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    if (r->offsets.empty()) Py_RETURN_NONE;
    const CollectionPause pause;
    return doubles_to_tuple(r->offsets);
}

// Accepts the same forms as set_target, so a bare number is stored as a one-element list.
int set_offsets(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PathLengthMatching> r = held_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
    std::vector<double> values;
    if (!r || !parse_reals(value, "offsets", values)) return -1;
    r->offsets = std::move(values);
    return 0;
}

PyObject* get_objective(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    return r ? PyUnicode_FromString(match_objective_name(r->objective)) : nullptr;
}

int set_objective(PyObject* self, PyObject* value, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    // Deletion must be ruled out before the text is read, since PyUnicode_AsUTF8 cannot take a
    // null object.
    if (!r || deletion_refused(value)) return -1;
    // Null with an exception for anything that is not a str. The buffer belongs to value and is
    // not freed here; reading it runs no Python code, so the bare core pointer is sufficient.
    const char* text = PyUnicode_AsUTF8(value);
    return text && parse_objective(text, r->objective) ? 0 : -1;
}

PyObject* get_index(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    if (!r->index) Py_RETURN_NONE;
    return get_interpolator_object(r->index);
}

// None clears the index, while deleting the attribute is refused. The local is needed because
// parse_index empties its output before checking the type; writing straight to the field would
// lose the old index on a wrong argument.
int set_index(PyObject* self, PyObject* value, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r || deletion_refused(value)) return -1;
    std::shared_ptr<Interpolator> index;
    if (!parse_index(value, index)) return -1;
    r->index = std::move(index);
    return 0;
}

// The attributes that read None when unset (zero or below).
template <double PathLengthMatching::*Field, const char* Name>
PyObject* get_optional(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // reads as None.
    if (!(r->*Field > 0)) Py_RETURN_NONE;
    return PyFloat_FromDouble(r->*Field);
}

// None and deletion both store 0, the unset value. An explicit 0 is accepted and means the same,
// so for frequency and min_gap it reads back as None; -0.5 is refused and the stored number stays
// as it was.
template <double PathLengthMatching::*Field, const char* Name>
int set_optional(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PathLengthMatching> r = held_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
    double number = 0;
    if (!r || !parse_optional_number(value, Name, number)) return -1;
    if (number < 0) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' cannot be negative.", Name);
        return -1;
    }
    // std::shared_ptr has no operator->*, so the member pointer is applied to the raw pointer.
    r.get()->*Field = number;
    return 0;
}

// Named arrays because set_optional takes the attribute name as a template argument; the name
// appears in its error messages.
constexpr char kFrequency[] = "frequency";
constexpr char kTolerance[] = "tolerance";
constexpr char kMinGap[] = "min_gap";

// Reports the tolerance in effect, not the stored field, so an unset tolerance does not read as
// None. Assigning the value just read turns a default that depends on the objective into a fixed
// number.
PyObject* get_tolerance(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    return r ? PyFloat_FromDouble(r->effective_tolerance()) : nullptr;
}

PyObject* get_bends(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    return r ? PyUnicode_FromString(bend_contract_name(r->bends)) : nullptr;
}

// Takes the same steps as set_objective: deletion is refused first, and an unknown name leaves the
// stored contract unchanged.
int set_bends(PyObject* self, PyObject* value, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r || deletion_refused(value)) return -1;
    const char* text = PyUnicode_AsUTF8(value);
    return text && parse_bends(text, r->bends) ? 0 : -1;
}

PyObject* get_strict(PyObject* self, void*) {
    PathLengthMatching* r = path_length_matching_core(self);
    return r ? PyBool_FromLong(r->strict) : nullptr;
}

// Any object with a truth value is accepted, so 1 and a non-empty string both give True. The core
// is held by a shared pointer because PyObject_IsTrue may run a Python __bool__, which can also
// fail with -1.
int set_strict(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PathLengthMatching> r = held_core<PathLengthMatching>(self, kPathLengthMatchingUninitialized);
    if (!r || deletion_refused(value)) return -1;
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    r->strict = truth != 0;
    return 0;
}

// Serves copy, __copy__ and, through the function below, __deepcopy__, so all three produce a deep
// copy. The memo is new for each call and is dropped afterwards.
PyObject* path_length_matching_copy(PyObject* self, PyObject*) {
    PathLengthMatching* r = path_length_matching_core(self);
    if (!r) return nullptr;
    return call_native([&] {
        DeepCopyMap memo;
        return get_wrapper(&path_length_matching_type, deep_copy_path_length_matching(*r, memo));
    });
}

// Python's memo argument is not read; copy.deepcopy itself records the result, so one object met
// twice in a container is still copied once.
PyObject* path_length_matching_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return path_length_matching_copy(self, nullptr);
}

// For ordering operators and foreign types NotImplemented lets Python try the other operand; ==
// then falls back to identity and < raises TypeError. Comparing with an uninitialised object
// raises instead of answering False.
PyObject* path_length_matching_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &path_length_matching_type))
        Py_RETURN_NOTIMPLEMENTED;
    PathLengthMatching* a = path_length_matching_core(self);
    if (!a) return nullptr;
    PathLengthMatching* b = path_length_matching_core(other);
    if (!b) return nullptr;
    const bool equal = *a == *b;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The cast through void (*)(void) bridges the three-argument signature; the METH_KEYWORDS flag
// makes the interpreter call it with keyword arguments, so flag and signature must change
// together. The null entry ends the table.
PyMethodDef path_length_matching_methods[] = {
    {"copy", path_length_matching_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this specification.\n\nReturns:\n    PathLengthMatching: New copy."},
    {"__copy__", path_length_matching_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))path_length_matching_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// The optional numbers share one getter and setter template, with the field chosen by template
// argument, so their closures stay null. Tolerance pairs the shared setter with its own getter in
// order to show the default.
PyGetSetDef path_length_matching_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(PathLengthMatching, kPathLengthMatchingUninitialized),
    {"nets", get_nets, set_nets, "tuple[int, ...]: Net indices in the group; empty means every net.", nullptr},
    {"target", get_target, set_target, "float | tuple[float, ...] | None: Group target; None matches the longest net.",
     nullptr},
    {"offsets", get_offsets, set_offsets, "tuple[float, ...] | None: Upstream length credit per net.", nullptr},
    {"objective", get_objective, set_objective, "str: Matched quantity: 'length', 'phase', or 'group_delay'.", nullptr},
    {"index", get_index, set_index, "Interpolator | None: Modal index for the optical objectives.", nullptr},
    {"frequency", get_optional<&PathLengthMatching::frequency, kFrequency>,
     set_optional<&PathLengthMatching::frequency, kFrequency>,
     "float | None: Frequency at which to solve the index, when none is given.", nullptr},
    {"tolerance", get_tolerance, set_optional<&PathLengthMatching::tolerance, kTolerance>,
     "float: Matching tolerance in \xCE\xBCm; reports the objective default when unset.", nullptr},
    {"bends", get_bends, set_bends, "str: Bend contract: 'free', 'equal_added', or 'equal'.", nullptr},
    {"min_gap", get_optional<&PathLengthMatching::min_gap, kMinGap>,
     set_optional<&PathLengthMatching::min_gap, kMinGap>,
     "float | None: Edge-to-edge spacing floor between group members, in \xCE\xBCm.", nullptr},
    {"strict", get_strict, set_strict, "bool: Raise instead of reporting a refusal.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython splits the text at the "--" line: the part before it becomes __text_signature__ and the
// rest __doc__. The signature must therefore begin with the type's name and keep that separator.
const char* const kPathLengthMatchingDoc =
    "PathLengthMatching(nets=(), *, target=None, offsets=None, objective=\"length\", index=None, frequency=None, "
    "tolerance=None, bends=\"free\", min_gap=None, strict=False)\n--\n\n"
    "Path-length matching group for automatic routing.\n\n"
    "The nets of a group are matched by inserting displacement-neutral meanders in their routes.\n\n"
    "Args:\n"
    "    nets: Indices of the routed nets in the group; empty means every net.\n"
    "    target: None matches every net to the longest; one value is an absolute target shared\n"
    "      by the group; one value per net gives each net its own target.\n"
    "    offsets: Upstream length credit per net: matching equalises offset plus routed length.\n"
    "    objective: 'length' (geometric length), 'phase' (integral of n_eff) or 'group_delay'\n"
    "      (integral of n_group).\n"
    "    index: Interpolator over curvature holding n_eff values for 'phase' and n_group values\n"
    "      for 'group_delay'.\n"
    "    frequency: Frequency at which the index is mode-solved when no index is given.\n"
    "    tolerance: Matching tolerance; unset means 1e-3 for 'length', 5e-3 for 'phase' and 1e-2\n"
    "      for 'group_delay'.\n"
    "    bends: 'free', 'equal_added' (every net gets the same number of added bends) or 'equal'\n"
    "      (every net ends with the same bend count).\n"
    "    min_gap: Edge-to-edge spacing floor between group members (5 when unset).\n"
    "    strict: Raise instead of reporting a refusal.\n\n"
    "Example:\n"
    "    >>> group = PathLengthMatching([0, 1, 2], bends=\"equal\", min_gap=10)";

// Fills in the type object, which is defined with nothing but its header. Hashing is disabled
// because equality compares contents that the setters can change; an instance used as a dictionary
// key could no longer be found after an edit. The last template argument is what separates str
// from repr.
void setup_path_length_matching_type(PyTypeObject& type) {
    init_wrapper_type<PathLengthMatching>(type, "tessarindle.PathLengthMatching", kPathLengthMatchingDoc);
    type.tp_init = path_length_matching_init;
    type.tp_methods = path_length_matching_methods;
    type.tp_getset = path_length_matching_getsets;
    type.tp_richcompare = path_length_matching_richcompare;
    type.tp_hash = PyObject_HashNotImplemented;
    type.tp_str = initialized_text<PathLengthMatching, kPathLengthMatchingUninitialized, false>;
    type.tp_repr = initialized_text<PathLengthMatching, kPathLengthMatchingUninitialized, true>;
}

// A namespace-scope object, so its constructor runs when the library is loaded. It takes the
// address of the type and of the setup function, which is why the definition may follow below.
TypeRegistration<PathLengthMatching> path_length_matching_registration({.order = 14,
                                                                        .attribute = "PathLengthMatching",
                                                                        .type = &path_length_matching_type,
                                                                        .setup = setup_path_length_matching_type,
                                                                        .kind = ObjectKind::PathLengthMatching});

}  // namespace

// Placed outside the unnamed namespace to match the extern declaration at the top. All slots after
// the header start as zero until setup_path_length_matching_type has run.
PyTypeObject path_length_matching_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace rindle::py
