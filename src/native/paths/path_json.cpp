// JSON record of Path: the end state and the sections with their profiles as nested objects.
// Structural faults (missing keys, wrong JSON types, short arrays) throw out of the reader and
// are recorded by the store; a bad section is recorded and dropped, and the path still returned.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties_json.h"
#include "core/rounding.h"
#include "paths/path.h"

namespace rindle {

namespace {

// The outermost profile has depth 0, so 64 slices around a plain profile are still read and one
// more is refused. This bounds the recursion on a damaged record.
constexpr int kMaximumProfileDepth = 64;

using json = nlohmann::json;

json pair_to_json(const Vector2d& v) { return json::array({v[0], v[1]}); }

// A missing element throws from at; elements after the second are ignored.
Vector2d pair_from_json(const json& value) { return {json_to_double(value.at(0)), json_to_double(value.at(1))}; }

uint32_t evals_from_json(const json& value) {
    // Capped before the cast, which would otherwise wrap: 4294967296 becomes 4294967295, not 0.
    return static_cast<uint32_t>(std::min<uint64_t>(json_to_uint64(value), std::numeric_limits<uint32_t>::max()));
}

// Writes a profile as an object whose "variant" tells profile_from_json which class to build. The
// names and keys here must stay in step with that function.
json profile_to_json(const PathInterpolator& profile) {
    switch (profile.type) {
        case PathInterpolatorType::Constant:
            return {{"variant", "constant"}, {"value", static_cast<const ConstantPathInterpolator&>(profile).value}};
        // Both kinds hold just a start and an end value and share a base class, so only the
        // variant name tells them apart.
        case PathInterpolatorType::Linear:
        case PathInterpolatorType::Smooth: {
            const auto& two = static_cast<const TwoValuePathInterpolator&>(profile);
            return {{"variant", profile.type == PathInterpolatorType::Linear ? "linear" : "smooth"},
                    {"values", json::array({two.start, two.end})}};
        }
        case PathInterpolatorType::Parametric: {
            const auto& parametric = static_cast<const ParametricPathInterpolator&>(profile);
            json expression = json::object();
            expression_body_to_json(expression, parametric.expression);
            return {{"variant", "parametric"},
                    {"expression", std::move(expression)},
                    {"scaling", parametric.scaling},
                    {"offset", parametric.offset_value}};
        }
        case PathInterpolatorType::Slice: {
            const auto& slice = static_cast<const SlicePathInterpolator&>(profile);
            // The base profile is nested as a complete record of its own, which is why both writer
            // and reader are recursive.
            return {{"variant", "slice"},
                    {"base", profile_to_json(*slice.base)},
                    {"limits", json::array({slice.lower, slice.upper})}};
        }
    }
    return json::object();
}

// Rebuilds a profile from its variant. A null result comes with a recorded reason, while missing
// keys and wrong types throw. The caller must test for null before it uses the profile.
PathInterpolatorPointer profile_from_json(const json& value, ErrorHandler& error, int depth = 0) {
    if (depth > kMaximumProfileDepth) {
        error.set_error("Path profile nested too deeply: invalid or corrupted record.");
        return nullptr;
    }
    const std::string variant = value.at("variant").get<std::string>();
    if (variant == "constant")
        return std::make_shared<ConstantPathInterpolator>(double(json_to_int64(value.at("value"))));
    if (variant == "linear" || variant == "smooth") {
        const Vector2d values = pair_from_json(value.at("values"));
        if (variant == "linear") return std::make_shared<LinearPathInterpolator>(values[0], values[1]);
        return std::make_shared<SmoothPathInterpolator>(values[0], values[1]);
    }
    if (variant == "parametric") {
        Expression expression;
        expression_body_from_json(value.at("expression"), expression, error);
        auto profile = std::make_shared<ParametricPathInterpolator>(expression, json_to_double(value.at("scaling")),
                                                                    json_to_double(value.at("offset")));
        // The built profile decides whether its expression can be used, not the error handler,
        // which may already hold a report from an earlier part of the record.
        if (profile->valid) return profile;
        error.set_error(
            "Parametric interpolators must have a single independent variable and must contain at least 2 "
            "expressions [..., value, gradient]");
        return nullptr;
    }
    if (variant == "slice") {
        PathInterpolatorPointer base = profile_from_json(value.at("base"), error, depth + 1);
        // The inner call has already recorded the reason, so no second message is added.
        if (!base) return nullptr;
        const Vector2d limits = pair_from_json(value.at("limits"));
        return std::make_shared<SlicePathInterpolator>(*base, limits[0], limits[1]);
    }
    error.set_error("Invalid interpolator type: " + variant);
    return nullptr;
}

// Writes the fields shared by all sections first, then adds the variant and the geometry of its
// own type. The profiles are dereferenced without a check, so a section must have both.
json section_to_json(const PathSection& section) {
    json record = {{"min_evals", section.min_evals},
                   {"max_evals", section.max_evals},
                   {"width", profile_to_json(*section.width)},
                   {"offset", profile_to_json(*section.offset)}};
    switch (section.type) {
        case PathSectionType::Segment: {
            const auto& segment = static_cast<const SegmentPathSection&>(section);
            record["variant"] = "segment";
            record["vertices"] = vector2i_list_to_json(segment.vertices);
            record["bevel_join_limit"] = segment.bevel_join_limit;
            // Flags are written as 0 or 1 instead of JSON booleans, here and in the path record.
            record["round_joins"] = segment.round_joins ? 1 : 0;
            break;
        }
        case PathSectionType::Arc: {
            const auto& arc = static_cast<const ArcPathSection&>(section);
            record["variant"] = "arc";
            // The arc is stored as its resulting centre and endpoint delta, not as the start or
            // end point given to the builder, and is read back through a constructor that takes
            // these values directly.
            record["radius"] = pair_to_json(arc.radius);
            record["center"] = pair_to_json(arc.center);
            record["endpoint_delta"] = pair_to_json(arc.endpoint_delta);
            record["initial_angle"] = arc.initial_angle;
            record["final_angle"] = arc.final_angle;
            record["rotation"] = arc.rotation;
            break;
        }
        case PathSectionType::Euler: {
            const auto& euler = static_cast<const EulerPathSection&>(section);
            record["variant"] = "euler";
            // The effective radius and origin are stored as they are, so reading does not start
            // again from the radius the builder was given.
            record["radius_eff"] = euler.radius_eff;
            record["origin"] = pair_to_json(euler.origin);
            record["endpoint_delta"] = pair_to_json(euler.endpoint_delta);
            record["initial_angle"] = euler.initial_angle;
            record["final_angle"] = euler.final_angle;
            record["euler_fraction"] = euler.euler_fraction;
            break;
        }
        case PathSectionType::Bezier:
            record["variant"] = "bezier";
            // Only the control points are stored. The derivative controls, which the equality test
            // also looks at, are not in the record, and the constructor used for reading receives
            // none.
            record["controls"] = vector2i_list_to_json(static_cast<const BezierPathSection&>(section).controls);
            break;
        case PathSectionType::Parametric: {
            const auto& parametric = static_cast<const ParametricPathSection&>(section);
            json expression = json::object();
            expression_body_to_json(expression, parametric.expression);
            record["variant"] = "parametric";
            record["expression"] = std::move(expression);
            record["origin"] = pair_to_json(parametric.origin);
            record["rotation"] = parametric.rotation;
            record["scaling"] = parametric.scaling;
            record["x_reflection"] = parametric.x_reflection ? 1 : 0;
            break;
        }
    }
    return record;
}

// Consecutive repeated points removed (a closed polyline keeps its closing point).
std::vector<Vector2i> points_from_json(const json& value) {
    std::vector<Vector2i> points;
    vector2i_list_from_json(value, points);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Null when the section is dropped (the reason, if any, recorded).
PathSectionPointer section_from_json(const json& record, ErrorHandler& error) {
    // The shared fields are read before the variant is looked at, so they must be present even in
    // a record whose variant turns out to be unknown.
    const std::string variant = record.at("variant").get<std::string>();
    const uint32_t min_evals = evals_from_json(record.at("min_evals"));
    const uint32_t max_evals = evals_from_json(record.at("max_evals"));
    PathInterpolatorPointer width = profile_from_json(record.at("width"), error);
    PathInterpolatorPointer offset = profile_from_json(record.at("offset"), error);
    // Tested only after both profiles were read, so that faults in both are reported, not just the
    // first.
    if (!width || !offset) return nullptr;
    if (variant == "arc")
        return std::make_shared<ArcPathSection>(
            min_evals, max_evals, width, offset, pair_from_json(record.at("endpoint_delta")),
            pair_from_json(record.at("radius")), pair_from_json(record.at("center")),
            json_to_double(record.at("initial_angle")), json_to_double(record.at("final_angle")),
            json_to_double(record.at("rotation")));
    // The integer radius in first place selects the constructor that takes stored geometry; the
    // builders use others that start with a point.
    if (variant == "euler") {
        const int64_t radius_eff = json_to_int64(record.at("radius_eff"));
        return std::make_shared<EulerPathSection>(
            radius_eff, min_evals, max_evals, width, offset, pair_from_json(record.at("endpoint_delta")),
            pair_from_json(record.at("origin")), json_to_double(record.at("initial_angle")),
            json_to_double(record.at("final_angle")), json_to_double(record.at("euler_fraction")), error);
    }
    if (variant == "bezier") {
        // Control points are kept as stored: repeated ones shape the curve.
        std::vector<Vector2i> controls;
        vector2i_list_from_json(record.at("controls"), controls);
        // A curve needs at least a start and an end. Unlike a collapsed segment, this counts as a
        // damaged record and is reported.
        if (controls.size() < 2) {
            error.set_error("Bezier path section with fewer than 2 control points: invalid or corrupted record.");
            return nullptr;
        }
        return std::make_shared<BezierPathSection>(std::move(controls), min_evals, max_evals, width, offset);
    }
    if (variant == "segment") {
        std::vector<Vector2i> vertices = points_from_json(record.at("vertices"));
        // Points that all coincide, such as (5, 5) twice, shrink to one and leave nothing to draw,
        // so the section is dropped without an error.
        if (vertices.size() < 2) return nullptr;
        const double bevel_join_limit = json_to_double(record.at("bevel_join_limit"));
        const bool round_joins = json_to_flag(record.at("round_joins"));
        return std::make_shared<SegmentPathSection>(std::move(vertices), round_joins, min_evals, max_evals, width,
                                                    bevel_join_limit, offset);
    }
    if (variant == "parametric") {
        Expression expression;
        expression_body_from_json(record.at("expression"), expression, error);
        auto section = std::make_shared<ParametricPathSection>(
            expression, json_to_flag(record.at("x_reflection")), min_evals, max_evals, width, offset,
            pair_from_json(record.at("origin")), json_to_double(record.at("rotation")),
            json_to_double(record.at("scaling")));
        // As with parametric profiles, the finished object tells whether the expression fits;
        // otherwise the section is reported and dropped.
        if (section->valid) return section;
        error.set_error(
            "Parametric paths must have a single independent variable and must contain at least 4 expressions "
            "[..., position_x, positon_y, gradient_x, gradient_y]");
        return nullptr;
    }
    error.set_error("Invalid section variant: " + variant);
    return nullptr;
}

}  // namespace

// Stores the end position, width and offset next to the sections, so that a reader can go on from
// the end without evaluating them. The error handler is only passed on for the properties.
json path_to_json(Store& store, const std::shared_ptr<Path>& path, ErrorHandler& error) {
    json sections = json::array();
    for (const auto& section : path->path_sections) sections.push_back(section_to_json(*section));
    return {{"type", static_cast<int>(ObjectKind::Path)},
            {"type_version", "0.0"},
            {"scale_profile", path->scale_profile ? 1 : 0},
            {"round_caps", json::array({path->round_caps[0] ? 1 : 0, path->round_caps[1] ? 1 : 0})},
            {"cap_extensions", pair_to_json(path->cap_extensions)},
            {"end_position", vector2i_to_json(path->end_position)},
            {"end_width", path->end_width},
            {"end_offset", path->end_offset},
            {"path_sections", std::move(sections)},
            {"properties", properties_member_to_json(store, *path, error)}};
}

// Rebuilds a path, or returns null if the record is of another kind or its properties fail. A bad
// section costs only that section. The end state is taken from the record and not worked out
// again, so it stays as saved even when sections were dropped.
std::shared_ptr<Path> path_from_json(Store& store, const json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Path, error)) return nullptr;
    // Neutral starting values; each is replaced from the record below.
    auto path = std::make_shared<Path>(Vector2i{0, 0}, 0, 0, Vector2d{0, 0}, false, false, false);
    path->scale_profile = json_to_flag(record.at("scale_profile"));
    const json& round_caps = record.at("round_caps");
    path->round_caps[0] = json_to_flag(round_caps.at(0));
    path->round_caps[1] = json_to_flag(round_caps.at(1));
    path->cap_extensions = pair_from_json(record.at("cap_extensions"));
    path->end_position = {json_to_int64(record.at("end_position").at(0)),
                          json_to_int64(record.at("end_position").at(1))};
    path->end_width = json_to_int64(record.at("end_width"));
    path->end_offset = json_to_int64(record.at("end_offset"));
    const json& sections = record.at("path_sections");  // null: no sections
    for (const json& stored : sections) {
        PathSectionPointer section = section_from_json(stored, error);
        // Dropped sections are skipped and the others keep their stored order.
        if (section) path->path_sections.push_back(std::move(section));
    }
    // Properties are read last, into the finished path. Their failure discards the whole path,
    // sections included.
    if (!properties_member_from_json(store, record, *path, error)) return nullptr;
    return path;
}

}  // namespace rindle
