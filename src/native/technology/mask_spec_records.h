#pragma once
// JSON records of MaskSpec, also embedded in the records of the specifications that hold one.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"
#include "technology/mask_spec.h"

namespace rindle {

class Store;

nlohmann::json mask_spec_to_json(Store& store, const std::shared_ptr<MaskSpec>& mask, ErrorHandler& error);
// Null after recording an error; the JSON library's exceptions pass to the caller.
std::shared_ptr<MaskSpec> mask_spec_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
