/*
 * Gives each pair of component address and depth a single symbol id, using a map from the pair to
 * its position in the list of entries.
 */
#include "component/svg_symbol_table.h"

#include "component/component.h"
#include "core/hash_combine.h"

namespace rindle {

size_t SvgSymbolTable::KeyHash::operator()(const std::pair<const Component*, int64_t>& key) const {
    return static_cast<size_t>(hash_combine(std::hash<const void*>{}(key.first), static_cast<uint64_t>(key.second)));
}

std::string SvgSymbolTable::enter(const Component& component, int64_t depth) {
    if (depth < 0) depth = -1;
    // The size is taken before the append, so the stored position is that of the new entry.
    auto [found, inserted] = index_.try_emplace({&component, depth}, entries.size());
    if (inserted)
        entries.push_back(
            {&component, depth, component.kro_id.empty() ? "C" + std::to_string(entries.size()) : component.kro_id});
    return entries[found->second].id;
}

}  // namespace rindle
