/*
 * Writes and reads a layer as two bare numbers; both functions must keep the same order, as
 * nothing marks which is which.
 */
#include "core/tsr_layer.h"

#include "core/tsr_stream.h"

namespace rindle {

void write_tsr_layer(std::ostream& out, const Layer& layer) {
    write_tsr_uint(out, layer.layer);
    write_tsr_uint(out, layer.datatype);
}

Layer read_tsr_layer(TsrStream& stream) {
    Layer layer;
    layer.layer = stream.read_uint32();
    layer.datatype = stream.read_uint32();
    return layer;
}

}  // namespace rindle
