#pragma once
// The memo of one copy operation: what is shared in the source stays shared in the copy.
#include <memory>
#include <unordered_map>

#include "core/base_type.h"

namespace rindle {

struct DeepCopyMap {
    _object* memo = nullptr;  // Python memo dict carried by the operation (borrowed), or null
    std::unordered_map<const BaseType*, std::shared_ptr<BaseType>> copies;

    template <class T>
    std::shared_ptr<T> find(const T* source) const {
        auto it = copies.find(source);
        return it == copies.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    void insert(const T* source, const std::shared_ptr<T>& copy) {
        copies[source] = copy;
    }
    // The copy made in this operation, or a new one from `make` recorded for next time.
    template <class T, class Make>
    std::shared_ptr<T> copy_once(const std::shared_ptr<T>& source, Make make) {
        if (!source) return nullptr;
        if (auto existing = find<T>(source.get())) return existing;
        std::shared_ptr<T> made = make(source);
        if (made) insert<T>(source.get(), made);
        return made;
    }
};

}  // namespace rindle
