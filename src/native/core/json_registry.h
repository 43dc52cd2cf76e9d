#pragma once
// The JSON record of every storable class, registered next to the class's own code:
//
//     JsonRecordRegistration<Circle> circle_json({ObjectKind::Circle}, circle_to_json, circle_from_json);
//
// The store finds a class's writer and reader here by the class (Store::add_object<T>,
// Store::get_object<T>) or by the kind tag of a stored record.
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class Store;

// The registry key of a class; the class itself may be only declared where it is used.
template <class T>
inline constexpr char json_record_tag = 0;
template <class T>
const void* json_record_key() {
    return &json_record_tag<T>;
}

struct JsonRecordType {
    const void* key = nullptr;
    std::vector<ObjectKind> kinds;
    // Components and technologies are stored once and referred to by identifier.
    bool by_reference = false;
    // Writer and reader; objects travel as shared pointers to the class, held as void.
    std::function<nlohmann::json(Store&, const std::shared_ptr<void>&, ErrorHandler&)> write;
    std::function<std::shared_ptr<void>(Store&, const nlohmann::json&, ErrorHandler&)> read;
    std::shared_ptr<BaseType> (*to_base)(const std::shared_ptr<void>&) = nullptr;
    // Empty when the object is not of the class.
    std::shared_ptr<void> (*from_base)(const std::shared_ptr<BaseType>&) = nullptr;
};

void register_json_record_type(JsonRecordType type);
// Null when nothing is registered.
const JsonRecordType* find_json_record_type(const void* key);
const JsonRecordType* find_json_record_type(int kind);

template <class T>
struct JsonRecordRegistration {
    using Writer = nlohmann::json (*)(Store&, const std::shared_ptr<T>&, ErrorHandler&);
    using Reader = std::shared_ptr<T> (*)(Store&, const nlohmann::json&, ErrorHandler&);

    JsonRecordRegistration(std::initializer_list<ObjectKind> kinds, Writer writer, Reader reader,
                           bool by_reference = false) {
        JsonRecordType type;
        type.key = json_record_key<T>();
        type.kinds = kinds;
        type.by_reference = by_reference;
        type.write = [writer](Store& store, const std::shared_ptr<void>& object, ErrorHandler& error) {
            return writer(store, std::static_pointer_cast<T>(object), error);
        };
        type.read = [reader](Store& store, const nlohmann::json& record, ErrorHandler& error) {
            return std::shared_ptr<void>(reader(store, record, error));
        };
        type.to_base = [](const std::shared_ptr<void>& object) {
            return std::shared_ptr<BaseType>(std::static_pointer_cast<T>(object));
        };
        type.from_base = [](const std::shared_ptr<BaseType>& object) {
            return std::shared_ptr<void>(std::dynamic_pointer_cast<T>(object));
        };
        register_json_record_type(std::move(type));
    }
};

}  // namespace rindle
