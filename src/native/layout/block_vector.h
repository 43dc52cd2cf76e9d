#pragma once
// A sequence that grows by blocks of a fixed number of elements: what was added never moves, so
// growing copies nothing and touches the memory of each element once (a vector of millions of
// large elements moves them all at every doubling and touches twice their memory).
#include <cstddef>
#include <memory>
#include <vector>

namespace rindle::layout {

template <class T, size_t kBlock = 1024>
class BlockVector {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t k) { return blocks_[k / kBlock][k % kBlock]; }
    const T& operator[](size_t k) const { return blocks_[k / kBlock][k % kBlock]; }
    void push_back(T&& value) {
        if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<T[]>(kBlock));
        (*this)[size_++] = std::move(value);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace rindle::layout
