/*
 * Keeps the record functions of storable classes in one process-wide table, which register_records
 * fills and the find functions search by kind tag or by class key. Both indexes point to entries
 * that the registry owns. Nothing here locks, so registrations belong before any concurrent
 * lookup.
 */
#include "core/record_registry.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rindle {

namespace {

struct Registry {
    // Held by pointer, so that growth of the vector leaves the addresses in both indexes valid.
    std::vector<std::unique_ptr<RecordType>> entries;
    std::array<const RecordType*, 256> by_kind{};
    std::unordered_map<const void*, const RecordType*> by_class;
};

// Filled by static registrations of other files, so made on first use.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void register_records(const void* class_key, RecordType records) {
    Registry& r = registry();
    r.entries.push_back(std::make_unique<RecordType>(std::move(records)));
    const RecordType* entry = r.entries.back().get();
    r.by_class[class_key] = entry;
    // Family readers have kind Void and stay reachable by class key alone.
    if (entry->kind != ObjectKind::Void) r.by_kind[static_cast<uint8_t>(entry->kind)] = entry;
}

const RecordType* find_records(int kind) {
    if (kind < 0 || kind > 255) return nullptr;
    return registry().by_kind[static_cast<size_t>(kind)];
}

const RecordType* find_class_records(const void* class_key) {
    const Registry& r = registry();
    auto it = r.by_class.find(class_key);
    return it == r.by_class.end() ? nullptr : it->second;
}

std::pair<std::string, std::string> record_identity(const BaseType& object) {
    const RecordType* records = find_records(static_cast<uint8_t>(object.kind()));
    if (records && records->identity) return records->identity(object);
    return {};
}

}  // namespace rindle
