/*
 * Keeps the registered JSON records in one table for the process and finds them by class key or
 * kind tag.
 */
#include "core/json_registry.h"

#include <unordered_map>

namespace rindle {

namespace {

struct Registry {
    // Owns the records. Each has its own allocation, so the raw pointers in the maps and at
    // callers still hold when the vector grows.
    std::vector<std::unique_ptr<JsonRecordType>> types;
    std::unordered_map<const void*, const JsonRecordType*> by_key;
    std::unordered_map<int, const JsonRecordType*> by_kind;
};

// Filled by static registrations of other files, so made on first use.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void register_json_record_type(JsonRecordType type) {
    Registry& r = registry();
    r.types.push_back(std::make_unique<JsonRecordType>(std::move(type)));
    const JsonRecordType* entry = r.types.back().get();
    // A key or kind registered again leads to the later record; the earlier one stays owned here.
    r.by_key[entry->key] = entry;
    for (ObjectKind kind : entry->kinds) r.by_kind[static_cast<int>(kind)] = entry;
}

const JsonRecordType* find_json_record_type(const void* key) {
    const Registry& r = registry();
    auto it = r.by_key.find(key);
    return it == r.by_key.end() ? nullptr : it->second;
}

const JsonRecordType* find_json_record_type(int kind) {
    const Registry& r = registry();
    auto it = r.by_kind.find(kind);
    return it == r.by_kind.end() ? nullptr : it->second;
}

}  // namespace rindle
