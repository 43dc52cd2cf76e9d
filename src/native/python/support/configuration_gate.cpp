#include "python/support/configuration_gate.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/load_path.h"
#include "python/support/python.h"

namespace rindle::py {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t unlocked_work = 0;  // runs now
    uint64_t changes = 0;        // waiting or writing
};

Gate& gate() {
    static Gate* const instance = new Gate;  // never destroyed: threads may use it at exit
    return *instance;
}

// This thread's unlocked work and changes under way. Python code run inside either (the release of
// a Python reference, a finaliser) may start the other on the same thread, which cannot wait for
// itself: unlocked work nested in unlocked work, or started inside this thread's own change, does
// not wait, nor does a change made inside this thread's unlocked work.
thread_local int unlocked_depth = 0;
thread_local uint64_t changing_depth = 0;

}  // namespace

RINDLE_LOAD_PATH UnlockedWork::UnlockedWork() {
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    if (unlocked_depth == 0) g.changed.wait(hold, [&] { return g.changes == changing_depth; });
    ++g.unlocked_work;
    ++unlocked_depth;
}

RINDLE_LOAD_PATH UnlockedWork::~UnlockedWork() {
    Gate& g = gate();
    --unlocked_depth;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        --g.unlocked_work;
    }
    g.changed.notify_all();
}

ConfigurationChange::ConfigurationChange() {
    Gate& g = gate();
    std::unique_lock<std::mutex> hold(g.mutex);
    ++g.changes;
    ++changing_depth;
    if (g.unlocked_work == 0 || unlocked_depth > 0) return;
    // No work starts while this change is counted; the work running now ends without the lock.
    hold.unlock();
    PyThreadState* thread = PyEval_SaveThread();
    hold.lock();
    g.changed.wait(hold, [&] { return g.unlocked_work == 0; });
    hold.unlock();
    PyEval_RestoreThread(thread);
}

ConfigurationChange::~ConfigurationChange() {
    Gate& g = gate();
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        --g.changes;
        --changing_depth;
    }
    g.changed.notify_all();
}

}  // namespace rindle::py
