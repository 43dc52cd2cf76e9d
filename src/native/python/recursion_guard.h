#pragma once
// Python's own recursion limit applied to native recursion over Python values: a value nested
// too deeply (or containing itself) ends with RecursionError instead of exhausting the stack.
#include "python/python.h"

namespace rindle::py {

class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) : entered_(Py_EnterRecursiveCall(where) == 0) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

}  // namespace rindle::py
