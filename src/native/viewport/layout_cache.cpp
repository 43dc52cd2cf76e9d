/*
 * Keeps a scene's direct field in a file beside its sidecar and serves it from a read-only mapping
 * on later opens. attach_direct_field drives both directions: it tries to load the file, and on a
 * miss computes the field, writes it and loads the result through the same checks. The hash at
 * offset 32 covers the bytes from 40 on, so writer and loader must agree on where hashing starts.
 * The loader inspects the values in the pass that hashes them, on the fastest path the processor
 * supports. A loaded field points into the mapping and shares ownership of it.
 */
#include "viewport/layout_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "viewport/direct_field.h"
#include "viewport/section_writer.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"
#include "viewport/viewport_scene.h"

namespace rindle {

namespace {

// Limits the loader puts on a file. One plane of 2560 by 2560 holds 6553600 values, so three such
// planes (19660800) pass and four (26214400) are refused.
constexpr uint64_t kMaxFieldValues = 24000000;
constexpr uint32_t kMaxFieldSide = 2560;
// Bytes of field values a writer puts out at once.
constexpr uint64_t kValueRunBytes = 65536;

// +0.0, -0.0 or a positive finite float.
inline bool field_value_bits_valid(uint32_t bits) { return bits <= 0x7F7FFFFFu || bits == 0x80000000u; }

// One flag gathered without branches.
bool values_valid_scalar(const uint8_t* at, uint64_t bytes) {
    // `bytes` must be a multiple of 4, or the last load would read past the end. Zero bytes count
    // as valid, which lets the vector paths hand over an empty rest.
    uint32_t invalid = 0;
    for (uint64_t i = 0; i < bytes; i += 4) invalid |= uint32_t(!field_value_bits_valid(load_u32(at + i)));
    return invalid == 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define RINDLE_FIELD_CHECK_X86 1
#if !defined(__clang__)
// GCC 12's vector intrinsics start from self-initialised "undefined" values, which its
// uninitialised-use analysis reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The vector paths keep the largest value of each lane with -0.0 counted as +0.0: every value is
// valid exactly when that largest value is at most the largest finite float. Four accumulators, so
// that the loads, not the chain of maxima, set the pace; the rest (fewer than four vectors) on the
// scalar path.
__attribute__((target("avx2"))) bool values_valid_avx2(const uint8_t* at, uint64_t bytes) {
    const __m256i negative_zero = _mm256_set1_epi32(int32_t(0x80000000u));
    __m256i top[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    uint64_t i = 0;
    // Four vectors a round: of 300 bytes, two rounds take 256 and the scalar path gets the last
    // 44, which are 11 values.
    for (; i + 128 <= bytes; i += 128)
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i + 32 * k));
            // The comparison gives all ones in a lane holding -0.0, and the and-not then clears
            // that lane to zero. Other negative values keep their sign bit and so rank above the
            // limit as unsigned numbers.
            top[k] = _mm256_max_epu32(top[k], _mm256_andnot_si256(_mm256_cmpeq_epi32(v, negative_zero), v));
        }
    const __m256i all = _mm256_max_epu32(_mm256_max_epu32(top[0], top[1]), _mm256_max_epu32(top[2], top[3]));
    // All lanes at most the limit: the maximum with the limit changes none.
    const __m256i limit = _mm256_set1_epi32(0x7F7FFFFF);
    // AVX2 has no unsigned greater-than. A signed one would take 0x80000001 for a negative number
    // and let it pass, hence the detour through the unsigned maximum; -1 means that all 32 byte
    // flags are set.
    const bool body = _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(all, limit), limit)) == -1;
    return body && values_valid_scalar(at + i, bytes - i);
}

__attribute__((target("avx512f"))) bool values_valid_avx512(const uint8_t* at, uint64_t bytes) {
    const __m512i negative_zero = _mm512_set1_epi32(int32_t(0x80000000u));
    __m512i top[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    uint64_t i = 0;
    for (; i + 256 <= bytes; i += 256)
        for (int k = 0; k < 4; ++k) {
            const __m512i v = _mm512_loadu_si512(at + i + 64 * k);
            // Lanes equal to -0.0 are masked out and keep their earlier maximum, which has the
            // same effect as counting them as +0.0.
            top[k] = _mm512_mask_max_epu32(top[k], _mm512_cmpneq_epi32_mask(v, negative_zero), top[k], v);
        }
    const __m512i all = _mm512_max_epu32(_mm512_max_epu32(top[0], top[1]), _mm512_max_epu32(top[2], top[3]));
    const bool body = _mm512_cmpgt_epu32_mask(all, _mm512_set1_epi32(0x7F7FFFFF)) == 0;
    return body && values_valid_scalar(at + i, bytes - i);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

using ValuesCheck = bool (*)(const uint8_t*, uint64_t);

// Gives null for a vector path that is not built in, so callers ask field_check_path_supported
// first.
ValuesCheck check_function(FieldCheckPath path) {
    switch (path) {
#ifdef RINDLE_FIELD_CHECK_X86
        case FieldCheckPath::kAvx512: return values_valid_avx512;
        case FieldCheckPath::kAvx2: return values_valid_avx2;
#else
        case FieldCheckPath::kAvx512:
        case FieldCheckPath::kAvx2: return nullptr;
#endif
        case FieldCheckPath::kScalar: break;
    }
    return values_valid_scalar;
}

ValuesCheck fastest_check() {
    // Widest first, so a processor with both extensions gets the AVX-512 path.
    for (FieldCheckPath path : {FieldCheckPath::kAvx512, FieldCheckPath::kAvx2})
        if (field_check_path_supported(path)) return check_function(path);
    return values_valid_scalar;
}

bool field_values_valid(const uint8_t* at, uint64_t bytes) {
    // Chosen once, on the first call; initialisation of a local static is thread-safe, so
    // concurrent opens may get here together.
    static const ValuesCheck fastest = fastest_check();
    return fastest(at, bytes);
}

// The FNV-1a 64 hash of bytes 40 to `size` of the file, and whether every 4-byte value from
// `values_offset` to the end is a valid field value. The values are checked piece by piece right
// after each piece is hashed, while it is still in cache. An offset that does not split the rest
// into whole values counts as invalid (the caller refuses such a file anyway).
uint64_t hash_checking_values(const uint8_t* d, uint64_t size, uint64_t values_offset, bool& values_ok) {
    // Keeps both subtractions below from wrapping round and the value loads within the file, since
    // the offset comes from a header that is not verified yet. `size` itself must be at least 40,
    // which the caller has checked.
    if (values_offset < 40 || values_offset > size || (size - values_offset) % 4 != 0) {
        values_ok = false;
        return fnv1a(kFnvOffsetBasis, d + 40, size - 40);
    }
    uint64_t hash = fnv1a(kFnvOffsetBasis, d + 40, values_offset - 40);
    const uint8_t* values = d + values_offset;
    values_ok = true;
    fnv1a_checking_pieces(hash, values, size - values_offset, 4, [&](uint64_t at, uint64_t length) {
        // One bad piece leaves the flag false for good, whatever the later pieces hold.
        values_ok &= field_values_valid(values + at, length);
        return true;  // the whole file is hashed all the same
    });
    return hash;
}

}  // namespace

bool field_check_path_supported(FieldCheckPath path) {
#ifdef RINDLE_FIELD_CHECK_X86
    // Has to precede __builtin_cpu_supports in code that might run before the runtime's own
    // constructors.
    __builtin_cpu_init();
    switch (path) {
        case FieldCheckPath::kAvx512: return __builtin_cpu_supports("avx512f");
        case FieldCheckPath::kAvx2: return __builtin_cpu_supports("avx2");
        case FieldCheckPath::kScalar: return true;
    }
    return false;
#else
    return path == FieldCheckPath::kScalar;
#endif
}

bool layout_cache_values_valid(FieldCheckPath path, const uint8_t* at, uint64_t bytes) {
    return check_function(path)(at, bytes);
}

// Only the last extension changes: "ff.tsvs" gives "ff.tsvl", so the cache shares the sidecar's
// key and directory.
std::string layout_cache_path(const std::string& sidecar_path) {
    return std::filesystem::path(sidecar_path).replace_extension(".tsvl").string();
}

bool write_layout_cache(const std::string& cache_path, uint64_t sidecar_hash, const ViewportDirectField& field) {
    const uint64_t planes = field.planes.size();
    const uint64_t count = field.value_count();
    // Only a field that owns its values can be written; one served from a mapping is refused, as
    // is one whose value count does not match its shape.
    if (field.mapped_values || field.values.size() != count) return false;
    // The file is the header, then 16 bytes per plane, then the values. Three planes put the
    // values 48 bytes after the header.
    const uint64_t values_offset = kLayoutCacheHeaderBytes + 16 * planes;
    const uint64_t total = values_offset + 4 * count;
    PublishingFile target(cache_path);
    if (!target.file()) return false;
    HashingWriter out(target.file());
    // The last zero holds the place of the hash at offset 32, which is known only after everything
    // else has been written.
    bool ok = out.write_preamble("TSVL") && out.write_u32(uint32_t(kLayoutCacheHeaderBytes)) && out.write_u64(total) &&
              out.write_u64(sidecar_hash) && out.write_u64(0);
    // Hashing starts here, at offset 40. The sidecar hash and the total size lie before it, and
    // the loader compares those two directly.
    out.hash_file(true);
    ok = ok && out.write_u64(field.top_cell) && out.write_box(field.min_x, field.min_y, field.max_x, field.max_y) &&
         out.write_u32(field.width) && out.write_u32(field.height) && out.write_u32(uint32_t(planes)) &&
         out.write_u32(1) && out.write_u64(kLayoutCacheHeaderBytes) && out.write_u64(values_offset);
    // Planes follow one another without gaps: at 100 by 50 each takes 20000 bytes, so plane 2
    // starts 40000 bytes into the values.
    const uint64_t plane_bytes = 4 * uint64_t(field.width) * field.height;
    for (uint64_t p = 0; p < planes && ok; ++p)
        ok = out.write_u32(field.planes[p]) && out.write_u32(0) && out.write_u64(values_offset + p * plane_bytes);
    // The values go out in runs of little-endian bytes, each hashed and written at once.
    std::vector<uint8_t> run;
    for (uint64_t i = 0; i < count && ok;) {
        // A run is at most 16384 values, so 40000 values go out as 16384, 16384 and 7232.
        const uint64_t n = std::min(kValueRunBytes / 4, count - i);
        run.resize(4 * n);
        for (uint64_t k = 0; k < n; ++k) store_le(&run[4 * k], std::bit_cast<uint32_t>(field.values[i + k]));
        ok = out.write_bytes(run.data(), run.size());
        i += n;
    }
    out.hash_file(false);
    // The position must match the size already promised in the header, and buffered bytes are
    // flushed before the hash is patched in. The first failure skips all later steps, publishing
    // included.
    ok = ok && out.good() && out.position() == total && std::fflush(target.file()) == 0 &&
         target.patch_u64(32, out.file_hash());
    return ok && target.publish();
}

// Checks run from cheap to costly to specific: fixed header fields, the hash of the whole file,
// then agreement with the scene. Any mismatch gives null, which the caller treats as a miss.
std::shared_ptr<ViewportDirectField> load_direct_field(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                                       uint64_t sidecar_hash, const ViewportScene& scene) {
    if (!mapping) return nullptr;
    const uint8_t* d = mapping->data;
    const uint64_t size = mapping->length;
    // The size test comes first because the loads after it read at fixed offsets. Comparing the
    // stored total with the mapped length catches a truncated or extended file before anything is
    // hashed.
    if (size < kLayoutCacheHeaderBytes || std::memcmp(d, "TSVL", 4) != 0 || load_u16(d + 4) != 1 ||
        load_u16(d + 6) != 1 || load_u32(d + 8) != kByteOrderMark || load_u32(d + 12) != kLayoutCacheHeaderBytes ||
        load_u64(d + 16) != size || load_u64(d + 24) != sidecar_hash)
        return nullptr;
    // Read before the hash is verified, so these numbers are not used for sizes or pointers until
    // the checks below have passed; only the offset goes into the hashing, which tests its range
    // itself.
    const uint32_t width = load_u32(d + 80), height = load_u32(d + 84), planes = load_u32(d + 88);
    const uint64_t values_offset = load_u64(d + 104);
    bool values_ok = false;
    if (load_u64(d + 32) != hash_checking_values(d, size, values_offset, values_ok)) return nullptr;
    if (load_u64(d + 40) != scene.top_cell || load_u32(d + 92) != 1 || load_u64(d + 96) != kLayoutCacheHeaderBytes ||
        values_offset != kLayoutCacheHeaderBytes + 16 * uint64_t(planes))
        return nullptr;
    if (width < 1 || width > kMaxFieldSide || height < 1 || height > kMaxFieldSide || planes < 1 ||
        planes > scene.layers.size())
        return nullptr;
    // In 64 bits the product cannot overflow: two sides of at most 2560 and a 32-bit plane count
    // stay below 2^55.
    const uint64_t count = uint64_t(planes) * width * height;
    if (count > kMaxFieldValues || size != values_offset + 4 * count) return nullptr;
    DirectFieldLayout layout;
    // The box, size and plane list are derived afresh from the scene and must equal the stored
    // ones, so a file made under other layout rules is a miss even when its hash is right.
    if (!direct_field_layout(scene, layout) || layout.min_x != load_i64(d + 48) || layout.min_y != load_i64(d + 56) ||
        layout.max_x != load_i64(d + 64) || layout.max_y != load_i64(d + 72) || layout.width != width ||
        layout.height != height || layout.planes.size() != planes)
        return nullptr;
    const uint64_t plane_bytes = 4 * uint64_t(width) * height;
    for (uint64_t j = 0; j < planes; ++j) {
        const uint8_t* entry = d + kLayoutCacheHeaderBytes + 16 * j;
        if (load_u32(entry) != layout.planes[j] || load_u32(entry + 4) != 0 ||
            load_u64(entry + 8) != values_offset + j * plane_bytes)
            return nullptr;
    }
    // Every value was inspected along with the hash.
    if (!values_ok) return nullptr;
    auto field = std::make_shared<ViewportDirectField>();
    field->top_cell = scene.top_cell;
    field->min_x = layout.min_x;
    field->min_y = layout.min_y;
    field->max_x = layout.max_x;
    field->max_y = layout.max_y;
    field->width = width;
    field->height = height;
    field->planes = std::move(layout.planes);
    // Points straight into the mapped file without copying; the shared mapping stored next keeps
    // those bytes alive as long as the field.
    field->mapped_values = d + values_offset;
    field->mapping = mapping;
    return field;
}

void attach_direct_field(ViewportScene& scene, const std::string& sidecar_path, uint64_t sidecar_hash) {
    try {
        const std::string cache_path = layout_cache_path(sidecar_path);
        if (auto cached = map_file_readonly(cache_path)) {
            if (auto field = load_direct_field(cached, sidecar_hash, scene)) {
                scene.direct_field = std::move(field);
                scene.direct_field_path = cache_path;
                scene.direct_field_cache_hit = true;
                cached->release_pages();
                return;
            }
        }
        scene.compute_direct_field();
        // If writing fails, the scene keeps the field just computed in memory and only the reuse
        // by later opens is lost.
        if (!scene.direct_field || !write_layout_cache(cache_path, sidecar_hash, *scene.direct_field)) return;
        auto written = map_file_readonly(cache_path);
        auto field = written ? load_direct_field(written, sidecar_hash, scene) : nullptr;
        if (!field) return;
        // Replaces the computed field with the mapped one. The hit flag is left alone, because
        // this open did the computing.
        scene.direct_field = std::move(field);
        scene.direct_field_path = cache_path;
        written->release_pages();
    } catch (...) {
        // An exception costs at most the cached field: the path and the hit flag are reset and the
        // open goes on.
        scene.direct_field_path.clear();
        scene.direct_field_cache_hit = false;
    }
}

}  // namespace rindle
