#pragma once
// The SVG document that wraps the elements of every drawable object, and layer class names.
// Numbers are written in fixed notation with 6 decimals; no line breaks, no indentation.
#include <string>

#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

// The view box (x, y, width, height) of a box in micrometres, with a 5 % margin, for the
// flipped coordinate group of the document.
Vector<double, 4> svg_view_box(const Box2d& box);

// The whole document: declaration, svg element, style sheet (with extra_style appended),
// symbol definitions (with extra_definitions appended) and the y-flipped group holding content.
// scale is 1.0 for a single object and 2.0 for a component picture.
std::string make_svg_document(const std::string& content, const Box2d& box, const std::string& extra_style,
                              const std::string& extra_definitions, double scale);

// The document of a single object (scale 1, no extra style or definitions) around the box of
// its bounds given in database units.
std::string make_svg_document_for_bounds(const std::string& content, const Box2i& bounds);

// prefix + "_" + layer number + "_" + datatype, such as layer_1_0.
std::string svg_layer_class(const Layer& layer, const std::string& prefix);

}  // namespace rindle
