/*
 * Builds the teeth and optional input taper of straight and focusing gratings as a list with the
 * taper first. The straight builders work in integer units with range-checked positions; the
 * focusing ones compute in micrometres and convert to units as each shape is made. Both focusing
 * builders describe a line by an eccentricity and a parameter p, which tooth and input_taper turn
 * into ellipses opened by sector_half_angle. Invalid input to a focusing builder records one error
 * and gives an empty list.
 */
#include "cells/grating_cells.h"

#include <cmath>
#include <cstdlib>

#include "core/coordinate_range.h"
#include "core/units.h"
#include "geometry/circle.h"

namespace rindle {

namespace {

constexpr const char* kSingleParameterMessage = "Expression 'fill_factor' must have a single parameter.";

}  // namespace

StructureList grating_structures(int64_t period, int64_t num_periods, int64_t width, Expression& fill_factor,
                                 int64_t taper_length, int64_t taper_width, ErrorHandler& error) {
    StructureList result;
    if (width <= 0) return result;
    if (fill_factor.parameter_count() != 1) {
        error.set_error(kSingleParameterMessage);
        return result;
    }
    if (auto taper = linear_taper_polygon(taper_length, taper_width, width)) result.push_back(taper);

    // The pointer is fetched once, so each read of it must come after the evaluate call for the
    // same tooth.
    const double* factor = fill_factor.value_at(-1);
    // Puts the last tooth at 1: five periods are evaluated at 0, 0.25, 0.5, 0.75 and 1. A single
    // period uses 0, and the divisor of 1 avoids a division by zero.
    const double du = 1.0 / double(num_periods >= 2 ? num_periods - 1 : 1);
    for (int64_t k = 0; k < num_periods; ++k) {
        fill_factor.evaluate(double(k) * du);
        const int64_t tooth = checked_round(*factor * double(period));
        if (tooth <= 0) continue;
        // Summed in 128 bits so that it cannot overflow before the range check. With period 1000,
        // taper_length 5000 and factor 0.4, tooth 0 is 400 long, ends at 6000 and is centred at
        // 5800.
        const __int128 end = (__int128)(k + 1) * period + taper_length;
        result.push_back(rectangle_from_fields({checked_coordinate(end - tooth / 2), 0}, {tooth, width}));
    }
    return result;
}

StructureList apodized_grating_structures(const std::vector<int64_t>& gaps, const std::vector<int64_t>& widths,
                                          int64_t width, int64_t taper_length, int64_t taper_width) {
    StructureList result;
    if (auto taper = linear_taper_polygon(taper_length, taper_width, width)) result.push_back(taper);
    const int64_t tooth_width = width < 0 ? checked_negate(width) : width;
    int64_t x = taper_length;
    for (size_t i = 0; i < gaps.size(); ++i) {
        x = checked_add(x, gaps[i]);
        if (widths[i] > 0)
            result.push_back(rectangle_from_fields({checked_add(x, widths[i] / 2), 0}, {widths[i], tooth_width}));
        // Also runs for entries without a tooth, so a zero width simply joins two gaps.
        x = checked_add(x, widths[i]);
    }
    return result;
}

namespace {

// Internal units of a length in micrometres, refused when they leave the coordinate range.
int64_t units(double um) { return checked_round(um * kUnitsPerMicron); }

// Half-angle (degrees) of the sector of a line whose semi-minor axis is b.
double sector_half_angle(const FocusedSector& sector, double b) {
    const double half = sector.width_or_angle * 0.5;
    if (sector.angle_mode) return half;
    // Also keeps the square root below from a negative argument.
    if (half >= b) return 90.0;
    const double r = half / b;
    // The angle t for which b * sin(t) equals the half-width: width 10 and b = 10 give atan2(5,
    // 8.66), or 30 degrees.
    return std::atan2(half, b * std::sqrt(1.0 - r * r)) * 180.0 / M_PI;
}

// One tooth between two confocal ellipses of eccentricity e with parameters p_inner and p_outer.
std::shared_ptr<Structure> tooth(const FocusedSector& sector, double e, double p_inner, double p_outer) {
    const double e2 = 1.0 - e * e;
    const double root = std::sqrt(e2);
    // For p = 16 and e = 0.6, a is 25 and b is 20; a centre at e * a = 15 puts one focus at the
    // origin and the far end at 40, which is p / (1 - e).
    const double a_outer = p_outer / e2, b_outer = p_outer / root;
    const double a_inner = p_inner / e2, b_inner = p_inner / root;
    const double half_angle = sector_half_angle(sector, b_outer);
    // The two ellipses have different centres but the shape takes only one, so it gets their mean.
    return std::make_shared<Circle>(Vector2i{units(a_outer), units(b_outer)}, Vector2i{units(a_inner), units(b_inner)},
                                    Vector2i{units((e * a_outer + e * a_inner) / 2.0), 0},
                                    Vector2d{-half_angle, half_angle}, 0.0, 0);
}

// The full elliptical sector of the line with parameter p, cut back to the input aperture at the
// focal point; null when its outline has no more than two vertices.
std::shared_ptr<Structure> input_taper(const FocusedSector& sector, double e, double p) {
    const double e2 = 1.0 - e * e;
    const double a = p / e2, b = p / std::sqrt(e2);
    const double half_angle = sector_half_angle(sector, b);
    const Vector2i center{units(e * a), 0};
    Circle fan(Vector2i{units(a), units(b)}, Vector2i{0, 0}, center, Vector2d{-half_angle, half_angle}, 0.0, 0);
    ErrorHandler ignored;
    Ring ring = fan.to_polygon(ignored).vertices;
    if (ring.size() <= 2) return nullptr;

    auto squared_distance = [&](const Vector2i& v) {
        const double dx = double(v[0]) - double(center[0]), dy = double(v[1]) - double(center[1]);
        return dx * dx + dy * dy;
    };
    // Finds the vertex closest to the ellipse's centre, which the aperture replaces. The
    // comparison is strict, so the last vertex wins a tie.
    size_t nearest = ring.size() - 1;
    double best = squared_distance(ring[nearest]);
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        const double d = squared_distance(ring[i]);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    const int64_t aperture = units(sector.input_width);
    ring[nearest] = Vector2i{0, -(aperture / 2)};
    // An odd aperture loses no unit: 101 runs from -50 to 51. A zero aperture keeps one vertex at
    // the origin, so the taper ends in a point.
    if (aperture > 0) ring.insert(ring.begin() + std::ptrdiff_t(nearest), Vector2i{0, aperture - aperture / 2});
    return std::make_shared<Polygon>(std::move(ring));
}

}  // namespace

StructureList focused_grating_structures(const FocusedSector& sector, Expression& fill_factor, double wavelength,
                                         double period, double n_sin, double focal_length, double length,
                                         ErrorHandler& error) {
    StructureList result;
    const char* failure = nullptr;
    // The tests written as !(x > 0) also reject NaN, and period is checked before the last test
    // divides by it.
    if (!(wavelength > 0)) failure = "'wavelength' must be positive.";
    else if (!(period > 0)) failure = "'period' must be positive.";
    else if (focal_length < 0) failure = "'focal_length' must be non-negative.";
    else if (length < 0) failure = "'grating_length' must be non-negative.";
    else if (!(sector.width_or_angle > 0)) failure = "'width' and 'angle' must be positive.";
    else if (sector.input_width < 0) failure = "'input_width' must be non-negative.";
    else if (fill_factor.parameter_count() != 1) failure = kSingleParameterMessage;
    else if (!(std::fabs(n_sin) < wavelength / period + n_sin))
        // No real ellipse: the line family needs |n_sin| below the effective index.
        failure = "'n_sin' must be smaller than the effective index.";
    if (failure) {
        error.set_error(failure);
        return result;
    }

    const int64_t c_first = checked_round(focal_length / period);
    const int64_t c_last = checked_round((length + focal_length) / period);
    const double* factor = fill_factor.value_at(-1);
    const double n_eff = wavelength / period + n_sin;
    const double q = wavelength / n_eff;
    const double e = n_sin / n_eff;

    if (sector.taper && c_first > 0) {
        fill_factor.evaluate(0.0);
        // Ends the taper where a tooth on line c_first - 1 would end, which leaves a normal gap:
        // with c_first 20 and factor 0.4 it stops at 19.4 q and the first tooth starts at 20 q.
        const double p = (double(c_first) + std::max(*factor, 0.0) - 1.0) * q;
        if (auto taper = input_taper(sector, e, p)) result.push_back(taper);
    }
    if (c_last < c_first) return result;
    const double du = c_last > c_first ? 1.0 / double(c_last - c_first) : 1.0;
    for (int64_t i = 0; i <= c_last - c_first; ++i) {
        fill_factor.evaluate(double(i) * du);
        const double f = *factor;
        const double c = double(c_first + i);
        // The factor's sign picks the side of the line: at c = 20, 0.4 fills 20 q to 20.4 q and
        // -0.4 fills 19.6 q to 20 q.
        result.push_back(tooth(sector, e, (c + std::min(f, 0.0)) * q, (c + std::max(f, 0.0)) * q));
    }
    return result;
}

StructureList apodized_focused_grating_structures(const std::vector<double>& gaps, const std::vector<double>& widths,
                                                  const std::vector<double>& n_eff, const FocusedSector& sector,
                                                  double n_sin, double focal_length, ErrorHandler& error) {
    StructureList result;
    const char* failure = nullptr;
    for (double n : n_eff)
        if (!(n > 0)) failure = "'n_eff' must be a positive value.";
    if (!failure) {
        if (focal_length < 0) failure = "'focal_length' must be non-negative.";
        else if (!(sector.width_or_angle > 0)) failure = "'width' and 'angle' must be positive.";
        else if (sector.input_width < 0) failure = "'input_width' must be non-negative.";
        else
            for (double n : n_eff)
                if (!(std::fabs(n_sin) < n)) failure = "'n_sin' must be smaller than the effective index.";
    }
    if (failure) {
        error.set_error(failure);
        return result;
    }

    if (sector.taper) {
        const double p = (n_eff[0] - n_sin) * (focal_length - gaps[0]) / n_eff[0];
        if (auto taper = input_taper(sector, n_sin / n_eff[0], p)) result.push_back(taper);
    }
    // Starting one gap early cancels the loop's first addition, so tooth 0 begins at focal_length.
    double x = focal_length - gaps[0];
    for (size_t i = 0; i < gaps.size(); ++i) {
        x += gaps[i];
        if (x + widths[i] > x) {
            // This is 1 - e for the tooth's own index, so its ellipses cross the axis at the
            // wanted x: n_eff 4, n_sin 1 and x = 10 give p = 7.5, and 7.5 / 0.75 is 10.
            const double scale = (n_eff[i] - n_sin) / n_eff[i];
            result.push_back(tooth(sector, n_sin / n_eff[i], x * scale, (x + widths[i]) * scale));
        }
        x += widths[i];
    }
    return result;
}

}  // namespace rindle
