#pragma once
// A walk over native storage that Python code can change (a component's layers of structures, its
// connections) that makes tracked objects as it goes (lists, tuples, dicts), or the list or dict
// for its results before it starts, may start a collection with any of those allocations, and the
// collection's finalizers may run any code: the change of the storage under the walk included (or
// of the object that holds it, when its __init__ runs again), which leaves its iterators and counts
// behind. While a pause is held the collector does not start; nothing else runs Python code in such
// a walk (its wrappers are not tracked and run none), so the storage stays as the walk found it.
// The collector's state is given back as it was.
#include "python/support/python.h"

namespace rindle::py {

class CollectionPause {
public:
    CollectionPause() : was_enabled_(PyGC_Disable() == 1) {}
    ~CollectionPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectionPause(const CollectionPause&) = delete;
    CollectionPause& operator=(const CollectionPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace rindle::py
