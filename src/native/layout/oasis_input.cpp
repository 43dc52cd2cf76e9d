#include "layout/oasis_input.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace rindle::layout {

namespace {
constexpr uint64_t kFileChunk = 65536;
constexpr uint64_t kCompressedChunk = 16384;
constexpr uint64_t kDecompressedChunk = 65536;
// The most a DEFLATE stream can expand: a 258-byte copy costs at least two bits. A block declaring
// more than its compressed bytes can give fails in the streamed path, before anything is allocated.
constexpr uint64_t kDeflateMaxExpansion = 1032;
}  // namespace

OasPhysicalInput::OasPhysicalInput(InputStream& parent) : parent_(parent), capacity_(kFileChunk) {
    // A source of a known size never gives more than that: a small file gets a buffer of its size.
    // (The buffer is left unfilled: only the bytes read into it are looked at.)
    uint64_t size = 0;
    if (parent.known_size(size)) capacity_ = std::min<uint64_t>(kFileChunk, std::max<uint64_t>(size, 64));
    buffer_.reset(new uint8_t[capacity_]);
}

void OasPhysicalInput::sync() {
    const uint64_t position = next ? static_cast<uint64_t>(next - buffer_.get()) : 0;
    if (synced_ == position) return;
    const uint8_t* data = buffer_.get() + synced_;
    const uint64_t n = position - synced_;
    // (libdeflate's CRC-32 is zlib's, folded with carry-less products: few tables to bring in for
    // a small file, and faster on a large one.)
    crc_ = libdeflate_crc32(crc_, data, static_cast<size_t>(n));
    uint32_t sum = checksum_;
    for (uint64_t i = 0; i < n; ++i) sum += data[i];
    checksum_ = sum;
    synced_ = position;
}

uint32_t OasPhysicalInput::crc32_value() {
    sync();
    return crc_;
}

uint32_t OasPhysicalInput::checksum_value() {
    sync();
    return checksum_;
}

bool OasPhysicalInput::read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) {
    got = 0;
    while (got < n) {
        if (next == limit) {
            sync();
            next = limit = buffer_.get();
            synced_ = 0;
            uint64_t filled = 0;
            if (!parent_.read_some(buffer_.get(), capacity_, filled, status)) return false;
            if (filled == 0) return true;
            limit = buffer_.get() + filled;
        }
        const uint64_t take = std::min<uint64_t>(n - got, static_cast<uint64_t>(limit - next));
        std::memcpy(destination + got, next, take);
        next += take;
        got += take;
    }
    return true;
}

OasInflateState::OasInflateState() : stream(std::make_unique<z_stream_s>()) {}

OasInflateState::~OasInflateState() {
    if (ready_) inflateEnd(stream.get());
    libdeflate_free_decompressor(decoder_);
}

bool OasInflateState::begin() {
    if (ready_) return inflateReset(stream.get()) == Z_OK;
    std::memset(stream.get(), 0, sizeof(z_stream_s));
    if (inflateInit2(stream.get(), -15) != Z_OK) return false;
    ready_ = true;
    return true;
}

bool OasInflateState::inflate_whole(const uint8_t* in, uint64_t in_size, uint64_t out_size) {
    if (out_size > in_size * kDeflateMaxExpansion) return false;
    if (!decoder_ && !(decoder_ = libdeflate_alloc_decompressor())) return false;
    if (whole_capacity_ < out_size) {
        whole.reset();
        whole_capacity_ = 0;
        whole.reset(new (std::nothrow) uint8_t[out_size]);
        if (!whole) return false;
        whole_capacity_ = out_size;
    }
    size_t used = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(decoder_, in, in_size, whole.get(), out_size, &used, nullptr);
    return result == LIBDEFLATE_SUCCESS && used == in_size;
}

OasCblockInput::OasCblockInput(InputStream& parent, uint64_t compressed, uint64_t declared, std::string path,
                               uint64_t cblock_position, OasInflateState& state)
    : parent_(parent),
      state_(state),
      compressed_remaining_(compressed),
      declared_(declared),
      path_(std::move(path)),
      cblock_position_(cblock_position) {}

OasCblockInput::~OasCblockInput() = default;

bool OasCblockInput::fail(ErrorHandler& status, const char* detail) {
    failed_ = true;
    if (!status.has_error())
        status.set_error(path_ + ": CBLOCK record 34 at byte " + std::to_string(cblock_position_) + ": " + detail);
    return false;
}

void OasCblockInput::fetch_compressed() {
    std::vector<uint8_t>& compressed = state_.compressed;
    for (uint64_t left = compressed_remaining_; left > 0;) {
        const uint64_t take = std::min(left, kCompressedChunk);
        if (compressed.size() < fetched_ + take) compressed.resize(fetched_ + take);
        if (!parent_.read_exact(compressed.data() + fetched_, take, fetch_status_, "OASIS CBLOCK compressed payload"))
            return;
        fetched_ += take;
        left -= take;
    }
}

bool OasCblockInput::start(ErrorHandler& status) {
    bool whole = false;
    if (parent_.lookahead_pos >= parent_.lookahead.size() && parent_.next &&
        static_cast<uint64_t>(parent_.limit - parent_.next) >= compressed_remaining_) {
        // Every compressed byte is ready in the parent's buffer (a small file is read at once):
        // inflated from there; the streamed path gets its copy only when it is needed.
        const uint8_t* const in = parent_.next;
        parent_.next += compressed_remaining_;
        parent_.offset += compressed_remaining_;
        whole = state_.inflate_whole(in, compressed_remaining_, declared_);
        if (!whole) {
            std::vector<uint8_t>& compressed = state_.compressed;
            if (compressed.size() < compressed_remaining_) compressed.resize(compressed_remaining_);
            if (compressed_remaining_ > 0) std::memcpy(compressed.data(), in, compressed_remaining_);
            fetched_ = compressed_remaining_;
        }
    } else {
        fetch_compressed();
        whole =
            fetched_ == compressed_remaining_ && state_.inflate_whole(state_.compressed.data(), fetched_, declared_);
    }
    if (whole) {
        next = state_.whole.get();
        limit = next + declared_;
        produced_ = declared_;
        ended_ = true;
        ready_ = true;
        return true;
    }
    // The streamed path's inflater is set up only for a block that takes it.
    if (!state_.begin()) return fail(status, "unable to initialize raw DEFLATE stream");
    ready_ = true;
    return true;
}

bool OasCblockInput::inflate_some(uint8_t* out, uint64_t room, uint64_t& made, ErrorHandler& status) {
    made = 0;
    z_stream_s& z = *state_.stream;
    while (made == 0 && !ended_) {
        if (z.avail_in == 0 && compressed_remaining_ > 0) {
            const uint64_t take = std::min(compressed_remaining_, kCompressedChunk);
            if (fetched_ - consumed_ < take) {
                // The chunk the parent could not give: its read error, now that it is needed.
                if (fetch_status_.has_error()) status.set_error(fetch_status_.message);
                failed_ = true;
                return false;
            }
            compressed_remaining_ -= take;
            z.next_in = state_.compressed.data() + consumed_;
            z.avail_in = static_cast<uInt>(take);
            consumed_ += take;
        }
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        const int result = inflate(&z, Z_NO_FLUSH);
        made = room - z.avail_out;
        produced_ += made;
        if (produced_ > declared_) return fail(status, "decompressed byte count exceeds the declared count");
        if (result == Z_STREAM_END) {
            if (compressed_remaining_ > 0 || z.avail_in > 0)
                return fail(status, "raw DEFLATE stream has extra compressed payload");
            if (produced_ != declared_)
                return fail(status, "decompressed byte count does not match the declared count");
            ended_ = true;
            break;
        }
        const bool starved = z.avail_in == 0 && compressed_remaining_ == 0;
        if (result == Z_BUF_ERROR && starved) return fail(status, "truncated raw DEFLATE stream");
        if (result != Z_OK) return fail(status, "invalid raw DEFLATE stream");
        if (made == 0 && starved) return fail(status, "truncated raw DEFLATE stream");
    }
    return true;
}

bool OasCblockInput::read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler& status) {
    got = 0;
    if (!ready_ || failed_) return false;
    while (got < n) {
        if (next == limit) {
            if (ended_) return true;
            // Never ask for more than is declared; past it, one byte tells excess from the end.
            const uint64_t room = declared_ > produced_ ? std::min(kDecompressedChunk, declared_ - produced_) : 1;
            next = limit = nullptr;
            std::vector<uint8_t>& decompressed = state_.decompressed;
            if (decompressed.size() < room) decompressed.resize(room);
            uint64_t made = 0;
            if (!inflate_some(decompressed.data(), room, made, status)) return false;
            next = decompressed.data();
            limit = next + made;
            if (made == 0) return true;
        }
        const uint64_t take = std::min<uint64_t>(n - got, static_cast<uint64_t>(limit - next));
        std::memcpy(destination + got, next, take);
        next += take;
        got += take;
    }
    return true;
}

}  // namespace rindle::layout
