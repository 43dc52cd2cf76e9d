// The symbol of a 3D port in a component picture: the port arrow turned to the projection of the
// input vector on the layout plane and, for the component's own ports, the name. Unlike planar
// ports, every 3D port gets its symbol whatever the picture switches say.
#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/text_encoding.h"
#include "core/units.h"
#include "ports/port3d.h"
#include "ports/port_label.h"

namespace rindle {

std::string Port3D::to_svg(const std::string& name, bool own_port) const {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    const double x = from_internal(center[0]), y = from_internal(center[1]);
    const double angle = std::atan2(input_vector[1], input_vector[0]) * 180.0 / M_PI;
    out << "<g transform=\"translate(" << x << " " << y << ") rotate(" << angle << ")\">";
    if (!own_port) {
        out << "<use href=\"#ref-port-symbol\" /></g>";
        return out.str();
    }
    out << "<use href=\"#port-symbol\" /></g>";
    if (name.empty()) return out.str();
    const double s = std::fabs(config.svg_label_scaling);
    if (s != 1.0) out << "<g transform=\"scale(" << s << ")\">";
    out << "<text class=\"label\" " << port_name_anchors(angle) << " x=\"" << x << "\" y=\"" << -y << "\">";
    xml_escape(out, name);
    out << "</text>";
    if (s != 1.0) out << "</g>";
    return out.str();
}

}  // namespace rindle
