#include "component/component_structures.h"

#include <mutex>

#include "component/packed_structures.h"
#include "core/load_path.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle {

namespace {

// Making packed structures is rare (once per loaded component), so one lock serves all.
std::mutex& packed_structures_lock() {
    static std::mutex lock;
    return lock;
}

// Lets go of a list's structures from its end, asking for what letting go of each reads a few
// structures ahead: the object, then the heap's header of a polygon's vertex storage. (A loaded
// component's lists hold hundreds of thousands of polygons, each freeing storage of its own whose
// header the cache would otherwise miss, one polygon after the other.)
void release_structures(std::vector<std::shared_ptr<Structure>>& list) {
    constexpr size_t kAhead = 8;
    for (size_t k = list.size(); k-- > 0;) {
        if (k >= 2 * kAhead) __builtin_prefetch(list[k - 2 * kAhead].get());
        if (k >= kAhead) {
            // (Only an object held by this list alone is read: nothing else can change it.)
            const Structure* ahead = list[k - kAhead].get();
            if (ahead && list[k - kAhead].use_count() == 1 && ahead->kind() == ObjectKind::Polygon) {
                const Ring& vertices = static_cast<const Polygon*>(ahead)->vertices;
                if (vertices.capacity() != 0)
                    __builtin_prefetch(reinterpret_cast<const char*>(vertices.data()) - sizeof(size_t));
            }
        }
        list.pop_back();
    }
}

}  // namespace

ComponentStructures::ComponentStructures() = default;

ComponentStructures::~ComponentStructures() {
    for (auto& [layer, list] : map_) release_structures(list);
}

ComponentStructures& ComponentStructures::operator=(Map map) {
    {
        std::lock_guard<std::mutex> guard(packed_structures_lock());
        packed_.reset();
        pending_.store(false, std::memory_order_release);
    }
    map_ = std::move(map);
    return *this;
}

ComponentStructures& ComponentStructures::operator=(const ComponentStructures& other) {
    if (this != &other) *this = Map(other.map());
    return *this;
}

void ComponentStructures::clear() { *this = Map(); }

void ComponentStructures::swap(ComponentStructures& other) {
    if (this == &other) return;
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    map_.swap(other.map_);
    packed_.swap(other.packed_);
    const bool pending = pending_.load(std::memory_order_relaxed);
    pending_.store(other.pending_.load(std::memory_order_relaxed), std::memory_order_release);
    other.pending_.store(pending, std::memory_order_release);
}

RINDLE_LOAD_PATH PackedStructures& ComponentStructures::packing() {
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    if (!packed_) packed_ = std::make_unique<PackedStructures>();
    pending_.store(true, std::memory_order_release);
    return *packed_;
}

void ComponentStructures::shrink_packing() {
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    if (packed_) packed_->shrink();
}

void ComponentStructures::for_each_object(const std::function<void(std::shared_ptr<Structure>&)>& visit) {
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    for (auto& [layer, list] : map_)
        for (std::shared_ptr<Structure>& structure : list) visit(structure);
    if (packed_) packed_->for_each_object(visit);
}

bool ComponentStructures::read_packed(const std::function<void(const Map&, const PackedStructures&)>& read) const {
    if (!pending_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    // (Another thread may have made the objects meanwhile.)
    if (!pending_.load(std::memory_order_relaxed)) return false;
    read(map_, *packed_);
    return true;
}

RINDLE_LOAD_PATH void ComponentStructures::unpack() const {
    std::lock_guard<std::mutex> guard(packed_structures_lock());
    if (!pending_.load(std::memory_order_relaxed)) return;
    packed_->unpack(map_);
    packed_.reset();
    pending_.store(false, std::memory_order_release);
}

}  // namespace rindle
