#pragma once
// The solids: a planar face swept along an axis (Extruded), a boolean combination of solids
// (ConstructiveSolid) and a closed triangle mesh (Polyhedron). Every solid carries the medium
// that fills it.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/vector.h"
#include "technology/medium.h"

namespace rindle {

class Store;

// (min x, min y, min z), (max x, max y, max z); a default box is empty (min above max).
using Box3i = Box<long long, 3>;

enum class Structure3DType : int32_t { Polyhedron = 0, Extruded = 1, ConstructiveSolid = 2 };

class Structure3D : public BaseType {
public:
    Structure3D(ObjectKind kind, Structure3DType type, std::shared_ptr<Medium> medium)
        : BaseType(kind), structure3d_type(type), medium(std::move(medium)) {}
    ~Structure3D() override = default;

    // Objects shared in the source stay shared in the copy, through the memo.
    virtual std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMap& memo) const = 0;
    virtual Box3i bounds(ErrorHandler& error) = 0;

    Structure3DType structure3d_type;
    std::shared_ptr<Medium> medium;  // may be empty
};

// Per axis the smaller minimum and the larger maximum, also for boxes that are empty on some
// axes (an extruded solid without face keeps its extent on its axis).
void fold_box(Box3i& box, const Box3i& other);

// Media compare by their stored form; two missing media are equal, missing and present are not.
bool media_equal(const std::shared_ptr<Medium>& a, const std::shared_ptr<Medium>& b);
// The medium's repr text; "None" for a missing medium.
std::string medium_text(const std::shared_ptr<Medium>& medium);

// Same object, or same kind with equal fields.
bool structures3d_equal(const Structure3D& a, const Structure3D& b);

// The record of the solid's own class; the reader chooses the class by the stored kind tag and
// records "Expected 3D structure type, found '…'." for any other kind.
nlohmann::json structure3d_to_json(Store& store, const std::shared_ptr<Structure3D>& solid, ErrorHandler& error);
std::shared_ptr<Structure3D> structure3d_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
