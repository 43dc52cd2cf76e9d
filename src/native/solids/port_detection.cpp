/*
 * Finds where a component's outline could take a port and keeps the places that every path profile
 * of a specification confirms. detect_ports makes two passes: propose_candidates turns edges of
 * about the right length into candidate ports, then profile_found strikes out those lacking an
 * edge for some profile. Both read edges through layer_segments, which gathers a layer once per
 * call and indexes it. The survivors are sorted by center, optionally thinned of connected pairs,
 * and cleared of ports the component already has.
 */
#include "solids/port_detection.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "component/component.h"
#include "component/placed_polygons.h"
#include "core/config.h"
#include "geometry/box_rtree.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "technology/mask_spec.h"
#include "technology/port_spec.h"

namespace rindle {

namespace bgi = boost::geometry::index;

namespace {

constexpr double kUnknownAngle = -1024.0;

struct DetectionSegment {
    int64_t x0, y0, x1, y1;
    mutable double normal = kUnknownAngle;

    // The edge's direction turned to its left, in degrees; computed once.
    double normal_angle() const {
        // Axis-parallel edges get exact values. Slanted ones come from atan2 and may be negative:
        // (10, 0) to (0, 10) gives -135, while a leftward edge gives 270, so angles must be
        // compared modulo 360.
        if (normal == kUnknownAngle) {
            const int64_t dx = x1 - x0;
            if (dx == 0) {
                normal = y0 > y1 ? 0.0 : 180.0;
            } else if (y0 == y1) {
                normal = dx > 0 ? 90.0 : 270.0;
            } else {
                normal = std::atan2(double(dx), double(y0 - y1)) / M_PI * 180.0;
            }
        }
        return normal;
    }
};

struct LayerHash {
    size_t operator()(const Layer& layer) const { return (size_t)hash_layer(layer); }
};

// The index stores positions in `segments`, so the vector must not be reordered or shortened once
// the index is built.
struct LayerSegments {
    std::vector<DetectionSegment> segments;
    BoxRtree index;
};

using SegmentMap = std::unordered_map<Layer, LayerSegments, LayerHash>;

bool boxes_meet(const Box2i& a, const Box2i& b) {
    return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] && b.min[1] <= a.max[1];
}

bool box_holds(const Box2i& box, const Vector2i& p) {
    return box.min[0] <= p[0] && p[0] <= box.max[0] && box.min[1] <= p[1] && p[1] <= box.max[1];
}

// The map is keyed by layer alone, so one map must serve a single component, search box and turn
// angle. The returned reference survives later insertions, since unordered_map does not move its
// elements.
const LayerSegments& layer_segments(const Component& component, const Layer& layer, const Box2i& search,
                                    double minimal_turn_angle, SegmentMap& map, ErrorHandler& error) {
    auto found = map.find(layer);
    if (found != map.end()) return found->second;
    LayerSegments& entry = map[layer];
    std::vector<RtreeValue> boxes;
    for (const Polygon& polygon : component_polygons(component, &layer, -1, error)) {
        for (const EdgeSegment& edge : polygon.edge_segments(true, minimal_turn_angle)) {
            Box2i box(edge.first, edge.first);
            box.expand(edge.second);
            if (!boxes_meet(box, search)) continue;
            boxes.emplace_back(rtree_box(box), entry.segments.size());
            entry.segments.push_back({edge.first[0], edge.first[1], edge.second[0], edge.second[1]});
        }
    }
    entry.index = BoxRtree(boxes.begin(), boxes.end());
    return entry;
}

int64_t snap_to_grid(int64_t v) { return snap_port_coordinate(v, config.grid); }

// Takes an edge as the end of the profile and works back to the port center. For an edge from (0,
// 250) to (0, -250) and a profile 500 wide with offset 100, shift is (0, 100) and middle is (0,
// 0): the plain port sits at (0, -100), the inverted one at (0, 100).
void propose_candidates(const PortSpec& spec, const std::shared_ptr<PortSpec>& shared_spec, const PathProfile& profile,
                        const LayerSegments& layer, const Box2i& search, std::vector<std::shared_ptr<Port>>& list) {
    // Only profiles strictly inside the port width propose ports; wider ones just confirm them in
    // profile_found.
    if (profile.width + 2 * std::llabs(profile.offset) >= spec.width) return;
    const bool symmetric = spec.symmetric();
    const int64_t grid = config.grid;
    for (const DetectionSegment& s : layer.segments) {
        const double length = std::hypot(double(s.x0 - s.x1), double(s.y0 - s.y1));
        // A slanted edge with its ends on the grid seldom has the exact width. With a grid of 5
        // and a width of 500, rounded lengths 491 to 509 pass.
        if (std::llabs(std::llround(length) - profile.width) >= 2 * grid) continue;
        const double scale = length < 1e-16 ? 1.0 : profile.offset / length;
        const Vector2i shift{std::llround((s.x0 - s.x1) * scale), std::llround((s.y0 - s.y1) * scale)};
        const Vector2i middle{(s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2};
        for (int side = 0; side < (symmetric ? 1 : 2); side++) {
            const Vector2i center = side == 0 ? middle - shift : middle + shift;
            auto candidate = std::make_shared<Port>(center, s.normal_angle(), 0, shared_spec, true, side == 1);
            if (!box_holds(search, candidate->center)) continue;
            bool known = false;
            for (const std::shared_ptr<Port>& existing : list) {
                if (candidate_ports_match(*existing, *candidate)) {
                    known = true;
                    break;
                }
            }
            if (!known) list.push_back(std::move(candidate));
        }
    }
}

// True when a segment of the profile's layer confirms the candidate.
bool profile_found(const Port& c, const PathProfile& profile, int64_t port_width, const LayerSegments& layer,
                   double tolerance_angle) {
    // Inverting mirrors the profile across the port's axis, matching the second side in
    // propose_candidates.
    const int64_t offset = c.inverted ? -profile.offset : profile.offset;
    const int64_t w = profile.width;
    const double theta = c.input_direction / 180.0 * M_PI;
    const double sin_t = std::sin(theta), cos_t = std::cos(theta);
    const double half_width = c.spec->width / 2.0;
    const Vector2i across{std::llround(-sin_t * half_width), std::llround(cos_t * half_width)};
    Box2i section(c.center - across, c.center - across);
    section.expand(c.center + across);
    // Offsets are measured to the left of the input direction. The results are snapped because
    // they are compared with edge ends for equality.
    auto lateral = [&](double p) {
        return Vector2i{snap_to_grid(c.center[0] + std::llround(p * -sin_t)),
                        snap_to_grid(c.center[1] + std::llround(p * cos_t))};
    };
    auto faces = [&](const DetectionSegment& s) {
        return std::fabs(std::remainder(s.normal_angle() - c.input_direction, 360.0)) < tolerance_angle;
    };
    std::vector<RtreeValue> hits;
    // Both profile ends lie within the port, so one edge must join exactly these points. In the
    // example of propose_candidates, the center (0, -100) puts a at y = -100 + 350 = 250 and b at
    // -100 - 150 = -250.
    if (w + 2 * std::llabs(offset) < port_width) {
        const Vector2i a = lateral(offset + w / 2.0), b = lateral(offset - w / 2.0);
        layer.index.query(bgi::covered_by(rtree_box(section)), std::back_inserter(hits));
        for (const RtreeValue& hit : hits) {
            const DetectionSegment& s = layer.segments[hit.second];
            if (s.x0 == a[0] && s.y0 == a[1] && s.x1 == b[0] && s.y1 == b[1] && faces(s)) return true;
        }
        return false;
    }
    // One profile end reaches or passes the port's side, so only the end nearer the axis is
    // compared. Width 2000, offset 800 and port width 3000 put it at 800 - 1000 = -200, the edge's
    // second end.
    if (w - 2 * std::llabs(offset) < port_width) {
        const Vector2i p = lateral(offset > 0 ? offset - w / 2.0 : offset + w / 2.0);
        layer.index.query(bgi::intersects(rtree_box(section)), std::back_inserter(hits));
        for (const RtreeValue& hit : hits) {
            const DetectionSegment& s = layer.segments[hit.second];
            const bool at_point = offset > 0 ? (s.x1 == p[0] && s.y1 == p[1]) : (s.x0 == p[0] && s.y0 == p[1]);
            if (at_point && faces(s)) return true;
        }
        return false;
    }
    // The profile spans the whole port, so the edge has only to run across the section. Covering
    // boxes do not prove that for a slanted edge, hence the distance test below.
    layer.index.query(bgi::covers(rtree_box(section)), std::back_inserter(hits));
    auto distance = [&](double x, double y) {
        return std::fabs((x - c.center[0]) * cos_t + (y - c.center[1]) * sin_t);
    };
    for (const RtreeValue& hit : hits) {
        const DetectionSegment& s = layer.segments[hit.second];
        if (!faces(s)) continue;
        // The angle tolerance allows a small tilt, so these points may differ in distance; the
        // closest one decides.
        const double nearest = std::min({distance(s.x0, s.y0), distance(s.x1, s.y1),
                                         distance(double((s.x0 + s.x1) / 2), double((s.y0 + s.y1) / 2))});
        if (2 * nearest < config.grid) return true;
    }
    return false;
}

// Stricter than candidate_ports_match: bend radius, extension and inversion must agree as well,
// and a missing specification does not match another port's.
bool same_as_component_port(const Port& candidate, const Port& port) {
    return &candidate == &port || (candidate.center == port.center && candidate.bend_radius == port.bend_radius &&
                                   candidate.extended == port.extended && candidate.inverted == port.inverted &&
                                   is_congruent(candidate.input_direction, port.input_direction, 360.0) &&
                                   candidate.spec && port.spec && *candidate.spec == *port.spec);
}

// Needs `output` sorted by center, since the inner scan stops at the first different one. A port
// pairs at most once: if the first two of three connect, the third stays.
void drop_internal_connections(std::vector<std::shared_ptr<Port>>& output) {
    std::vector<bool> removed(output.size(), false);
    std::vector<std::shared_ptr<Port>> kept;
    for (size_t i = 0; i < output.size(); i++) {
        if (removed[i]) continue;
        bool connected = false;
        for (size_t j = i + 1; j < output.size() && output[j]->center == output[i]->center; j++) {
            if (!removed[j] && output[i]->is_connected_to(*output[j])) {
                removed[j] = true;
                connected = true;
                break;
            }
        }
        if (!connected) kept.push_back(output[i]);
    }
    output = std::move(kept);
}

}  // namespace

bool candidate_ports_match(const Port& a, const Port& b) {
    if (&a == &b) return true;
    if (a.center != b.center || !is_congruent(a.input_direction, b.input_direction, 360.0)) return false;
    if (!a.spec || !b.spec) return a.spec == b.spec;
    if (a.inverted == b.inverted || a.spec->symmetric()) return *a.spec == *b.spec;
    std::shared_ptr<PortSpec> inverted = b.spec->inverted();
    return inverted && *a.spec == *inverted;
}

void detect_ports(const Component& component, const std::vector<std::shared_ptr<PortSpec>>& specs, const Box2i& search,
                  bool skip_internal_connections, std::vector<std::shared_ptr<Port>>& output, ErrorHandler& error,
                  double minimal_turn_angle) {
    SegmentMap segments;
    std::unordered_map<const PortSpec*, std::vector<std::shared_ptr<Port>>> candidates;
    for (const std::shared_ptr<PortSpec>& spec : specs) {
        if (!spec) continue;
        std::vector<std::shared_ptr<Port>>& list = candidates[spec.get()];
        for (const auto& [name, profile] : spec->path_profiles) {
            const LayerSegments& layer =
                layer_segments(component, profile.layer, search, minimal_turn_angle, segments, error);
            propose_candidates(*spec, spec, profile, layer, search, list);
        }
    }
    for (const std::shared_ptr<PortSpec>& spec : specs) {
        if (!spec) continue;
        std::vector<std::shared_ptr<Port>>& list = candidates[spec.get()];
        for (const auto& [name, profile] : spec->path_profiles) {
            // The tilt that moves one end of the edge by twice the tolerance, capped at asin(0.1),
            // about 5.7 degrees. A tolerance of 1 and a width of 500 give about 0.23 degrees.
            const double tolerance_angle =
                std::asin(std::min(2.0 * config.tolerance / double(profile.width), 0.1)) / M_PI * 180.0;
            const LayerSegments& layer =
                layer_segments(component, profile.layer, search, minimal_turn_angle, segments, error);
            // Each profile filters the same list, so a candidate must be confirmed by all of them,
            // the one that proposed it included.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const std::shared_ptr<Port>& c) {
                                          return !profile_found(*c, profile, spec->width, layer, tolerance_angle);
                                      }),
                       list.end());
        }
        // Exact copies of the component's ports are left out before pairs are dropped, so they
        // cannot cancel a new port. Looser matches go at the end and still take part in the
        // pairing.
        for (const std::shared_ptr<Port>& candidate : list) {
            bool existing = false;
            for (const auto& [name, port] : component.ports) {
                if (port && same_as_component_port(*candidate, *port)) {
                    existing = true;
                    break;
                }
            }
            if (!existing) output.push_back(std::make_shared<Port>(*candidate));
        }
    }
    // Brings equal centers together for drop_internal_connections; ports sharing a center have no
    // defined order among themselves.
    std::sort(output.begin(), output.end(), [](const std::shared_ptr<Port>& a, const std::shared_ptr<Port>& b) {
        return a->center[0] != b->center[0] ? a->center[0] < b->center[0] : a->center[1] < b->center[1];
    });
    if (skip_internal_connections) drop_internal_connections(output);
    output.erase(std::remove_if(output.begin(), output.end(),
                                [&](const std::shared_ptr<Port>& p) {
                                    for (const auto& [name, port] : component.ports) {
                                        if (port && candidate_ports_match(*p, *port)) return true;
                                    }
                                    return false;
                                }),
                 output.end());
}

}  // namespace rindle
