/*
 * Builds SVG text for drawings in micrometres with y up. The drawn box fixes the view box, whose
 * height and the scale fix the stroke width; symbols, label size, dashes and hatch cells are
 * multiples of that width, so they keep their proportions in a drawing of any size. For layered
 * drawings the style and pattern texts are made first, then handed to the document builder with
 * the same box and scale. Those two texts are linked by pattern ids derived from the layer class.
 */
#include "geometry/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "core/units.h"

namespace rindle {

namespace {

// The stroke width of a document: one hundredth of the view box height, thinner at larger scales.
double stroke_width(const Vector<double, 4>& view_box, double scale) { return view_box[3] * 0.01 / scale; }

// A stream writing doubles in fixed notation with the given decimals.
struct FixedStream {
    explicit FixedStream(int decimals) { out << std::fixed << std::setprecision(decimals); }
    std::ostringstream out;
};

// One hatch line of a pattern cell; coordinates are given as text (numbers or literal "0").
void write_line(std::ostream& out, const std::string& x1, const std::string& y1, const std::string& x2,
                const std::string& y2, const std::string& color, double stroke) {
    out << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
        << "\" style=\"stroke:" << color << ";stroke-width:" << svg_number(stroke) << "\" />";
}

}  // namespace

std::string svg_number(double value) {
    std::ostringstream out;
    write_svg_number(out, value);
    return out.str();
}

// Flags and precision are put back afterwards, so the caller's own number formatting on this
// stream is unchanged.
void write_svg_number(std::ostream& out, double value) {
    std::ios::fmtflags flags = out.flags();
    std::streamsize precision = out.precision();
    out << std::fixed << std::setprecision(6) << value;
    out.flags(flags);
    out.precision(precision);
}

void append_svg_number(std::string& out, double value) {
    char buffer[64];
    // to_chars writes no terminating zero, so the length comes from end.ptr.
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    // Only magnitudes beyond 1e57 do not fit; they take the stream's way.
    if (end.ec == std::errc()) out.append(buffer, end.ptr);
    else out += svg_number(value);
}

double svg_stroke_width(const Box2d& box, double scale) { return stroke_width(svg_view_box(box), scale); }

// The group's flip turns y into -y, so the top edge is -max_y. A box from (0, 0) to (10, 4) has m
// = 0.5 and gives x = -0.5, y = -4.5, width 11, height 5, which ends at y = 0.5, a margin below
// the flipped bottom edge.
Vector<double, 4> svg_view_box(const Box2d& box) {
    const double w = box.max[0] - box.min[0];
    const double h = box.max[1] - box.min[1];
    const double m = 0.05 * std::max(w, h);
    return Vector<double, 4>{box.min[0] - m, -box.max[1] - m, w + (m + m), h + (m + m)};
}

std::string make_svg_document(const std::string& content, const Box2d& box, const std::string& extra_style,
                              const std::string& extra_definitions, double scale) {
    const Vector<double, 4> view = svg_view_box(box);
    // The stroke shrinks by the factor that the height in rem grows by. With a view height of 5,
    // scale 1 gives 0.05 on a 10rem picture and scale 2 gives 0.025 on a 20rem one, which is
    // 0.1rem on the page both times.
    const double sw = stroke_width(view, scale);
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" height=\""
        << 10.0 * scale << "rem\" viewBox=\"" << view[0] << ' ' << view[1] << ' ' << view[2] << ' ' << view[3] << "\">";
    out << "<style>";
    for (const char* selector : {"path", "rect", "circle", "ellipse"})
        out << selector << "{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << sw << ";}";
    // Class selectors outrank the element rules above, so a path with one of these classes takes
    // its fill and stroke from here. The label's own scale(1,-1) undoes the flip of the
    // surrounding group, without which text would be upside down.
    out << ".reference{fill:none;stroke:#221f20;stroke-width:" << 0.7 * sw << ";}"
        << ".label{transform:scale(1,-1);fill:#221f20;font-weight:bold;font-size:" << 8 * sw << "px;}"
        << ".terminal{fill:none;stroke:#805080;stroke-width:" << sw << ";}"
        << ".dashed{stroke-dasharray:" << 5 * sw << "," << 3 * sw << ";}"
        << ".port{fill:none;stroke:#805080;stroke-width:" << 2 * sw << ";}"
        << ".virtual-connection{fill:none;stroke:#907090;stroke-width:" << 1.5 * sw << ";}";
    // Placed last, so an extra rule wins over a built-in one of equal specificity.
    out << extra_style << "</style>";
    out << "<defs>"
        << "<path id=\"port-symbol\" class=\"port\" d=\"M 0," << -4 * sw << " L " << 6 * sw << ",0 0," << 4 * sw
        << "\" />"
        << "<path id=\"ref-port-symbol\" class=\"port\" style=\"stroke-opacity:0.33;\" d=\"M 0," << -3 * sw << " C "
        << 4 * sw << "," << -3 * sw << " " << 4 * sw << "," << 3 * sw << " 0," << 3 * sw << "\" />"
        << "<circle id=\"port-bend-symbol\" style=\"stroke-width:0;stroke:none;fill:#805080;fill-opacity:1;\" "
           "cx=\"0\" cy=\"0\" r=\""
        << 1.8 * sw << "\" />"
        << "<circle id=\"connection-symbol\" style=\"stroke-width:0;stroke:none;fill:#907090;fill-opacity:1;\" "
           "cx=\"0\" cy=\"0\" r=\""
        << sw * 2.1 << "\" />";
    out << extra_definitions << "</defs>";
    out << "<g transform=\"scale(1 -1)\">" << content << "</g></svg>";
    return out.str();
}

std::string make_svg_document_for_bounds(const std::string& content, const Box2i& bounds) {
    const Box2d box(to_microns(bounds.min), to_microns(bounds.max));
    return make_svg_document(content, box, "", "", 1.0);
}

std::string svg_layer_class(const Layer& layer, const std::string& prefix) {
    return prefix + "_" + std::to_string(layer.layer) + "_" + std::to_string(layer.datatype);
}

std::string svg_color_text(const Rgba& color) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (size_t i = 0; i < 3; ++i) {
        // High four bits first, then the low four: 83 is 5 * 16 + 3 and becomes "53".
        text += digits[color[i] >> 4];
        text += digits[color[i] & 15];
    }
    return text;
}

std::string layer_svg_style(const std::vector<SvgLayerStyle>& layers) {
    FixedStream stream(3);
    auto& out = stream.out;
    for (const auto& spec : layers) {
        std::string c = svg_color_text(spec.color);
        double a = spec.color[3] / 255.0;
        std::string k = svg_layer_class(spec.layer, "layer");
        out << '.' << k << "{stroke:" << c << ';';
        // Alpha is the opacity of a solid fill, but a hatch uses alpha to the power 0.3, which
        // keeps its thin lines more visible: alpha 128 gives 0.502 solid and 0.813 hatched.
        if (spec.pattern == 0) out << "fill:" << c << ";fill-opacity:" << a << ';';
        else if (spec.pattern == 1) out << "fill:none;";
        else out << "fill:url(#pat-" << k << ");fill-opacity:" << std::pow(a, 0.3) << ';';
        out << "}." << svg_layer_class(spec.layer, "label") << "{fill:" << c << ";}";
    }
    return out.str();
}

std::string layer_svg_pattern(const std::vector<SvgLayerStyle>& layers, const Box2d& box, double scale) {
    // Has to come from the same box and scale as the document, or the hatches no longer match its
    // stroke width. Hatch lines are half as wide as outlines, and the dots use the same value as
    // their radius.
    double sw = svg_stroke_width(box, scale);
    double r = 0.5 * sw;
    FixedStream stream(6);
    auto& out = stream.out;
    for (const auto& spec : layers) {
        int32_t pattern = spec.pattern;
        if (pattern == 0 || pattern == 1) continue;
        // Odd hatches repeat every 3 stroke widths instead of 5: at a stroke width of 0.05 the
        // cell is 0.15 rather than 0.25.
        bool dense = pattern >= 3 && pattern <= 15 && pattern % 2 == 1;
        double cell = (dense ? 3 : 5) * sw;
        double h = cell * 0.5;
        uint32_t n = spec.layer.layer, t = spec.layer.datatype;
        // Shifts the cell by a fraction below 1 that depends only on layer and datatype, so many
        // layers sharing a hatch do not draw their lines on top of each other. Layer 1, datatype 0
        // gives 7/17 of a cell in x and 11/19 in y.
        double tx = (double)((uint32_t)(7u * n + 13u * t) % 17u) / 17.0;
        double ty = (double)((uint32_t)(11u * n + 3u * t) % 19u) / 19.0;
        std::string color = svg_color_text(spec.color);

        // The id must stay equal to the one in the fill url written by layer_svg_style. With
        // userSpaceOnUse the cell is measured in drawing units and does not stretch with the
        // filled shape.
        out << "<pattern id=\"pat-" << svg_layer_class(spec.layer, "layer")
            << "\" patternUnits=\"userSpaceOnUse\" width=\"" << cell << "\" height=\"" << cell
            << "\" patternTransform=\"translate(" << tx * cell << "," << ty * cell << ")\">";

        std::string P = svg_number(cell), H = svg_number(h), PH = svg_number(cell + h), minus_h = "-" + H;
        // The first line joins two opposite corners of the cell. The other two run parallel
        // through the remaining corners, (P, P) and (0, 0), and supply the part of the stroke that
        // spills over from neighbouring cells; without them the tiled line would be notched at the
        // corners.
        auto backward = [&] {
            write_line(out, P, "0", "0", P, color, r);
            write_line(out, PH, H, H, PH, color, r);
            write_line(out, H, minus_h, minus_h, H, color, r);
        };
        // The same construction for the other diagonal, with the extra lines passing through (0,
        // P) and (P, 0).
        auto forward = [&] {
            write_line(out, "0", "0", P, P, color, r);
            write_line(out, minus_h, H, H, PH, color, r);
            write_line(out, H, minus_h, PH, H, color, r);
        };
        auto vertical = [&] { write_line(out, H, "0", H, P, color, r); };
        auto horizontal = [&] { write_line(out, "0", H, P, H, color, r); };
        // Each even number shares its drawing with the odd number after it, since the two differ
        // only in the cell size chosen above.
        switch (pattern) {
            case 2:
            case 3: backward(); break;
            case 4:
            case 5: forward(); break;
            case 6:
            case 7: vertical(); break;
            case 8:
            case 9: horizontal(); break;
            case 10:
            case 11:
                forward();
                backward();
                break;
            case 12:
            case 13:
                vertical();
                horizontal();
                break;
            case 14:
            case 15:
                out << "<circle cx=\"" << H << "\" cy=\"" << H << "\" r=\"" << svg_number(r)
                    << "\" style=\"stroke:none;fill:" << color << ";fill-opacity:1.0\" />";
                break;
            default: break;  // unknown patterns: an empty cell
        }
        out << "</pattern>";
    }
    return out.str();
}

}  // namespace rindle
