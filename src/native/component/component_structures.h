#pragma once
// A component's structures by layer. It behaves as the map of structure lists it holds; a load
// may instead leave the structures packed as numbers (packed_structures.h), and they become
// objects, once, the first time anything reaches the map. Making them takes a lock shared by all
// components, so two threads reaching the same packed component make its objects once; a
// component whose structures are objects already costs one atomic load per access.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/layer.h"

namespace rindle {

class Structure;
class PackedStructures;

class ComponentStructures {
public:
    using Map = std::map<Layer, std::vector<std::shared_ptr<Structure>>>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    ComponentStructures();
    ComponentStructures(const ComponentStructures&) = delete;
    ~ComponentStructures();
    // Replaces the contents (packed structures are dropped without being made).
    ComponentStructures& operator=(Map map);
    ComponentStructures& operator=(const ComponentStructures& other);

    Map& map() {
        if (pending_.load(std::memory_order_acquire)) unpack();
        return map_;
    }
    const Map& map() const {
        if (pending_.load(std::memory_order_acquire)) unpack();
        return map_;
    }
    operator Map&() { return map(); }
    operator const Map&() const { return map(); }

    iterator begin() { return map().begin(); }
    iterator end() { return map().end(); }
    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    const_iterator cbegin() const { return map().cbegin(); }
    const_iterator cend() const { return map().cend(); }
    bool empty() const { return map().empty(); }
    size_t size() const { return map().size(); }
    iterator find(const Layer& layer) { return map().find(layer); }
    const_iterator find(const Layer& layer) const { return map().find(layer); }
    size_t count(const Layer& layer) const { return map().count(layer); }
    bool contains(const Layer& layer) const { return map().count(layer) != 0; }
    Map::mapped_type& operator[](const Layer& layer) { return map()[layer]; }
    Map::mapped_type& at(const Layer& layer) { return map().at(layer); }
    const Map::mapped_type& at(const Layer& layer) const { return map().at(layer); }
    iterator erase(iterator position) { return map().erase(position); }
    iterator erase(const_iterator position) { return map().erase(position); }
    size_t erase(const Layer& layer) { return map().erase(layer); }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return map().emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Layer& layer, Args&&... args) {
        return map().try_emplace(layer, std::forward<Args>(args)...);
    }
    std::pair<iterator, bool> insert(const Map::value_type& value) { return map().insert(value); }
    void clear();
    // Exchanges contents, packed structures included (neither side's objects are made).
    void swap(ComponentStructures& other);

    // ---- Packed structures ----
    // The store a load adds structures to, made when missing; its structures come after those in
    // the map, layer by layer. Only for a component nothing else can reach yet (the store stays
    // where it is until the structures are made).
    PackedStructures& packing();
    // Gives the store's chunks back what they do not use (when a load is done with the component).
    void shrink_packing();
    // Calls visit for every structure object, in the map or packed, without making packed ones.
    void for_each_object(const std::function<void(std::shared_ptr<Structure>&)>& visit);
    // Reads the structures without making packed ones: when structures wait packed, calls
    // read(map, store) with the lock held (the map's structures come before the store's, layer by
    // layer) and gives true; else gives false without calling it, the map being read as usual.
    // `read` must not reach the structures of any component (that would wait for the lock).
    bool read_packed(const std::function<void(const Map&, const PackedStructures&)>& read) const;
    // Whether structures wait packed (reading the map would make them).
    bool packed() const { return pending_.load(std::memory_order_acquire); }

private:
    void unpack() const;

    mutable Map map_;
    mutable std::unique_ptr<PackedStructures> packed_;
    mutable std::atomic<bool> pending_{false};
};

}  // namespace rindle
