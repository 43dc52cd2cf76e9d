#pragma once
// A planar face swept along one coordinate axis between two limits, grown (or shrunk) by a
// dilation at each limit and linearly in between. The face's x lies along axis + 1 and its y
// along axis + 2 (modulo 3).
#include <array>

#include "geometry/structure.h"
#include "solids/structure3d.h"

namespace rindle {

class TsrStream;

class Extruded : public Structure3D {
public:
    Extruded(std::shared_ptr<Structure> face, const std::array<int64_t, 2>& limits,
             const std::array<int64_t, 2>& dilations, int32_t axis, std::shared_ptr<Medium> medium);
    ~Extruded() override = default;

    std::string to_string(bool repr) const override;
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMap& memo) const override;
    Box3i bounds(ErrorHandler& error) override;
    bool operator==(const Extruded& other) const;

    std::shared_ptr<Structure> face;  // may be empty
    std::array<int64_t, 2> limits{};
    std::array<int64_t, 2> dilations{};
    int32_t axis = 2;  // 0 x, 1 y, 2 z
};

// "x", "y" or "z"; the JSON form writes "x" for any other value and reads anything else as x.
const char* axis_letter(int32_t axis);
int32_t axis_from_letter(const std::string& letter);

nlohmann::json extruded_to_json(Store& store, const std::shared_ptr<Extruded>& solid, ErrorHandler& error);
std::shared_ptr<Extruded> extruded_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
