#include "geometry/svg.h"

#include <algorithm>
#include <sstream>

namespace rindle {

namespace {

// The stroke width of a document: one hundredth of the view box height, thinner at larger scales.
double stroke_width(const Vector<double, 4>& view_box, double scale) { return view_box[3] * 0.01 / scale; }

}  // namespace

Vector<double, 4> svg_view_box(const Box2d& box) {
    const double w = box.max[0] - box.min[0];
    const double h = box.max[1] - box.min[1];
    const double m = 0.05 * std::max(w, h);
    return Vector<double, 4>{box.min[0] - m, -box.max[1] - m, w + (m + m), h + (m + m)};
}

std::string make_svg_document(const std::string& content, const Box2d& box, const std::string& extra_style,
                              const std::string& extra_definitions, double scale) {
    const Vector<double, 4> view = svg_view_box(box);
    const double sw = stroke_width(view, scale);
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" height=\""
        << 10.0 * scale << "rem\" viewBox=\"" << view[0] << ' ' << view[1] << ' ' << view[2] << ' ' << view[3]
        << "\">";
    out << "<style>";
    for (const char* selector : {"path", "rect", "circle", "ellipse"})
        out << selector << "{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << sw << ";}";
    out << ".reference{fill:none;stroke:#221f20;stroke-width:" << 0.7 * sw << ";}"
        << ".label{transform:scale(1,-1);fill:#221f20;font-weight:bold;font-size:" << 8 * sw << "px;}"
        << ".terminal{fill:none;stroke:#805080;stroke-width:" << sw << ";}"
        << ".dashed{stroke-dasharray:" << 5 * sw << "," << 3 * sw << ";}"
        << ".port{fill:none;stroke:#805080;stroke-width:" << 2 * sw << ";}"
        << ".virtual-connection{fill:none;stroke:#907090;stroke-width:" << 1.5 * sw << ";}";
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
    const Box2d box(Vector2d{double(bounds.min[0]) * 1e-5, double(bounds.min[1]) * 1e-5},
                    Vector2d{double(bounds.max[0]) * 1e-5, double(bounds.max[1]) * 1e-5});
    return make_svg_document(content, box, "", "", 1.0);
}

std::string svg_layer_class(const Layer& layer, const std::string& prefix) {
    return prefix + "_" + std::to_string(layer.layer) + "_" + std::to_string(layer.datatype);
}

}  // namespace rindle
