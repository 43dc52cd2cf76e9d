// The module function basic_technology: argument checks, default media, unit conversion and the
// parametric data that lets Technology.update build it again.
#include "python/support/python.h"

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "python/adapters/medium_convert.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/convert.h"
#include "python/support/length_argument.h"
#include "python/support/module_state.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/config_type.h"
#include "python/types/technology_type.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_random_variable.h"
#include "technology/basic_technology.h"

namespace rindle::py {

namespace {

// Lengths beyond this (Z_MAX, in um) are refused, so that the sums of the stack stay exact.
constexpr double kLargestLength = 1e7;

// Sign rule that convert_lengths applies to a length. It also picks the rounding there: only
// kAnySign lets a negative value through, so only that case goes through llround.
enum Check { kPositive, kNotNegative, kAnySign };

// A new medium adapter for a package object (new reference or null).
std::shared_ptr<Medium> own_medium(PyObject* object) {
    // A null object passes straight through, leaving any pending Python error in place, so a
    // factory call that may fail can be nested directly as the argument.
    if (!object) return nullptr;
    auto medium = make_sorvex_base_model(object);
    // The caller's reference is consumed here whether or not the adapter was made. It is dropped
    // only after the adapter is built, because this may be the last reference to the object.
    Py_DECREF(object);
    return medium;
}

// A null result leaves here with an exception set: an error raised by the lookup is kept, and a
// lookup that returned nothing quietly gets the RuntimeError.
PyObject* library_material(const char* material, const char* variant) {
    PyObject* object = get_sorvex_material(material, variant);
    if (!object && !PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
    return object;
}

// The default media of each slot, each wrapped on its own.
enum MediumSlot { kCore, kClad, kTrench, kMetal, kTop, kSubstrate };

// On failure the pair can be half filled and a Python error is pending, so callers must test
// PyErr_Occurred() instead of looking at the pair.
MediumPair default_media(MediumSlot slot) {
    MediumPair pair;
    switch (slot) {
        case kCore:
        case kSubstrate:
            pair.optical = own_medium(library_material("cSi", "Li1993_293K"));
            // The electrical medium is made only once the optical one exists, which keeps further
            // Python calls from running while an exception is pending.
            if (pair.optical) pair.electrical = own_medium(make_sorvex_medium(12.3));
            break;
        case kClad:
            pair.optical = own_medium(library_material("SiO2", "Palik_LowLoss"));
            if (pair.optical) pair.electrical = own_medium(make_sorvex_medium(4.2));
            break;
        case kTrench:
        case kTop:
            // Both halves wrap the same package object, but own_medium consumes one reference per
            // call, so each call needs its own. Py_XNewRef accepts null, which the check after the
            // switch then reports.
            pair.optical = own_medium(Py_XNewRef(sorvex.py_default_medium));
            pair.electrical = own_medium(Py_XNewRef(sorvex.py_default_medium));
            break;
        case kMetal:
            pair.optical = own_medium(library_material("Cu", "JohnsonChristy1972"));
            if (pair.optical) pair.electrical = own_medium(Py_XNewRef(sorvex.py_pec));
            break;
    }
    // Covers a null that came without an exception, such as an unset package object. An error that
    // is already pending says more and is not overwritten.
    if (!PyErr_Occurred() && (!pair.optical || !pair.electrical))
        PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
    return pair;
}

// ---- The arguments ------------------------------------------------------------------------

using Parameters = BasicTechnologyParameters;

// The kind decides how an argument is parsed, checked, stored and recorded. A new kind needs a
// place in is_object or is_flag (otherwise it is parsed as a double), in the switch of
// recorded_arguments, and in whichever conversion loop should write it to the parameters.
enum class Kind {
    Medium,     // None for the slot's default media
    Length,     // um, checked and converted to internal units
    Layer,      // absent for the parameters' default layer
    Angle,      // degrees
    Flag,       // a parameter switch
    Deviation,  // standard deviation of a process variable
    Ignored,    // accepted and warned about, not recorded
};

// One keyword argument: its kind, its default and the parameter it sets.
struct Argument {
    const char* name;
    Kind kind;
    double default_value = 0;  // numbers and flags
    Check check = kAnySign;    // lengths
    MediumSlot default_media = kCore;
    // A row sets only the member pointer that matches its kind, and the loops below test the kind
    // before they dereference one. Deviations and the ignored argument set none, because they have
    // no field in Parameters.
    MediumPair Parameters::*medium = nullptr;
    int64_t Parameters::*length = nullptr;
    Layer Parameters::*layer = nullptr;
    double Parameters::*angle = nullptr;
    bool Parameters::*flag = nullptr;
    // Must be spelled exactly like the name of another row, since process_variables finds the mean
    // through it.
    const char* varied = nullptr;  // deviations: the argument whose spread this is
};

// Designated initializers have to follow the declaration order of the fields in Argument, so
// moving a field there means reordering these helpers too.
constexpr Argument medium(const char* name, MediumPair Parameters::*field, MediumSlot defaults) {
    return {.name = name, .kind = Kind::Medium, .default_media = defaults, .medium = field};
}
// The default is in um, the same unit the caller uses, and goes through the same checks and
// conversion as a given value.
constexpr Argument length(const char* name, double default_value, Check check, int64_t Parameters::*field) {
    return {.name = name, .kind = Kind::Length, .default_value = default_value, .check = check, .length = field};
}
// No default is stored in the row: an omitted layer leaves the field of Parameters at its own
// initial value.
constexpr Argument layer(const char* name, Layer Parameters::*field) {
    return {.name = name, .kind = Kind::Layer, .layer = field};
}
constexpr Argument angle(const char* name, double default_value, double Parameters::*field) {
    return {.name = name, .kind = Kind::Angle, .default_value = default_value, .angle = field};
}
// default_value stays 0, so a switch made here starts out false, and this value replaces whatever
// initial value the field has in Parameters.
constexpr Argument flag(const char* name, bool Parameters::*field) {
    return {.name = name, .kind = Kind::Flag, .flag = field};
}
constexpr Argument deviation(const char* name, double default_value, const char* varied) {
    return {.name = name, .kind = Kind::Deviation, .default_value = default_value, .varied = varied};
}

// In keyword order, which is also the order of the checks, of the recorded arguments and
// (for deviations) of the process variables.
constexpr Argument kArguments[] = {
    medium("core_medium", &Parameters::core_medium, kCore),
    medium("clad_medium", &Parameters::clad_medium, kClad),
    medium("trench_medium", &Parameters::trench_medium, kTrench),
    medium("metal_medium", &Parameters::metal_medium, kMetal),
    medium("top_medium", &Parameters::top_medium, kTop),
    medium("substrate_medium", &Parameters::substrate_medium, kSubstrate),
    length("core_thickness", 0.22, kPositive, &Parameters::core_thickness),
    length("slab_thickness", 0.07, kPositive, &Parameters::slab_thickness),
    length("metal_thickness", 0.5, kNotNegative, &Parameters::metal_thickness),
    length("metal_separation", 1.5, kNotNegative, &Parameters::metal_separation),
    length("clad_thickness", 1.5, kPositive, &Parameters::clad_thickness),
    length("box_thickness", 2.0, kPositive, &Parameters::box_thickness),
    length("port_z_gap", 1.0, kPositive, &Parameters::port_z_gap),
    layer("core_layer", &Parameters::core_layer),
    layer("slab_layer", &Parameters::slab_layer),
    layer("clad_layer", &Parameters::clad_layer),
    layer("trench_layer", &Parameters::trench_layer),
    layer("metal_layer", &Parameters::metal_layer),
    length("strip_width", 0.5, kPositive, &Parameters::strip_width),
    length("rib_width", 0.4, kPositive, &Parameters::rib_width),
    length("clad_width", 1.0, kPositive, &Parameters::clad_width),
    length("cpw_width", 3.6, kPositive, &Parameters::cpw_width),
    length("cpw_gap", 1.0, kPositive, &Parameters::cpw_gap),
    length("mask_dilation", 0.0, kAnySign, &Parameters::mask_dilation),
    angle("sidewall_angle", 0.0, &Parameters::sidewall_angle),
    flag("core_fill", &Parameters::core_fill),
    deviation("core_thickness_stdev", 0.002, "core_thickness"),
    deviation("slab_thickness_stdev", 0.005, "slab_thickness"),
    deviation("clad_thickness_stdev", 0.05, "clad_thickness"),
    deviation("box_thickness_stdev", 0.05, "box_thickness"),
    deviation("mask_dilation_stdev", 0.005, "mask_dilation"),
    deviation("sidewall_angle_stdev", 2.0, "sidewall_angle"),
    {.name = "use_parametric_cache", .kind = Kind::Ignored},
};
constexpr size_t kArgumentCount = std::size(kArguments);

// Linear search by exact name, with positions counted from 0: "core_thickness" follows the six
// media and gives 6. An unknown name gives kArgumentCount, which is not a valid index, so callers
// must pass a name that is in the table.
constexpr size_t argument_index(std::string_view name) {
    for (size_t i = 0; i < kArgumentCount; ++i)
        if (name == kArguments[i].name) return i;
    return kArgumentCount;
}

// The values as parsed: objects for media and layers, numbers, and flags (int, as "p" stores).
struct ArgumentValues {
    // Borrowed references: the caller's args and kwargs keep the objects alive during the call,
    // and nothing here releases them.
    PyObject* objects[kArgumentCount];
    double numbers[kArgumentCount];
    int flags[kArgumentCount];

    ArgumentValues() {
        for (size_t i = 0; i < kArgumentCount; ++i) {
            // An omitted medium looks the same as an explicit None, and both select the default
            // media. An omitted layer stays null, so that it can be told apart from a None that
            // was passed in.
            objects[i] = kArguments[i].kind == Kind::Medium ? Py_None : nullptr;
            numbers[i] = kArguments[i].default_value;
            // The parser leaves the slots of omitted keywords untouched, so whatever is stored
            // here survives as the default.
            flags[i] = kArguments[i].default_value != 0;
        }
    }
};

// Together with is_flag this selects both the storage array in value_address and the format unit
// in parse_arguments. Sharing the two tests keeps pointer types and format in step; a kind that
// matches neither is a double.
constexpr bool is_object(Kind kind) { return kind == Kind::Medium || kind == Kind::Layer; }
constexpr bool is_flag(Kind kind) { return kind == Kind::Flag || kind == Kind::Ignored; }

// Where the argument parser stores argument I, typed as its format unit expects.
template <size_t I>
auto* value_address(ArgumentValues& values) {
    // The branches return PyObject**, int* or double*. Because of "if constexpr" only one of them
    // is instantiated for a given I, so auto* has a single type to deduce.
    if constexpr (is_object(kArguments[I].kind)) return &values.objects[I];
    else if constexpr (is_flag(kArguments[I].kind)) return &values.flags[I];
    else return &values.numbers[I];
}

// Keyword-only arguments, each converted in order by its format unit.
template <size_t... I>
bool parse_arguments(PyObject* args, PyObject* kwargs, ArgumentValues& values, std::index_sequence<I...>) {
    // The parser finds the end of the names by the closing null.
    static const char* keywords[] = {kArguments[I].name..., nullptr};
    // Built once from the table. "|" makes the arguments optional and "$" makes them keyword-only,
    // followed by one unit per row: six O for the media, seven d for the lengths, five O for the
    // layers, seven d (six lengths and the angle), p, six d for the deviations, and a last p.
    static const std::string format = [] {
        std::string text = "|$";
        for (const Argument& argument : kArguments)
            text += is_object(argument.kind) ? 'O' : is_flag(argument.kind) ? 'p' : 'd';
        // The text after the colon is the function name that the parser puts in its error
        // messages.
        return text + ":basic_technology";
    }();
    // The addresses are variadic, so the compiler cannot check them against the format. They are
    // correct because names, units and addresses all follow the index order of kArguments.
    return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(keywords),
                                       value_address<I>(values)...);
}

// The value checks (lengths and angles), in argument order, then the conversion of the lengths;
// the first failure raises.
bool convert_lengths(const ArgumentValues& values, Parameters& p) {
    // The signs of all lengths are checked before any size. With core_thickness=2e7 and
    // rib_width=-1 the error therefore names rib_width, although core_thickness comes first in the
    // table.
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        // The angle is only checked here; basic_technology_function stores it in the parameters
        // later.
        if (argument.kind == Kind::Angle && !finite_argument(values.numbers[i], argument.name)) return false;
        if (argument.kind != Kind::Length) continue;
        const double value = values.numbers[i];
        // Written so that NaN fails too.
        if (argument.check == kPositive && !(value > 0)) {
            PyErr_Format(PyExc_ValueError, "'%s' must be positive.", argument.name);
            return false;
        }
        if (argument.check == kNotNegative && !(value >= 0)) {
            PyErr_Format(PyExc_ValueError, "'%s' may not be negative.", argument.name);
            return false;
        }
    }
    // Rounding example: a scaled value of 2.4 becomes int(2.9) = 2 and 2.5 becomes int(3.0) = 3.
    // For a dilation of -2.5 the same formula would give int(-2.0) = -2, while llround gives -3,
    // so growing and shrinking by the same amount stay symmetric.
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        if (argument.kind != Kind::Length) continue;
        const double value = values.numbers[i];
        // The negated comparison also refuses NaN, which matters for mask_dilation because the
        // first pass does not test it. Infinity passes the sign checks and is stopped here, before
        // a conversion to integer that would be undefined.
        if (!(std::fabs(value) <= kLargestLength)) {
            PyErr_Format(PyExc_ValueError, "'%s' must be a finite length of at most 1e7 um.", argument.name);
            return false;
        }
        // Non-negative lengths take the integer part of the half-shifted value; the dilation
        // rounds half away from zero.
        p.*argument.length = argument.check == kAnySign ? std::llround(value * kUnitsPerMicron)
                                                        : static_cast<int64_t>(value * kUnitsPerMicron + 0.5);
    }
    return true;
}

// Layers, then media, each in argument order; the first failure raises.
bool convert_layers_and_media(const ArgumentValues& values, Parameters& p) {
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        if (argument.kind != Kind::Layer || !values.objects[i]) continue;
        // The returned Layer carries no failure mark, so the pending exception is the only sign of
        // an error and has to be tested before the value is used.
        const Layer layer = parse_layer_with_technology(values.objects[i], nullptr, argument.name, true);
        if (PyErr_Occurred()) return false;
        p.*argument.layer = layer;
    }
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        if (argument.kind != Kind::Medium) continue;
        // The field is assigned before the error test. On failure p may hold an incomplete pair,
        // which does no harm because the caller gives up p when this function returns false.
        p.*argument.medium = values.objects[i] == Py_None ? default_media(argument.default_media)
                                                          : parse_medium_pair(values.objects[i], argument.name, true);
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// The keyword arguments that rebuild this technology, in argument order (new reference).
PyObject* recorded_arguments(const ArgumentValues& values, const Parameters& p) {
    Ref recorded = Ref::steal(PyDict_New());
    if (!recorded) return nullptr;
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        PyObject* value = nullptr;
        // Media and layers are taken from p, so defaults are recorded as the actual objects and
        // not as None or a missing key. Numbers come from the parsed values in um or degrees, so a
        // rebuild starts from what the user gave and not from rounded integers.
        switch (argument.kind) {
            case Kind::Medium: value = medium_pair_to_object(p.*argument.medium); break;
            case Kind::Layer: value = layer_to_tuple(p.*argument.layer); break;
            case Kind::Length:
            case Kind::Angle:
            case Kind::Deviation: value = PyFloat_FromDouble(values.numbers[i]); break;
            case Kind::Flag: value = PyBool_FromLong(values.flags[i]); break;
            // This continues the loop over the arguments, not just the switch, so no entry is
            // written and a rebuild does not pass the ignored argument on.
            case Kind::Ignored: continue;
        }
        if (!dict_set_item_steal(recorded.get(), argument.name, value)) return nullptr;
    }
    return recorded.release();
}

// The random variables of the process parameters, one per deviation (new reference).
PyObject* process_variables(const ArgumentValues& values) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    // The list has one entry per deviation row even when the deviation equals its default.
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        if (argument.kind != Kind::Deviation) continue;
        auto variable = std::make_shared<PyRandomVariable>();
        Ref name = Ref::steal(PyUnicode_FromString(argument.varied));
        if (!name) return nullptr;
        variable->set_name(name.get());
        // The mean is the value given for the varied argument, in the same unit as the deviation.
        // With the defaults, the first variable is "core_thickness" with mean 0.22 and deviation
        // 0.002.
        if (variable->set_mean_and_stdev(values.numbers[argument_index(argument.varied)], values.numbers[i]) < 0)
            return nullptr;
        Ref wrapper = Ref::steal(get_random_variable_object(variable));
        if (!wrapper || PyList_Append(list.get(), wrapper.get()) < 0) return nullptr;
    }
    return list.release();
}

// Parses, checks and records the arguments first and builds the technology last, so a bad argument
// raises before any native construction starts.
PyObject* basic_technology_function(PyObject*, PyObject* args, PyObject* kwargs) {
    ArgumentValues values;
    // With neither args nor kwargs the parser is skipped and the defaults from ArgumentValues
    // stand. If only kwargs is given, an empty tuple takes the place of args, because the parser
    // requires a tuple.
    if ((args || kwargs) && !parse_arguments(args ? args : sorvex.py_empty_tuple, kwargs, values,
                                             std::make_index_sequence<kArgumentCount>()))
        return nullptr;
    // PyErr_WarnEx returns a negative value when the warning filters turn the warning into an
    // exception, and the call must then fail like any other.
    if (values.flags[argument_index("use_parametric_cache")] &&
        PyErr_WarnEx(PyExc_RuntimeWarning, "Basic technology never uses parametric cache.", 1) < 0)
        return nullptr;

    Parameters p;
    if (!convert_lengths(values, p) || !convert_layers_and_media(values, p)) return nullptr;
    // Has to follow both conversions, since it reads the resolved media and layers from p. It does
    // not need the angle and the switch to be in p, as those are recorded from the parsed values.
    Ref recorded = Ref::steal(recorded_arguments(values, p));
    if (!recorded) return nullptr;
    // The angle was found finite in convert_lengths, so it is copied unchanged, in degrees.
    for (size_t i = 0; i < kArgumentCount; ++i) {
        const Argument& argument = kArguments[i];
        if (argument.kind == Kind::Angle) p.*argument.angle = values.numbers[i];
        if (argument.kind == Kind::Flag) p.*argument.flag = values.flags[i] != 0;
    }
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Technology> technology = make_basic_technology(p);
        Ref wrapper = Ref::steal(get_technology_object(technology));
        if (!wrapper) return nullptr;
        Ref random_variables = Ref::steal(process_variables(values));
        // The string is not created when the list of variables failed, so the single null test
        // below covers both failures.
        Ref function = Ref::steal(random_variables ? PyUnicode_FromString("tessarindle.basic_technology") : nullptr);
        if (!function) return nullptr;
        // Attached last, after everything that can return null, to the same technology object that
        // was given to the wrapper. The recorded name, arguments and variables belong together:
        // the name must keep leading to a function that accepts these keywords.
        technology->parametric_data =
            std::make_shared<PyParametricData>(function.get(), recorded.get(), random_variables.get());
        return wrapper.release();
    });
}

// The part before "--" is the signature line that CPython exposes as the text signature. Its
// defaults are written out by hand, so a change in kArguments or in the default layers of the
// parameters has to be repeated here. The ignored cache argument is not listed.
const char* const kDoc =
    "basic_technology(*, core_medium=None, clad_medium=None, trench_medium=None, metal_medium=None, "
    "top_medium=None, substrate_medium=None, core_thickness=0.22, slab_thickness=0.07, metal_thickness=0.5, "
    "metal_separation=1.5, clad_thickness=1.5, box_thickness=2.0, port_z_gap=1.0, core_layer=(2, 0), "
    "slab_layer=(3, 0), clad_layer=(1, 0), trench_layer=(4, 0), metal_layer=(5, 0), strip_width=0.5, "
    "rib_width=0.4, clad_width=1.0, cpw_width=3.6, cpw_gap=1.0, mask_dilation=0, sidewall_angle=0, "
    "core_fill=False, core_thickness_stdev=0.002, slab_thickness_stdev=0.005, clad_thickness_stdev=0.05, "
    "box_thickness_stdev=0.05, mask_dilation_stdev=0.005, sidewall_angle_stdev=2)\n--\n\n"
    "Create a basic technology to be used as an example.\n\n"
    "Args:\n"
    "    core_medium: Medium of the core layer.\n"
    "    clad_medium: Medium of the cladding.\n"
    "    trench_medium: Medium of the trenches.\n"
    "    metal_medium: Medium of the metal layer.\n"
    "    top_medium: Medium of the space above the cladding.\n"
    "    substrate_medium: Medium of the substrate.\n"
    "    core_thickness: Thickness of the core layer.\n"
    "    slab_thickness: Thickness of the partially etched core.\n"
    "    metal_thickness: Thickness of the metal layer.\n"
    "    metal_separation: Distance between the top of the core and the bottom of the metal.\n"
    "    clad_thickness: Thickness of the top cladding.\n"
    "    box_thickness: Thickness of the bottom cladding.\n"
    "    port_z_gap: Space added below and above the core for optical ports.\n"
    "    core_layer: Layer of the waveguide core.\n"
    "    slab_layer: Layer of the slab regions.\n"
    "    clad_layer: Layer of the waveguide cladding.\n"
    "    trench_layer: Layer of the deep-etched trenches.\n"
    "    metal_layer: Layer of the metal.\n"
    "    strip_width: Width of the strip waveguide.\n"
    "    rib_width: Width of the rib waveguide.\n"
    "    clad_width: Cladding to the sides of waveguides.\n"
    "    cpw_width: Width of the central conductor of the coplanar transmission line.\n"
    "    cpw_gap: Spacing between the central conductor and the ground pads.\n"
    "    mask_dilation: Dilation applied to the core extrusion masks.\n"
    "    sidewall_angle: Etching angle in the core (degrees).\n"
    "    core_fill: Fill the device bounds with the core medium, so that cladding and slab regions remove it "
    "(partially), instead of giving the core medium only to core and slab regions.\n"
    "    core_thickness_stdev: Standard deviation of 'core_thickness'.\n"
    "    slab_thickness_stdev: Standard deviation of 'slab_thickness'.\n"
    "    clad_thickness_stdev: Standard deviation of 'clad_thickness'.\n"
    "    box_thickness_stdev: Standard deviation of 'box_thickness'.\n"
    "    mask_dilation_stdev: Standard deviation of 'mask_dilation'.\n"
    "    sidewall_angle_stdev: Standard deviation of 'sidewall_angle'.\n\n"
    "Returns:\n"
    "    Technology.\n\n"
    "Note:\n"
    "    The default media come from the Sorvex material library:\n\n"
    "    ===========  ==============================  ==============================\n"
    "    Argument     Optical                         Electrical\n"
    "    ===========  ==============================  ==============================\n"
    "    core         cSi (Li1993_293K)               Medium(permittivity=12.3)\n"
    "    clad         SiO2 (Palik_LowLoss)            Medium(permittivity=4.2)\n"
    "    trench       Medium()                        Medium()\n"
    "    metal        Cu (JohnsonChristy1972)         PEC\n"
    "    top          Medium()                        Medium()\n"
    "    substrate    cSi (Li1993_293K)               Medium(permittivity=12.3)\n"
    "    ===========  ==============================  ==============================\n";

// A namespace-scope object, so registration happens during static initialization and needs no
// explicit call here. The cast through void (*)(void) keeps compilers from warning about the
// three-argument signature that METH_KEYWORDS calls for.
FunctionRegistration basic_technology_registration(PyMethodDef{
    "basic_technology", (PyCFunction)(void (*)(void))basic_technology_function, METH_VARARGS | METH_KEYWORDS, kDoc});

}  // namespace

}  // namespace rindle::py
