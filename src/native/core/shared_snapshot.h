#pragma once
// A copy of a list of shared objects, for a walk that runs code which may change the list (Python
// code, through the objects it writes or copies): the walk goes over the list as it was, and every
// object in it stays alive until the walk is done. The objects' counts lie all over memory, so the
// copy and its release ask for them a few objects ahead.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/prefetch.h"

namespace rindle {

template <class T>
class SharedSnapshot {
public:
    explicit SharedSnapshot(const std::vector<std::shared_ptr<T>>& source) {
        items_.reserve(source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            if (i + kSharedObjectsAhead < source.size() && source[i + kSharedObjectsAhead])
                prefetch_shared_object(source[i + kSharedObjectsAhead].get());
            items_.push_back(source[i]);
        }
    }
    ~SharedSnapshot() {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i + kSharedObjectsAhead < items_.size() && items_[i + kSharedObjectsAhead])
                prefetch_shared_object(items_[i + kSharedObjectsAhead].get());
            items_[i].reset();
        }
    }
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    size_t size() const { return items_.size(); }
    const std::shared_ptr<T>& operator[](size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::shared_ptr<T>> items_;
};

}  // namespace rindle
