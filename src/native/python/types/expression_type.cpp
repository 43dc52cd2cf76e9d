/*
 * Builds numerical expressions from Python arguments, evaluates them and lists their contents.
 * Construction reads the parameter names, adds the formulas and constants in order, compiles the
 * result and only then attaches it to the Python object. The core keeps one sequence of records
 * with the parameters first and the expressions after them; the getters and the keyword lookup of
 * a call both depend on that split. A call turns its arguments into one double per parameter,
 * evaluates the shared core and reads the results back from it. Native code can also add a single
 * Python value to an expression it is building, through a helper that leaves compiling to its
 * caller.
 */
#include "python/support/python.h"

#include <string>
#include <vector>

#include "paths/expression.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/expression_type.h"

namespace rindle::py {

PyTypeObject expression_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Takes the core by shared pointer, so a caller that wants an independent object must copy the
// core first, as expression_copy does.
PyObject* get_expression_object(const std::shared_ptr<Expression>& expression) {
    return get_wrapper(&expression_type, expression);
}

namespace {

// Appends to names and returns false with an exception set. Names read before a failure stay in
// the vector, which expression_init then discards. An empty sequence succeeds and gives no
// parameters.
bool parse_parameter_names(PyObject* parameter, std::vector<std::string>& names) {
    // Must come before the sequence test, because a str is a sequence too: "xy" is one parameter
    // named xy, not the two parameters x and y.
    if (PyUnicode_Check(parameter)) {
        names.emplace_back();
        return str_text(parameter, names.back());
    }
    if (!PySequence_Check(parameter)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'parameter' must be a string or sequence of strings.");
        return false;
    }
    // The length is read once. If the sequence shrinks while it is read, PySequence_GetItem fails
    // and that error is passed on; items added meanwhile are ignored.
    Py_ssize_t count = PySequence_Size(parameter);
    if (count < 0) return false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_GetItem(parameter, i);
        if (!item) return false;
        bool ok = PyUnicode_Check(item);
        if (!ok) PyErr_Format(PyExc_TypeError, "Item 'parameter[%zd]' is not a string.", i);
        else {
            names.emplace_back();
            ok = str_text(item, names.back());
        }
        // PySequence_GetItem returned a new reference, so success and failure both have to pass
        // through here before returning.
        Py_DECREF(item);
        if (!ok) return false;
    }
    return true;
}

// Numbered by the count before the new expression is added: with a count of 2 the name is
// unnamed_2. It therefore has to be computed afresh for each addition.
std::string unnamed_name(const Expression& expression) {
    return "unnamed_" + std::to_string(expression.expression_count());
}

// One item of the `expression` argument: a formula text, or a (name, text | value) tuple.
bool add_expression_item(Expression& expression, PyObject* item) {
    if (PyUnicode_Check(item)) {
        std::string text;
        if (!str_text(item, text)) return false;
        expression.add_expression(unnamed_name(expression), std::move(text));
        return true;
    }
    // PyTuple_GET_SIZE does no type check, so PyTuple_Check must come first. A two-item list is
    // refused as a pair, since lists serve only as the outer container.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_TypeError, "Argument 'expression' must be a string, a 2-tuple or a list of those.");
        return false;
    }
    // Both references are borrowed from the tuple, which stays alive because expression_init holds
    // a reference to the item or to the argument containing it.
    PyObject* name_object = PyTuple_GET_ITEM(item, 0);
    PyObject* content = PyTuple_GET_ITEM(item, 1);
    if (!PyUnicode_Check(name_object)) {
        PyErr_SetString(PyExc_TypeError, "Expression tuples must contain a name string as first item.");
        return false;
    }
    std::string name;
    if (!str_text(name_object, name)) return false;
    if (PyUnicode_Check(content)) {
        std::string text;
        if (!str_text(content, text)) return false;
        expression.add_expression(std::move(name), std::move(text));
        return true;
    }
    // Accepts ints and objects with __float__ as well as floats, so ("a", 2) is stored as the
    // constant 2.0. The conversion may run Python code.
    double value = PyFloat_AsDouble(content);
    // -1.0 is both a legal value and the error result, so ("a", -1) is told from a failure only by
    // the pending exception.
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Expression tuples must contain an expression string or float value as second item.");
        return false;
    }
    expression.add_constant(std::move(name), value);
    return true;
}

// Builds a new core apart from self, so an error in the names, the items or the compilation leaves
// any earlier core attached.
int expression_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"parameter", "expression", nullptr};
    PyObject* parameter = nullptr;
    PyObject* items = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Expression", const_cast<char**>(keywords), &parameter, &items))
        return -1;
    return call_native_status([&]() -> int {
        std::vector<std::string> names;
        if (!parse_parameter_names(parameter, names)) return -1;
        auto expression = std::make_shared<Expression>(std::move(names));
        // Only a list is treated as several items. A tuple is a single one: ("a", 2) defines one
        // constant named a.
        if (PyList_Check(items)) {
            // Items are read by index: the list may change while floats are converted.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
                PyObject* item = PyList_GET_ITEM(items, i);
                // PyList_GET_ITEM lends its reference. Without this one, code run by a float
                // conversion could remove the item from the list and free it while it is being
                // read.
                Py_INCREF(item);
                bool ok = add_expression_item(*expression, item);
                Py_DECREF(item);
                if (!ok) return -1;
            }
        } else if (!add_expression_item(*expression, items)) {
            return -1;
        }
        // Compiled once, after the last item has been added. A failure recorded in the handler
        // becomes a Python exception and stops the core from being attached.
        ErrorHandler error;
        expression->compile(error);
        if (report_error_handler(error)) return -1;
        attach_core(self, std::move(expression));
        return 0;
    });
}

// Fills the values from positional arguments first and keywords second, then evaluates. Parameters
// that receive neither stay at 0.
PyObject* expression_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Held for the whole call: argument conversions may run Python code that re-initialises self.
    std::shared_ptr<Expression> held = core_of<Expression>(self);
    Expression* expression = checked_core<Expression>(self);
    if (!expression) return nullptr;
    return call_native([&]() -> PyObject* {
        size_t parameters = expression->parameter_count();
        Py_ssize_t given = PyTuple_GET_SIZE(args);
        // Checked before the loop below, which uses the argument position as an index into vectors
        // with one entry per parameter.
        if ((size_t)given > parameters) {
            PyErr_Format(PyExc_RuntimeError, "Expression has only %zu parameters, but %zd arguments were provided.",
                         parameters, given);
            return nullptr;
        }
        std::vector<double> values(parameters, 0.0);
        // Tracks which parameters were given, as a value of 0.0 could be either the default or an
        // argument.
        std::vector<bool> set(parameters, false);
        for (Py_ssize_t i = 0; i < given; ++i) {
            double value = PyFloat_AsDouble(PyTuple_GET_ITEM(args, i));
            if (value == -1.0 && PyErr_Occurred()) return nullptr;
            values[(size_t)i] = value;
            set[(size_t)i] = true;
        }
        if (kwargs) {
            PyObject *key, *item;
            Py_ssize_t position = 0;
            while (PyDict_Next(kwargs, &position, &key, &item)) {
                if (!PyUnicode_Check(key)) {
                    PyErr_SetString(PyExc_TypeError, "Keyword argument keys must be strings.");
                    return nullptr;
                }
                std::string name;
                if (!str_text(key, name)) return nullptr;
                // Searches the parameter records only, so the name of an expression is rejected
                // even though it sits in the same sequence. Reaching parameters means the name was
                // not found.
                size_t index = 0;
                while (index < parameters && expression->records()[index].name != name) ++index;
                if (index == parameters) {
                    PyErr_Format(PyExc_KeyError, "'%U' is not a valid parameter name.", key);
                    return nullptr;
                }
                // For parameters u and v, expr(1, v=2) gives the values 1 and 2, while expr(1,
                // u=2) stops here because position 0 already set u.
                if (set[index]) {
                    PyErr_Format(PyExc_KeyError, "Parameter '%U' is already set.", key);
                    return nullptr;
                }
                double value = PyFloat_AsDouble(item);
                if (value == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_TypeError, "Keyword argument values must be floats.");
                    return nullptr;
                }
                values[index] = value;
                set[index] = true;
            }
        }
        // Evaluation leaves its results in the core, and the next line copies them out. Nothing
        // that could call the same expression again may come between the two, or it would replace
        // the results.
        expression->evaluate_parameters(values);
        std::vector<double> results = expression->expression_values();
        // Exactly one result becomes a plain float. Any other number, including none for an empty
        // expression list, becomes an array.
        if (results.size() == 1) return PyFloat_FromDouble(results.front());
        return doubles_to_array(results);
    });
}

// Copies the core itself, so initialising the original again later does not affect the copy.
PyObject* expression_copy(PyObject* self, PyObject*) {
    Expression* expression = checked_core<Expression>(self);
    if (!expression) return nullptr;
    return call_native([&]() -> PyObject* { return get_expression_object(std::make_shared<Expression>(*expression)); });
}

// The memo can go unread: copy.deepcopy records the result itself, so an expression referenced
// twice in a container is still copied once.
PyObject* expression_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    return expression_copy(self, nullptr);
}

// Reads the leading records, which are the parameters, in the order that positional call arguments
// follow.
PyObject* expression_get_parameters(PyObject* self, void*) {
    Expression* expression = checked_core<Expression>(self);
    if (!expression) return nullptr;
    const CollectionPause pause;
    PyObject* list = PyList_New((Py_ssize_t)expression->parameter_count());
    if (!list) return nullptr;
    for (size_t i = 0; i < expression->parameter_count(); ++i) {
        PyObject* name = text_to_str(expression->records()[i].name);
        if (!name) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, name);
    }
    return list;
}

// Skips the parameter records and shifts the rest down: with 1 parameter and 3 expressions there
// are 4 records, the list has 3 slots, and record 1 goes to slot 0.
PyObject* expression_get_expressions(PyObject* self, void*) {
    Expression* expression = checked_core<Expression>(self);
    if (!expression) return nullptr;
    const CollectionPause pause;
    const auto& records = expression->records();
    size_t first = expression->parameter_count();
    PyObject* list = PyList_New((Py_ssize_t)(records.size() - first));
    if (!list) return nullptr;
    for (size_t i = first; i < records.size(); ++i) {
        const ExpressionRecord& record = records[i];
        // Formulas come back as text and constants as floats, the two forms that
        // add_expression_item accepts, so the list can be passed to the constructor again.
        PyObject* content = record.is_formula() ? text_to_str(record.text) : PyFloat_FromDouble(record.value);
        PyObject* name = content ? text_to_str(record.name) : nullptr;
        // PyTuple_Pack takes its own references, so name and content are released afterwards in
        // every case. A failure at any step passes null down the chain, which lets one cleanup
        // path serve them all.
        PyObject* pair = name ? PyTuple_Pack(2, name, content) : nullptr;
        Py_XDECREF(name);
        Py_XDECREF(content);
        if (!pair) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)(i - first), pair);
    }
    return list;
}

}  // namespace

// False has two meanings: an optional argument was absent, with no exception set here, or
// something failed, with one set. Callers that need the difference must look at the pending
// exception.
bool append_expression_argument(Expression& built, PyObject* object, const char* name, bool required) {
    if (!object || object == Py_None) {
        if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    return call_native_or(false, [&] {
        // An expression object is merged into built, while text and numbers each add one
        // expression with a generated name.
        if (PyObject_TypeCheck(object, &expression_type)) {
            Expression* other = checked_core<Expression>(object);
            if (!other) return false;
            ErrorHandler ignored;
            built.merge(*other, ignored);
        } else if (PyUnicode_Check(object)) {
            std::string text;
            if (!str_text(object, text)) return false;
            // The text is only added, not compiled, so a syntax error does not show up at this
            // point.
            built.add_expression(unnamed_name(built), std::move(text));
        } else {
            double value = PyFloat_AsDouble(object);
            if (value == -1.0 && PyErr_Occurred()) return false;
            built.add_constant(unnamed_name(built), value);
        }
        return true;
    });
}

namespace {

// Setting tp_call already makes Python create a __call__ attribute. METH_COEXIST lets this entry
// replace it; without the flag the entry and its documentation would be skipped.
PyMethodDef expression_methods[] = {
    {"copy", expression_copy, METH_NOARGS, "copy($self)\n--\n\nReturn a copy of this expression."},
    {"__copy__", expression_copy, METH_NOARGS, "__copy__($self)\n--\n\nReturn a copy of this expression."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))expression_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo)\n--\n\nReturn a copy of this expression."},
    {"__call__", (PyCFunction)(void (*)(void))expression_call, METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__call__($self, *values, **named_values)\n--\n\nEvaluate the expressions; parameters not given are 0.\n\n"
     "Args:\n"
     "    *values (float): Parameter values in the order of ``parameters``.\n"
     "    **named_values (float): Parameter values by name.\n\n"
     "Returns:\n"
     "    float | ndarray: The value of the only expression, or an array with the values of all expressions."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes Python refuse assignment. The getters return new lists, so editing one does
// not change the expression.
PyGetSetDef expression_getsets[] = {
    RINDLE_BASE_GETSETS(Expression),
    {"parameters", expression_get_parameters, nullptr, "list[str]: Object parameters as a list (read only).", nullptr},
    {"expressions", expression_get_expressions, nullptr,
     "list[tuple[str, str | float]]: Object expressions as a list (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// In the example, a is stored as a constant, b as a named formula, and the bare string gets a
// generated name. With u = 3, b is 3^(2 - 1) = 3 and the last value is 2 * 3 = 6.
const char* const expression_doc =
    "Expression(parameter, expression)\n"
    "--\n"
    "\n"
    "Numerical parametric expression object.\n"
    "\n"
    "Args:\n"
    "    parameter (str | Sequence[str]): Name of the independent variable or a sequence of names.\n"
    "    expression (str | tuple[str, str | float] | list): Expressions evaluated in order. A string\n"
    "      is an unnamed formula; a tuple gives a name and a formula or a constant value. Each\n"
    "      formula can use the parameters and the names of the expressions before it.\n"
    "\n"
    "Formulas use numbers, the operators + - * / % ^ (power), parentheses, the comma, the\n"
    "constants pi and e and the functions abs, acos, asin, atan, atan2, ceil, cos, cosh, exp,\n"
    "floor, ln, log, log10, max, min, pow, sin, sinh, sqrt, tan, tanh, and(a, b), or(a, b) and\n"
    "if(c, a, b) (a value is true when greater than 0).\n"
    "\n"
    "Calling the expression with parameter values returns the value of its only expression, or\n"
    "an array with the values of all expressions.\n"
    "\n"
    "Example:\n"
    "    >>> expr = Expression(\"u\", [(\"a\", 2), (\"b\", \"u^(a - 1)\"), \"a * b\"])\n"
    "    >>> expr(3)\n"
    "    array([2., 3., 6.])";

// tp_call and the __call__ entry must name the same function, so that expr(3) and expr.__call__(3)
// agree.
void setup_expression_type(PyTypeObject& type) {
    init_wrapper_type<Expression>(type, "tessarindle.Expression", expression_doc);
    type.tp_init = expression_init;
    type.tp_call = expression_call;
    type.tp_richcompare = wrapper_richcompare<Expression>;
    type.tp_methods = expression_methods;
    type.tp_getset = expression_getsets;
}

// The setup function is handed over as a pointer, and this object must have static lifetime to be
// constructed at load time without an explicit call.
TypeRegistration<Expression> expression_registration({.order = 16,
                                                      .attribute = "Expression",
                                                      .type = &expression_type,
                                                      .setup = setup_expression_type,
                                                      .kind = ObjectKind::Expression});

}  // namespace

}  // namespace rindle::py
