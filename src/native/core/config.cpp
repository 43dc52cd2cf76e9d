/*
 * Defines the single configuration object that the whole process shares.
 */
#include "core/config.h"

#include "core/base_type.h"
#include "core/native.h"

namespace rindle {

Config config;

}  // namespace rindle
