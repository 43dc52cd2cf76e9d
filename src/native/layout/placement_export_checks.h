#pragma once
// What the layout writers check of a placement before they write it, so that no file they write
// is one their readers refuse or read otherwise: a rotation told to be a right angle exactly, and
// the error that names a reference whose value the file cannot hold.
#include <string>

#include "component/reference.h"

namespace rindle::layout {

// The number of quarter turns (0 to 3) of a rotation in degrees that is a whole number of them
// (within 1e-16 of one), or -1. The rotation is first reduced by whole turns, which is exact, so
// that a rotation too large for its quarter turns to be counted in a double is told as well: 1e20
// degrees is 280 degrees, no right angle, though 1e20 / 90 rounds to a whole number.
int right_angle_quarter_turns(double rotation);

// "<format> reference to '<name>': <detail>", naming the placed cell.
std::string placement_export_error(const char* format, const Reference& reference, const std::string& detail);

// A value in internal units as micrometre text ("<value> um"), for a position that may lie
// outside 64 bits.
std::string micron_text(double units);

}  // namespace rindle::layout
