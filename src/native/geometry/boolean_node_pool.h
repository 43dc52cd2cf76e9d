#pragma once
// Node allocation for the search trees of the general boolean engine's scanlines, which take and
// give back a node for every edge they hold.
#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace rindle::boolean_engine {

// Nodes of one size handed out from blocks and taken back onto a free list: the line allocates
// and frees a node for every edge it holds.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { release(); }

    void* take(size_t bytes) {
        if (free_) {
            FreeNode* node = free_;
            free_ = node->next;
            return node;
        }
        if (bytes_ == 0) bytes_ = std::max(bytes, sizeof(FreeNode));
        if (left_ == 0) {
            const size_t count = blocks_.empty() ? 64 : 256;
            blocks_.push_back(::operator new(bytes_* count));
            next_ = static_cast<char*>(blocks_.back());
            left_ = count;
        }
        --left_;
        return std::exchange(next_, next_ + bytes_);
    }
    void give(void* node) { free_ = new (node) FreeNode{free_}; }

    size_t blocks() const { return blocks_.size(); }
    // Frees every block; only when every node was given back.
    void release() {
        for (void* block : blocks_) ::operator delete(block);
        blocks_.clear();
        free_ = nullptr;
        next_ = nullptr;
        left_ = 0;
    }

private:
    struct FreeNode {
        FreeNode* next;
    };
    std::vector<void*> blocks_;
    FreeNode* free_ = nullptr;
    char* next_ = nullptr;
    size_t left_ = 0;
    size_t bytes_ = 0;
};

// The allocator of the line's nodes (single nodes from the pool; anything else from the heap).
template <class T>
struct NodeAllocator {
    using value_type = T;
    NodePool* pool;

    explicit NodeAllocator(NodePool* pool) : pool(pool) {}
    template <class U>
    NodeAllocator(const NodeAllocator<U>& other) : pool(other.pool) {}
    T* allocate(size_t count) {
        if (count == 1) return static_cast<T*>(pool->take(sizeof(T)));
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* node, size_t count) {
        if (count == 1) pool->give(node);
        else ::operator delete(node);
    }
    template <class U>
    bool operator==(const NodeAllocator<U>& other) const {
        return pool == other.pool;
    }
};

}  // namespace rindle::boolean_engine
