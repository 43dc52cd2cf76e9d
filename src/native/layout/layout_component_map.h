#pragma once
// The components of one load by name, kept in the order they were added (the load adds its cells
// in file order, then the composite cells of compaction), so that whatever walks them (the result
// dictionary, post-load calls, the choice of a top cell) sees the same order in every run. Names
// are found through a NameIndex, whose hash is keyed per process.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/load_path.h"
#include "layout/name_index.h"

namespace rindle {
class Component;
}

namespace rindle::layout {

class LayoutComponentMap {
public:
    using value_type = std::pair<std::string, std::shared_ptr<Component>>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    void reserve(size_t count) {
        entries_.reserve(count);
        index_.reserve(count);
    }

    iterator find(std::string_view name) { return entries_.begin() + position(name); }
    const_iterator find(std::string_view name) const { return entries_.begin() + position(name); }
    size_t count(std::string_view name) const { return position(name) < entries_.size() ? 1 : 0; }

    const std::shared_ptr<Component>& at(std::string_view name) const {
        const size_t at = position(name);
        if (at == entries_.size()) throw std::out_of_range("no component of that name");
        return entries_[at].second;
    }

    // Adds the component under `name` at the end unless the name is taken; the entry of the name
    // and whether it was added.
    RINDLE_LOAD_PATH_INLINE(component_map_try_emplace)
    std::pair<iterator, bool> try_emplace(std::string name, std::shared_ptr<Component> component) {
        const uint64_t hash = NameIndex::hash(name);
        const uint64_t id = entries_.size();
        const uint64_t found = index_.insert(name, hash, id, name_of());
        if (found != id) return {entries_.begin() + found, false};
        entries_.emplace_back(std::move(name), std::move(component));
        return {entries_.begin() + id, true};
    }

    // The component under `name`, an empty one added at the end when the name is new.
    std::shared_ptr<Component>& operator[](std::string name) {
        return try_emplace(std::move(name), nullptr).first->second;
    }

private:
    // The entry of `name`, size() when there is none.
    size_t position(std::string_view name) const {
        const uint64_t found = index_.find(name, NameIndex::hash(name), name_of());
        return found == NameIndex::kNone ? entries_.size() : size_t(found);
    }
    struct NameOf {
        const std::vector<value_type>* entries;
        std::string_view operator()(uint64_t id) const { return (*entries)[id].first; }
    };
    NameOf name_of() const { return NameOf{&entries_}; }

    std::vector<value_type> entries_;
    NameIndex index_;
};

}  // namespace rindle::layout
