#include "core/fnv1a.h"

#include <algorithm>
#include <initializer_list>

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
// Two ways to run the planes. Words of 64 bytes (AVX2, AVX-512): each word keeps
// m_i = 179 * (x_i mod 2^k) mod 256 as bytes, adding 179 * 2^k where bit k of x_i is set, takes
// plane k as a 64-bit mask and its prefix XOR as one carry-less product; after the eighth plane
// m_i is l_{i+1}. Runs of eight words (AVX-512 with GFNI, VBMI, VNNI and VPCLMULQDQ): the bytes are
// turned into eight planes of 512 bits, m is kept as planes too (a bit-serial adder), the eight
// words' prefix XORs take two vector carry-less products, and the low bytes come back from the
// planes with the inverse transposition.

namespace rindle {

namespace {

// Bytes whose d_i * P^(n-i) are summed in 32-bit lanes before they are folded into the hash. A
// lane gathers at most 256 products (AVX2; AVX-512 128) of |d| <= 255 and |limb| <= 2^15, so its
// sum stays below 2^8 * 255 * 2^15 = 2^31 - 2^23.
constexpr uint64_t kBlockBytes = 2048;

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

// The word's d_i = x_i - l_i as 16-bit lanes, those of its even bytes and of its odd bytes, from
// the low bytes before each of its bytes.
RINDLE_AVX512_INLINE void word_differences(__m512i low, const uint8_t* bytes, __m512i& d_even, __m512i& d_odd) {
    const __m512i x = _mm512_xor_si512(low, _mm512_loadu_si512(bytes));
    const __m512i even = _mm512_set1_epi16(0x00FF);
    d_even = _mm512_sub_epi16(_mm512_and_si512(x, even), _mm512_and_si512(low, even));
    d_odd = _mm512_sub_epi16(_mm512_srli_epi16(x, 8), _mm512_srli_epi16(low, 8));
}

// Adds the word's d_i * P^(n - i) to the limb sums; `entry` is the power table entry of its
// first byte.
RINDLE_AVX512_INLINE void dot_word_avx512(__m512i low, const uint8_t* bytes, uint64_t entry, __m512i sums[4]) {
    __m512i d_even, d_odd;
    word_differences(low, bytes, d_even, d_odd);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        sums[j] = _mm512_add_epi32(sums[j], _mm512_madd_epi16(d_even, _mm512_loadu_si512(kPowers.limbs[j][0] + entry)));
        sums[j] = _mm512_add_epi32(sums[j], _mm512_madd_epi16(d_odd, _mm512_loadu_si512(kPowers.limbs[j][1] + entry)));
    }
}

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
        dot_word_avx512(low, bytes + 64 * g, entry + 32 * g, sums);
    }
}

#define RINDLE_PLANES_INLINE \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni,gfni,pclmul,vpclmulqdq"), always_inline)) inline

// dot_word_avx512 with the multiply and the sum as one instruction.
RINDLE_PLANES_INLINE void dot_word_vnni(__m512i low, const uint8_t* bytes, uint64_t entry, __m512i sums[4]) {
    __m512i d_even, d_odd;
    word_differences(low, bytes, d_even, d_odd);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        sums[j] = _mm512_dpwssd_epi32(sums[j], d_even, _mm512_loadu_si512(kPowers.limbs[j][0] + entry));
        sums[j] = _mm512_dpwssd_epi32(sums[j], d_odd, _mm512_loadu_si512(kPowers.limbs[j][1] + entry));
    }
}

// Exchanges qword k of v[r] with qword r of v[k]: an 8 by 8 transpose of 64-bit values.
RINDLE_PLANES_INLINE void transpose_qwords(__m512i v[8]) {
    __m512i u[8], z[8];
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
        u[2 * s] = _mm512_unpacklo_epi64(v[2 * s], v[2 * s + 1]);
        u[2 * s + 1] = _mm512_unpackhi_epi64(v[2 * s], v[2 * s + 1]);
    }
    // u[2s + e] lane l holds qword 2l + e of v[2s] and v[2s + 1].
#pragma GCC unroll 2
    for (int e = 0; e < 2; ++e) {
        z[4 * e + 0] = _mm512_shuffle_i64x2(u[e], u[2 + e], 0x44);
        z[4 * e + 1] = _mm512_shuffle_i64x2(u[4 + e], u[6 + e], 0x44);
        z[4 * e + 2] = _mm512_shuffle_i64x2(u[e], u[2 + e], 0xEE);
        z[4 * e + 3] = _mm512_shuffle_i64x2(u[4 + e], u[6 + e], 0xEE);
    }
#pragma GCC unroll 2
    for (int e = 0; e < 2; ++e)
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            // Lanes 2h and 2h + 1 of z[4e + 2h] and z[4e + 2h + 1] hold qwords 4h + e and 4h + 2 + e.
            v[4 * h + e] = _mm512_shuffle_i64x2(z[4 * e + 2 * h], z[4 * e + 2 * h + 1], 0x88);
            v[4 * h + 2 + e] = _mm512_shuffle_i64x2(z[4 * e + 2 * h], z[4 * e + 2 * h + 1], 0xDD);
        }
}

// Eight words of 64 bytes as eight bit planes of 512 bits: qword r of plane k holds bit k of the
// bytes of word r, byte i at bit i.
RINDLE_PLANES_INLINE void planes_of(const uint8_t* bytes, __m512i planes[8]) {
    // Reversing each qword's bytes and taking its 8 by 8 bit matrix as the affine transform's
    // matrix gives, in byte k of each qword, bit k of its eight bytes in order.
    const __m512i reverse =
        _mm512_set_epi64(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                         0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607);
    const __m512i columns = _mm512_set1_epi64(int64_t(0x8040201008040201ull));
    // Byte 8k + q from byte 8q + k: the bytes of plane k of all eight qwords into qword k.
    const __m512i gather =
        _mm512_set_epi64(0x3f372f271f170f07, 0x3e362e261e160e06, 0x3d352d251d150d05, 0x3c342c241c140c04,
                         0x3b332b231b130b03, 0x3a322a221a120a02, 0x3931292119110901, 0x3830282018100800);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m512i reversed = _mm512_shuffle_epi8(_mm512_loadu_si512(bytes + 64 * r), reverse);
        planes[r] = _mm512_permutexvar_epi8(gather, _mm512_gf2p8affine_epi64_epi8(columns, reversed, 0));
    }
    transpose_qwords(planes);
}

// The inverse of planes_of: eight bit planes back to the eight words' bytes.
RINDLE_PLANES_INLINE void bytes_of(__m512i planes[8]) {
    transpose_qwords(planes);
    const __m512i columns = _mm512_set1_epi64(int64_t(0x8040201008040201ull));
    // Byte 8q + m from byte 8(7 - m) + q: qword q holds plane 7 - m's byte q at byte m, so that
    // the affine transform gives the eight bytes' values.
    const __m512i scatter =
        _mm512_set_epi64(0x070f171f272f373f, 0x060e161e262e363e, 0x050d151d252d353d, 0x040c141c242c343c,
                         0x030b131b232b333b, 0x020a121a222a323a, 0x0109111921293139, 0x0008101820283038);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        planes[r] = _mm512_gf2p8affine_epi64_epi8(columns, _mm512_permutexvar_epi8(scatter, planes[r]), 0);
}

// `runs` runs of eight words of 64 bytes, with every plane over all 512 bytes of a run at once:
// the low byte's bits as planes, each plane's prefix XOR per word by carry-less products, the
// words' parities carried across, and 179 * (x mod 2^k) kept as planes and added to with each new
// plane of x. The runs go plane by plane side by side: a run's plane waits only on the same plane
// of the run before.
template <int runs>
RINDLE_PLANES_INLINE void hash_words_planes(const uint8_t* bytes, uint64_t entry, uint64_t start[8], __m512i sums[4]) {
    __m512i b[runs][8], m[runs][8], low[runs][8];
#pragma GCC unroll 4
    for (int s = 0; s < runs; ++s) {
        planes_of(bytes + 512 * s, b[s]);
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p) m[s][p] = _mm512_setzero_si512();
    }
    const __m512i ones = _mm512_set1_epi64(-1);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
#pragma GCC unroll 4
        for (int s = 0; s < runs; ++s) {
            // Bit k of 179 * (x mod 2^k), XOR b's plane: the bits whose prefix XOR is the plane.
            const __m512i e = _mm512_xor_si512(m[s][k], b[s][k]);
            const __m512i inclusive =
                _mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(e, ones, 0x00), _mm512_clmulepi64_epi128(e, ones, 0x01));
            // Word r starts from the plane's bit XOR the parities of the words before it.
            const uint32_t parities = _mm512_cmplt_epi64_mask(inclusive, _mm512_setzero_si512());
            uint32_t through = parities ^ (parities << 1);
            through ^= through << 2;
            through ^= through << 4;
            const __mmask8 starts = __mmask8((through << 1) ^ uint32_t(start[k]));
            start[k] ^= 0 - uint64_t((through >> 7) & 1);
            const __m512i shifted = _mm512_slli_epi64(inclusive, 1);
            low[s][k] = _mm512_mask_xor_epi64(shifted, starts, shifted, ones);
            // m += x_k * (179 << k), bit plane by bit plane from bit k up.
            const __m512i x = _mm512_xor_si512(low[s][k], b[s][k]);
            __m512i carry = _mm512_and_si512(m[s][k], x);
#pragma GCC unroll 8
            for (int p = k + 1; p < 8; ++p) {
                const bool added = (179 >> (p - k)) & 1;
                const __m512i sum =
                    added ? _mm512_ternarylogic_epi64(m[s][p], x, carry, 0x96) : _mm512_xor_si512(m[s][p], carry);
                carry = added ? _mm512_ternarylogic_epi64(m[s][p], x, carry, 0xE8) : _mm512_and_si512(m[s][p], carry);
                m[s][p] = sum;
            }
        }
    }
#pragma GCC unroll 4
    for (int s = 0; s < runs; ++s) {
        bytes_of(low[s]);
#pragma GCC unroll 8
        for (int g = 0; g < 8; ++g) dot_word_vnni(low[s][g], bytes + 512 * s + 64 * g, entry + 256 * s + 32 * g, sums);
    }
}

// The words from `at` on, by fours and then one by one, and the block's hash from the limb sums.
RINDLE_AVX512_INLINE uint64_t finish_block_avx512(uint64_t hash, const uint8_t* bytes, uint64_t length, uint64_t at,
                                                  uint64_t start[8], __m512i sums[4]) {
    // Byte 63 holds the low byte before the word.
    uint32_t low_byte = 0;
    for (int k = 0; k < 8; ++k) low_byte |= uint32_t(start[k] & 1) << k;
    __m512i previous = _mm512_set1_epi8(char(low_byte));
    const uint64_t first_entry = (kBlockBytes - length) / 2;
    for (; at + 256 <= length; at += 256) hash_group_avx512<4>(bytes + at, first_entry + at / 2, start, previous, sums);
    for (; at < length; at += 64) hash_group_avx512<1>(bytes + at, first_entry + at / 2, start, previous, sums);
    int64_t totals[4];
    for (int j = 0; j < 4; ++j)
        totals[j] =
            _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(sums[j])),
                                                     _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(sums[j], 1))));
    return finish_block(hash, length, totals);
}

__attribute__((target("avx512f,avx512bw,pclmul"))) uint64_t hash_block_avx512(uint64_t hash, const uint8_t* bytes,
                                                                              uint64_t length) {
    constexpr int kGroup = 8;
    uint64_t start[8];
    start_planes(hash, start);
    __m512i previous = _mm512_set1_epi8(char(hash));
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    const uint64_t first_entry = (kBlockBytes - length) / 2;
    uint64_t at = 0;
    for (; at + 64 * kGroup <= length; at += 64 * kGroup)
        hash_group_avx512<kGroup>(bytes + at, first_entry + at / 2, start, previous, sums);
    return finish_block_avx512(hash, bytes, length, at, start, sums);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni,gfni,pclmul,vpclmulqdq"))) uint64_t
hash_block_avx512_planes(uint64_t hash, const uint8_t* bytes, uint64_t length) {
    uint64_t start[8];
    start_planes(hash, start);
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    const uint64_t first_entry = (kBlockBytes - length) / 2;
    uint64_t at = 0;
    if (length == kBlockBytes) {
        hash_words_planes<4>(bytes, first_entry, start, sums);
        at = length;
    }
    if (length - at >= 1024) {
        hash_words_planes<2>(bytes + at, first_entry + at / 2, start, sums);
        at += 1024;
    }
    if (length - at >= 512) {
        hash_words_planes<1>(bytes + at, first_entry + at / 2, start, sums);
        at += 512;
    }
    return finish_block_avx512(hash, bytes, length, at, start, sums);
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
        case Fnv1aPath::kAvx512Planes: return hash_in_blocks<hash_block_avx512_planes>;
        case Fnv1aPath::kAvx512: return hash_in_blocks<hash_block_avx512>;
        case Fnv1aPath::kAvx2: return hash_in_blocks<hash_block_avx2>;
#else
        case Fnv1aPath::kAvx512Planes:
        case Fnv1aPath::kAvx512:
        case Fnv1aPath::kAvx2: return nullptr;
#endif
        case Fnv1aPath::kBytewise: break;
    }
    return fnv1a_bytewise;
}

HashFunction fastest_path() {
    for (Fnv1aPath path : {Fnv1aPath::kAvx512Planes, Fnv1aPath::kAvx512, Fnv1aPath::kAvx2})
        if (fnv1a_path_supported(path)) return path_function(path);
    return fnv1a_bytewise;
}

}  // namespace

bool fnv1a_path_supported(Fnv1aPath path) {
#ifdef RINDLE_FNV1A_X86
    __builtin_cpu_init();
    // Each path's target enables the instructions of the one below it (the compiler may use AVX2
    // and VEX-encoded carry-less products on the AVX-512 paths), so each asks for that one too.
    switch (path) {
        case Fnv1aPath::kAvx512Planes:
            return fnv1a_path_supported(Fnv1aPath::kAvx512) && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("gfni") &&
                   __builtin_cpu_supports("vpclmulqdq");
        case Fnv1aPath::kAvx512:
            return fnv1a_path_supported(Fnv1aPath::kAvx2) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw");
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
