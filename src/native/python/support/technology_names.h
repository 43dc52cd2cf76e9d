#pragma once
// The refusal of a name that a technology's layer or port specification table does not hold,
// which names the name, the technology and the names the table does hold.
#include "python/support/python.h"
#include "technology/technology.h"

namespace rindle::py {

enum class TechnologyTable { Layers, PortSpecs };

// Sets `type` with "<lead>layer name 'X' is not in technology 'T', whose layer names are
// ['A', 'B']." ("port specification name" for the port table); the text starts with a capital
// when `lead` is empty. Without a technology: "<lead>layer name 'X' cannot be looked up: there is
// no technology.". Returns false.
bool refuse_technology_name(PyObject* type, const char* lead, PyObject* name, const Technology* technology,
                            TechnologyTable table);

// The lead of a layer name refused among the items of an argument 'layers'.
inline constexpr const char* kLayersLead = "Argument 'layers' cannot be processed: ";

// RuntimeError for a single str given as the argument 'layers', which would otherwise be taken
// one character at a time: "Argument 'layers' must be an iterable of layers, not the str
// 'WG_CORE': write ['WG_CORE'] for one layer.". Returns false.
bool refuse_single_layer_text(PyObject* text);

}  // namespace rindle::py
