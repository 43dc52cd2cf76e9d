#pragma once
// Per-layer coverage raster of a flat top cell with very much geometry: each pixel counts the
// geometry bounding boxes of its plane's layer that cover it.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"
#include "viewport/viewport_scene_records.h"

namespace rindle {

class ViewportScene;
struct ViewportCellRecordFigures;
struct ViewportSidecarMapping;

struct ViewportDirectField {
    uint64_t top_cell = 0;
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> planes;  // layer indices, ascending
    std::vector<float> values;     // plane-major, then row (from min y), then column; empty when mapped
    // A field served from a layout cache: its values inside the cache mapping it keeps alive.
    const uint8_t* mapped_values = nullptr;
    std::shared_ptr<ViewportSidecarMapping> mapping;

    uint64_t value_count() const { return uint64_t(planes.size()) * width * height; }
    // Value at position plane × width × height + row × width + column.
    float value(uint64_t index) const;
};

struct DirectFieldLayout {
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::vector<uint32_t> planes;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Whether the scene's top cell qualifies for a field, and the field's bounds, planes and size.
bool direct_field_layout(const ViewportScene& scene, DirectFieldLayout& layout);

// The same from a cell's figures: its records' work and storage (`ViewportCellRecordFigures`), the
// box of their bounds and their distinct scene layers, in any order.
bool size_direct_field(uint64_t work, uint64_t storage, const Box2i& bounds, std::vector<uint32_t> planes,
                       DirectFieldLayout& layout);

// A field taken record by record while a scene is assembled, for a flat top cell whose figures are
// known before its records (`size_direct_field`), so that no pass over the records follows: the same
// field as `ViewportScene::compute_direct_field` makes from the finished scene.
class DirectFieldCounter {
public:
    // For about `records` records (fewer than 2^30).
    DirectFieldCounter(const DirectFieldLayout& layout, uint64_t layer_count, uint64_t top_cell, uint64_t records);
    ~DirectFieldCounter();
    DirectFieldCounter(const DirectFieldCounter&) = delete;
    DirectFieldCounter& operator=(const DirectFieldCounter&) = delete;
    void add(uint64_t layer, const ViewportBounds& bounds);
    // The field, given the figures of the records added (`ViewportCellRecordFigures`, summed as they
    // were added); null when their box is not the one it was laid out for, or when its memory
    // cannot be had.
    std::shared_ptr<ViewportDirectField> finish(const ViewportCellRecordFigures& records);

private:
    struct Boxes;
    std::unique_ptr<Boxes> boxes_;
};

// Pixels [first, end) that the interval [a, b] covers on a span [lo, hi] of n pixels; exact.
void pixel_span(int64_t a, int64_t b, int64_t lo, int64_t hi, uint32_t n, uint32_t& first, uint32_t& end);

// `pixel_span` of many intervals on one span: for an interval inside a span below 2^40 units of
// fewer than 2^23 pixels, each quotient comes from a product with the span's reciprocal, put right
// by a step or two of exact integer products, instead of a 64-bit division.
class PixelSpans {
public:
    PixelSpans(int64_t lo, int64_t hi, uint32_t n);
    // Inline: a field asks for both axes of every record.
    void span(int64_t a, int64_t b, uint32_t& first, uint32_t& end) const {
        if (!narrow_ || a < lo_ || b < lo_ || a > hi_ || b > hi_) return pixel_span(a, b, lo_, hi_, n_, first, end);
        uint64_t rest_a, rest_b;
        const uint64_t f = quotient(uint64_t(a - lo_) * n_, rest_a);
        const uint64_t e = quotient(uint64_t(b - lo_) * n_, rest_b) + (rest_b != 0 ? 1 : 0);
        first = uint32_t(f < n_ - 1 ? f : n_ - 1);
        end = uint32_t(e < n_ ? e : n_);
        if (a < b && end <= first) end = first + 1;
    }

private:
    // ⌊x / width⌋ and the remainder, for x at most n × width (below 2^63): the estimate is within
    // one of the quotient (at most 2^23), its relative error being a few units in the last place of
    // a double, so its product with the width stays below 2^63 too and every step is a signed
    // 64-bit one.
    uint64_t quotient(uint64_t x, uint64_t& remainder) const {
        uint64_t q = uint64_t(int64_t(double(int64_t(x)) * reciprocal_));
        uint64_t product = q * width_;
        while (product > x) {
            --q;
            product -= width_;
        }
        while (x - product >= width_) {
            ++q;
            product += width_;
        }
        remainder = x - product;
        return q;
    }

    int64_t lo_, hi_;
    uint32_t n_;
    bool narrow_ = false;
    uint64_t width_ = 0;
    double reciprocal_ = 0.0;
};

}  // namespace rindle
