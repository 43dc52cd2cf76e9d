// The picture of a reference: one use element of the placed component's symbol per repetition
// element, or below the depth limit one box per element.
#include <cmath>
#include <cstdlib>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/reference.h"
#include "component/svg_symbol_table.h"
#include "core/config.h"
#include "core/text_encoding.h"
#include "core/units.h"
#include "geometry/svg.h"
#include "technology/technology_svg.h"

namespace rindle {

namespace {

double microns(long long value) { return static_cast<double>(value) * kMicronsPerUnit; }

// The 128-bit sum cannot overflow for two coordinates near the same end of the range. The division
// drops the fraction towards zero: -3 and 0 give -1.
long long midpoint(long long a, long long b) { return static_cast<long long>(((__int128)a + b) / 2); }

// One coordinate of an element's origin in um, summed exactly before the division.
double placed(long long origin, uint32_t step, long long spacing) {
    // With origin 10, step 3 and spacing 20 the sum is 70 units before the conversion.
    return static_cast<double>((__int128)origin + (__int128)step * spacing) / kUnitsPerMicron;
}

void append_number_pair(std::string& out, double x, double y) {
    append_svg_number(out, x);
    out += ' ';
    append_svg_number(out, y);
}

// A box of class "reference" per element, with the component's name when switched on.
void append_boxes(const Reference& reference, std::string& out, ErrorHandler& error) {
    std::vector<std::shared_ptr<Reference>> elements;
    reference.expand_repetition(elements);
    PlacementMemo memo;
    // A negative setting counts by its magnitude, since a negative factor in scale() would mirror
    // the labels.
    const double scaling = std::fabs(config.svg_label_scaling);
    for (const std::shared_ptr<Reference>& element : elements) {
        const Box2i box = reference_bounds(*element, true, nullptr, -1, memo, error);
        // An element that places nothing has no box to draw.
        if (box.empty()) continue;
        out += "<rect class=\"reference\" x=\"";
        append_svg_number(out, microns(box.min[0]));
        out += "\" y=\"";
        append_svg_number(out, microns(box.min[1]));
        out += "\" width=\"";
        append_svg_number(out, microns(box.max[0] - box.min[0]));
        out += "\" height=\"";
        append_svg_number(out, microns(box.max[1] - box.min[1]));
        out += "\" />";
        if (!config.svg_reference_names) continue;
        if (scaling != 1.0) {
            out += "<g transform=\"scale(";
            append_svg_number(out, scaling);
            out += ")\">";
        }
        out += "<text class=\"label\" text-anchor=\"middle\" dominant-baseline=\"central\" x=\"";
        append_svg_number(out, microns(midpoint(box.min[0], box.max[0])));
        out += "\" y=\"";
        append_svg_number(out, -microns(midpoint(box.min[1], box.max[1])));
        out += "\">";
        // A name may hold characters such as & or <, which would break the markup unescaped.
        out += xml_escaped(reference.component_name());
        out += "</text>";
        // Same condition as for the opening tag, so that the groups balance.
        if (scaling != 1.0) out += "</g>";
    }
}

}  // namespace

// Depth counts the levels still drawn in full: 0 gives boxes, a positive depth enters the
// component's symbol with one level less, and a negative depth stays unlimited. A depth of 2 thus
// enters the symbol at 1.
std::string Reference::to_svg(SvgSymbolTable& table, bool fragment_only, int64_t depth, ErrorHandler& error) const {
    // Nothing to place gives an empty string even when a whole document was asked for.
    if (!component || repetition.count() == 0) return std::string();
    std::string content;
    if (depth != 0) {
        // The text begins by closing the quote of the transform attribute, since it follows the
        // translation and the suffix in each use element. It is built once because only the
        // translation differs between elements.
        const std::string href = "\" href=\"#" + table.enter(*component, depth < 0 ? -1 : depth - 1) + "\" />";
        std::string suffix;
        // SVG applies a transform list from its right end to the point, so the component is
        // scaled, then reflected, then rotated, then translated. With rotation and reflection
        // exchanged, an angle of 30 would act as -30.
        if (rotation != 0.0) {
            suffix += " rotate(";
            append_svg_number(suffix, rotation);
            suffix += ')';
        }
        if (x_reflection) suffix += " scale(1 -1)";
        if (scaling != 1.0) {
            suffix += " scale(";
            append_svg_number(suffix, scaling);
            suffix += ')';
        }
        const uint32_t columns = repetition.columns, rows = repetition.rows;
        content.reserve(repetition.count() * (48 + suffix.size() + href.size()));
        // Index order: columns vary fastest.
        for (uint32_t row = 0; row < rows; ++row) {
            for (uint32_t column = 0; column < columns; ++column) {
                content += "<use transform=\"translate(";
                append_number_pair(content, placed(origin[0], column, repetition.spacing[0]),
                                   placed(origin[1], row, repetition.spacing[1]));
                content += ')';
                content += suffix;
                content += href;
            }
        }
    } else {
        append_boxes(*this, content, error);
    }
    // The fragment refers to symbols it does not define; their entries remain in the caller's
    // table.
    if (fragment_only) return content;

    // Every entry of the table, and those the definitions add in turn.
    std::string definitions = svg_symbol_definitions(table, -1, error);
    std::string styles;
    PlacementMemo memo;
    const Box2i bounds = empty_as_zero(reference_bounds(*this, true, nullptr, -1, memo, error));
    const Box2d box(Vector2d{microns(bounds.min[0]), microns(bounds.min[1])},
                    Vector2d{microns(bounds.max[0]), microns(bounds.max[1])});
    // Layer styles and fill patterns come from the component's technology; without one the style
    // text stays empty and the definitions hold the symbols alone.
    if (component->technology) {
        const std::vector<SvgLayerStyle> layer_styles = technology_svg_styles(*component->technology);
        styles = layer_svg_style(layer_styles);
        definitions += layer_svg_pattern(layer_styles, box, 1.0);
    }
    return make_svg_document(content, box, styles, definitions, 1.0);
}

}  // namespace rindle
