#pragma once
// One layer of a technology: layer pair, description, display colour and hatch pattern,
// and the two flags read by electrical connectivity extraction.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base_type.h"
#include "core/layer.h"

namespace rindle {

struct DeepCopyMap;

// R, G, B and A (opacity, 255 opaque).
using LayerColor = std::array<uint8_t, 4>;

// Display hatch patterns; a stored code above 15 is kept as it is and has no name.
enum LayerPattern : uint32_t {
    kPatternSolid = 0,
    kPatternHollow,
    kPatternBackslash,
    kPatternDoubleBackslash,
    kPatternSlash,
    kPatternDoubleSlash,
    kPatternBar,
    kPatternDoubleBar,
    kPatternHyphen,
    kPatternEquals,
    kPatternCross,
    kPatternDoubleCross,
    kPatternPlus,
    kPatternDoublePlus,
    kPatternDot,
    kPatternColon,
};
constexpr uint32_t kLayerPatternCount = 16;

class LayerSpec : public BaseType {
public:
    LayerSpec(Layer layer, std::string description, LayerColor color, uint32_t pattern, bool conductive,
              bool device_marker);
    LayerSpec(const LayerSpec& other) = default;
    ~LayerSpec() override = default;

    // repr: the constructor-like form; otherwise "LayerSpec (layer, datatype)".
    std::string to_string(bool repr) const override;

    // Fields only; properties and identifiers are not compared.
    bool operator==(const LayerSpec& other) const;
    bool operator!=(const LayerSpec& other) const { return !(*this == other); }

    Layer layer;
    std::string description;
    LayerColor color{};
    uint32_t pattern = kPatternSolid;  // a LayerPattern code
    bool conductive = false;           // carries electrical current
    bool device_marker = false;        // marks regions removed from conductors
};

// The copy recorded in the map, or a new copy recorded there (properties copied too).
std::shared_ptr<LayerSpec> deep_copy_layer_spec(const std::shared_ptr<LayerSpec>& spec, DeepCopyMap& map);

// Generated display colour. `index` 0 to 8 selects blue, red, yellow, purple, green, orange,
// cyan, magenta or grey; -1 picks one by the layer number. Shade and saturation vary with the
// layer pair so that neighbouring layers differ; the alpha byte is always 24.
LayerColor layer_color(const Layer& layer, int index);

// Hatch of a layer without an explicit pattern: one of the codes 2 to 15, never solid or hollow.
uint32_t default_layer_pattern(const Layer& layer);

// The pattern's text ("solid", "hollow", "\", ...); empty for a code outside the table.
const std::string& layer_pattern_name(uint32_t pattern);
// True (and the code set) only when the whole text is one of the 16 names.
bool parse_layer_pattern(const std::string& text, uint32_t& pattern);

// "#rrggbbaa" in lowercase hexadecimal.
std::string layer_color_text(const LayerColor& color);

}  // namespace rindle
