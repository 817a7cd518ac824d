// SPDX-License-Identifier: MIT
// The frame checksum, the 32-bit sum of the payload's bytes. It runs over
// every byte sent and received, so it is vectorised where the host allows:
// on x86-64 SSE2 is always there, and PSADBW against zero adds 8 bytes at a
// time into 64-bit lanes, which cannot overflow for any length a frame has.
// Where the processor has AVX2 (asked once, at the first call), the same is
// done 32 bytes at a time, and with AVX-512 64 at a time. Sending copies each
// piece into its frame and sums it in the same pass (payload_copy_checksum),
// so the bytes are read once.
//
// On ARM, NEON adds 16 bytes pairwise into 16-bit lanes (VPADAL), widened
// into 32-bit lanes before they can overflow. Every arm64 processor has NEON;
// on 32-bit ARM (armhf: ARMv7 with VFP, NEON optional) it is used where the
// kernel reports it (HWCAP_NEON, asked once), the byte loop otherwise.
#include <cstring>

#include "protocol/format.h"

#if defined(__SSE2__) && defined(__x86_64__)
#define QLHID_CHECKSUM_X86 1
#include <immintrin.h>
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_PCS_VFP) && defined(__linux__))
#define QLHID_CHECKSUM_NEON 1
#include <arm_neon.h>
#if !defined(__aarch64__) && !defined(__ARM_NEON)
// armhf: NEON only in the functions that use it, picked at run time.
#define QLHID_NEON_RUNTIME 1
#include <sys/auxv.h>
#endif
#endif

namespace qlhid {

uint32_t payload_checksum_portable(const uint8_t *payload, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += payload[i];
    }
    return sum;
}

uint32_t payload_copy_checksum_portable(uint8_t *to, const uint8_t *from, size_t length) {
    if (length > 0) {
        std::memcpy(to, from, length);
    }
    return payload_checksum_portable(to, length);
}

#if defined(QLHID_CHECKSUM_X86) || defined(QLHID_CHECKSUM_NEON)
namespace {
// 32 zero bytes then 32 0xFF bytes. A vector loaded from offset 32 - n has
// its first n bytes zero and the rest 0xFF: the last partial chunk of a
// payload is one load of its final bytes, the n already added masked off.
alignas(64) constexpr uint8_t kTailMask[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace
#endif

#if defined(QLHID_CHECKSUM_X86)

namespace {

uint32_t low32(__m128i sums) {
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    // The low 32 bits of the 64-bit total: the same wrap as the byte loop.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
}

// Each loop is written once for both forms: every chunk loaded once and
// added, and in the copying form (kCopy) stored too. The last partial chunk is
// one load of the source's final 16 (32) bytes, added with the bytes already
// counted masked off; the copying form stores it over the end of the
// destination (bytes already written, written again the same). The ranges
// must not overlap.
template <bool kCopy>
uint32_t sum_sse2(uint8_t *to, const uint8_t *from, size_t length) {
    if (length < 16) {
        return kCopy ? payload_copy_checksum_portable(to, from, length)
                     : payload_checksum_portable(from, length);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i b = zero;
    size_t i = 0;
    const auto take = [&](__m128i &into, size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at));
        if (kCopy) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at), x);
        }
        into = _mm_add_epi64(into, _mm_sad_epu8(x, zero));
    };
    // Four independent 16-byte loads a round keep the adds off one chain.
    for (; i + 64 <= length; i += 64) {
        take(a, i);
        take(b, i + 16);
        take(a, i + 32);
        take(b, i + 48);
    }
    for (; i + 16 <= length; i += 16) {
        take(a, i);
    }
    if (i < length) {
        const size_t counted = 16 - (length - i);
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + length - 16));
        if (kCopy) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + length - 16), last);
        }
        const __m128i mask =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kTailMask + 32 - counted));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_and_si128(last, mask), zero));
    }
    return low32(_mm_add_epi64(a, b));
}

template <bool kCopy>
__attribute__((target("avx2"))) uint32_t sum_avx2(uint8_t *to, const uint8_t *from, size_t length) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = zero;
    __m256i b = zero;
    size_t i = 0;
    const auto take = [&](__m256i & into, size_t at) __attribute__((target("avx2"))) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + at));
        if (kCopy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + at), x);
        }
        into = _mm256_add_epi64(into, _mm256_sad_epu8(x, zero));
    };
    for (; i + 128 <= length; i += 128) {
        take(a, i);
        take(b, i + 32);
        take(a, i + 64);
        take(b, i + 96);
    }
    for (; i + 32 <= length; i += 32) {
        take(a, i);
    }
    if (i < length) {
        const size_t counted = 32 - (length - i);
        const __m256i last =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + length - 32));
        if (kCopy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + length - 32), last);
        }
        const __m256i mask =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kTailMask + 32 - counted));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_and_si256(last, mask), zero));
    }
    a = _mm256_add_epi64(a, b);
    return low32(_mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
}

uint32_t checksum_sse2(const uint8_t *payload, size_t length) {
    return sum_sse2<false>(nullptr, payload, length);
}
uint32_t copy_checksum_sse2(uint8_t *to, const uint8_t *from, size_t length) {
    return sum_sse2<true>(to, from, length);
}
__attribute__((target("avx2"))) uint32_t checksum_avx2(const uint8_t *payload, size_t length) {
    return sum_avx2<false>(nullptr, payload, length);
}
__attribute__((target("avx2"))) uint32_t copy_checksum_avx2(uint8_t *to, const uint8_t *from,
                                                            size_t length) {
    return sum_avx2<true>(to, from, length);
}

#if !defined(_WIN32)
// AVX-512 (with its byte forms): 64 bytes at a time, the last partial chunk
// one masked load that touches only the payload's bytes. Not on Windows, where
// the compiler does not keep the stack aligned for 64-byte vectors.
#define QLHID_CHECKSUM_AVX512 1
__attribute__((target("avx512f,avx512bw"))) uint32_t checksum_avx512(const uint8_t *payload,
                                                                     size_t length) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i a = zero;
    __m512i b = zero;
    size_t i = 0;
    for (; i + 128 <= length; i += 128) {
        a = _mm512_add_epi64(a, _mm512_sad_epu8(_mm512_loadu_si512(payload + i), zero));
        b = _mm512_add_epi64(b, _mm512_sad_epu8(_mm512_loadu_si512(payload + i + 64), zero));
    }
    for (; i + 64 <= length; i += 64) {
        a = _mm512_add_epi64(a, _mm512_sad_epu8(_mm512_loadu_si512(payload + i), zero));
    }
    if (i < length) {
        const __mmask64 keep = ~0ull >> (64 - (length - i));
        b = _mm512_add_epi64(b, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(keep, payload + i), zero));
    }
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(a, b));
    uint64_t total = 0;
    for (const uint64_t lane : lanes) {
        total += lane;
    }
    return static_cast<uint32_t>(total);  // the same wrap as the byte loop
}
#endif

using ChecksumFn = uint32_t (*)(const uint8_t *, size_t);
using CopyChecksumFn = uint32_t (*)(uint8_t *, const uint8_t *, size_t);

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

ChecksumFn pick_checksum() {
#if defined(QLHID_CHECKSUM_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        return checksum_avx512;
    }
#endif
    return has_avx2() ? checksum_avx2 : checksum_sse2;
}

CopyChecksumFn pick_copy_checksum() {
    return has_avx2() ? copy_checksum_avx2 : copy_checksum_sse2;
}

}  // namespace

uint32_t payload_checksum(const uint8_t *payload, size_t length) {
    // Short payloads are not worth the call through the pointer.
    if (length < 32) {
        return checksum_sse2(payload, length);
    }
    static const ChecksumFn best = pick_checksum();
    return best(payload, length);
}

uint32_t payload_checksum_sse2(const uint8_t *payload, size_t length) {
    return checksum_sse2(payload, length);
}

uint32_t payload_copy_checksum(uint8_t *to, const uint8_t *from, size_t length) {
    if (length < 32) {
        return copy_checksum_sse2(to, from, length);
    }
    static const CopyChecksumFn best = pick_copy_checksum();
    return best(to, from, length);
}

uint32_t payload_copy_checksum_sse2(uint8_t *to, const uint8_t *from, size_t length) {
    return copy_checksum_sse2(to, from, length);
}

#elif defined(QLHID_CHECKSUM_NEON)

namespace {

#if defined(QLHID_NEON_RUNTIME)
#define QLHID_NEON_FUNCTION __attribute__((target("fpu=neon")))
#else
#define QLHID_NEON_FUNCTION
#endif

// A 16-bit lane takes two bytes (at most 510) each time a vector is added
// into it, so 128 additions fit; four lanes' vectors a round of 64 bytes.
constexpr size_t kNeonRounds = 128;

QLHID_NEON_FUNCTION uint32_t lanes_total(uint32x4_t sums) {
    // The 32-bit lanes wrap as the byte loop does; their sum wraps the same.
    const uint32x2_t half = vadd_u32(vget_low_u32(sums), vget_high_u32(sums));
    return vget_lane_u32(vpadd_u32(half, half), 0);
}

// The last partial chunk: the final 16 bytes with the `counted` already added masked off.
QLHID_NEON_FUNCTION uint8x16_t tail_of(const uint8_t *last16, size_t counted) {
    return vandq_u8(vld1q_u8(last16), vld1q_u8(kTailMask + 32 - counted));
}

// One loop for both forms, as on x86: each chunk loaded once and added, and
// in the copying form (kCopy) stored too; the last partial chunk is the
// source's final 16 bytes, stored over the end of the destination. The
// ranges must not overlap.
template <bool kCopy>
QLHID_NEON_FUNCTION uint32_t sum_neon(uint8_t *to, const uint8_t *from, size_t length) {
    if (length < 16) {
        return kCopy ? payload_copy_checksum_portable(to, from, length)
                     : payload_checksum_portable(from, length);
    }
    const auto take = [&](size_t at) QLHID_NEON_FUNCTION {
        const uint8x16_t x = vld1q_u8(from + at);
        if (kCopy) {
            vst1q_u8(to + at, x);
        }
        return x;
    };
    uint32x4_t total = vdupq_n_u32(0);
    size_t i = 0;
    while (length - i >= 64) {
        size_t rounds = (length - i) / 64;
        if (rounds > kNeonRounds) {
            rounds = kNeonRounds;
        }
        uint16x8_t a = vdupq_n_u16(0);
        uint16x8_t b = a;
        uint16x8_t c = a;
        uint16x8_t d = a;
        for (; rounds > 0; --rounds, i += 64) {
            a = vpadalq_u8(a, take(i));
            b = vpadalq_u8(b, take(i + 16));
            c = vpadalq_u8(c, take(i + 32));
            d = vpadalq_u8(d, take(i + 48));
        }
        total = vpadalq_u16(total, a);
        total = vpadalq_u16(total, b);
        total = vpadalq_u16(total, c);
        total = vpadalq_u16(total, d);
    }
    // At most three whole vectors and the tail: four additions.
    uint16x8_t rest = vdupq_n_u16(0);
    for (; i + 16 <= length; i += 16) {
        rest = vpadalq_u8(rest, take(i));
    }
    if (i < length) {
        if (kCopy) {
            vst1q_u8(to + length - 16, vld1q_u8(from + length - 16));
        }
        rest = vpadalq_u8(rest, tail_of(from + length - 16, 16 - (length - i)));
    }
    return lanes_total(vpadalq_u16(total, rest));
}

QLHID_NEON_FUNCTION uint32_t checksum_neon(const uint8_t *payload, size_t length) {
    return sum_neon<false>(nullptr, payload, length);
}
QLHID_NEON_FUNCTION uint32_t copy_checksum_neon(uint8_t *to, const uint8_t *from, size_t length) {
    return sum_neon<true>(to, from, length);
}

#if defined(QLHID_NEON_RUNTIME)
bool has_neon() {
    return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
}
#else
constexpr bool has_neon() {
    return true;
}
#endif

}  // namespace

uint32_t payload_checksum(const uint8_t *payload, size_t length) {
    static const bool neon = has_neon();
    return neon ? checksum_neon(payload, length) : payload_checksum_portable(payload, length);
}

// The x86 baseline's names: the byte loop here.
uint32_t payload_checksum_sse2(const uint8_t *payload, size_t length) {
    return payload_checksum_portable(payload, length);
}

uint32_t payload_copy_checksum(uint8_t *to, const uint8_t *from, size_t length) {
    static const bool neon = has_neon();
    return neon ? copy_checksum_neon(to, from, length)
                : payload_copy_checksum_portable(to, from, length);
}

uint32_t payload_copy_checksum_sse2(uint8_t *to, const uint8_t *from, size_t length) {
    return payload_copy_checksum_portable(to, from, length);
}

#else

uint32_t payload_checksum(const uint8_t *payload, size_t length) {
    return payload_checksum_portable(payload, length);
}

uint32_t payload_checksum_sse2(const uint8_t *payload, size_t length) {
    return payload_checksum_portable(payload, length);
}

uint32_t payload_copy_checksum(uint8_t *to, const uint8_t *from, size_t length) {
    return payload_copy_checksum_portable(to, from, length);
}

uint32_t payload_copy_checksum_sse2(uint8_t *to, const uint8_t *from, size_t length) {
    return payload_copy_checksum_portable(to, from, length);
}

#endif

}  // namespace qlhid
