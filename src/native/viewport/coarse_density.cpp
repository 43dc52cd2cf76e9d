#include "viewport/coarse_density.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "viewport/query_density.h"
#include "viewport/section_writer.h"
#include "core/units.h"

namespace rindle {

namespace {

// Values of a field plane that are small whole numbers (the usual counts) take their coverage
// from a table computed with the same formula.
constexpr int kCoverageTableSize = 256;
// Per-plane values below this make the key of a cell's blended colour (three planes: 4096 keys).
constexpr uint64_t kSmallCount = 16;

struct CoarsePlane {
    uint64_t first = 0;  // index of the plane's first value
    double red = 0, green = 0, blue = 0;
    double alpha = 0, log_clear = 0;  // α and log1p(−α)
    std::array<double, kCoverageTableSize> table{};

    // 1 − (1 − α)^v: the share a stack of v layers of opacity α covers.
    double coverage(double v) const {
        if (v <= 0 || alpha <= 0) return 0;
        if (alpha >= 1) return 1;
        return -std::expm1(v * log_clear);
    }
    double lookup(float v) const {
        if (v >= 0.0f && v < float(kCoverageTableSize)) {
            const int whole = int(v);
            if (float(whole) == v) return table[whole];
        }
        return coverage(v);
    }
};

// The pixels [first, last] that the part [lo, hi] of one grid column (or row) touches, with the
// overlap length of each, for pixels of size `step` starting at `origin`.
struct CoarseSpan {
    uint64_t first = 0, last = 0;
    uint64_t offset = 0;  // into the overlap list
};

void grid_spans(int64_t begin, int64_t end, double g0, double g1, double step, uint64_t pixels,
                std::vector<CoarseSpan>& spans, std::vector<double>& overlaps) {
    spans.reserve(uint64_t(end - begin));
    for (int64_t k = begin; k < end; ++k) {
        const double lo = std::max(double(k), g0), hi = std::min(double(k + 1), g1);
        CoarseSpan span;
        span.first = uint64_t(std::min(double(pixels - 1), std::floor((lo - g0) / step)));
        span.last = uint64_t(std::min(double(pixels - 1), std::max(0.0, std::ceil((hi - g0) / step) - 1)));
        span.offset = overlaps.size();
        for (uint64_t i = span.first; i <= span.last; ++i) {
            const double p0 = g0 + double(i) * step, p1 = g0 + double(i + 1) * step;
            overlaps.push_back(std::max(0.0, std::min(hi, p1) - std::max(lo, p0)));
        }
        spans.push_back(span);
    }
}

// The grid interval of the view on one axis: from 0 when the field starts inside the view, else
// from the view's start mapped onto the field's n cells (and likewise for the end).
void grid_window(int64_t f0, int64_t f1, uint32_t n, double q0, double q1, double i0, double i1, long double& g0,
                 long double& g1) {
    const long double span = (long double)f1 - (long double)f0;
    auto cell = [&](double world) {
        const long double g = ((long double)world * kUnitsPerMicron - (long double)f0) * n / span;
        return std::clamp(g, 0.0L, (long double)n);
    };
    g0 = f0 * kMicronsPerUnit >= q0 ? 0.0L : cell(i0);
    g1 = f1 * kMicronsPerUnit <= q1 ? (long double)n : cell(i1);
}

}  // namespace

bool paint_coarse_density(const ViewportDirectField& field, const std::vector<ViewportLayer>& layers,
                          const std::vector<bool>& hidden, const Box2d& query, double viewport_width,
                          double viewport_height, uint64_t budget, std::vector<uint8_t>& out) {
    out.clear();
    if (budget < kDensityHeaderSize + 1) return false;
    if (!(query.width() > 0) || !(query.height() > 0)) return false;
    if (!(viewport_width > 0) || !(viewport_height > 0)) return false;
    if (field.width == 0 || field.height == 0 || field.max_x <= field.min_x || field.max_y <= field.min_y) return false;
    const Box2d inside(
        {std::max(field.min_x * kMicronsPerUnit, query.min[0]), std::max(field.min_y * kMicronsPerUnit, query.min[1])},
        {std::min(field.max_x * kMicronsPerUnit, query.max[0]), std::min(field.max_y * kMicronsPerUnit, query.max[1])});
    if (!(inside.width() > 0) || !(inside.height() > 0)) return false;

    const uint32_t columns = field.width, rows = field.height;
    long double gx0, gx1, gy0, gy1;
    grid_window(field.min_x, field.max_x, columns, query.min[0], query.max[0], inside.min[0], inside.max[0], gx0, gx1);
    grid_window(field.min_y, field.max_y, rows, query.min[1], query.max[1], inside.min[1], inside.max[1], gy0, gy1);
    if (gx1 <= gx0 || gy1 <= gy0) return false;

    // Image size: the viewport's share of the view, capped at 1024 by 768 and at the field's cells.
    const double s = std::min({1.0, 1024.0 / viewport_width, 768.0 / viewport_height});
    const double tw = std::round(viewport_width * s), th = std::round(viewport_height * s);
    const double cells_x = std::max<double>(double(std::ceil(gx1) - std::floor(gx0)), 1.0);
    const double cells_y = std::max<double>(double(std::ceil(gy1) - std::floor(gy0)), 1.0);
    uint64_t w =
        uint64_t(std::min(std::max(std::round(std::max(tw, 1.0) * inside.width() / query.width()), 1.0), cells_x));
    uint64_t h =
        uint64_t(std::min(std::max(std::round(inside.height() * std::max(th, 1.0) / query.height()), 1.0), cells_y));

    // Pixel budget: shrink both sides by the same factor, then one pixel at a time.
    if (budget - kDensityHeaderSize <= 3) return false;
    const uint64_t fit = (budget - kDensityHeaderSize) / 4;
    if (w * h > fit) {
        const double f = std::sqrt(double(fit) / double(w * h));
        w = std::max<uint64_t>(uint64_t(std::floor(double(w) * f)), 1);
        h = std::max<uint64_t>(uint64_t(std::floor(double(h) * f)), 1);
        while (w * h > fit) {
            if (w < h || w < 2) {
                if (h < 2) return false;
                --h;
            } else {
                --w;
            }
        }
    }

    // Visible planes with their colours; hidden layers add nothing.
    std::vector<CoarsePlane> planes;
    const uint64_t plane_size = uint64_t(columns) * rows;
    for (size_t e = 0; e < field.planes.size(); ++e) {
        const uint64_t layer = field.planes[e];
        if (layer >= layers.size() || (layer < hidden.size() && hidden[layer])) continue;
        CoarsePlane p;
        p.first = e * plane_size;
        const auto& color = layers[layer].color;
        p.red = color[0] / 255.0, p.green = color[1] / 255.0, p.blue = color[2] / 255.0;
        p.alpha = color[3] / 255.0;
        p.log_clear = std::log1p(-p.alpha);
        for (int v = 0; v < kCoverageTableSize; ++v) p.table[v] = p.coverage(v);
        planes.push_back(p);
    }

    const double g0x = double(gx0), g0y = double(gy0);
    const double px = double((gx1 - gx0) / w), py = double((gy1 - gy0) / h);
    const int64_t k_begin = int64_t(std::min<long double>(columns - 1, std::floor(gx0)));
    const int64_t k_end = int64_t(std::min<long double>(columns, std::ceil(gx1)));
    const int64_t r_begin = int64_t(std::min<long double>(rows - 1, std::floor(gy0)));
    const int64_t r_end = int64_t(std::min<long double>(rows, std::ceil(gy1)));
    std::vector<CoarseSpan> column_spans, row_spans;
    std::vector<double> column_overlaps, row_overlaps;
    grid_spans(k_begin, k_end, g0x, double(gx1), px, w, column_spans, column_overlaps);
    grid_spans(r_begin, r_end, g0y, double(gy1), py, h, row_spans, row_overlaps);

    // Each grid cell adds its colour times its overlap area to the pixels it touches. The area is
    // the product of the column and the row overlap, so a grid row is first gathered along x, pixel
    // by pixel over the columns that touch it, and then spread over the pixel rows it touches.
    // With a single visible plane the colour is the layer colour times the coverage, so only the
    // coverage is summed.
    std::vector<uint64_t> pixel_first(w + 1, 0);
    for (const CoarseSpan& cs : column_spans)
        for (uint64_t i = cs.first; i <= cs.last; ++i) ++pixel_first[i + 1];
    for (uint64_t i = 0; i < w; ++i) pixel_first[i + 1] += pixel_first[i];
    std::vector<std::pair<uint64_t, double>> pixel_columns(pixel_first[w]);
    {
        std::vector<uint64_t> fill(pixel_first.begin(), pixel_first.end() - 1);
        for (uint64_t k = 0; k < column_spans.size(); ++k) {
            const CoarseSpan& cs = column_spans[k];
            for (uint64_t i = cs.first; i <= cs.last; ++i)
                pixel_columns[fill[i]++] = {k, column_overlaps[cs.offset + (i - cs.first)]};
        }
    }

    const float* retained = field.mapped_values ? nullptr : field.values.data();
    const bool single = planes.size() == 1;
    const uint64_t channels = single ? 1 : 4;
    const uint64_t cells = column_spans.size();
    std::vector<double> gathered(channels * w, 0.0);

    SectionWriter writer(out, kDensityHeaderSize + 4 * w * h);
    writer.f64(inside.min[0]);
    writer.f64(inside.min[1]);
    writer.f64(inside.max[0]);
    writer.f64(inside.max[1]);
    writer.u32(uint32_t(w));
    writer.u32(uint32_t(h));
    writer.u32(1);
    writer.u32(uint32_t(4 * w));
    const double pixel_area = px * py;
    auto byte_of = [&](double sum) {
        // Half away from zero, clamped to 0..255 (the value is not negative once clamped).
        const double v = sum / pixel_area * 255.0;
        if (!(v > 0)) return uint8_t(0);
        if (v >= 254.5) return uint8_t(255);
        const int whole = int(v);
        return uint8_t(whole + (v - whole >= 0.5 ? 1 : 0));
    };

    // Pixel rows are summed in a ring that holds the rows the current grid row touches (grid rows
    // touch pixel rows in increasing order) and are written, from row 0, once no later grid row
    // can touch them.
    uint64_t ring = 1;
    for (const CoarseSpan& rs : row_spans) ring = std::max(ring, rs.last - rs.first + 1);
    std::vector<double> sums(ring * channels * w, 0.0);
    uint64_t written_rows = 0, started_rows = 0;
    auto write_rows_below = [&](uint64_t end) {
        for (; written_rows < end; ++written_rows) {
            const bool summed = written_rows < started_rows;
            const double* acc = sums.data() + (written_rows % ring) * channels * w;
            for (uint64_t i = 0; i < w; ++i) {
                uint8_t pixel[4] = {0, 0, 0, 0};
                if (summed && single) {
                    const CoarsePlane& p = planes[0];
                    const double c = acc[i];
                    pixel[0] = byte_of(p.red * c), pixel[1] = byte_of(p.green * c), pixel[2] = byte_of(p.blue * c);
                    pixel[3] = byte_of(c);
                } else if (summed) {
                    for (uint64_t ch = 0; ch < 4; ++ch) pixel[ch] = byte_of(acc[ch * w + i]);
                }
                writer.raw(pixel, 4);
            }
        }
    };
    // One row of colours, cell by cell (red, green, blue, alpha; only the coverage for a single
    // plane), blended plane by plane in the field's order. With up to three planes, cells whose
    // values are all small whole numbers (the usual counts) take their blended colour from a table
    // made with the same arithmetic.
    std::vector<double> colors(channels * cells, 0.0);
    std::vector<double> coverage(cells, 0.0);
    auto blend = [&](double* color, const CoarsePlane& p, double v) {
        const double keep = 1 - v;
        color[0] = color[0] * keep + p.red * v;
        color[1] = color[1] * keep + p.green * v;
        color[2] = color[2] * keep + p.blue * v;
        color[3] = color[3] * keep + v;
    };
    const bool keyed = !single && planes.size() <= 3 && retained;
    std::vector<double> keyed_colors;
    std::vector<uint32_t> keys(keyed ? cells : 0);
    std::vector<uint8_t> odd(keyed ? cells : 0);
    if (keyed) {
        uint64_t count = 1;
        for (size_t q = 0; q < planes.size(); ++q) count *= kSmallCount;
        keyed_colors.assign(4 * count, 0.0);
        for (uint64_t key = 0; key < count; ++key) {
            uint64_t rest = key;
            for (const CoarsePlane& p : planes) {
                blend(keyed_colors.data() + 4 * key, p, p.table[rest % kSmallCount]);
                rest /= kSmallCount;
            }
        }
    }
    for (int64_t r = r_begin; r < r_end && !planes.empty(); ++r) {
        const uint64_t row_start = uint64_t(r) * columns + uint64_t(k_begin);
        if (keyed) {
            // Keys plane by plane (a value that is not a small whole number marks the cell).
            std::fill(keys.begin(), keys.end(), 0u);
            std::fill(odd.begin(), odd.end(), uint8_t(0));
            uint32_t scale = 1;
            for (const CoarsePlane& p : planes) {
                const float* values = retained + p.first + row_start;
                for (uint64_t k = 0; k < cells; ++k) {
                    const float v = values[k];
                    float clamped = v > 0.0f ? v : 0.0f;
                    clamped = clamped < float(kSmallCount - 1) ? clamped : float(kSmallCount - 1);
                    const int32_t whole = int32_t(clamped);
                    odd[k] |= uint8_t(float(whole) != v);
                    keys[k] += uint32_t(whole) * scale;
                }
                scale *= uint32_t(kSmallCount);
            }
            for (uint64_t k = 0; k < cells; ++k) {
                double* color = colors.data() + 4 * k;
                if (!odd[k]) {
                    const double* known = keyed_colors.data() + 4 * uint64_t(keys[k]);
                    color[0] = known[0], color[1] = known[1], color[2] = known[2], color[3] = known[3];
                    continue;
                }
                color[0] = color[1] = color[2] = color[3] = 0;
                for (const CoarsePlane& p : planes) blend(color, p, p.lookup(retained[p.first + row_start + k]));
            }
        } else {
            if (!single) std::fill(colors.begin(), colors.end(), 0.0);
            for (const CoarsePlane& p : planes) {
                double* c = single ? colors.data() : coverage.data();
                if (retained) {
                    const float* values = retained + p.first + row_start;
                    for (uint64_t k = 0; k < cells; ++k) c[k] = p.lookup(values[k]);
                } else {
                    for (uint64_t k = 0; k < cells; ++k) c[k] = p.lookup(field.value(p.first + row_start + k));
                }
                if (single) break;
                for (uint64_t k = 0; k < cells; ++k) blend(colors.data() + 4 * k, p, c[k]);
            }
        }
        bool any = false;
        for (uint64_t k = channels - 1; k < channels * cells && !any; k += channels) any = colors[k] != 0;
        if (!any) continue;
        if (single) {
            for (uint64_t i = 0; i < w; ++i) {
                double sum = 0;
                for (uint64_t e = pixel_first[i]; e < pixel_first[i + 1]; ++e)
                    sum += colors[pixel_columns[e].first] * pixel_columns[e].second;
                gathered[i] = sum;
            }
        } else {
            for (uint64_t i = 0; i < w; ++i) {
                double sum[4] = {0, 0, 0, 0};
                for (uint64_t e = pixel_first[i]; e < pixel_first[i + 1]; ++e) {
                    const double* color = colors.data() + 4 * pixel_columns[e].first;
                    const double weight = pixel_columns[e].second;
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += color[ch] * weight;
                }
                for (uint64_t ch = 0; ch < 4; ++ch) gathered[ch * w + i] = sum[ch];
            }
        }
        const CoarseSpan& rs = row_spans[uint64_t(r - r_begin)];
        write_rows_below(rs.first);
        for (started_rows = std::max(started_rows, rs.first); started_rows <= rs.last; ++started_rows) {
            double* acc = sums.data() + (started_rows % ring) * channels * w;
            std::fill(acc, acc + channels * w, 0.0);
        }
        for (uint64_t j = rs.first; j <= rs.last; ++j) {
            const double oy = row_overlaps[rs.offset + (j - rs.first)];
            double* row = sums.data() + (j % ring) * channels * w;
            for (uint64_t i = 0; i < channels * w; ++i) row[i] += gathered[i] * oy;
        }
    }
    write_rows_below(h);

    if (writer.written() != kDensityHeaderSize + 4 * w * h) {
        out.clear();
        return false;
    }
    return true;
}

bool write_coarse_density_section(const ViewportQueryState& state, uint64_t byte_budget, std::vector<uint8_t>& out) {
    out.clear();
    if (!state.direct_field) return false;
    return paint_coarse_density(*state.direct_field, state.scene->layers, state.hidden_layer_mask, state.query_box,
                                state.viewport_width, state.viewport_height, byte_budget, out);
}

}  // namespace rindle
