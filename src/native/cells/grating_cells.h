#pragma once
// Straight and focusing grating couplers. Straight gratings run along +x on internal integer
// units; focusing gratings are confocal elliptical teeth around a focal point at the origin,
// computed in micrometres. The fill factor is an expression of one parameter, varied from 0 at
// the first tooth to 1 at the last, whose last named expression gives the factor.
#include <cstdint>
#include <vector>

#include "cells/marker_cells.h"
#include "core/error_handler.h"
#include "paths/expression.h"

namespace rindle {

// The optional taper from taper_width at x = 0 to width at x = taper_length, then one tooth per
// period ending at taper_length + (k + 1) * period, fill factor times the period long. Nothing
// for width <= 0; an expression with other than one parameter records an error.
StructureList grating_structures(int64_t period, int64_t num_periods, int64_t width, Expression& fill_factor,
                                 int64_t taper_length, int64_t taper_width, ErrorHandler& error);

// The optional taper, then teeth |width| wide: gap i runs from the end of the previous tooth (or
// the taper) to the start of tooth i. The lists have equal lengths.
StructureList apodized_grating_structures(const std::vector<int64_t>& gaps, const std::vector<int64_t>& widths,
                                          int64_t width, int64_t taper_length, int64_t taper_width);

// How the sector of a focusing grating is given.
struct FocusedSector {
    bool angle_mode = false;  // width_or_angle is the opening angle in degrees, else the width in um
    double width_or_angle = 0.0;
    bool taper = false;        // an input taper from an aperture at the focal point
    double input_width = 0.0;  // aperture width in um
};

StructureList focused_grating_structures(const FocusedSector& sector, Expression& fill_factor, double wavelength,
                                         double period, double n_sin, double focal_length, double length,
                                         ErrorHandler& error);

// gaps, widths and n_eff have equal lengths.
StructureList apodized_focused_grating_structures(const std::vector<double>& gaps, const std::vector<double>& widths,
                                                  const std::vector<double>& n_eff, const FocusedSector& sector,
                                                  double n_sin, double focal_length, ErrorHandler& error);

}  // namespace rindle
