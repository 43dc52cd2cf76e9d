#pragma once
// Shared pieces of every SVG picture: the document frame (view box, stylesheet, symbol
// definitions, flipped coordinate group), layer class names, per-layer CSS rules and hatch patterns.
//
// Text rules for all SVG output: no line breaks or indentation; attributes as ` name="value"`;
// childless elements end with " />"; computed numbers in fixed notation with 6 decimals
// (svg_number); literal zeros of templates as the single digit 0. Text content and attribute
// values taken from user data go through xml_escape (core/text_encoding.h).
//
// Each drawable writes its own element in the document's coordinates (um, y up: the document
// group flips y) and calls make_svg_document: scale 1.0 for a single object, 2.0 for a component.
// Elements use the classes of the stylesheet: "reference", "label", "terminal", "dashed", "port",
// "virtual-connection", the layer classes svg_layer_class(layer, "layer") for shapes and
// svg_layer_class(layer, "label") for label text, and place the symbols "#port-symbol",
// "#ref-port-symbol", "#port-bend-symbol" and "#connection-symbol" with <use href="...">.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

// Red, green, blue, alpha.
using Rgba = std::array<uint8_t, 4>;

// What the pictures use of a layer specification; technologies list their layers in map order.
struct SvgLayerStyle {
    Layer layer;
    Rgba color{0, 0, 0, 255};
    int32_t pattern = 0;  // 0 solid, 1 hollow, 2..15 hatches (odd: denser), see layer_svg_pattern
};

// A number in fixed notation with 6 decimals (1 -> "1.000000", -0.5 -> "-0.500000").
std::string svg_number(double value);
void write_svg_number(std::ostream& out, double value);
// The same number appended to a text (for writers of many elements).
void append_svg_number(std::string& out, double value);

// The view box (x, y, width, height) of a box in micrometres, with a 5 % margin of its larger
// side, for the flipped coordinate group of the document (y starts from -max_y).
Vector<double, 4> svg_view_box(const Box2d& box);

// Stroke width of a document drawn over this box at this scale.
double svg_stroke_width(const Box2d& box, double scale);

// The whole document around `content`; extra_style and extra_definitions are inserted verbatim
// into <style> and <defs> (the outputs of layer_svg_style and layer_svg_pattern).
std::string make_svg_document(const std::string& content, const Box2d& box, const std::string& extra_style,
                              const std::string& extra_definitions, double scale);

// The document of a single object (scale 1, no extra style or definitions) around the box of
// its bounds given in database units.
std::string make_svg_document_for_bounds(const std::string& content, const Box2i& bounds);

// prefix + "_" + layer + "_" + datatype, e.g. "layer_1_0" or "label_1_0".
std::string svg_layer_class(const Layer& layer, const std::string& prefix);

// "#rrggbb" (alpha not included).
std::string svg_color_text(const Rgba& color);

// CSS rules of the layers: stroke and fill (solid, none, or a hatch pattern) of the shapes and
// the fill of the labels.
std::string layer_svg_style(const std::vector<SvgLayerStyle>& layers);

// <pattern> definitions for the hatched layers (pattern other than 0 and 1), sized for a
// document of this box and scale.
std::string layer_svg_pattern(const std::vector<SvgLayerStyle>& layers, const Box2d& box, double scale);

}  // namespace rindle
