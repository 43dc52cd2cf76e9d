#pragma once
// The configuration block of object files.
#include <cstdint>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;

// Technology is defined by the technology data; until it registers these, no default
// technology can be set, stored or restored.
struct ConfigTechnologyLink {
    std::shared_ptr<BaseType> (*to_base)(const std::shared_ptr<Technology>&) = nullptr;
    std::shared_ptr<Technology> (*from_base)(const std::shared_ptr<BaseType>&) = nullptr;
};
extern ConfigTechnologyLink config_technology_link;

// Writes the configuration's objects into the stream (not explicit) and returns the block.
std::string config_to_tsr(TsrStream& stream, ErrorHandler& error);

// The plain fields of a stored block, already brought into their valid ranges, and the
// locations of its three objects.
struct TsrConfigBlock {
    int64_t grid = 0;
    int64_t tolerance = 0;
    double mesh_refinement = 0;
    uint64_t technology = 0;
    uint64_t time_steppers = 0;
    uint64_t kwargs = 0;
};

// Decodes the stream's configuration block; false (error recorded) when it is damaged.
bool read_tsr_config_block(TsrStream& stream, TsrConfigBlock& block, ErrorHandler& error);

}  // namespace rindle
