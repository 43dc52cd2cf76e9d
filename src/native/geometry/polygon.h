#pragma once
// The general planar shape: an outer ring of grid-snapped integer points with hole rings.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geometry/structure.h"

namespace rindle {

class Store;

using EdgeSegment = std::pair<Vector2i, Vector2i>;

class Polygon : public Structure {
public:
    Polygon();
    explicit Polygon(Ring&& outer);
    explicit Polygon(const Ring& outer);
    Polygon(Ring&& outer, std::vector<Ring>&& hole_rings);
    // Copies kind, properties (deep), rings and caches; no identifier, no normalization.
    Polygon(const Polygon& other);
    Polygon(Polygon&& other) noexcept = default;
    Polygon& operator=(Polygon&& other) noexcept = default;
    Polygon& operator=(const Polygon& other) = delete;
    ~Polygon() override = default;

    bool content_key(std::string& key, ContentKeyTable& table) const override;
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
    SliceProfile slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) override;
    std::string to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) override;

    // Clears the caches, snaps every ring to the configured grid and removes repeated points.
    void normalize();
    // Whether normalize() would leave the rings as they are (under the configured grid).
    bool is_normal() const;
    // Orients the outer ring counter-clockwise, refuses a zero-area exterior and resolves the
    // holes against the exterior by a boolean difference. False means invalid.
    bool validate();
    // validate() with the outer ring's signed area known (ring_signed_area of vertices).
    bool validate_with_area(ExactArea outer_area);
    // Takes the rings of a validated candidate; this polygon keeps its identity.
    void take_rings(Polygon& candidate);
    void clear_caches();
    // One box per hole, in hole order.
    std::vector<Box2i> bounds_of_holes();

    // The points of the outer ring and the holes.
    size_t point_count() const {
        size_t count = vertices.size();
        for (const Ring& hole : holes) count += hole.size();
        return count;
    }

    // Ring operations.
    bool contains_point(const Vector2i& point, bool ignore_holes, ErrorHandler& error);
    bool points_in_holes(const Vector2i& point);
    std::vector<EdgeSegment> edge_segments(bool skip_collinear, double min_turn_angle) const;
    size_t remove_collinear();
    // Rounds every corner with arcs of the given radius (database units).
    void fillet(long long radius, ErrorHandler& error);

    bool operator==(const Polygon& other) const;

    Ring vertices;
    std::vector<Ring> holes;

private:
    ExactArea area_cache_;
    int64_t perimeter_cache_ = 0;
    Box2i bounds_cache_ = kZeroBox;
    std::vector<Box2i> hole_boxes_cache_;
};

// Exact signed area of one ring, halved and truncated toward zero; counter-clockwise is positive.
ExactArea ring_signed_area(const Ring& ring);
// ring_signed_area, also telling whether two neighbours are equal (the last point and the first
// included): one pass over the ring where it spans less than 2^40 units.
ExactArea ring_signed_area_noting_repeats(const Ring& ring, bool& repeated);
// Twice the signed area of a ring of at least three points, exactly, and its box, in one pass;
// false (the outputs undefined) for fewer points or a ring spanning 2^40 units or more in x or y.
// ring_signed_area gives area_from_doubled of it.
bool ring_doubled_area(const Ring& ring, __int128& doubled, Box2i& bounds);
ExactArea area_from_doubled(__int128 doubled);
size_t remove_repeated_points(Ring& ring);
// Whether snap_ring_dropping_repeats under the configured grid would leave the ring as it is (what
// is_normal asks of each ring).
bool ring_is_normal(const Ring& ring);
// Every coordinate of the ring snapped to the grid (> 0) as snap_units_to_grid snaps it, then the
// repeated points dropped as remove_repeated_points drops them, in one pass.
void snap_ring_dropping_repeats(Ring& ring, long long grid);
bool polygons_equal(const Polygon& a, const Polygon& b);

// "[(x, y), ...]" with coordinates in micrometres, as a default stream writes doubles.
void write_point_vector(std::ostream& out, const Ring& ring);

// Ring operations of single rings.
bool point_in_ring(const Vector2i& point, const Ring& ring);
// point_in_ring's verdict where `edges` (edge i runs from point i - 1 to point i) hold every edge of
// the ring whose span of y holds the point's, and no edge twice.
bool point_in_ring_edges(const Vector2i& point, const Ring& ring, const uint32_t* edges, size_t count);
void corner_edge_segments(const Ring& ring, bool skip_collinear, std::vector<EdgeSegment>& output, double angle);
size_t remove_collinear_points(Ring& ring);
void fillet_ring(Ring& ring, double radius);
SliceProfile slice_ring(const Ring& ring, unsigned axis, long long coordinate, bool hole, ErrorHandler& error);
// True when the two polygons share any point, boundary contact included.
bool polygons_intersect(const Polygon& a, const Polygon& b);

// The JSON record (polygon_json.cpp); polygon_records.cpp holds the object-file record and registers both.
nlohmann::json polygon_to_json(Store& store, const std::shared_ptr<Polygon>& polygon, ErrorHandler& error);
std::shared_ptr<Polygon> polygon_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
