#pragma once
// Shared pieces of the viewport's own files ("TSVS" sidecars with their "TSVM" validation
// metadata, "TSVL" layout caches): little-endian field access, record lengths and block sizes,
// and the hashing output stream both writers use. Their FNV-1a 64 hash is core/fnv1a.h's.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/fnv1a.h"

namespace rindle {

inline constexpr uint32_t kByteOrderMark = 0x01020304u;
inline constexpr uint64_t kSidecarBlockBytes = 4194304;
inline constexpr uint64_t kSidecarHeaderBytes = 40;
inline constexpr uint64_t kSidecarSectionCount = 16;
inline constexpr uint64_t kSidecarTableEnd = 424;  // header plus 16 section entries of 24 bytes
inline constexpr uint64_t kMetadataHeaderBytes = 176;
inline constexpr uint64_t kMetadataCellBytes = 136;
inline constexpr uint64_t kMetadataBlockBytes = 144;
inline constexpr uint64_t kGeometryRecordBytes = 152;
// A sidecar's own version (its header's second 16-bit field): 2 since geometry records name where
// their triangles are stored, so that records of one shape moved share them.
inline constexpr uint16_t kSidecarMinorVersion = 2;
inline constexpr uint64_t kPlacementRecordBytes = 160;
inline constexpr uint64_t kLayoutCacheHeaderBytes = 112;

inline uint16_t load_u16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
inline uint32_t load_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline uint64_t load_u64(const uint8_t* at) { return uint64_t(load_u32(at)) | uint64_t(load_u32(at + 4)) << 32; }
inline int64_t load_i64(const uint8_t* at) { return int64_t(load_u64(at)); }
inline double load_f64(const uint8_t* at) {
    uint64_t bits = load_u64(at);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}
inline void store_u64(uint8_t* at, uint64_t v) {
    for (int k = 0; k < 8; ++k) at[k] = uint8_t(v >> (8 * k));
}
inline void store_i64(uint8_t* at, int64_t v) { store_u64(at, uint64_t(v)); }
inline void store_f64(uint8_t* at, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    store_u64(at, bits);
}

// Finite exactly when the bit pattern without its sign is at most the largest finite double.
inline bool finite_bits(uint64_t bits) { return (bits & 0x7FFFFFFFFFFFFFFFull) <= 0x7FEFFFFFFFFFFFFFull; }

// Record length of a block-hashed table by kind (and subkind for kind 15); 0 for other kinds.
inline uint64_t sidecar_record_bytes(uint32_t kind, uint32_t subkind) {
    switch (kind) {
        case 5: return kGeometryRecordBytes;
        case 6: return kPlacementRecordBytes;
        case 9:
        case 11:
        case 13:
        case 14: return 16;
        case 10: return 8;
        case 12: return 24;
        case 15: return subkind == 1 ? 8 : subkind == 2 ? 16 : 0;
        default: return 0;
    }
}

// An output file with two FNV-1a 64 accumulators (whole file and current block), each switched
// on and off; every write returns false once the stream has failed. The writes are mostly small
// fields, so the bytes to hash are gathered and hashed in large pieces (the hash is fast only on
// long runs); a switch hashes what was gathered under the accumulators that were on.
class HashingWriter {
public:
    explicit HashingWriter(std::FILE* file) : file(file) {}

    bool good() const { return ok; }
    uint64_t position() const { return written; }

    // The file hash continues where it stopped when switched on again.
    void hash_file(bool on) {
        if (on != file_on) settle();
        file_on = on;
    }
    uint64_t file_hash() {
        settle();
        return file_value;
    }
    // A block hash starts afresh at each block.
    void begin_block() {
        settle();
        block_value = kFnvOffsetBasis;
        block_on = true;
    }
    uint64_t end_block() {
        settle();
        block_on = false;
        return block_value;
    }

    bool write_bytes(const void* data, uint64_t count) {
        if (!ok) return false;
        if (count != 0 && std::fwrite(data, 1, count, file) != count) return ok = false;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (file_on || block_on) {
            if (count >= kGatherBytes) {
                settle();
                hash_now(bytes, count);
            } else {
                pending.insert(pending.end(), bytes, bytes + count);
                if (pending.size() >= kGatherBytes) settle();
            }
        }
        written += count;
        return true;
    }
    bool write_u8(uint8_t v) { return write_bytes(&v, 1); }
    bool write_u16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        return write_bytes(b, 2);
    }
    bool write_u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return write_bytes(b, 4);
    }
    bool write_u64(uint64_t v) {
        uint8_t b[8];
        store_u64(b, v);
        return write_bytes(b, 8);
    }
    bool write_i64(int64_t v) { return write_u64(uint64_t(v)); }
    bool write_f64(double v) {
        uint8_t b[8];
        store_f64(b, v);
        return write_bytes(b, 8);
    }
    bool write_string(const std::string& s) { return write_u64(s.size()) && write_bytes(s.data(), s.size()); }
    bool write_box(int64_t a, int64_t b, int64_t c, int64_t d) {
        return write_i64(a) && write_i64(b) && write_i64(c) && write_i64(d);
    }
    bool write_triple(uint64_t a, uint64_t b, uint64_t c) { return write_u64(a) && write_u64(b) && write_u64(c); }
    // The common start of every viewport file: magic, versions 1.1, byte-order mark.
    bool write_preamble(const char magic[4]) {
        return write_bytes(magic, 4) && write_u16(1) && write_u16(1) && write_u32(kByteOrderMark);
    }

private:
    static constexpr uint64_t kGatherBytes = 65536;

    void hash_now(const uint8_t* bytes, uint64_t count) {
        if (file_on) file_value = fnv1a(file_value, bytes, count);
        if (block_on) block_value = fnv1a(block_value, bytes, count);
    }
    void settle() {
        hash_now(pending.data(), pending.size());
        pending.clear();
    }

    std::FILE* file;
    uint64_t written = 0;
    bool ok = true;
    bool file_on = false;
    bool block_on = false;
    uint64_t file_value = kFnvOffsetBasis;
    uint64_t block_value = kFnvOffsetBasis;
    std::vector<uint8_t> pending;
};

}  // namespace rindle
