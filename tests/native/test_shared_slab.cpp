// Objects made in shared blocks: each is held as if by make_shared (its own counts, so a sole
// owner sees a use count of one), dies when its last holder goes whatever the order, the thread
// and whether the arena is still there, and a constructor that throws leaves the arena usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/shared_slab.h"

using namespace rindle;

namespace {

struct Counted {
    static inline std::atomic<int> alive = 0;
    explicit Counted(int value, bool fail = false) : value(value) {
        if (fail) throw std::runtime_error("refused");
        ++alive;
    }
    ~Counted() { --alive; }
    int value;
    char payload[100] = {};
};

struct alignas(64) Aligned {
    int value = 0;
};

// A type too large for the first block's room.
struct Large {
    char bytes[kSlabFirstBlockBytes] = {};
};

TEST(SharedSlab, ObjectsLiveUntilTheirLastHolderInAnyOrder) {
    std::mt19937 random(5);
    // Few objects (one block), many (blocks of both sizes), dropped before or after the arena.
    for (const int count : {1, 3, 500})
        for (const bool arena_first : {true, false}) {
            std::vector<std::shared_ptr<Counted>> objects;
            {
                auto arena = std::make_unique<SlabArena>();
                for (int k = 0; k < count; ++k) objects.push_back(arena->make_shared<Counted>(k));
                if (!arena_first) objects.erase(objects.begin(), objects.begin() + count / 2);
            }
            EXPECT_EQ(Counted::alive, (int)objects.size());
            std::vector<std::weak_ptr<Counted>> watched(objects.begin(), objects.end());
            for (size_t k = 0; k < objects.size(); ++k) {
                EXPECT_EQ(objects[k].use_count(), 1);
                EXPECT_EQ(objects[k]->value, arena_first ? (int)k : count / 2 + (int)k);
            }
            std::shuffle(objects.begin(), objects.end(), random);
            while (!objects.empty()) {
                objects.pop_back();
                EXPECT_EQ(Counted::alive, (int)objects.size());
            }
            for (const auto& weak : watched) EXPECT_TRUE(weak.expired());
        }
}

TEST(SharedSlab, ObjectsOfOneBlockDieInSeveralThreads) {
    // Freed at once in four threads, while the arena still fills the last block and after.
    for (const bool arena_first : {true, false}) {
        std::vector<std::shared_ptr<Counted>> groups[4];
        auto arena = std::make_unique<SlabArena>();
        for (int k = 0; k < 4000; ++k) groups[k % 4].push_back(arena->make_shared<Counted>(k));
        if (arena_first) arena.reset();
        std::vector<std::thread> threads;
        for (auto& group : groups) threads.emplace_back([&group] { group.clear(); });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(Counted::alive, 0);
        auto last = arena ? arena->make_shared<Counted>(1) : nullptr;
        arena.reset();
        EXPECT_EQ(Counted::alive, last ? 1 : 0);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedSlab, ThreadArenasAreTheirThreadsOwnAndOutlivedByTheirObjects) {
    EXPECT_EQ(&SlabArena::of_thread(), &SlabArena::of_thread());
    SlabArena* other = nullptr;
    std::vector<std::shared_ptr<Counted>> made;
    // The other thread ends, and its arena with it, before its objects go.
    std::thread([&] {
        other = &SlabArena::of_thread();
        for (int k = 0; k < 300; ++k) made.push_back(SlabArena::of_thread().make_shared<Counted>(k));
    }).join();
    EXPECT_NE(other, &SlabArena::of_thread());
    EXPECT_EQ(Counted::alive, 300);
    EXPECT_EQ(made[299]->value, 299);
    made.clear();
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedSlab, ThrowingConstructorLeavesTheArenaUsable) {
    SlabArena arena;
    auto first = arena.make_shared<Counted>(1);
    EXPECT_THROW(arena.make_shared<Counted>(2, true), std::runtime_error);
    auto second = arena.make_shared<Counted>(3);
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(first->value + second->value, 4);
}

TEST(SharedSlab, AlignmentAndSizesBeyondTheFirstBlock) {
    SlabArena arena;
    std::vector<std::shared_ptr<void>> kept;
    for (int k = 0; k < 100; ++k) {
        auto aligned = arena.make_shared<Aligned>();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.get()) % 64, 0u);
        kept.push_back(aligned);
        kept.push_back(arena.make_shared<Large>());
        kept.push_back(arena.make_shared<Counted>(k));
    }
    EXPECT_EQ(Counted::alive, 100);
    kept.clear();
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace

// Arrays made among the objects, small (in the blocks) and beyond kSlabArrayBytes (on their own):
// each keeps what was written into it whatever dies around it, in any order, the arena first or
// last, and is held alone.
TEST(SharedSlab, ArraysLiveBesideTheObjects) {
    std::mt19937 random(6);
    for (const bool arena_first : {true, false}) {
        std::vector<std::shared_ptr<int64_t[]>> arrays;
        std::vector<size_t> sizes;
        std::vector<std::shared_ptr<Counted>> objects;
        {
            auto arena = std::make_unique<SlabArena>();
            for (int k = 0; k < 300; ++k) {
                const size_t size =
                    k % 7 == 6 ? kSlabArrayBytes / sizeof(int64_t) + 1 + (size_t)k : 1 + (size_t)k % 200;
                arrays.push_back(arena->make_shared_array_for_overwrite<int64_t>(size));
                sizes.push_back(size);
                for (size_t i = 0; i < size; ++i) arrays.back()[i] = (int64_t)(k * 1000 + (int)i);
                objects.push_back(arena->make_shared<Counted>(k));
            }
            if (!arena_first) objects.clear();
        }
        objects.clear();
        EXPECT_EQ(Counted::alive, 0);
        std::vector<size_t> order(arrays.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t step = 0; step < order.size(); ++step) {
            // Every array still held keeps its values while the others go.
            for (size_t later = step; later < order.size(); ++later) {
                const size_t k = order[later];
                EXPECT_EQ(arrays[k].use_count(), 1);
                for (size_t i = 0; i < sizes[k]; i += 17) ASSERT_EQ(arrays[k][i], (int64_t)(k * 1000 + i)) << k;
            }
            arrays[order[step]].reset();
        }
    }
}
