// Composition of the layer planes into premultiplied RGBA samples: fills at the layer's opacity
// through a gamma, hatch families in the hatched mode, outlines opaque on top.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "viewport/raster_state.h"

namespace rindle {

namespace {

// Distance from t to the middle of its period of length m, between 0 and m / 2. Lines therefore
// sit at half periods: with m = 16, t = 8 gives 0 and t = 0 gives 8. The floor keeps this true for
// negative t.
double fraction_distance(double t, double m) { return std::fabs(t / m - std::floor(t / m) - 0.5) * m; }

// Smoothstep falling from 1 to 0 over 1.5 units centred on the edge, so a distance equal to `half`
// gives exactly 0.5. With `half` = 0.5 even the centre of a line stays slightly below full
// coverage.
double smooth(double distance, double half) {
    const double low = half - 0.75, high = half + 0.75;
    const double z = std::clamp((distance - low) / (high - low), 0.0, 1.0);
    return 1.0 - z * z * (3.0 - 2.0 * z);
}

// The exponent 0.3 lifts low alphas: 128 becomes 207 at scale 1 and 135 at scale 0.65, while 0
// stays 0.
uint8_t gamma_opacity(double scale, uint8_t alpha) {
    const double value = std::round(scale * 255.0 * std::pow(alpha / 255.0, 0.3));
    return uint8_t(std::clamp(value, 0.0, 255.0));
}

}  // namespace

uint8_t fill_opacity(uint8_t alpha) { return gamma_opacity(1.0, alpha); }

uint8_t hatch_opacity(int32_t pattern, uint8_t alpha) { return pattern == 0 ? 77 : gamma_opacity(0.65, alpha); }

double hatch_coverage(int32_t p, double dpr, uint32_t layer, uint32_t datatype, uint64_t i, uint64_t j, uint32_t px,
                      uint32_t py) {
    if (p == 0) return 1.0;
    if (p == 1 || p < 0 || p > 15) return 0.0;
    double m = 16.0 * dpr;
    // Taken before m shrinks for odd patterns, which thus get denser lines of the same width: at
    // dpr 1 the period drops from 16 to 9.6 and w stays 1.6.
    const double w = std::max(m / 10.0, 1.0);
    if (p % 2 == 1) m = 0.6 * m;
    const uint64_t L = layer, D = datatype;
    // Shifts the pattern by a fraction of a period that depends on layer and datatype, so
    // overlapping layers seldom hatch the same spots. Layer 1, datatype 0 moves by 7/17 of m.
    const double phase_x = double((7 * L + 13 * D) % 17) * m / -17.0;
    const double phase_y = double((11 * L + 3 * D) % 19) * m / -19.0;
    // The integer halving gives each 2 by 2 block of samples one coverage value. Adding px and py
    // keeps the hatch continuous between rasters whose offsets differ.
    const double u = double(i / 2) + double(px) - 0.5 + phase_x;
    const double v = double(py) + double(j / 2) - 0.5 + phase_y;
    const double half = w / 2.0;
    switch (p) {
        case 2:
        case 3: return smooth(fraction_distance(u + v, m), half);
        case 4:
        case 5: return smooth(fraction_distance(u - v, m), half);
        case 6:
        case 7: return smooth(fraction_distance(u, m), half);
        case 8:
        case 9: return smooth(fraction_distance(v, m), half);
        case 10:
        case 11: return std::max(smooth(fraction_distance(u + v, m), half), smooth(fraction_distance(u - v, m), half));
        case 12:
        case 13: return std::max(smooth(fraction_distance(u, m), half), smooth(fraction_distance(v, m), half));
        default: {
            const double a = u / m - std::floor(u / m) - 0.5, b = v / m - std::floor(v / m) - 0.5;
            // Dots at the cell centres; w is passed as the radius here, not as a full width.
            return smooth(std::sqrt(a * a + b * b) * m, w);
        }
    }
}

// Source-over on premultiplied samples, rounding to nearest. The opacity is `a` alone, color[3] is
// ignored, and `a` must not exceed 255 or 255 - a wraps.
void blend_over(uint8_t* sample, const std::array<uint8_t, 4>& color, uint32_t a) {
    for (int c = 0; c < 3; ++c)
        sample[c] = uint8_t(std::min(255u, (color[c] * a + 127) / 255 + (sample[c] * (255 - a) + 127) / 255));
    sample[3] = uint8_t(std::min(255u, a + (sample[3] * (255 - a) + 127) / 255));
}

bool raster_has_drawing(const ViewportRasterState& state) {
    auto any = [](const RasterPlane& plane) {
        return std::any_of(plane.begin(), plane.end(), [](uint32_t w) { return w != 0; });
    };
    for (const ViewportRasterLayerSlot& slot : state.slots) {
        if (any(slot.outline)) return true;
        if (state.fill_used(slot.layer) && any(slot.fill)) return true;
    }
    return false;
}

// Paints in ascending layer index, fill and outline of a slot together, so a later layer's fill
// can still tint an earlier outline.
void compose_layers(const ViewportRasterState& state, std::vector<uint8_t>& rgba) {
    std::vector<size_t> order(state.slots.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return state.slots[a].layer < state.slots[b].layer; });
    const ViewportRasterTransform& t = *state.transform;
    for (size_t index : order) {
        const ViewportRasterLayerSlot& slot = state.slots[index];
        const ViewportLayer& layer = state.scene->layers[slot.layer];
        const bool use_fill = state.fill_used(slot.layer);
        const uint32_t fill_alpha = fill_opacity(layer.color[3]);
        const uint32_t hatch_alpha = hatch_opacity(layer.pattern, layer.color[3]);
        const std::array<uint8_t, 4> opaque{layer.color[0], layer.color[1], layer.color[2], 255};
        for (uint64_t j = 0; j < state.samples_y; ++j) {
            for (uint64_t w = 0; w < state.words_per_row; ++w) {
                const uint64_t at = j * state.words_per_row + w;
                const uint32_t fill_word = use_fill ? slot.fill[at] : 0u;
                const uint32_t outline_word = slot.outline[at];
                uint32_t bits = fill_word | outline_word;
                while (bits) {
                    const int bit = __builtin_ctz(bits);
                    bits &= bits - 1;
                    // Bit 0 is the leftmost sample of a word. Bits at or beyond samples_x must be
                    // clear, since they would land in the next row.
                    const uint64_t i = w * 32 + uint64_t(bit);
                    uint8_t* sample = rgba.data() + 4 * (j * state.samples_x + i);
                    if ((fill_word >> bit) & 1u) {
                        if (state.display_mode == kDisplayFilled) {
                            blend_over(sample, layer.color, fill_alpha);
                        } else {
                            const double h =
                                hatch_coverage(layer.pattern, t.dpr, layer.layer, layer.datatype, i, j, t.px, t.py);
                            const uint32_t a = uint32_t(std::round(h * double(hatch_alpha)));
                            if (a != 0) blend_over(sample, layer.color, a);
                        }
                    }
                    if ((outline_word >> bit) & 1u) std::copy(opaque.begin(), opaque.end(), sample);
                }
            }
        }
    }
}

}  // namespace rindle
