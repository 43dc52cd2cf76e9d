#pragma once
// The union of a first collection of solids combined with the union of a second collection by
// union, intersection, difference or symmetric difference. Operands are shared, never copied.
#include <unordered_set>

#include "geometry/polygon_boolean.h"  // the operation codes, shared with mask expressions
#include "solids/structure3d.h"

namespace rindle {

// The one-character form; a NUL character for a value above 3.
char boolean_operation_character(int32_t operation);
// -1 for a text that is not exactly one of the four characters.
int32_t boolean_operation_from_text(const std::string& text);

// Solids by identity: an object is held once; equal but distinct objects are both held.
struct Structure3DAddressHash {
    size_t operator()(const std::shared_ptr<Structure3D>& solid) const {
        return std::hash<const Structure3D*>()(solid.get());
    }
};
struct OperandSet : std::unordered_set<std::shared_ptr<Structure3D>, Structure3DAddressHash> {
    OperandSet() { max_load_factor(1.0f); }
};

class ConstructiveSolid : public Structure3D {
public:
    ConstructiveSolid(OperandSet operand1, OperandSet operand2, int32_t operation, std::shared_ptr<Medium> medium);
    ~ConstructiveSolid() override;

    std::string to_string(bool repr) const override;
    std::shared_ptr<Structure3D> copy(bool deep, DeepCopyMap& memo) const override;
    Box3i bounds(ErrorHandler& error) override;
    // Operands by identity, media by stored form.
    bool operator==(const ConstructiveSolid& other) const;

    // Members of both sets; recursively, the leaves of nested constructive solids.
    size_t operand_count(bool recursive) const;

    OperandSet operand1;
    OperandSet operand2;
    int32_t operation = kBooleanUnion;
};

// True when the solid certainly describes no volume (from its sets, its operation and, for an
// intersection, the operands' bounding boxes).
bool constructive_solid_is_empty(ConstructiveSolid& solid, ErrorHandler& error);

nlohmann::json constructive_solid_to_json(Store& store, const std::shared_ptr<ConstructiveSolid>& solid,
                                          ErrorHandler& error);
std::shared_ptr<ConstructiveSolid> constructive_solid_from_json(Store& store, const nlohmann::json& record,
                                                                ErrorHandler& error);

}  // namespace rindle
