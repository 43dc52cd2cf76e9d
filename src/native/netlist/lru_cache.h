#pragma once
// A process-wide cache of immutable results, least recently used out first, keyed by byte
// strings (NUL bytes included).
//
// The mutex covers only the list and index: callers compute a missing value without it and
// insert it afterwards, so two callers may compute one key at once; the first insertion wins.
// A clear bumps the generation count, and a value computed across a clear is handed back to its
// caller but not stored. Values leave the cache as shared pointers that are released only after
// the mutex is, because destroying a large result takes time.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rindle {

template <class V>
class LruCache {
public:
    using Value = std::shared_ptr<const V>;
    static constexpr int64_t kDefaultCapacity = 64;

    LruCache() { index_.max_load_factor(1.0f); }
    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;

    uint64_t generation() {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }

    // The stored value, made the most recently used; null when the key is absent.
    Value lookup(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        touch(found->second);
        return found->second.value;
    }

    // Stores a freshly computed value unless the cache was cleared since `seen_generation` was
    // read; returns the value the caller must use (the stored one when another caller inserted
    // the key first).
    Value insert(const std::string& key, Value value, uint64_t seen_generation) {
        std::vector<Value> release;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation_ != seen_generation) return value;
            auto found = index_.find(key);
            if (found != index_.end()) {
                touch(found->second);
                release.push_back(std::move(value));
                value = found->second.value;
            } else {
                recency_.push_back(key);
                auto node = std::prev(recency_.end());
                try {
                    index_.emplace(key, Entry{value, node});
                } catch (...) {
                    recency_.pop_back();
                    throw;
                }
                evict_over_capacity(release);
            }
        }
        return value;
    }

    void clear() {
        Index detached;
        detached.max_load_factor(1.0f);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++generation_;
            detached.swap(index_);
            recency_.clear();
        }
    }

    // 0 or below means no limit; a smaller limit evicts at once.
    void set_capacity(int64_t capacity) {
        std::vector<Value> release;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            capacity_ = capacity;
            evict_over_capacity(release);
        }
    }

    uint64_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_.size();
    }

private:
    struct Entry {
        Value value;
        std::list<std::string>::iterator node;
    };
    using Index = std::unordered_map<std::string, Entry>;

    void touch(Entry& entry) {
        if (std::next(entry.node) != recency_.end()) recency_.splice(recency_.end(), recency_, entry.node);
    }

    // With the mutex held; the evicted values go to `release`, destroyed by the caller unlocked.
    void evict_over_capacity(std::vector<Value>& release) {
        while (capacity_ > 0 && index_.size() > static_cast<uint64_t>(capacity_)) {
            auto found = index_.find(recency_.front());
            release.push_back(std::move(found->second.value));
            index_.erase(found);
            recency_.pop_front();
        }
    }

    std::mutex mutex_;
    std::list<std::string> recency_;
    Index index_;
    int64_t capacity_ = kDefaultCapacity;
    uint64_t generation_ = 0;
};

}  // namespace rindle
