#pragma once
// One depth budget per thread for the walks that descend a component hierarchy by recursion
// (copies, bounds, collectors, writers): a hierarchy nested deeper than any layout needs, or
// damaged data that seems to be, is refused with a clear error long before the native stack runs
// out. On a thread with a small stack the stack left decides first: a level is entered only while
// kStackReserve bytes of it remain, enough for the level's own work below it.
#include <cstddef>
#include <stdexcept>

#include "core/stack_room.h"

namespace rindle {

inline constexpr const char* kHierarchyTooDeep = "Component hierarchy is nested too deeply.";

class HierarchyDepthGuard {
public:
    // Levels 0 to kDeepestLevel are allowed, while the stack has room.
    static constexpr int kDeepestLevel = 1000;
    static constexpr size_t kStackReserve = size_t(128) << 10;

    HierarchyDepthGuard() : entered_(level_ <= kDeepestLevel && stack_room() >= kStackReserve) { ++level_; }
    ~HierarchyDepthGuard() { --level_; }
    HierarchyDepthGuard(const HierarchyDepthGuard&) = delete;
    HierarchyDepthGuard& operator=(const HierarchyDepthGuard&) = delete;
    bool entered() const { return entered_; }
    // Throws std::runtime_error(kHierarchyTooDeep) when the budget is spent.
    void require() const {
        if (!entered_) throw std::runtime_error(kHierarchyTooDeep);
    }

private:
    static inline thread_local int level_ = 0;
    bool entered_;
};

}  // namespace rindle
