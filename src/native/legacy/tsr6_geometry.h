#pragma once
// Legacy record parts that other legacy records embed.
#include "core/error_handler.h"
#include "legacy/tsr6_input.h"
#include "paths/expression.h"

namespace rindle {

// An expression body (no tag, no trailer), compiled; a compilation error stays recorded.
Expression read_tsr6_expression(Tsr6Input& input, ErrorHandler& error);

}  // namespace rindle
