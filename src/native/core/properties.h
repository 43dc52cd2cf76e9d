#pragma once
// Named value lists attached to any core object (user data, GDSII properties).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base_type.h"

namespace rindle {

using PropertyScalar = std::variant<int64_t, double, std::string>;
using PropertyArray = std::vector<PropertyScalar>;
using PropertyValue = std::variant<int64_t, double, std::string, PropertyArray>;
using PropertyList = std::vector<PropertyValue>;

inline constexpr const char* kGdsPropertyName = "S_GDS_PROPERTY";

class Properties : public BaseType {
public:
    Properties() : BaseType(ObjectKind::Properties) {}
    Properties(const Properties&) = default;
    ~Properties() override = default;

    std::string to_string(bool repr) const override;

    bool operator==(const Properties& other) const;
    bool operator!=(const Properties& other) const { return !(*this == other); }

    std::unordered_map<std::string, PropertyList> entries;
};

std::shared_ptr<Properties> clone_properties(const Properties& source);

bool property_lists_equal(const PropertyList& a, const PropertyList& b);

// Appends [attribute, value] to "S_GDS_PROPERTY", creating the object and entry as needed.
void add_gds_property(std::shared_ptr<Properties>& slot, int64_t attribute, std::string value);

}  // namespace rindle
