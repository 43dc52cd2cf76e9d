#pragma once
// A planar waveguide path: a start point and a chain of sections, each with its own width and
// offset profile, drawn by builders that continue from the current end. Coordinates, widths and
// offsets are database units (1e-5 um); angles degrees.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geometry/polygon.h"
#include "geometry/structure.h"
#include "paths/path_sections.h"

namespace rindle {

class Store;

// One point of Path::integration_points.
struct IntegrationPoint {
    Vector2i position;
    Vector2d direction;
    double arc_length;  // from the path start
    double width;
    double offset;
    double curvature;  // signed, per database unit, positive turning left
};

class Path : public Structure {
public:
    // The origin is snapped to half the configured grid.
    Path(const Vector2i& origin, int64_t width, int64_t offset, const Vector2d& cap_extensions, bool round_start,
         bool round_end, bool scale_profile);
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path() override = default;

    std::string to_string(bool repr) const override;

    std::shared_ptr<Structure> copy() const override;
    Polygon to_polygon(ErrorHandler& error) override;
    ExactArea area(ErrorHandler& error) override;
    int64_t perimeter(ErrorHandler& error) override;
    Box2i bounds(ErrorHandler& error) override;
    bool is_empty(ErrorHandler& error) override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    void translate(const Vector2i& vector, ErrorHandler& error) override;
    void rotate(double angle, const Vector2i& center, ErrorHandler& error) override;
    void scale(double factor, const Vector2i& center, ErrorHandler& error) override;
    void mirror(const Vector2i& axis_end, const Vector2i& axis_origin, ErrorHandler& error) override;
    SliceProfile slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) override;
    std::string to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) override;

    // ---- Queries ----

    // The sum of the section sizes, each partial sum truncated to an integer.
    uint64_t size() const;
    // Spine point (snapped to half the grid), gradient, width and offset at parameter u.
    void at(double u, Vector2i& point, Vector2d& gradient, int64_t& width, int64_t& offset, ErrorHandler& error);
    bool has_constant_width() const;
    bool has_offset() const;
    bool has_simple_joins() const;
    // A copy with new profiles: constant ones, or the old ones shifted by the change at the start.
    std::shared_ptr<Path> updated_copy(int64_t width, int64_t offset, bool constant_width, bool constant_offset,
                                       bool relative, ErrorHandler& error);

    // A new path along points (the first is the origin) with a constant width, no offset and
    // straight joins: what segment() gives on a path just made, without the caches to drop.
    static std::shared_ptr<Path> polyline(std::vector<Vector2i>&& points, int64_t width, const Vector2d& cap_extensions,
                                          bool round_caps, bool scale_profile, double bevel_join_limit,
                                          uint32_t min_evals, uint32_t max_evals);

    // ---- Builders (each continues from the current end) ----

    // Drops the caches and prepares the profiles: an empty one continues the current value,
    // a given one sets the end value to its value at u = 1.
    void begin_section(PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error);
    void segment(std::vector<Vector2i>& points, bool relative, bool round_joins, double bevel_join_limit,
                 uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                 PathInterpolatorPointer& offset, ErrorHandler& error);
    void segment_to(Vector2i point, bool relative, bool round_joins, double bevel_join_limit, uint32_t min_evals,
                    uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                    ErrorHandler& error);
    void arc(const Vector2i& radius, double initial_angle, double final_angle, double rotation, uint32_t min_evals,
             uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error);
    void arc_to(const Vector2i& end_point, const Vector2i& radius, double initial_angle, double final_angle,
                double rotation, uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                PathInterpolatorPointer& offset, ErrorHandler& error);
    void euler_arc(int64_t radius, double initial_angle, double final_angle, double euler_fraction, uint32_t min_evals,
                   uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                   ErrorHandler& error);
    void euler_arc_to(const Vector2i& end_point, int64_t radius, double initial_angle, double final_angle,
                      double euler_fraction, uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                      PathInterpolatorPointer& offset, ErrorHandler& error);
    void turn(double angle, int64_t radius, double euler_fraction, uint32_t min_evals, uint32_t max_evals,
              PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error);
    void turn_to(const Vector2i& end_point, double angle, int64_t radius, double euler_fraction, uint32_t min_evals,
                 uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                 ErrorHandler& error);
    // direction may be null (the current direction is used).
    void s_bend(const Vector2i& end_point, bool relative, const Vector2d* direction, double euler_fraction,
                uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                ErrorHandler& error);
    void bezier(std::vector<Vector2i>& controls, bool relative, uint32_t min_evals, uint32_t max_evals,
                PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error);
    void parametric(const Expression& expression, bool relative, uint32_t min_evals, uint32_t max_evals,
                    PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error);

    // ---- Lines, length and distance parametrisation ----

    // The line at width_fraction * width + offset_fraction * offset left of the spine, with the
    // joins between sections resolved; appended to points.
    void vertices_at(std::vector<Vector2i>& points, bool include_end, ErrorHandler& error, double width_fraction,
                     double offset_fraction);
    // Along the center line (include_offset) or the spine; 0 without sections, -1 on error.
    double length(bool include_offset, ErrorHandler& error);
    // Positions at distances along the path, each clamped to [0, length].
    void interpolate(const std::vector<double>& distances, bool include_offset, std::vector<Vector2i>& positions,
                     std::vector<Vector2d>& gradients, std::vector<int64_t>& widths, std::vector<int64_t>& offsets,
                     ErrorHandler& error);
    std::vector<IntegrationPoint> integration_points(bool include_offset, ErrorHandler& error, double width_rtol,
                                                     double offset_rtol, double curvature_rtol);

    bool operator==(const Path& other) const;

    // Drops the outline and the sampled lines.
    void clear_caches();

    Vector2i end_position;
    int64_t end_width;
    int64_t end_offset;
    Vector2d cap_extensions;
    bool round_caps[2];
    bool scale_profile;
    std::vector<PathSectionPointer> path_sections;

private:
    // The end direction of the last section ((1, 0) without sections).
    bool current_direction(Vector2d& direction, ErrorHandler& error);
    // Appends a section and moves the end to its spine end.
    void append_section(PathSectionPointer section, ErrorHandler& error);
    // A circular or Euler turn tangent to the current direction, ending at end_point when given.
    void append_turn(const Vector2i* end_point, double angle, int64_t radius, double euler_fraction, uint32_t min_evals,
                     uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                     ErrorHandler& error);
    bool can_extend(double bevel_join_limit, bool round_joins, const PathInterpolatorPointer& width,
                    const PathInterpolatorPointer& offset) const;
    std::vector<SectionSamples>* line_cache(double width_fraction, double offset_fraction);

    Polygon outline_;
    std::vector<SectionSamples> spine_cache_;
    std::vector<SectionSamples> center_cache_;
};

// The intersection of the lines of two neighbouring sections: moves both parameters until the
// points meet within the tolerance.
void intersect_path_sections(PathSection& a, double& u_a, PathSection& b, double& u_b, ErrorHandler& error,
                             double width_fraction, double offset_fraction);

bool path_sections_equal(const PathSection& a, const PathSection& b);

// Half the configured grid: the snapping step of path origins and spines.
Vector2i snap_to_half_grid(const Vector2i& point);

// The JSON record (path_json.cpp); path_records.cpp holds the object-file record and registers both.
nlohmann::json path_to_json(Store& store, const std::shared_ptr<Path>& path, ErrorHandler& error);
std::shared_ptr<Path> path_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
