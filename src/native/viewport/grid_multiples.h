#pragma once
// The grid test of the viewport's coordinate loops lives with the grid snapping.
#include "geometry/grid_multiples.h"
