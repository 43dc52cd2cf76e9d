#pragma once
// Working lists kept by each thread from one call to the next, so that a function called often
// on small inputs does not allocate them afresh every time.
#include <cstddef>
#include <memory>
#include <vector>

namespace rindle {

// The thread's workspace of type `Workspace` for the duration of one call; a call made while it
// is in use (from a callback of an outer call on the same thread) gets a fresh one of its own.
// `Workspace::clear()` readies it for the next call.
template <class Workspace>
class ThreadWorkspace {
public:
    ThreadWorkspace() {
        thread_local Slot kept;
        if (kept.busy) {
            own_ = std::make_unique<Workspace>();
            workspace_ = own_.get();
        } else {
            kept.busy = true;
            slot_ = &kept;
            workspace_ = &kept.workspace;
        }
    }
    ThreadWorkspace(const ThreadWorkspace&) = delete;
    ThreadWorkspace& operator=(const ThreadWorkspace&) = delete;
    ~ThreadWorkspace() {
        workspace_->clear();
        if (slot_) slot_->busy = false;
    }

    Workspace& operator*() const { return *workspace_; }
    Workspace* operator->() const { return workspace_; }

private:
    struct Slot {
        Workspace workspace;
        bool busy = false;
    };
    Slot* slot_ = nullptr;
    Workspace* workspace_ = nullptr;
    std::unique_ptr<Workspace> own_;
};

// Lists kept between calls give their memory back once they grow past this many entries, so that
// one large call does not hold it for the rest of the thread's life.
inline constexpr size_t kKeptListEntries = 4096;

// Empties a list kept for the next call (giving its memory back past the given number of entries),
// whatever its allocator.
template <class T, class Allocator>
void clear_kept(std::vector<T, Allocator>& list, size_t kept_entries = kKeptListEntries) {
    if (list.capacity() > kept_entries) std::vector<T, Allocator>().swap(list);
    else list.clear();
}

}  // namespace rindle
