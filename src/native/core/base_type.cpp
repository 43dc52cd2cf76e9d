#include "core/base_type.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/uuid/detail/random_provider.hpp>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/chacha20.h"
#include "core/hash_combine.h"
#include "core/properties.h"

namespace rindle {

static std::mutex& id_mutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// Bumped in the child after a fork, so that parent and child never hand out the same bytes.
std::atomic<unsigned> fork_generation{0};

void note_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Random bytes for identifiers: the ChaCha20 keystream under keys from the operating system's
// random source, a block of 4 KB at a time. The kernel's own generator is ChaCha20 as well, but
// reached through a system call and computed one block at a time, about 2 ns a byte; eight
// blocks side by side here take a fraction of that. A key comes from the system at first use,
// after a fork and after every kReseedBytes bytes handed out; in between, each block of output
// begins with the next key, which is never handed out, so that neither the bytes handed out
// before nor a later key can be worked out from the state at any time.
class RandomPool {
public:
    // Requests larger than the pool take what it holds, then refill it as often as needed.
    void take(uint8_t* destination, size_t count) {
        const unsigned generation = fork_generation.load(std::memory_order_relaxed);
        if (!keyed_ || generation != generation_) {
            // The provider may throw; the pool then stays empty and unkeyed.
            keyed_ = false;
            used_ = sizeof(bytes_);
            provider_.get_random_bytes(key_, sizeof(key_));
            keyed_ = true;
            generation_ = generation;
            since_key_ = 0;
        }
        while (count > 0) {
            if (used_ == sizeof(bytes_)) refill();
            const size_t step = std::min(count, sizeof(bytes_) - used_);
            std::memcpy(destination, bytes_ + used_, step);
            used_ += step;
            destination += step;
            count -= step;
        }
    }

private:
    static constexpr size_t kReseedBytes = size_t(1) << 20;
    void refill() {
        if (since_key_ >= kReseedBytes) {
            provider_.get_random_bytes(key_, sizeof(key_));
            since_key_ = 0;
        }
        static constexpr uint32_t kNonce[3] = {0, 0, 0};
        chacha20_blocks(key_, kNonce, 0, bytes_, sizeof(bytes_) / kChaCha20BlockSize);
        std::memcpy(key_, bytes_, sizeof(key_));
        std::memset(bytes_, 0, sizeof(key_));
        used_ = sizeof(key_);
        since_key_ += sizeof(bytes_) - sizeof(key_);
    }

    boost::uuids::detail::random_provider provider_;
    uint32_t key_[8];
    uint8_t bytes_[4096];
    size_t used_ = sizeof(bytes_);
    size_t since_key_ = 0;
    unsigned generation_ = 0;
    bool keyed_ = false;
};

void random_identifier_bytes(uint8_t* bytes, size_t count) {
    static const int registered = pthread_atfork(nullptr, nullptr, note_fork);
    (void)registered;
    thread_local RandomPool pool;
    pool.take(bytes, count);
}

// Version 4, RFC 4122 variant.
void mark_random_identifier(std::array<uint8_t, 16>& bytes) {
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

}  // namespace

BaseType::BaseType(ObjectKind kind) : kind_(kind) {}

BaseType::BaseType(const BaseType& other) : kind_(other.kind_) { copy_properties(other); }

BaseType::BaseType(BaseType&& other) noexcept
    : properties(std::move(other.properties)),
      wrapper(other.wrapper),
      kind_(other.kind_),
      id_(other.id_),
      has_id_(other.has_id_.load(std::memory_order_acquire)),
      mark_(other.mark_.load(std::memory_order_relaxed)) {
    other.wrapper = nullptr;
    other.id_ = {};
    other.has_id_.store(false, std::memory_order_relaxed);
    other.mark_.store(0, std::memory_order_relaxed);
}

BaseType& BaseType::operator=(const BaseType& other) {
    if (this != &other) copy_properties(other);
    return *this;
}

BaseType& BaseType::operator=(BaseType&& other) noexcept {
    if (this != &other) {
        std::swap(kind_, other.kind_);
        std::swap(properties, other.properties);
        std::swap(wrapper, other.wrapper);
        std::swap(id_, other.id_);
        const bool had_id = has_id_.load(std::memory_order_acquire);
        has_id_.store(other.has_id_.load(std::memory_order_acquire), std::memory_order_release);
        other.has_id_.store(had_id, std::memory_order_release);
        const uint32_t mark = mark_.load(std::memory_order_relaxed);
        mark_.store(other.mark_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.mark_.store(mark, std::memory_order_relaxed);
    }
    return *this;
}

BaseType::~BaseType() = default;

bool BaseType::content_key(std::string&, ContentKeyTable&) const { return false; }

std::string BaseType::id_string() { return uuid_string(); }

std::string BaseType::to_string(bool) const { return object_kind_name(kind_); }

bool BaseType::ensure_id() {
    if (has_id_.load(std::memory_order_acquire)) return false;
    std::array<uint8_t, 16> bytes;
    // The provider may throw; the object then keeps no identifier. Bytes drawn by a thread that
    // loses the race below are dropped.
    random_identifier_bytes(bytes.data(), bytes.size());
    mark_random_identifier(bytes);
    std::lock_guard<std::mutex> lock(id_mutex());
    if (has_id_.load(std::memory_order_relaxed)) return false;
    id_ = bytes;
    has_id_.store(true, std::memory_order_release);
    return true;
}

void BaseType::ensure_ids(BaseType* const* objects, size_t count, uint32_t mark) {
    // Each object is checked and set under the lock as ensure_id does, but the lock is taken
    // once for many objects: a locked instruction waits for every load in flight, which undoes
    // the overlapped fetches of a writer that walks many objects.
    constexpr size_t kBatch = 64;
    BaseType* missing[kBatch];
    uint8_t drawn[kBatch * 16];
    while (count > 0) {
        const size_t step = std::min(count, kBatch);
        size_t n = 0;
        for (size_t i = 0; i < step; ++i)
            if (objects[i] && !objects[i]->has_id()) missing[n++] = objects[i];
        objects += step;
        count -= step;
        if (n == 0) continue;
        random_identifier_bytes(drawn, 16 * n);
        std::lock_guard<std::mutex> lock(id_mutex());
        for (size_t i = 0; i < n; ++i) {
            // An object named twice keeps the first identifier it was given.
            if (missing[i]->has_id_.load(std::memory_order_relaxed)) continue;
            std::array<uint8_t, 16> bytes;
            std::memcpy(bytes.data(), drawn + 16 * i, 16);
            mark_random_identifier(bytes);
            missing[i]->id_ = bytes;
            missing[i]->mark_.store(mark, std::memory_order_relaxed);
            missing[i]->has_id_.store(true, std::memory_order_release);
        }
    }
}

std::string uuid_to_string(const std::array<uint8_t, 16>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string BaseType::uuid_string() {
    ensure_id();
    return uuid_to_string(id_);
}

void BaseType::copy_properties(const BaseType& other) {
    if (other.properties) properties = clone_properties(*other.properties);
    else properties.reset();
}

uint64_t hash_string_pair(const std::string& first, const std::string& second) {
    return hash_combine(std::hash<std::string>{}(first), std::hash<std::string>{}(second));
}

}  // namespace rindle
