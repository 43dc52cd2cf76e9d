#include "component/component_structures.h"

#include <mutex>

#include "component/packed_structures.h"
#include "core/load_path.h"
#include "geometry/structure.h"

namespace rindle {

namespace {

// Making packed structures is rare (once per loaded component), so one lock serves all.
std::mutex& packed_structures_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

ComponentStructures::ComponentStructures() = default;

ComponentStructures::~ComponentStructures() = default;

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
