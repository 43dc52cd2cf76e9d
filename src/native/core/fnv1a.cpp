#include "core/fnv1a.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RINDLE_FNV1A_X86 1
#if !defined(__clang__)
// GCC 12's vector intrinsics start from self-initialised "undefined" values, which its
// uninitialised-use analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#endif

// Why the vector paths give the byte loop's values.
//
// Let l_i be the low byte of the hash h_i before byte b_i and x_i = l_i XOR b_i. XOR with a byte
// changes only the low 8 bits, so h_i XOR b_i = h_i + d_i with d_i = x_i - l_i (in -255..255),
// and h_{i+1} = (h_i + d_i) * P gives
//     h_n = h_0 * P^n + sum over i < n of d_i * P^(n-i)    (mod 2^64).
// Once the low bytes are known, the rest is a dot product with fixed powers of P.
//
// The low byte evolves on its own: l_{i+1} = 179 * x_i mod 256 (P mod 256 = 179). As 179 is odd,
// bit k of 179 * x is x_k XOR g_k, where g_k, bit k of 179 * (x mod 2^k), depends only on the
// bits of x below k. So bit k of l_{i+1} is bit k of l_i XOR e_i with e_i = b_{i,k} XOR g_k: for
// k = 0 to 7 in turn, once the lower bits of every x_i are known, bit k of every l_i is a prefix
// XOR of the e_i, started from bit k of the hash before the word. The only dependence from one
// word of bytes to the next is that one starting bit per plane.
//
// Each word keeps m_i = 179 * (x_i mod 2^k) mod 256 as bytes, adding 179 * 2^k where bit k of x_i
// is set; after the eighth plane m_i is l_{i+1}.

namespace rindle {

namespace {

// Bytes whose d_i * P^(n-i) are summed in 32-bit lanes before they are folded into the hash.
// Each lane gathers at most 128 products of |d| <= 255 and |limb| <= 2^15, well inside int32.
constexpr uint64_t kBlockBytes = 1024;

// P^(kBlockBytes - i) for i below kBlockBytes as four signed 16-bit limbs s_0..s_3 with
// sum s_j * 2^(16 j) equal to the power modulo 2^64. The vector paths take the bytes at even and
// at odd places as 16-bit lanes of their own, so row [j][0] holds limb j for even i, [j][1] for
// odd i, each at i / 2; a block of n bytes reads from entry (kBlockBytes - n) / 2 on.
struct PowerTables {
    alignas(64) int16_t limbs[4][2][kBlockBytes / 2];
    // P^(32 w) for w = 0 .. kBlockBytes / 32.
    uint64_t word_powers[kBlockBytes / 32 + 1];
};

constexpr PowerTables make_power_tables() {
    PowerTables t{};
    uint64_t power = 1;  // P^(kBlockBytes - i), built from i = kBlockBytes - 1 down
    for (uint64_t i = kBlockBytes; i-- > 0;) {
        power *= kFnvPrime;
        uint64_t rest = power;
        for (int j = 0; j < 4; ++j) {
            int32_t limb = int32_t(rest & 0xFFFF);
            if (limb >= 0x8000) limb -= 0x10000;
            t.limbs[j][i % 2][i / 2] = int16_t(limb);
            rest = (rest - uint64_t(int64_t(limb))) >> 16;
        }
    }
    uint64_t word = 1;
    for (uint64_t w = 0; w <= kBlockBytes / 32; ++w) {
        t.word_powers[w] = word;
        for (int k = 0; k < 32; ++k) word *= kFnvPrime;
    }
    return t;
}

constexpr PowerTables kPowers = make_power_tables();

// Per plane, all ones when that bit of the low byte of `hash` is set.
inline void start_planes(uint64_t hash, uint64_t start[8]) {
    for (int k = 0; k < 8; ++k) start[k] = 0 - ((hash >> k) & 1);
}

// The hash after a block of `length` bytes that began at `hash`, from the block's four limb sums
// A_j: hash * P^length + sum_j A_j * 2^(16 j).
inline uint64_t finish_block(uint64_t hash, uint64_t length, const int64_t sums[4]) {
    uint64_t total = 0;
    for (int j = 0; j < 4; ++j) total += uint64_t(sums[j]) << (16 * j);
    return hash * kPowers.word_powers[length / 32] + total;
}

#ifdef RINDLE_FNV1A_X86

// Bit i of the result is the XOR of bits 0..i of `bits`: a carry-less product with all ones.
__attribute__((target("pclmul"))) inline uint64_t prefix_xor(uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(bits)), _mm_set1_epi64x(-1), 0);
    return uint64_t(_mm_cvtsi128_si64(product));
}

#define RINDLE_AVX512_INLINE __attribute__((target("avx512f,avx512bw,pclmul"), always_inline)) inline

// `group` consecutive words of 64 bytes, plane by plane over all of them, so that the words'
// plane chains overlap; `entry` is the power table entry of the first byte.
template <int group>
RINDLE_AVX512_INLINE void hash_group_avx512(const uint8_t* bytes, uint64_t entry, uint64_t start[8], __m512i& previous,
                                            __m512i sums[4]) {
    __m512i b[group], m[group];
#pragma GCC unroll 16
    for (int g = 0; g < group; ++g) {
        b[g] = _mm512_loadu_si512(bytes + 64 * g);
        m[g] = _mm512_setzero_si512();
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m512i bit = _mm512_set1_epi8(char(1 << k));
        const __m512i step = _mm512_set1_epi8(char((179 << k) & 0xFF));
#pragma GCC unroll 16
        for (int g = 0; g < group; ++g) {
            const uint64_t b_plane = _mm512_test_epi8_mask(b[g], bit);
            const uint64_t inclusive = prefix_xor(_mm512_test_epi8_mask(m[g], bit) ^ b_plane);
            const uint64_t low_plane = (inclusive << 1) ^ start[k];
            start[k] ^= uint64_t(int64_t(inclusive) >> 63);
            m[g] = _mm512_mask_add_epi8(m[g], low_plane ^ b_plane, m[g], step);
        }
    }
#pragma GCC unroll 16
    for (int g = 0; g < group; ++g) {
        // The low bytes before each byte: m moved up by one byte, the previous word's last below.
        const __m512i low = _mm512_alignr_epi8(m[g], _mm512_alignr_epi64(m[g], previous, 6), 15);
        previous = m[g];
        const __m512i x = _mm512_xor_si512(low, b[g]);
        const __m512i even = _mm512_set1_epi16(0x00FF);
        const __m512i d_even = _mm512_sub_epi16(_mm512_and_si512(x, even), _mm512_and_si512(low, even));
        const __m512i d_odd = _mm512_sub_epi16(_mm512_srli_epi16(x, 8), _mm512_srli_epi16(low, 8));
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const int16_t* even_row = kPowers.limbs[j][0] + entry + 32 * g;
            const int16_t* odd_row = kPowers.limbs[j][1] + entry + 32 * g;
            sums[j] = _mm512_add_epi32(sums[j], _mm512_madd_epi16(d_even, _mm512_loadu_si512(even_row)));
            sums[j] = _mm512_add_epi32(sums[j], _mm512_madd_epi16(d_odd, _mm512_loadu_si512(odd_row)));
        }
    }
}

constexpr int kAvx512Group = 8;

__attribute__((target("avx512f,avx512bw,pclmul"))) uint64_t hash_block_avx512(uint64_t hash, const uint8_t* bytes,
                                                                              uint64_t length) {
    uint64_t start[8];
    start_planes(hash, start);
    // Byte 63 holds the low byte before the word.
    __m512i previous = _mm512_set1_epi8(char(hash));
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    const uint64_t first_entry = (kBlockBytes - length) / 2;
    uint64_t at = 0;
    for (; at + 64 * kAvx512Group <= length; at += 64 * kAvx512Group)
        hash_group_avx512<kAvx512Group>(bytes + at, first_entry + at / 2, start, previous, sums);
    for (; at < length; at += 64) hash_group_avx512<1>(bytes + at, first_entry + at / 2, start, previous, sums);
    int64_t totals[4];
    for (int j = 0; j < 4; ++j)
        totals[j] =
            _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(sums[j])),
                                                     _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(sums[j], 1))));
    return finish_block(hash, length, totals);
}

#define RINDLE_AVX2_INLINE __attribute__((target("avx2,pclmul"), always_inline)) inline

// Bit i of the result is bit k of byte i of the 64 bytes lower, upper.
RINDLE_AVX2_INLINE uint64_t bit_plane(__m256i lower, __m256i upper, int k) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(lower, 7 - k)))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(upper, 7 - k)))) << 32;
}

// `group` consecutive words of 64 bytes (two halves each), plane by plane over all of them.
template <int group>
RINDLE_AVX2_INLINE void hash_group_avx2(const uint8_t* bytes, uint64_t entry, uint64_t start[8], __m256i& previous,
                                        __m256i sums[4]) {
    __m256i b[2 * group], m[2 * group];
#pragma GCC unroll 16
    for (int h = 0; h < 2 * group; ++h) {
        b[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * h));
        m[h] = _mm256_setzero_si256();
    }
    // Byte i of a half picks the byte of the mask that holds its bit, then tests that bit.
    const __m256i spread_lower =
        _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303);
    const __m256i spread_upper =
        _mm256_setr_epi64x(0x0404040404040404, 0x0505050505050505, 0x0606060606060606, 0x0707070707070707);
    const __m256i select = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m256i step = _mm256_set1_epi8(char((179 << k) & 0xFF));
#pragma GCC unroll 16
        for (int g = 0; g < group; ++g) {
            __m256i& lower = m[2 * g];
            __m256i& upper = m[2 * g + 1];
            const uint64_t b_plane = bit_plane(b[2 * g], b[2 * g + 1], k);
            const uint64_t inclusive =
                prefix_xor(bit_plane(_mm256_xor_si256(lower, b[2 * g]), _mm256_xor_si256(upper, b[2 * g + 1]), k));
            const uint64_t low_plane = (inclusive << 1) ^ start[k];
            start[k] ^= uint64_t(int64_t(inclusive) >> 63);
            const __m256i x_plane = _mm256_set1_epi64x(int64_t(low_plane ^ b_plane));
            const __m256i lower_set =
                _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(x_plane, spread_lower), select), select);
            const __m256i upper_set =
                _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(x_plane, spread_upper), select), select);
            lower = _mm256_add_epi8(lower, _mm256_and_si256(lower_set, step));
            upper = _mm256_add_epi8(upper, _mm256_and_si256(upper_set, step));
        }
    }
#pragma GCC unroll 16
    for (int h = 0; h < 2 * group; ++h) {
        // The low bytes before each byte: m moved up by one byte, the previous half's last below.
        const __m256i low = _mm256_alignr_epi8(m[h], _mm256_permute2x128_si256(m[h], previous, 0x03), 15);
        previous = m[h];
        const __m256i x = _mm256_xor_si256(low, b[h]);
        const __m256i even = _mm256_set1_epi16(0x00FF);
        const __m256i d_even = _mm256_sub_epi16(_mm256_and_si256(x, even), _mm256_and_si256(low, even));
        const __m256i d_odd = _mm256_sub_epi16(_mm256_srli_epi16(x, 8), _mm256_srli_epi16(low, 8));
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256i* even_row = reinterpret_cast<const __m256i*>(kPowers.limbs[j][0] + entry + 16 * h);
            const __m256i* odd_row = reinterpret_cast<const __m256i*>(kPowers.limbs[j][1] + entry + 16 * h);
            sums[j] = _mm256_add_epi32(sums[j], _mm256_madd_epi16(d_even, _mm256_loadu_si256(even_row)));
            sums[j] = _mm256_add_epi32(sums[j], _mm256_madd_epi16(d_odd, _mm256_loadu_si256(odd_row)));
        }
    }
}

constexpr int kAvx2Group = 4;

__attribute__((target("avx2,pclmul"))) uint64_t hash_block_avx2(uint64_t hash, const uint8_t* bytes, uint64_t length) {
    uint64_t start[8];
    start_planes(hash, start);
    // Byte 31 holds the low byte before the word.
    __m256i previous = _mm256_set1_epi8(char(hash));
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const uint64_t first_entry = (kBlockBytes - length) / 2;
    uint64_t at = 0;
    for (; at + 64 * kAvx2Group <= length; at += 64 * kAvx2Group)
        hash_group_avx2<kAvx2Group>(bytes + at, first_entry + at / 2, start, previous, sums);
    for (; at < length; at += 64) hash_group_avx2<1>(bytes + at, first_entry + at / 2, start, previous, sums);
    int64_t totals[4];
    for (int j = 0; j < 4; ++j) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums[j]);
        totals[j] = 0;
        for (int32_t lane : lanes) totals[j] += lane;
    }
    return finish_block(hash, length, totals);
}

#endif

// Blocks of whole 64-byte words on `block`, the rest byte by byte.
template <uint64_t (*block)(uint64_t, const uint8_t*, uint64_t)>
uint64_t hash_in_blocks(uint64_t hash, const uint8_t* bytes, uint64_t count) {
    const uint64_t whole = count - count % 64;
    for (uint64_t at = 0; at < whole; at += kBlockBytes)
        hash = block(hash, bytes + at, std::min(kBlockBytes, whole - at));
    return fnv1a_bytewise(hash, bytes + whole, count - whole);
}

using HashFunction = uint64_t (*)(uint64_t, const uint8_t*, uint64_t);

HashFunction path_function(Fnv1aPath path) {
    switch (path) {
#ifdef RINDLE_FNV1A_X86
        case Fnv1aPath::kAvx512: return hash_in_blocks<hash_block_avx512>;
        case Fnv1aPath::kAvx2: return hash_in_blocks<hash_block_avx2>;
#else
        case Fnv1aPath::kAvx512:
        case Fnv1aPath::kAvx2: return nullptr;
#endif
        case Fnv1aPath::kBytewise: break;
    }
    return fnv1a_bytewise;
}

HashFunction fastest_path() {
    for (Fnv1aPath path : {Fnv1aPath::kAvx512, Fnv1aPath::kAvx2})
        if (fnv1a_path_supported(path)) return path_function(path);
    return fnv1a_bytewise;
}

}  // namespace

bool fnv1a_path_supported(Fnv1aPath path) {
#ifdef RINDLE_FNV1A_X86
    __builtin_cpu_init();
    switch (path) {
        case Fnv1aPath::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("pclmul");
        case Fnv1aPath::kAvx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
        case Fnv1aPath::kBytewise: return true;
    }
    return false;
#else
    return path == Fnv1aPath::kBytewise;
#endif
}

uint64_t fnv1a_on_path(Fnv1aPath path, uint64_t hash, const uint8_t* bytes, uint64_t count) {
    return path_function(path)(hash, bytes, count);
}

uint64_t fnv1a_long(uint64_t hash, const uint8_t* bytes, uint64_t count) {
    static const HashFunction fastest = fastest_path();
    return fastest(hash, bytes, count);
}

}  // namespace rindle
