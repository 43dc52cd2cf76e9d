#pragma once
// Layers in object-file records: the layer number, then the datatype, as unsigned varints.
#include <iosfwd>

#include "core/layer.h"

namespace rindle {

class TsrStream;

void write_tsr_layer(std::ostream& out, const Layer& layer);
// Each number keeps its low 32 bits.
Layer read_tsr_layer(TsrStream& stream);

}  // namespace rindle
