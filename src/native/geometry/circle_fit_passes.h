#pragma once
// What the passes of a circle fit over a ring gave, kept for the later rings of the same shape: the
// outlines of a file's circles are mostly a few shapes placed many times.
#include <cstdint>

#include "core/vector.h"

namespace rindle {

// The outputs of a pass (`value`) with the inputs that decided them (`key`), as the first ring of a
// shape that made the pass had them.
template <class Key, class Value>
struct KeptPass {
    bool made = false;
    Key key{};
    Value value{};
};

// The outputs of a pass for these inputs: those `kept` holds where it holds them for the same
// inputs, else made by `make` (and kept where nothing is kept yet). `kept` may be null.
template <class Key, class Value, class Make>
[[gnu::always_inline]] inline Value kept_or_made(KeptPass<Key, Value>* kept, const Key& key, Make&& make) {
    if (kept && kept->made && kept->key == key) return kept->value;
    Value value = make();
    if (kept && !kept->made) *kept = {true, key, value};
    return value;
}

// The rings of one shape have the same vertices less their origin (integers, in the same order):
// each is the first moved by the difference of the origins. A pass whose every input is the same
// for two of them (the offsets of the vertices from a point that lies alike relative to both
// origins, with the same fraction) gives the same outputs bit for bit, whatever the origins; a
// later fit of the shape takes them from here instead of making the pass, and every step between
// the passes (each of a few operations, where the position enters) runs on its own ring as for any
// ring. Each pass is kept as its first ring of the shape made it; a later ring whose inputs differ
// makes its own.
struct CircleFitPasses {
    // The ring's origin, set by the caller before each fit.
    Vector2i origin;

    // The scan: box, coordinate sums, longest edge, area (about the first vertex), as made at
    // `at` (an origin); and the screen's verdict on it, which its sizes, edge and area decide.
    struct Scan {
        bool made = false;
        Vector2i at;
        int64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
        long double longest2 = 0, twice_area = 0;
        uint64_t sum_x = 0, sum_y = 0;
        bool has_area = false;
        bool screened = false;
    } scan;

    // Whether the fitted radius calls for more vertices than the ring has, for the radius the
    // first ring of the shape was fitted with.
    struct Count {
        bool made = false;
        int64_t radius = 0;
        bool fewer = false;
    } count;

    // The sums of the centre's fit in doubles over the offsets (x - ox) - fx and (y - oy) - fy:
    // `from` is (ox, oy) less the origin, fx and fy by their bits.
    struct CentreInputs {
        Vector2i from;
        uint64_t fx = 0, fy = 0;
        bool operator==(const CentreInputs&) const = default;
    };
    struct CentreSums {
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    };
    KeptPass<CentreInputs, CentreSums> centre;

    // What the pass around a centre (a whole point, `from` less the origin) sums: the extremes of
    // the squared distances, the smallest cross product, the counts of turns and crossings, the
    // area.
    struct AboutTotals {
        int64_t min_q = 0, max_q = 0, smallest_cross = 0;
        uint64_t counts = 0, twice_area = 0;
    };

    // The sum of the distances from the fitted centre (offsets as for the centre's sums), and,
    // when `along`, the pass around the early rounded centre that goes with it.
    struct DistanceInputs {
        Vector2i from;
        uint64_t fx = 0, fy = 0;
        bool along = false;
        Vector2i about_from;
        bool operator==(const DistanceInputs&) const = default;
    };
    struct DistanceSum {
        double sum = 0;
        AboutTotals about;
    };
    KeptPass<DistanceInputs, DistanceSum> distance;

    // Whether the fitted radius (the key) calls for more vertices than the ring has.
    KeptPass<int64_t, bool> fewer;

    // The pass around the rounded centre (`from` less the origin) where it is not the early one.
    KeptPass<Vector2i, AboutTotals> about;

    // The verdict of the tests after the fit (every vertex near the circle, the winding, the area),
    // for the centre at `from` (less the origin) and this radius.
    struct TestsInputs {
        Vector2i from;
        int64_t radius = 0;
        bool operator==(const TestsInputs&) const = default;
    };
    KeptPass<TestsInputs, bool> tests;

    // Nothing kept, as made anew (the inputs and outputs of a pass not made are never read):
    // the passes of another shape are forgotten without clearing all they held.
    void forget() {
        scan.made = count.made = centre.made = distance.made = fewer.made = about.made = tests.made = false;
    }
};

}  // namespace rindle
