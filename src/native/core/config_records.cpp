/*
 * Converts the configuration to and from its binary block. Writing stores the three shared objects
 * in the stream and puts what write_object returns for each in the block; reading yields only
 * plain fields and those numbers, leaving the global configuration untouched.
 */
#include "core/config_records.h"

#include <sstream>

#include "core/native.h"
#include "core/tsr_stream.h"

namespace rindle {

ConfigTechnologyLink config_technology_link;

std::string config_to_tsr(TsrStream& stream, ErrorHandler& error) {
    std::ostringstream block;
    write_tsr_int(block, config.grid);
    write_tsr_int(block, config.tolerance);
    write_tsr_double(block, config.default_mesh_refinement);
    std::shared_ptr<BaseType> technology;
    if (config.default_technology && config_technology_link.to_base)
        technology = config_technology_link.to_base(config.default_technology);
    // These fields carry no tags, so their order and types must match the reads in
    // read_tsr_config_block.
    write_tsr_uint(block, stream.write_object(technology, false, error));
    write_tsr_uint(block, stream.write_object(config.default_time_steppers, false, error));
    write_tsr_uint(block, stream.write_object(config.default_kwargs, false, error));
    return block.str();
}

bool read_tsr_config_block(TsrStream& stream, TsrConfigBlock& block, ErrorHandler& error) {
    try {
        TsrStream::InputSwap swap(stream, stream.config_data);
        block.grid = stream.read_int();
        block.tolerance = stream.read_int();
        block.mesh_refinement = stream.read_double();
        block.technology = stream.read_uint();
        block.time_steppers = stream.read_uint();
        block.kwargs = stream.read_uint();
    } catch (const TsrFormatError&) {
        // Fields read before the failure stay in `block`, so callers must not use it after false.
        error.set_error("Invalid configuration block in tsr stream: corrupted or invalid file.");
        return false;
    }
    // The same ranges the configuration setters keep.
    if (block.grid < kMinimumGrid) block.grid = kMinimumGrid;
    // Zero or less becomes the default 500, not the minimum 1.
    if (block.tolerance < 1) block.tolerance = 500;
    // The negated test also catches NaN, which `<= 0` would let through.
    if (!(block.mesh_refinement > 0)) block.mesh_refinement = 20.0;
    return true;
}

}  // namespace rindle
