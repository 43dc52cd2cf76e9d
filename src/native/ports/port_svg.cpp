// The symbol of a planar port in a component picture: a bar across the port width with the
// port arrow (a plain arrow for the ports of references), a bend mark on the side of the bend,
// and the port's name anchored away from the waveguide.
#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/rounding.h"
#include "core/text_encoding.h"
#include "core/units.h"
#include "geometry/svg.h"
#include "ports/port.h"
#include "ports/port_label.h"

namespace rindle {

std::string Port::to_svg(bool fragment, const std::string& name, bool own_port) const {
    if (own_port ? !config.svg_ports : !config.svg_reference_ports) return std::string();
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    const double x = from_internal(center[0]), y = from_internal(center[1]);
    const int64_t spec_width = spec ? spec->width : 0;
    const double w = from_internal(spec_width) * 0.5;
    const double s = std::fabs(config.svg_label_scaling);
    out << "<g transform=\"translate(" << x << " " << y << ") rotate(" << input_direction << ")\">";
    if (!own_port) {
        out << "<use href=\"#ref-port-symbol\" /></g>";
    } else {
        out << "<path class=\"port\" d=\"M 0," << -w << " V " << w << "\" /><use href=\"#port-symbol\" />";
        if (bend_radius != 0)
            out << "<g transform=\"translate(0 " << (bend_radius < 0 ? -w : w)
                << ")\"><use href=\"#port-bend-symbol\" /></g>";
        out << "</g>";
    }
    if (!name.empty() && (own_port ? config.svg_port_names : config.svg_reference_port_names)) {
        if (s != 1.0) out << "<g transform=\"scale(" << s << ")\">";
        out << "<text class=\"label\" " << port_name_anchors(input_direction) << " x=\"" << x << "\" y=\"" << -y
            << "\">";
        xml_escape(out, name);
        out << "</text>";
        if (s != 1.0) out << "</g>";
    }
    if (fragment) return out.str();
    // The box spanned by the two ends of the port's width segment.
    const double radians = input_direction * M_PI / 180.0;
    const Vector2i half{round_half_away(-std::sin(radians) * double(spec_width) / 2.0),
                        round_half_away(std::cos(radians) * double(spec_width) / 2.0)};
    const Vector2i a{center[0] + half[0], center[1] + half[1]};
    const Vector2i b{center[0] - half[0], center[1] - half[1]};
    const Box2i box(Vector2i{std::min(a[0], b[0]), std::min(a[1], b[1])},
                    Vector2i{std::max(a[0], b[0]), std::max(a[1], b[1])});
    return make_svg_document_for_bounds(out.str(), box);
}

}  // namespace rindle
