#pragma once
// Circles, ellipses, rings and sectors, discretised to the configured tolerance on demand. A circle
// read from a layout file keeps the outline it was read from (kept_outline.h): its polygon, bounds
// and everything that reads its vertices take that outline for as long as the circle is only
// moved, turned by right angles or mirrored, so it is written back as the very polygon read.
#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "geometry/kept_outline.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle {

class Store;

class Circle : public Structure {
public:
    Circle(const Vector2i& radius, const Vector2i& inner_radius, const Vector2i& center, const Vector2d& sector,
           double rotation, uint32_t min_evals);
    Circle(const Circle& other) = default;
    ~Circle() override = default;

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

    bool operator==(const Circle& other) const;

    // Every change of a field other than the centre must call this first, so the next to_polygon
    // draws the outline anew from the parameters (a kept outline is dropped).
    void clear_cache() {
        cached_polygon_.reset();
        kept_outline_.reset();
    }
    // A move of the centre alone calls this first: a kept outline moves with the centre.
    void clear_polygon_cache() { cached_polygon_.reset(); }
    // The outline read from a file, relative to the centre; null when the outline is drawn from
    // the parameters.
    const KeptOutlinePtr& kept_outline() const { return kept_outline_; }
    // The kept outline around the centre into `ring`, the vertices to_polygon starts from; false
    // (leaving `ring`) without a kept outline. CoordinateRangeError when a vertex leaves the range.
    bool kept_ring_into(Ring& ring) const;
    void keep_outline(KeptOutlinePtr outline) {
        cached_polygon_.reset();
        kept_outline_ = std::move(outline);
    }
    // Stores (min(start, end), max(start, end)), ending one turn after the start when the span
    // is larger than that.
    void set_sector(double start, double end);
    bool is_full() const { return sector[0] == sector[1]; }
    bool has_hole() const { return std::min(inner_radius[0], inner_radius[1]) > 0; }

    Vector2i radius{};
    Vector2i inner_radius{};
    Vector2i center{};
    Vector2d sector{};  // degrees, start <= end; start == end is the full shape
    double rotation = 0.0;
    uint32_t min_evals = 0;

private:
    // The outline drawn from the parameters, made on first use (held apart: most circles of a
    // loaded file never draw one).
    std::shared_ptr<const Polygon> cached_polygon_;
    KeptOutlinePtr kept_outline_;
};

bool circles_equal(const Circle& a, const Circle& b);

// The JSON record (circle_json.cpp); circle_records.cpp holds the object-file record and registers both.
nlohmann::json circle_to_json(Store& store, const std::shared_ptr<Circle>& circle, ErrorHandler& error);
std::shared_ptr<Circle> circle_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
