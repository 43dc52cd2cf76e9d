#pragma once
// Equality of any two 2D structures: by value, or by the area they cover.
#include "core/error_handler.h"
#include "geometry/structure.h"

namespace rindle {

// Value equality of two structures of any class (Path through its registered equality).
bool structures_equal(const Structure& a, const Structure& b);
// True when both cover the same area (both empty: equal bounds).
bool structures_geometrically_equal(Structure& a, Structure& b, ErrorHandler& error);

// The path classes live elsewhere; they register their equality here at start-up.
using StructureEquality = bool (*)(const Structure& a, const Structure& b);
void register_path_equality(StructureEquality equality);

}  // namespace rindle
