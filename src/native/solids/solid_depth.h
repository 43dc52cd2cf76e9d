#pragma once
// One depth budget per thread for the walks that descend nested constructive solids by
// recursion (bounds, copies, text forms, records): a nesting deeper than any model needs, or
// damaged data that seems to be, is refused with a clear error long before the native stack
// runs out. Releasing a solid needs no budget (it does not recurse).
#include <stdexcept>

namespace rindle {

inline constexpr const char* kSolidTooDeep = "Constructive solid is nested too deeply.";

class SolidDepthGuard {
public:
    static constexpr int kDeepestLevel = 1000;

    SolidDepthGuard() : entered_(level_ <= kDeepestLevel) { ++level_; }
    ~SolidDepthGuard() { --level_; }
    SolidDepthGuard(const SolidDepthGuard&) = delete;
    SolidDepthGuard& operator=(const SolidDepthGuard&) = delete;
    bool entered() const { return entered_; }
    // Throws std::runtime_error(kSolidTooDeep) when the budget is spent.
    void require() const {
        if (!entered_) throw std::runtime_error(kSolidTooDeep);
    }

private:
    static inline thread_local int level_ = 0;
    bool entered_;
};

}  // namespace rindle
