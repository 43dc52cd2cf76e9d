/*
 * Holds a layer's display data and the helpers that generate or translate it. layer_color and
 * default_layer_pattern derive a look from the layer pair alone, so the same pair gives the same
 * result each time. The pattern table serves both directions, code to text and text to code, and
 * to_string combines these texts with the fields.
 */
#include "technology/layer_spec.h"

#include <cmath>
#include <sstream>

#include "core/deep_copy_map.h"

namespace rindle {

// The pattern code is stored unchecked; layer_pattern_name copes with codes outside the table.
LayerSpec::LayerSpec(Layer layer, std::string description, LayerColor color, uint32_t pattern, bool conductive,
                     bool device_marker)
    : BaseType(ObjectKind::LayerSpec),
      layer(layer),
      description(std::move(description)),
      color(color),
      pattern(pattern),
      conductive(conductive),
      device_marker(device_marker) {}

std::string LayerSpec::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "LayerSpec (" << layer.layer << ", " << layer.datatype << ")";
        return out.str();
    }
    out << "LayerSpec(layer=(" << layer.layer << ", " << layer.datatype << "), description=\"" << description
        << "\", color=\"" << layer_color_text(color) << "\", pattern=\"" << layer_pattern_name(pattern)
        << "\", conductive=" << (conductive ? 1 : 0) << ", device_marker=" << (device_marker ? 1 : 0) << ")";
    return out.str();
}

bool LayerSpec::operator==(const LayerSpec& other) const {
    if (this == &other) return true;
    return layer == other.layer && color == other.color && pattern == other.pattern &&
           description == other.description && conductive == other.conductive && device_marker == other.device_marker;
}

std::shared_ptr<LayerSpec> deep_copy_layer_spec(const std::shared_ptr<LayerSpec>& spec, DeepCopyMap& map) {
    return map.copy_once(spec, [](const std::shared_ptr<LayerSpec>& source) {
        auto copy = std::make_shared<LayerSpec>(*source);
        copy->copy_properties(*source);
        return copy;
    });
}

// Converts hue, saturation and lightness to RGB. Layer (2, 0) with index -1 takes entry 2, yellow,
// with d = 2: s = 0.4, l = 0.8, c = 0.16, x = 0.1467 and m = 0.72, which gives the bytes 225, 221,
// 184.
LayerColor layer_color(const Layer& layer, int index) {
    // Hue sector (hue / 60 degrees) of each named colour; grey has no hue.
    static const float hues[9] = {3.5f, 0.0f, 11.0f / 12.0f, 4.5f, 1.5f, 0.5f, 35.0f / 12.0f, 16.0f / 3.0f, -1.0f};
    uint32_t i = (index >= 0 ? (uint32_t)index : layer.layer) % 9;
    int32_t d = (int32_t)(layer.layer + layer.datatype);
    float h = hues[i];
    // Odd sums are fully saturated and even ones muted; lightness cycles through 0.3, 0.55 and
    // 0.8.
    float s = i == 8 ? 0.0f : 0.4f + 0.6f * (float)(d % 2);
    float l = (float)((double)0.3f + 0.25 * (double)(d % 3));
    float c = (float)((1.0 - std::fabs(1.0 - 2.0 * (double)l)) * (double)s);
    float x = (float)((double)c * (1.0 - std::fabs(1.0 - std::fmod((double)h, 2.0))));
    float rgb[3];
    // The cases are palette indices, not hue sectors: each must match the sector of its entry in
    // hues, so reordering that table means reordering these too. Grey may use the default since
    // its c is 0.
    switch (i) {
        case 4:
            rgb[0] = x;
            rgb[1] = c;
            rgb[2] = 0;
            break;
        case 6:
            rgb[0] = 0;
            rgb[1] = c;
            rgb[2] = x;
            break;
        case 0:
            rgb[0] = 0;
            rgb[1] = x;
            rgb[2] = c;
            break;
        case 3:
            rgb[0] = x;
            rgb[1] = 0;
            rgb[2] = c;
            break;
        case 7:
            rgb[0] = c;
            rgb[1] = 0;
            rgb[2] = x;
            break;
        default:
            rgb[0] = c;
            rgb[1] = x;
            rgb[2] = 0;
            break;  // red, yellow, orange, grey
    }
    float m = l - c / 2;
    LayerColor color{0, 0, 0, 24};
    for (int k = 0; k < 3; ++k) {
        float v = (rgb[k] + m) * 256.0f;
        // The upper clamp is reached in normal use: at l = 0.8 and s = 1 the largest channel is
        // 1.0, or 256, which does not fit a byte.
        color[k] = v < 0 ? 0 : v >= 256.0f ? 255 : (uint8_t)v;
    }
    return color;
}

uint32_t default_layer_pattern(const Layer& layer) {
    // Subtracts the smaller from the larger because the unsigned difference would wrap. Layer (2,
    // 0) gives 2 % 14 + 2 = 4, a slash.
    uint32_t difference = layer.layer > layer.datatype ? layer.layer - layer.datatype : layer.datatype - layer.layer;
    return difference % 14 + 2;
}

namespace {

// Indexed by LayerPattern code, so the order must follow the enum. The extra last entry is the
// empty name returned for codes outside it.
const std::string pattern_names[kLayerPatternCount + 1] = {
    "solid", "hollow", "\\", "\\\\", "/", "//", "|", "||", "-", "=", "x", "xx", "+", "++", ".", ":", "",
};

}  // namespace

const std::string& layer_pattern_name(uint32_t pattern) {
    return pattern_names[pattern < kLayerPatternCount ? pattern : kLayerPatternCount];
}

// The search stops before the extra empty entry, so empty text is rejected. On failure the pattern
// keeps the caller's value, which the JSON reader uses as its default.
bool parse_layer_pattern(const std::string& text, uint32_t& pattern) {
    for (uint32_t code = 0; code < kLayerPatternCount; ++code) {
        if (pattern_names[code] == text) {
            pattern = code;
            return true;
        }
    }
    return false;
}

std::string layer_color_text(const LayerColor& color) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (uint8_t byte : color) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace rindle
