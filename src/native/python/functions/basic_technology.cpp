// The module function basic_technology: argument checks, default media, unit conversion and the
// parametric data that lets Technology.update build it again.
#include "python/support/python.h"

#include <cmath>

#include "python/support/convert.h"
#include "python/adapters/medium_convert.h"
#include "python/support/module_state.h"
#include "python/support/native_call.h"
#include "python/values/py_parametric_data.h"
#include "python/adapters/py_random_variable.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_objects.h"
#include "python/types/technology_type.h"
#include "technology/basic_technology.h"

namespace rindle::py {

namespace {

// Lengths beyond this (Z_MAX, in um) are refused, so that the sums of the stack stay exact.
constexpr double kLargestLength = 1e7;

// Which test against zero a length gets. kAnySign skips that test and also selects the rounding
// used in the conversion.
enum Check { kPositive, kNotNegative, kAnySign };

// One length in um as the caller gave it, with the place for its converted integer. The name is
// the keyword shown in error messages.
struct LengthArgument {
    const char* name;
    double value;
    Check check;
    int64_t* out;
};

// The value checks, in argument order, then the conversion; the first failure raises.
bool convert_lengths(LengthArgument* arguments, size_t count) {
    // The signs of all arguments are tested before the size of any: with core_thickness=1e8 and
    // cpw_gap=-1 the error names cpw_gap.
    for (size_t i = 0; i < count; ++i) {
        const LengthArgument& argument = arguments[i];
        // Written so that NaN fails too.
        if (argument.check == kPositive && !(argument.value > 0)) {
            PyErr_Format(PyExc_ValueError, "'%s' must be positive.", argument.name);
            return false;
        }
        // Zero passes this test, so a metal thickness or separation of 0 is accepted.
        if (argument.check == kNotNegative && !(argument.value >= 0)) {
            PyErr_Format(PyExc_ValueError, "'%s' may not be negative.", argument.name);
            return false;
        }
    }
    // For a scaled value of 2.5 both conversions give 3. For -2.5 llround gives -3, while adding
    // 0.5 and truncating would give -2, so only the signed argument needs llround. Outputs before
    // a failing argument are already written, and the caller then drops the whole parameter set.
    for (size_t i = 0; i < count; ++i) {
        const LengthArgument& argument = arguments[i];
        // Stops infinity, and also NaN in a kAnySign argument, which the first loop does not test.
        // It has to come before the conversion, because casting a double outside the range of
        // int64_t is undefined. Exactly 1e7 is still accepted.
        if (!(std::fabs(argument.value) <= kLargestLength)) {
            PyErr_Format(PyExc_ValueError, "'%s' must be a finite length of at most 1e7 um.", argument.name);
            return false;
        }
        // Non-negative lengths take the integer part of the half-shifted value; the dilation
        // rounds half away from zero.
        *argument.out = argument.check == kAnySign ? std::llround(argument.value * kUnitsPerMicron)
                                                   : static_cast<int64_t>(argument.value * kUnitsPerMicron + 0.5);
    }
    return true;
}

// A new medium adapter for a package object (new reference or null).
std::shared_ptr<Medium> own_medium(PyObject* object) {
    // A null object gives a null medium and leaves the exception of the call that made it pending,
    // so calls can be nested without a test in between.
    if (!object) return nullptr;
    auto medium = make_sorvex_base_model(object);
    Py_DECREF(object);
    return medium;
}

// The lookup can come back null with no exception set. Raising one here means that a null result
// from this function has an error pending in every case.
PyObject* library_material(const char* material, const char* variant) {
    PyObject* object = get_sorvex_material(material, variant);
    if (!object && !PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
    return object;
}

// The default media of each slot, each wrapped on its own.
enum MediumSlot { kCore, kClad, kTrench, kMetal, kTop, kSubstrate };

// The slot numbers are the positions of the media arguments, 0 for core to 5 for substrate, and
// the caller casts its loop index to this type. The pair carries no status, so failure shows only
// in the error indicator.
MediumPair default_media(MediumSlot slot) {
    MediumPair pair;
    switch (slot) {
        case kCore:
        case kSubstrate:
            // The electrical medium is made only if the optical one exists, so no further Python
            // call runs with an exception pending and the first error is the one reported.
            pair.optical = own_medium(library_material("cSi", "Li1993_293K"));
            if (pair.optical) pair.electrical = own_medium(make_sorvex_medium(12.3));
            break;
        case kClad:
            pair.optical = own_medium(library_material("SiO2", "Palik_LowLoss"));
            if (pair.optical) pair.electrical = own_medium(make_sorvex_medium(4.2));
            break;
        case kTrench:
        case kTop:
            // Wrapping gives up one reference and the table must keep its own, so a new one is
            // taken for each medium. The two adapters are separate but are made from the same
            // default object.
            pair.optical = own_medium(Py_XNewRef(sorvex.py_default_medium));
            pair.electrical = own_medium(Py_XNewRef(sorvex.py_default_medium));
            break;
        case kMetal:
            pair.optical = own_medium(library_material("Cu", "JohnsonChristy1972"));
            if (pair.optical) pair.electrical = own_medium(Py_XNewRef(sorvex.py_pec));
            break;
    }
    // Covers a medium that is null without an exception, as a null table slot would give, so that
    // the caller's test of the error indicator is enough.
    if (!PyErr_Occurred() && (!pair.optical || !pair.electrical))
        PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
    return pair;
}

// The random variables of the process parameters, in this order.
struct VariableArgument {
    const char* name;
    // The mean, in the unit of the argument itself (um, or degrees for the sidewall angle), not
    // the converted integer.
    double value;
    double stdev;
};

// Gives a new list with one wrapper per variable, or null with nothing left behind: the Ref drops
// the unfinished list, and a list may be released while some of its entries are still null.
PyObject* process_variables(const VariableArgument* variables, size_t count) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        auto variable = std::make_shared<PyRandomVariable>();
        Ref name = Ref::steal(PyUnicode_FromString(variables[i].name));
        if (!name) return nullptr;
        variable->set_name(name.get());
        if (variable->set_mean_and_stdev(variables[i].value, variables[i].stdev) < 0) return nullptr;
        PyObject* wrapper = get_random_variable_object(variable);
        if (!wrapper) return nullptr;
        // Steals the wrapper, so it needs no decref here. The macro does not release a previous
        // entry, which fits only a newly made list like this one.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrapper);
    }
    return list.release();
}

// Works in stages, each returning null as soon as an exception is pending: parse, convert the
// lengths, read layers and media, record the keyword arguments, then build the technology and
// attach the record to it. The parameters in p hold converted integers, while the record keeps the
// values as the caller gave them.
PyObject* basic_technology_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // Positions in this list are used as offsets below: 0 to 5 media, 6 to 12 lengths, 13 to 17
    // layers, 18 to 24 widths, dilation and angle, 25 core_fill, 26 to 31 deviations, 32 the cache
    // flag. Inserting a keyword shifts these offsets and also needs a matching letter in the
    // format string.
    static const char* keywords[] = {"core_medium",
                                     "clad_medium",
                                     "trench_medium",
                                     "metal_medium",
                                     "top_medium",
                                     "substrate_medium",
                                     "core_thickness",
                                     "slab_thickness",
                                     "metal_thickness",
                                     "metal_separation",
                                     "clad_thickness",
                                     "box_thickness",
                                     "port_z_gap",
                                     "core_layer",
                                     "slab_layer",
                                     "clad_layer",
                                     "trench_layer",
                                     "metal_layer",
                                     "strip_width",
                                     "rib_width",
                                     "clad_width",
                                     "cpw_width",
                                     "cpw_gap",
                                     "mask_dilation",
                                     "sidewall_angle",
                                     "core_fill",
                                     "core_thickness_stdev",
                                     "slab_thickness_stdev",
                                     "clad_thickness_stdev",
                                     "box_thickness_stdev",
                                     "mask_dilation_stdev",
                                     "sidewall_angle_stdev",
                                     "use_parametric_cache",
                                     nullptr};
    // None selects the default medium, whether the argument is left out or passed as None. The
    // parser stores borrowed references here.
    PyObject* media[6] = {Py_None, Py_None, Py_None, Py_None, Py_None, Py_None};
    // Null marks a layer that was left out, which keeps the value already in the parameters. An
    // explicit None is not null and does go to the layer parser.
    PyObject* layers[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // The signature in kDoc repeats these defaults, so a change here has to be made there too.
    double core_thickness = 0.22, slab_thickness = 0.07, metal_thickness = 0.5, metal_separation = 1.5,
           clad_thickness = 1.5, box_thickness = 2.0, port_z_gap = 1.0, strip_width = 0.5, rib_width = 0.4,
           clad_width = 1.0, cpw_width = 3.6, cpw_gap = 1.0, mask_dilation = 0.0, sidewall_angle = 0.0;
    double core_thickness_stdev = 0.002, slab_thickness_stdev = 0.005, clad_thickness_stdev = 0.05,
           box_thickness_stdev = 0.05, mask_dilation_stdev = 0.005, sidewall_angle_stdev = 2.0;
    // Declared as int because the format unit p writes an int, not a bool.
    int core_fill = 0, use_parametric_cache = 0;
    // With neither arguments nor keywords the defaults above stand and parsing is skipped. With
    // keywords alone the empty tuple is passed, since the parser needs a tuple.
    if (args || kwargs) {
        // Everything after | is optional and everything after $ is keyword-only, so a positional
        // argument raises TypeError. The letters follow the keyword list: six O, seven d, five O,
        // seven d, p, six d, p, which makes 33 for 33 keywords.
        if (!PyArg_ParseTupleAndKeywords(
                args ? args : sorvex.py_empty_tuple, kwargs, "|$OOOOOOdddddddOOOOOdddddddpddddddp:basic_technology",
                (char**)keywords, &media[0], &media[1], &media[2], &media[3], &media[4], &media[5], &core_thickness,
                &slab_thickness, &metal_thickness, &metal_separation, &clad_thickness, &box_thickness, &port_z_gap,
                &layers[0], &layers[1], &layers[2], &layers[3], &layers[4], &strip_width, &rib_width, &clad_width,
                &cpw_width, &cpw_gap, &mask_dilation, &sidewall_angle, &core_fill, &core_thickness_stdev,
                &slab_thickness_stdev, &clad_thickness_stdev, &box_thickness_stdev, &mask_dilation_stdev,
                &sidewall_angle_stdev, &use_parametric_cache))
            return nullptr;
    }
    // The result is below zero when the warning filters turn the warning into an exception;
    // otherwise the call goes on. The flag has no other effect and is not recorded.
    if (use_parametric_cache &&
        PyErr_WarnEx(PyExc_RuntimeWarning, "Basic technology never uses parametric cache.", 1) < 0)
        return nullptr;

    BasicTechnologyParameters p;
    // Entries stand in argument order because that is the order in which errors are reported. The
    // sidewall angle is not a length, so it is missing here and is copied to p unconverted further
    // down.
    LengthArgument lengths[] = {
        {"core_thickness", core_thickness, kPositive, &p.core_thickness},
        {"slab_thickness", slab_thickness, kPositive, &p.slab_thickness},
        {"metal_thickness", metal_thickness, kNotNegative, &p.metal_thickness},
        {"metal_separation", metal_separation, kNotNegative, &p.metal_separation},
        {"clad_thickness", clad_thickness, kPositive, &p.clad_thickness},
        {"box_thickness", box_thickness, kPositive, &p.box_thickness},
        {"port_z_gap", port_z_gap, kPositive, &p.port_z_gap},
        {"strip_width", strip_width, kPositive, &p.strip_width},
        {"rib_width", rib_width, kPositive, &p.rib_width},
        {"clad_width", clad_width, kPositive, &p.clad_width},
        {"cpw_width", cpw_width, kPositive, &p.cpw_width},
        {"cpw_gap", cpw_gap, kPositive, &p.cpw_gap},
        {"mask_dilation", mask_dilation, kAnySign, &p.mask_dilation},
    };
    if (!convert_lengths(lengths, sizeof(lengths) / sizeof(lengths[0]))) return nullptr;

    // In the same order as the names and the parsed arguments, so that one index serves all three
    // arrays.
    Layer* layer_slots[5] = {&p.core_layer, &p.slab_layer, &p.clad_layer, &p.trench_layer, &p.metal_layer};
    static const char* const layer_names[5] = {"core_layer", "slab_layer", "clad_layer", "trench_layer", "metal_layer"};
    for (int i = 0; i < 5; ++i) {
        if (!layers[i]) continue;
        // The parser returns a plain value, so only the error indicator tells a failure from a
        // valid layer. The slot is written after that test.
        const Layer layer = parse_layer_with_technology(layers[i], nullptr, layer_names[i], true);
        if (PyErr_Occurred()) return nullptr;
        *layer_slots[i] = layer;
    }

    // Must stay in the order of MediumSlot and of the first six keywords, as the loop uses its
    // index for all of them.
    MediumPair* medium_slots[6] = {&p.core_medium,  &p.clad_medium, &p.trench_medium,
                                   &p.metal_medium, &p.top_medium,  &p.substrate_medium};
    for (int i = 0; i < 6; ++i) {
        *medium_slots[i] = media[i] == Py_None ? default_media(static_cast<MediumSlot>(i))
                                               : parse_medium_pair(media[i], keywords[i], true);
        // Tested in every round, so that the next medium is not built with an exception pending.
        if (PyErr_Occurred()) return nullptr;
    }

    // The keyword arguments that rebuild this technology, in argument order.
    Ref recorded = Ref::steal(PyDict_New());
    if (!recorded) return nullptr;
    // Each value is a new reference made in the call itself and handed over to the setter, so the
    // loops below have nothing to release.
    auto record = [&](const char* key, PyObject* value) { return dict_set_item_steal(recorded.get(), key, value); };
    // Records the pairs in use, not the arguments: a medium that was left out is stored as the
    // default chosen for it, not as None.
    for (int i = 0; i < 6; ++i)
        if (!record(keywords[i], medium_pair_to_object(*medium_slots[i]))) return nullptr;
    // The original floats, not the converted integers, so a rebuild starts from the same numbers
    // and adds no rounding of its own.
    const double before_layers[] = {core_thickness, slab_thickness, metal_thickness, metal_separation,
                                    clad_thickness, box_thickness,  port_z_gap};
    // Offset 6 is core_thickness and 12 is port_z_gap; the array above has to keep that order.
    for (int i = 0; i < 7; ++i)
        if (!record(keywords[6 + i], PyFloat_FromDouble(before_layers[i]))) return nullptr;
    // Read back from the parameters, so a layer that was left out is recorded with the value it
    // ended up with.
    for (int i = 0; i < 5; ++i)
        if (!record(layer_names[i], layer_to_tuple(*layer_slots[i]))) return nullptr;
    const double after_layers[] = {strip_width, rib_width,     clad_width,    cpw_width,
                                   cpw_gap,     mask_dilation, sidewall_angle};
    // Runs from strip_width at 18 to sidewall_angle at 24, skipping the five layers recorded just
    // before.
    for (int i = 0; i < 7; ++i)
        if (!record(keywords[18 + i], PyFloat_FromDouble(after_layers[i]))) return nullptr;
    if (!record("core_fill", PyBool_FromLong(core_fill))) return nullptr;
    const double deviations[] = {core_thickness_stdev, slab_thickness_stdev, clad_thickness_stdev,
                                 box_thickness_stdev,  mask_dilation_stdev,  sidewall_angle_stdev};
    // Runs from core_thickness_stdev at 26 to sidewall_angle_stdev at 31, after core_fill at 25.
    for (int i = 0; i < 6; ++i)
        if (!record(keywords[26 + i], PyFloat_FromDouble(deviations[i]))) return nullptr;

    p.sidewall_angle = sidewall_angle;
    p.core_fill = core_fill != 0;
    return call_native([&]() -> PyObject* {
        std::shared_ptr<Technology> technology = make_basic_technology(p);
        // Held in a Ref until the end, so a failure in one of the later steps releases the wrapper
        // and the caller gets null.
        Ref wrapper = Ref::steal(get_technology_object(technology));
        if (!wrapper) return nullptr;
        // Only the parameters with a deviation argument vary, each around the value in use. By
        // default core_thickness has mean 0.22 and deviation 0.002, and sidewall_angle mean 0 and
        // deviation 2.
        const VariableArgument variables[] = {
            {"core_thickness", core_thickness, core_thickness_stdev},
            {"slab_thickness", slab_thickness, slab_thickness_stdev},
            {"clad_thickness", clad_thickness, clad_thickness_stdev},
            {"box_thickness", box_thickness, box_thickness_stdev},
            {"mask_dilation", mask_dilation, mask_dilation_stdev},
            {"sidewall_angle", sidewall_angle, sidewall_angle_stdev},
        };
        // The count is written out and must match the length of the array above.
        Ref random_variables = Ref::steal(process_variables(variables, 6));
        // Created only if the list exists, so the one test below covers a failure of either step.
        // The string is the dotted name of this function as Python sees it.
        Ref function = Ref::steal(random_variables ? PyUnicode_FromString("tessarindle.basic_technology") : nullptr);
        if (!function) return nullptr;
        // Attached before the wrapper is returned, so Python code does not see a finished
        // technology without its data.
        technology->parametric_data =
            std::make_shared<PyParametricData>(function.get(), recorded.get(), random_variables.get());
        return wrapper.release();
    });
}

// CPython takes the part before the "--" marker as the text signature and the rest as the
// docstring. That works only if the text begins with the function's name and an opening
// parenthesis and the marker line is followed by a blank line.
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

// Constructed while static objects are initialized; kDoc is a constant pointer to a literal, so it
// is already set by then. The function takes three parameters, unlike PyCFunction, and the cast
// through void (*)(void) avoids a compiler warning about that; METH_KEYWORDS tells Python to pass
// the third.
FunctionRegistration registration(PyMethodDef{
    "basic_technology", (PyCFunction)(void (*)(void))basic_technology_function, METH_VARARGS | METH_KEYWORDS, kDoc});

}  // namespace

}  // namespace rindle::py
