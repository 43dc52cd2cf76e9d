#include "core/base_type.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/hash_combine.h"
#include "core/properties.h"

namespace rindle {

static std::mutex& id_mutex() {
    static std::mutex mutex;
    return mutex;
}

BaseType::BaseType(ObjectKind kind) : kind_(kind) {}

BaseType::BaseType(const BaseType& other) : kind_(other.kind_) { copy_properties(other); }

BaseType::BaseType(BaseType&& other) noexcept
    : properties(std::move(other.properties)),
      wrapper(other.wrapper),
      kind_(other.kind_),
      id_(other.id_),
      has_id_(other.has_id_) {
    other.wrapper = nullptr;
    other.id_ = {};
    other.has_id_ = false;
}

BaseType& BaseType::operator=(const BaseType& other) {
    if (this != &other) copy_properties(other);
    return *this;
}

BaseType& BaseType::operator=(BaseType&& other) noexcept {
    if (this != &other) {
        std::swap(kind_, other.kind_);
        std::swap(properties, other.properties);
        std::swap(wrapper, other.wrapper);
        std::swap(id_, other.id_);
        std::swap(has_id_, other.has_id_);
    }
    return *this;
}

BaseType::~BaseType() = default;

bool BaseType::content_key(std::string&, ContentKeyTable&) const { return false; }

std::string BaseType::id_string() { return uuid_string(); }

std::string BaseType::to_string(bool) const { return object_kind_name(kind_); }

void BaseType::ensure_id() {
    std::array<uint8_t, 16> bytes;
    {
        std::lock_guard<std::mutex> lock(id_mutex());
        if (has_id_) return;
    }
    // The provider may throw; the object then keeps no identifier.
    thread_local boost::uuids::random_generator generator;
    boost::uuids::uuid value = generator();
    std::memcpy(bytes.data(), value.data, 16);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::lock_guard<std::mutex> lock(id_mutex());
    if (has_id_) return;
    id_ = bytes;
    has_id_ = true;
}

std::string uuid_to_string(const std::array<uint8_t, 16>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string BaseType::uuid_string() {
    ensure_id();
    return uuid_to_string(id_);
}

void BaseType::copy_properties(const BaseType& other) {
    if (other.properties) properties = clone_properties(*other.properties);
    else properties.reset();
}

uint64_t hash_string_pair(const std::string& first, const std::string& second) {
    return hash_combine(std::hash<std::string>{}(first), std::hash<std::string>{}(second));
}

}  // namespace rindle
