/*
 * Picks ready-made SVG text attributes from a four-entry table by the quarter turn of a direction.
 */
#include "ports/port_label.h"

#include <cstdint>

#include "core/rounding.h"

namespace rindle {

namespace {

const char* const kNameAnchors[4] = {
    "text-anchor=\"start\" dominant-baseline=\"text-after-edge\"",
    "text-anchor=\"end\" dominant-baseline=\"text-after-edge\"",
    "text-anchor=\"end\" dominant-baseline=\"text-before-edge\"",
    "text-anchor=\"start\" dominant-baseline=\"text-before-edge\"",
};

}  // namespace

const char* port_name_anchors(double direction) {
    const int64_t turns = truncate_to_int64(direction / 90.0);
    const int q = static_cast<int>(turns % 4);
    // A negative remainder lies between -3 and 0, so -45 gives 3 and -300 gives 0.
    return kNameAnchors[direction >= 0 ? q : q + 3];
}

}  // namespace rindle
