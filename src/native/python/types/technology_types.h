#pragma once
// The Python types of the technology specifications: LayerSpec, MaskSpec and ExtrusionSpec.
#include <memory>
#include <vector>

#include "python/support/python.h"
#include "technology/extrusion_spec.h"
#include "technology/layer_spec.h"
#include "technology/mask_spec.h"

namespace rindle::py {

extern PyTypeObject layer_spec_type;
extern PyTypeObject mask_spec_type;
extern PyTypeObject extrusion_spec_type;

// The existing wrapper of a core object, or a new one (a new reference either way).
PyObject* get_layer_spec_object(const std::shared_ptr<LayerSpec>& spec);
PyObject* get_mask_spec_object(const std::shared_ptr<MaskSpec>& mask);
PyObject* get_extrusion_spec_object(const std::shared_ptr<ExtrusionSpec>& spec);

// A MaskSpec, a layer, or an iterable of those, as a list of masks (copies); false with an
// exception pending.
bool parse_mask_operands(PyObject* value, std::vector<MaskSpec>& out);

// The layers named anywhere in a mask, as a new set of (layer, datatype) tuples.
PyObject* mask_layers_to_set(const MaskSpec& mask);

}  // namespace rindle::py
