#include "python/support/caller_warning.h"

#include <string>
#include <utility>
#include <vector>

#include "python/support/module_state.h"

// The interpreters whose warn this follows step by step (filters from the warnings module, the
// first match deciding, the default action otherwise); elsewhere every warning takes the full path.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED) && !defined(Py_LIMITED_API)
#define RINDLE_KNOWN_IGNORED_WARNINGS 1
#endif

namespace rindle::py {

#ifdef RINDLE_KNOWN_IGNORED_WARNINGS
namespace {

// What the interpreter's warn reads to choose an action for a warning from the calling frame
// (borrowed references, valid while the interpreter lock is held and nothing runs).
struct Situation {
    PyObject* module_name = nullptr;  // the calling module's __name__ (an exact str)
    PyObject* filters = nullptr;      // warnings.filters (an exact list)
    PyObject* default_action = nullptr;
};

PyObject* interned(PyObject*& slot, const char* text) {
    if (!slot) slot = PyUnicode_InternFromString(text);
    return slot;
}

// A lookup of an exact str key that leaves no exception behind: any failure reads as absent.
PyObject* lookup(PyObject* dict, PyObject* key) {
    if (!key) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value) PyErr_Clear();
    return value;
}

// False where the situation is not one of the plain forms below (the full path decides then):
// the caller's globals with a registry dict and a str __name__, an imported warnings module with
// a filters list.
bool read_situation(Situation& situation) {
    static PyObject *registry_key = nullptr, *name_key = nullptr, *warnings_key = nullptr, *filters_key = nullptr,
                    *default_key = nullptr;
    PyObject* globals = PyEval_GetGlobals();
    if (!globals || !PyDict_CheckExact(globals)) return false;
    PyObject* registry = lookup(globals, interned(registry_key, "__warningregistry__"));
    if (!registry || !PyDict_CheckExact(registry)) return false;
    situation.module_name = lookup(globals, interned(name_key, "__name__"));
    if (!situation.module_name || !PyUnicode_CheckExact(situation.module_name)) return false;
    PyObject* modules = PyImport_GetModuleDict();
    if (!modules || !PyDict_CheckExact(modules)) return false;
    PyObject* warnings = lookup(modules, interned(warnings_key, "warnings"));
    if (!warnings || !PyModule_CheckExact(warnings)) return false;
    PyObject* attributes = PyModule_GetDict(warnings);
    if (!attributes) return false;
    situation.filters = lookup(attributes, interned(filters_key, "filters"));
    if (!situation.filters || !PyList_CheckExact(situation.filters)) return false;
    situation.default_action = lookup(attributes, interned(default_key, "defaultaction"));
    return situation.default_action && PyUnicode_CheckExact(situation.default_action);
}

// Whether a filter's message or module part matches: 1, 0, or -1 where its kind is not one whose
// match is a plain function of the text (None, a str compared whole, a compiled pattern).
int part_matches(PyObject* part, PyObject* text) {
    if (part == Py_None) return 1;
    if (PyUnicode_CheckExact(part)) return PyUnicode_Compare(part, text) == 0 ? 1 : 0;
    if (!module_state.re_pattern || !Py_IS_TYPE(part, (PyTypeObject*)module_state.re_pattern)) return -1;
    PyObject* match = PyObject_CallMethod(part, "match", "O", text);
    if (!match) {
        PyErr_Clear();
        return -1;
    }
    const int found = PyObject_IsTrue(match);
    Py_DECREF(match);
    if (found < 0) PyErr_Clear();
    return found;
}

// Whether the filters (the items given) ignore the warning: 1, 0 (another action), or -1 where
// the choice may rest on more than the text, category and module (a filter of one line, a
// category with a subclass check of its own, a matcher of another kind, a malformed item).
int filters_ignore(const std::vector<PyObject*>& items, PyObject* default_action, PyObject* category, PyObject* text,
                   PyObject* module_name) {
    for (PyObject* item : items) {
        if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 5) return -1;
        PyObject* action = PyTuple_GET_ITEM(item, 0);
        PyObject* filter_category = PyTuple_GET_ITEM(item, 2);
        PyObject* line = PyTuple_GET_ITEM(item, 4);
        if (!PyUnicode_CheckExact(action) || !Py_IS_TYPE(filter_category, &PyType_Type) || !PyLong_CheckExact(line))
            return -1;
        int overflow = 0;
        if (PyLong_AsLongAndOverflow(line, &overflow) != 0 || overflow != 0) return -1;
        const int message = part_matches(PyTuple_GET_ITEM(item, 1), text);
        const int module = part_matches(PyTuple_GET_ITEM(item, 3), module_name);
        if (message < 0 || module < 0) return -1;
        const bool applies =
            message && module && PyType_IsSubtype((PyTypeObject*)category, (PyTypeObject*)filter_category);
        if (applies) return PyUnicode_CompareWithASCIIString(action, "ignore") == 0 ? 1 : 0;
    }
    return PyUnicode_CompareWithASCIIString(default_action, "ignore") == 0 ? 1 : 0;
}

// What the filters of one situation do with a warning's text: ignore it, or (as far as is known
// here) anything else, for which the full path runs.
enum class Verdict { unknown, ignored, full_path };

// The verdicts of the texts last warned about, and the situation they were found in (strong
// references).
class WarningVerdicts {
public:
    Verdict verdict(PyObject* category, const char* text, const Situation& situation) const {
        if (category != category_ || situation.default_action != default_action_) return Verdict::unknown;
        if (situation.module_name != module_name_ &&
            (!module_name_ || PyUnicode_Compare(situation.module_name, module_name_) != 0))
            return Verdict::unknown;
        const Py_ssize_t n = PyList_GET_SIZE(situation.filters);
        if ((size_t)n != filters_.size()) return Verdict::unknown;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyList_GET_ITEM(situation.filters, i) != filters_[(size_t)i]) return Verdict::unknown;
        for (const auto& [kept, ignored] : texts_)
            if (kept == text) return ignored ? Verdict::ignored : Verdict::full_path;
        return Verdict::unknown;
    }

    // After the full path warned: the verdict of the filters as they are now on the text (out of
    // line: once per text and situation, where the verdict is read on every warning).
    [[gnu::noinline]] void learn(PyObject* category, const char* text) {
        Situation situation;
        if (!PyType_Check(category) || !read_situation(situation)) return;
        std::vector<PyObject*> items;
        const Py_ssize_t n = PyList_GET_SIZE(situation.filters);
        items.reserve((size_t)n);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(situation.filters, i);
            Py_INCREF(item);
            items.push_back(item);
        }
        // (The items are held apart from the list, whatever the matches below run.)
        Py_INCREF(situation.module_name);
        Py_INCREF(situation.default_action);
        PyObject* text_object = PyUnicode_FromString(text);
        const int ignored =
            text_object ? filters_ignore(items, situation.default_action, category, text_object, situation.module_name)
                        : -1;
        Py_XDECREF(text_object);
        if (!text_object) PyErr_Clear();
        const bool same = category == category_ && situation.default_action == default_action_ && module_name_ &&
                          PyUnicode_Compare(situation.module_name, module_name_) == 0 && items == filters_;
        if (!same) {
            forget();
            Py_INCREF(category);
            category_ = category;
            module_name_ = situation.module_name;
            default_action_ = situation.default_action;
            filters_ = std::move(items);
            items.clear();
            situation.module_name = situation.default_action = nullptr;
        }
        if (texts_.size() >= kTexts) texts_.clear();
        texts_.emplace_back(text, ignored == 1);
        for (PyObject* item : items) Py_DECREF(item);
        Py_XDECREF(situation.module_name);
        Py_XDECREF(situation.default_action);
    }

private:
    static constexpr size_t kTexts = 64;

    void forget() {
        for (PyObject* item : filters_) Py_DECREF(item);
        filters_.clear();
        Py_CLEAR(category_);
        Py_CLEAR(module_name_);
        Py_CLEAR(default_action_);
        texts_.clear();
    }

    PyObject* category_ = nullptr;
    PyObject* module_name_ = nullptr;
    PyObject* default_action_ = nullptr;
    std::vector<PyObject*> filters_;
    std::vector<std::pair<std::string, bool>> texts_;  // text, ignored
};

WarningVerdicts warning_verdicts;

}  // namespace
#endif

int warn_from_caller(PyObject* category, const char* text) {
#ifdef RINDLE_KNOWN_IGNORED_WARNINGS
    Situation situation;
    const Verdict verdict =
        read_situation(situation) ? warning_verdicts.verdict(category, text, situation) : Verdict::unknown;
    if (verdict == Verdict::ignored) return 0;
    if (PyErr_WarnEx(category, text, 1) < 0) return -1;
    if (verdict == Verdict::unknown) warning_verdicts.learn(category, text);
    return 0;
#else
    return PyErr_WarnEx(category, text, 1);
#endif
}

}  // namespace rindle::py
