#pragma once
// A rectangle given by its center, side lengths and a rotation about its center.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle {

class Store;

class Rectangle : public Structure {
public:
    // Center halfway between the corners (truncated toward zero), size |corner2 - corner1|.
    Rectangle(const Vector2i& corner1, const Vector2i& corner2, double rotation);
    Rectangle(const Rectangle& other) = default;
    ~Rectangle() override = default;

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

    bool operator==(const Rectangle& other) const;

    Vector2i center{};
    Vector2i size{};  // absolute values, along the rectangle's own axes before rotation
    double rotation = 0.0;
};

std::shared_ptr<Rectangle> make_rectangle(const Box2i& box, double rotation = 0.0);
bool rectangles_equal(const Rectangle& a, const Rectangle& b);

// The JSON record (rectangle_json.cpp); rectangle_records.cpp holds the object-file record and registers both.
nlohmann::json rectangle_to_json(Store& store, const std::shared_ptr<Rectangle>& rectangle, ErrorHandler& error);
std::shared_ptr<Rectangle> rectangle_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
