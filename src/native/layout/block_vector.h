#pragma once
// A sequence that grows by blocks of a fixed number of elements: what was added never moves, so
// growing copies nothing and touches the memory of each element once (a vector of millions of
// large elements moves them all at every doubling and touches twice their memory). A block's
// elements are made as they are added, so a short sequence pays for what it holds, not for a
// block of default elements.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rindle::layout {

template <class T, size_t kBlock = 1024>
class BlockVector {
public:
    BlockVector() = default;
    BlockVector(const BlockVector&) = delete;
    BlockVector& operator=(const BlockVector&) = delete;
    ~BlockVector() {
        for (size_t k = 0; k < size_; ++k) (*this)[k].~T();
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t k) { return *std::launder(reinterpret_cast<T*>(bytes(k))); }
    const T& operator[](size_t k) const { return *std::launder(reinterpret_cast<const T*>(bytes(k))); }
    void push_back(T&& value) {
        if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<Storage[]>(kBlock));
        ::new (static_cast<void*>(bytes(size_))) T(std::move(value));
        ++size_;
    }

private:
    struct Storage {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    unsigned char* bytes(size_t k) const { return blocks_[k / kBlock][k % kBlock].bytes; }

    std::vector<std::unique_ptr<Storage[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace rindle::layout
