/*
 * Gathers the components that a layout file is to hold and settles their names. With no callback,
 * prepare_export_components first walks the hierarchy without copying, and that list is the result
 * if its names are non-empty and distinct. Otherwise it walks with shallow copies, so that the
 * callback's changes and the new names land on the copies. The export map is each walk's record of
 * what it has met, so it must stay filled from one root to the next. set_unique_names stands
 * apart: it follows the same naming rule but writes to the components it is given.
 */
#include "component/component_export.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "component/component.h"
#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "core/properties.h"

namespace rindle {

namespace {

// A handle that leaves the lifetime to the caller's own pointers.
std::shared_ptr<Component> unowned(const std::shared_ptr<Component>& component) {
    // The empty owner makes this a non-null pointer with a use count of 0, so it dangles once the
    // component itself is gone.
    return std::shared_ptr<Component>(std::shared_ptr<Component>(), component.get());
}

// The walk is iterative: a frame per component on the current path, with the next reference to
// follow, so deep or damaged hierarchies cannot exhaust the native stack.
struct Frame {
    const Component* component;
    // An index rather than an iterator, so it survives a reallocation of the reference list.
    size_t next;
};

constexpr size_t kFetchAhead = 16;
constexpr size_t kShortPath = 16;

// The map's components remembered by address in a small direct-mapped table in front of it: a
// hierarchy places a few cells many times, and each placement would otherwise hash its way
// through the map.
class ExportedComponents {
public:
    explicit ExportedComponents(const ExportMap& map) : map_(map) {}
    // Must not be called with null: an unused slot also holds null and would answer true.
    bool contains(const Component* component) {
        const uintptr_t bits = reinterpret_cast<uintptr_t>(component);
        // Address 0x12340 gives 0x1234 ^ 0x12 = 0x1226, which modulo 256 is slot 38. Addresses
        // that share a slot only displace each other and cost another lookup in the map.
        const Component*& slot = slots_[((bits >> 4) ^ (bits >> 12)) % kSlots];
        if (slot == component) return true;
        if (!map_.count(component)) return false;
        // Only a found component is remembered. The caller adds a missing one to the map right
        // away, so a stored "no" would soon be wrong, while a "yes" holds because the walk erases
        // nothing.
        slot = component;
        return true;
    }

private:
    static constexpr size_t kSlots = 256;
    const ExportMap& map_;
    const Component* slots_[kSlots] = {};
};

}  // namespace

std::string unique_export_name(const Component& component, NameRegistry& registry) {
    std::string base = component.name.empty() ? std::string("C_0") : component.name;
    const auto found = registry.find(base);
    if (found == registry.end()) {
        registry.emplace(base, &component);
        return base;
    }
    // A component met again under the name it registered keeps it, so repeated visits do no harm.
    if (found->second == &component) return base;
    // An unnamed component tries C_0 and then C_1, C_2; without this reset it would get C_0_1.
    if (component.name.empty()) base = "C";
    for (uint64_t n = 1;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        // The candidate is tested and claimed in one step. The caller must store the result in the
        // component: asked again under the old name, this would hand out a further one.
        if (registry.emplace(candidate, &component).second) return candidate;
    }
}

std::vector<std::shared_ptr<Component>> set_unique_names(const std::vector<std::shared_ptr<Component>>& components) {
    NameRegistry registry;
    registry.max_load_factor(1.0f);
    std::vector<std::shared_ptr<Component>> renamed;
    // The first component visited with a name keeps it, and a second one named A becomes A_1. As
    // the new name is both registered and stored, a dependency shared by several components is
    // renamed and listed once.
    const auto rename = [&](const std::shared_ptr<Component>& component) {
        std::string name = unique_export_name(*component, registry);
        if (name != component->name) {
            component->name = std::move(name);
            renamed.push_back(component);
        }
    };
    for (const auto& component : components) {
        if (!component) continue;
        rename(component);
        ComponentSet dependencies;
        component->collect_dependencies(dependencies);
        for (const auto& dependency : dependencies)
            if (dependency) rename(dependency);
    }
    return renamed;
}

void collect_export_components(const std::shared_ptr<Component>& component, ExportList& list, ExportMap& map,
                               ExportPlacements* placements) {
    if (!component || map.count(component.get())) return;
    ExportedComponents exported(map);
    std::vector<Frame> path;
    // The map entry is made before the references are followed, so a hierarchy that leads back
    // here does not enter the component twice. The push may move the frames, so a Frame reference
    // taken earlier must not be used after this call.
    const auto enter = [&](const std::shared_ptr<Component>& c) {
        auto handle = unowned(c);
        map.emplace(c.get(), handle);
        list.push_back(std::move(handle));
        path.push_back({c.get(), 0});
    };
    enter(component);
    while (!path.empty()) {
        Frame& frame = path.back();
        const auto& references = frame.component->references;
        if (frame.next >= references.size()) {
            path.pop_back();
            continue;
        }
        // A reference some steps ahead is fetched from memory while this one is handled.
        if (frame.next + kFetchAhead < references.size() && references[frame.next + kFetchAhead]) {
            const char* ahead = reinterpret_cast<const char*>(references[frame.next + kFetchAhead].get());
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        // Advanced before any descent, so that the walk resumes behind this reference when its
        // frame is on top again.
        const auto& reference = references[frame.next++];
        if (!reference) continue;
        if (placements && reference->properties && !reference->properties->entries.empty())
            placements->properties = true;
        const Component* placed = reference->component.get();
        if (!placed) continue;
        if (!exported.contains(placed)) {
            enter(reference->component);
        } else if (placements && !placements->cycle) {
            // A placed component met before closes a cycle when it is on the path: looked up
            // there while the path is short, else left to the writer.
            if (path.size() > kShortPath) placements->known = false;
            // If A places B and B places A, the path is A, B when A is met again: a cycle. If A
            // places B twice, the second meeting finds only A on the path: no cycle.
            for (size_t i = 0; i < path.size() && path.size() <= kShortPath; ++i)
                if (path[i].component == placed) placements->cycle = true;
        }
    }
}

bool collect_export_components(const std::shared_ptr<Component>& component, ExportList& list, ExportMap& map,
                               DeepCopyMap& memo, const ComponentCallback& callback) {
    if (!component || map.count(component.get())) return true;
    ExportedComponents exported(map);
    // Each frame walks the references of a copy, as the callback left them.
    std::vector<Frame> path;
    // The callback runs before the copy's references are first read, so those it removes are not
    // followed and those it adds are. A refused copy enters neither the map nor the list.
    const auto enter = [&](const std::shared_ptr<Component>& source) {
        std::shared_ptr<Component> copy = Component::copy(source, false, false, memo);
        if (!copy) return false;
        if (callback && !callback(copy)) return false;
        // The key is the source, the value its copy. The map and the list share ownership of the
        // copy, which keeps the raw pointer in the frame valid.
        map.emplace(source.get(), copy);
        list.push_back(copy);
        path.push_back({copy.get(), 0});
        return true;
    };
    if (!enter(component)) return false;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next >= frame.component->references.size()) {
            path.pop_back();
            continue;
        }
        // Held by value: enter runs the callback, which may change the list this came from, and
        // still needs the source's address for the map afterwards.
        const auto reference = frame.component->references[frame.next++];
        if (reference && reference->component && !exported.contains(reference->component.get()) &&
            !enter(reference->component))
            return false;
    }
    return true;
}

bool prepare_export_components(const std::vector<std::shared_ptr<Component>>& components, ExportList& list,
                               ExportMap& map, const ComponentCallback& callback, ErrorHandler& error,
                               ExportPlacements* placements) {
    list.clear();
    map.clear();
    map.max_load_factor(1.0f);
    if (placements) *placements = ExportPlacements{false};
    if (!callback) {
        if (placements) *placements = ExportPlacements{};
        // These handles own nothing, so if this list becomes the result, the caller's components
        // must outlive it.
        for (const auto& component : components) collect_export_components(component, list, map, placements);
        std::unordered_set<std::string> names;
        bool clean = true;
        for (const auto& component : list) {
            if (component->name.empty() || !names.insert(component->name).second) {
                clean = false;
                break;
            }
        }
        if (clean) return true;
        // The handles point at the caller's own components; left in the list, they would be
        // renamed below.
        list.clear();
        map.clear();
        if (placements) *placements = ExportPlacements{false};
    }
    DeepCopyMap memo;
    for (const auto& component : components)
        if (!collect_export_components(component, list, map, memo, callback)) return false;
    NameRegistry registry;
    registry.max_load_factor(1.0f);
    std::string noted;
    for (const auto& copy : list) {
        std::string name = unique_export_name(*copy, registry);
        if (name == copy->name) continue;
        if (!noted.empty()) noted += "', '";
        // Names A, A and an empty one, in that order, become A, A_1 and C_0. The text then reads
        // A_1', 'C_0, and the warning supplies the outer quotes.
        noted += name;
        copy->name = std::move(name);
    }
    // Renaming does not stop the export: the report is made and the result is still true.
    if (!noted.empty()) error.report(1, kRenamedComponentsWarning + noted + "'.");
    return true;
}

}  // namespace rindle
