#pragma once
// Root of every core object: kind tag, properties, wrapper link, identifier.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/object_kind.h"

struct _object;  // PyObject, without pulling Python.h into core headers

namespace rindle {

class Properties;
class BaseType;

// Numbers the shared sub-objects already met while building a content key.
using ContentKeyTable = std::unordered_map<const BaseType*, uint64_t>;

class BaseType {
public:
    explicit BaseType(ObjectKind kind);
    BaseType(const BaseType& other);
    BaseType(BaseType&& other) noexcept;
    BaseType& operator=(const BaseType& other);
    BaseType& operator=(BaseType&& other) noexcept;
    virtual ~BaseType();

    // Appends a binary key of the content; false when the class has none.
    virtual bool content_key(std::string& key, ContentKeyTable& table) const;
    virtual std::string id_string();
    virtual std::string to_string(bool repr) const;

    ObjectKind kind() const { return kind_; }
    void set_kind(ObjectKind kind) { kind_ = kind; }

    // Makes the identifier when there is none; true when this call made it.
    bool ensure_id();
    // ensure_id of each object (null ones skipped), the lock taken once per block of them. The
    // provider's failure leaves as an exception; objects then may keep no identifier. Objects
    // given their identifier here get `mark` (set_mark).
    static void ensure_ids(BaseType* const* objects, size_t count, uint32_t mark = 0);
    // A writer's note on the object, kept with its identifier (moves take it, copies and set_id
    // clear it): ensure_ids sets it for the objects it gives identifiers.
    uint32_t mark() const { return mark_.load(std::memory_order_relaxed); }
    void set_mark(uint32_t mark) { mark_.store(mark, std::memory_order_relaxed); }
    // How many identifiers callers have assigned (set_id) in this process.
    static uint64_t assigned_ids() { return assigned_ids_.load(std::memory_order_acquire); }
    // The random identifier as 36-character text (always the base form).
    std::string uuid_string();
    const std::array<uint8_t, 16>& id_bytes() {
        ensure_id();
        return id_;
    }
    bool has_id() const { return has_id_.load(std::memory_order_acquire); }
    // The identifier bytes as they are (zero until made), without making one or locking.
    const std::array<uint8_t, 16>& current_id() const { return id_; }
    void set_id(const std::array<uint8_t, 16>& bytes) {
        assigned_ids_.fetch_add(1, std::memory_order_acq_rel);
        id_ = bytes;
        mark_.store(0, std::memory_order_relaxed);
        has_id_.store(true, std::memory_order_release);
    }

    void copy_properties(const BaseType& other);

    std::shared_ptr<Properties> properties;
    // Borrowed link to the Python wrapper (adapters keep their own object here).
    _object* wrapper = nullptr;

private:
    ObjectKind kind_;
    std::array<uint8_t, 16> id_{};
    // Set once the identifier is made (after it, with release order): an object that has one
    // hands it out without taking the identifier lock.
    std::atomic<bool> has_id_{false};
    // See set_mark.
    std::atomic<uint32_t> mark_{0};
    static inline std::atomic<uint64_t> assigned_ids_{0};
};

std::string uuid_to_string(const std::array<uint8_t, 16>& bytes);

uint64_t hash_string_pair(const std::string& first, const std::string& second);

struct StringPairHash {
    size_t operator()(const std::pair<std::string, std::string>& p) const {
        return static_cast<size_t>(hash_string_pair(p.first, p.second));
    }
};

}  // namespace rindle
