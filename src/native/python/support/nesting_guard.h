#pragma once
// One nesting budget per thread for the writers and readers of stored values: containers inside
// values and records inside values all count against it, however the conversion enters itself
// again (a record's value holding a record that holds a value ...). A value that contains
// itself, or damaged data nested without end, is refused long before the native stack runs out,
// also on a small thread stack.
namespace rindle::py {

class NestingGuard {
public:
    // Levels 0 to kDeepestLevel are allowed: 257 levels in all.
    static constexpr int kDeepestLevel = 256;

    NestingGuard() : entered_(level_ <= kDeepestLevel) { ++level_; }
    ~NestingGuard() { --level_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool entered() const { return entered_; }

private:
    static inline thread_local int level_ = 0;
    bool entered_;
};

// The reports of a value nested too deeply.
inline constexpr const char* kValueTooDeep = "Parameter value is nested too deeply for serialization.";
inline constexpr const char* kStoredValueTooDeep = "Stored value is nested too deeply: invalid or corrupted file.";

}  // namespace rindle::py
