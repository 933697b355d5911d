#include "checksum/crc32.h"

#include "platform/platform.h"

#ifdef TARNWICK_X86_SIMD
#include <immintrin.h>
#endif

namespace tarnwick {
namespace {

constexpr std::uint32_t kPoly = 0x04C11DB7u;

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : (r << 1);
    t[i] = r;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();
static_assert(kTable[0] == 0 && kTable[1] == 0x04C11DB7u && kTable[2] == 0x09823B6Eu && kTable[255] == 0xB1F740B4u);

// kSlice[k][i] is the register after byte i and then k zero bytes, so eight
// bytes can be folded in at once ("slicing by 8"); the result is the same as
// stepping crc_lookup_table a byte at a time.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr SliceTables make_slices() {
  SliceTables s{};
  s[0] = kTable;
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] << 8) ^ kTable[s[k - 1][i] >> 24];
  return s;
}
constexpr SliceTables kSlice = make_slices();

constexpr std::uint32_t crc_by_table(std::uint32_t crc, std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    const std::uint32_t c = crc ^ (std::uint32_t{data[i]} << 24 | std::uint32_t{data[i + 1]} << 16 |
                                   std::uint32_t{data[i + 2]} << 8 | std::uint32_t{data[i + 3]});
    crc = kSlice[7][c >> 24] ^ kSlice[6][(c >> 16) & 0xFFu] ^ kSlice[5][(c >> 8) & 0xFFu] ^ kSlice[4][c & 0xFFu] ^
          kSlice[3][data[i + 4]] ^ kSlice[2][data[i + 5]] ^ kSlice[1][data[i + 6]] ^ kSlice[0][data[i + 7]];
  }
  for (; i < data.size(); ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ data[i]) & 0xFFu];
  return crc;
}

// Blocks shorter than this go through the table even when a carry-less
// multiply is available: folding starts from one whole 16-byte piece. From
// there on it already beats the table, a 27-byte page header included, since
// its fixed cost (the final reduction) is a handful of multiplies.
constexpr std::size_t kFoldFrom = 16;

// ---------------------------------------------------------------------------
// Folding with carry-less multiplication.
//
// The checksum of a message M of n bytes (first byte highest) chained onto
// register R is (R * x^(8n) + M * x^32) mod P. With the register added into the
// message's first four bytes this is (M' * x^32) mod P, so only the remainder
// class of M' matters. A 128-bit piece A of it that stands D bits above a later
// piece B may be replaced by A * x^D mod P, which the halves of A give as
// A_hi * (x^(D+64) mod P) + A_lo * (x^D mod P): two 64x32-bit products of at
// most 95 bits, added into B. Folding this way keeps several pieces in flight
// and ends with one 128-bit value, which is reduced to the 32-bit checksum.
//
// Polynomials are held as bit masks, bit i the coefficient of x^i; bytes are
// reversed on loading so that a register holds the message's bits in that
// order (the first byte in the top bits).

// x^k mod P.
constexpr std::uint64_t xpow_mod(unsigned k) {
  std::uint32_t r = 1;
  for (; k > 0; --k) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
  return r;
}

// floor(x^64 / P), the Barrett factor: 33 bits.
constexpr std::uint64_t barrett_mu() {
  // The leading step of the long division leaves kPoly * x^32.
  std::uint64_t q = std::uint64_t{1} << 32;
  std::uint64_t r = std::uint64_t{kPoly} << 32;
  for (int i = 63; i >= 32; --i) {
    if ((r >> i & 1u) == 0) continue;
    q |= std::uint64_t{1} << (i - 32);
    r ^= (std::uint64_t{1} << i) ^ (std::uint64_t{kPoly} << (i - 32));
  }
  return q;
}

struct Poly128 {
  std::uint64_t hi = 0, lo = 0;
  friend constexpr Poly128 operator^(Poly128 a, Poly128 b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }
  friend constexpr bool operator==(Poly128 a, Poly128 b) = default;
};

constexpr Poly128 clmul(std::uint64_t a, std::uint64_t b) {
  Poly128 p;
  for (int i = 0; i < 64; ++i)
    if ((b >> i & 1u) != 0) {
      p.lo ^= a << i;
      if (i > 0) p.hi ^= a >> (64 - i);
    }
  return p;
}

constexpr std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r & 0x80000000u) ? ((r << 1) & 0xFFFFFFFFu) ^ kPoly : r << 1;
    if ((b >> i & 1u) != 0) r ^= a;
  }
  return r;
}

struct FoldKeys {
  std::uint64_t hi, lo;  // x^(D+64) mod P and x^D mod P
};
constexpr FoldKeys fold_keys(unsigned distance_bits) { return {xpow_mod(distance_bits + 64), xpow_mod(distance_bits)}; }

constexpr FoldKeys kFold128 = fold_keys(128), kFold256 = fold_keys(256), kFold384 = fold_keys(384),
                   kFold512 = fold_keys(512), kFold768 = fold_keys(768), kFold1024 = fold_keys(1024),
                   kFold1536 = fold_keys(1536), kFold2048 = fold_keys(2048);
constexpr std::uint64_t kX64 = xpow_mod(64), kX96 = xpow_mod(96), kMu = barrett_mu();
constexpr std::uint64_t kPoly33 = std::uint64_t{1} << 32 | kPoly;

static_assert(xpow_mod(31) == 0x80000000u && xpow_mod(32) == kPoly);
static_assert(xpow_mod(39) == kTable[0x80], "x^39 mod P is byte 0x80 through the table");
static_assert(mul_mod(xpow_mod(1000), xpow_mod(1112)) == xpow_mod(2112));
static_assert(kMu >> 32 == 1);
static_assert(clmul(kMu, kPoly33) == Poly128{1, clmul(kMu, kPoly33).lo & 0xFFFFFFFFu},
              "x^64 = mu * P + (a remainder below x^32)");

// The steps the vector code takes, on plain integers, so that the constants
// can be checked against the table at compile time.
constexpr Poly128 fold_model(Poly128 a, FoldKeys k) { return clmul(a.hi, k.hi) ^ clmul(a.lo, k.lo); }

// (a * x^32) mod P for a 128-bit a: a_hi * x^96 folds to 96 bits, the top 32
// of those fold into the low 64, and a Barrett step takes those 64 to 32.
constexpr std::uint32_t reduce_model(Poly128 a) {
  const Poly128 lo_up{a.lo >> 32, a.lo << 32};  // a_lo * x^32
  const Poly128 t = clmul(a.hi, kX96) ^ lo_up;
  const std::uint64_t u = clmul(t.hi, kX64).lo ^ t.lo;
  const std::uint64_t q = clmul(u >> 32, kMu).lo >> 32;
  return static_cast<std::uint32_t>(u ^ clmul(q, kPoly33).lo);
}

constexpr Poly128 load_model(std::span<const std::uint8_t> p) {
  Poly128 a;
  for (int i = 0; i < 8; ++i) {
    a.hi = a.hi << 8 | p[static_cast<std::size_t>(i)];
    a.lo = a.lo << 8 | p[static_cast<std::size_t>(i) + 8];
  }
  return a;
}

// A message of two 16-byte pieces `distance_bits` apart, zeros between:
// folding the first onto the second and reducing must give the table's result.
constexpr bool fold_matches_table(unsigned distance_bits, std::uint32_t crc) {
  std::array<std::uint8_t, 16 + 2048 / 8> msg{};
  const std::size_t n = 16 + distance_bits / 8;
  for (std::size_t i = 0; i < 16; ++i) {
    msg[i] = static_cast<std::uint8_t>(0x9E * i + 0x37);
    msg[n - 16 + i] = static_cast<std::uint8_t>(0x5B * i + 0xC1);
  }
  Poly128 first = load_model(std::span(msg).first(16));
  first.hi ^= std::uint64_t{crc} << 32;
  const Poly128 folded = fold_model(first, fold_keys(distance_bits)) ^ load_model(std::span(msg).subspan(n - 16, 16));
  return reduce_model(folded) == crc_by_table(crc, std::span(msg).first(n));
}
static_assert(fold_matches_table(128, 0) && fold_matches_table(128, 0xDEADBEEFu));
static_assert(fold_matches_table(256, 0x01234567u) && fold_matches_table(384, 0x89ABCDEFu));
static_assert(fold_matches_table(512, 0xFFFFFFFFu) && fold_matches_table(768, 0x80000001u));
static_assert(fold_matches_table(1024, 0x00C0FFEEu) && fold_matches_table(1536, 0x7FFFFFFEu));
static_assert(fold_matches_table(2048, 0x13579BDFu));

#ifdef TARNWICK_X86_SIMD

#define TARNWICK_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
// The 128-bit steps shared by all kernels are inlined into each, so that they
// are encoded as the caller's (VEX) instructions: a call from 256/512-bit code
// into legacy SSE code would stall on the dirty upper register halves.
#define TARNWICK_SHARED_PCLMUL __attribute__((target("pclmul,sse4.1"), always_inline)) inline
#define TARNWICK_TARGET_AVX2 __attribute__((target("pclmul,vpclmulqdq,avx2")))
#define TARNWICK_TARGET_AVX512 __attribute__((target("pclmul,vpclmulqdq,avx512f,avx512bw")))

// pshufb indices: 16 bytes from offset 16 - r shift a register up by r bytes
// (and, as a blend mask, pick the low r bytes); from offset 32 - r they shift
// it down by 16 - r bytes.
alignas(16) constexpr std::array<std::uint8_t, 48> kShiftTable = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

TARNWICK_SHARED_PCLMUL __m128i reverse_mask() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

TARNWICK_SHARED_PCLMUL __m128i keys(std::uint64_t hi, std::uint64_t lo) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
TARNWICK_SHARED_PCLMUL __m128i keys(FoldKeys k) { return keys(k.hi, k.lo); }

TARNWICK_SHARED_PCLMUL __m128i load_msb_first(const std::uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

TARNWICK_SHARED_PCLMUL __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

// The register added into the top of the first 16 bytes.
TARNWICK_SHARED_PCLMUL __m128i start_value(std::uint32_t crc) { return _mm_set_epi32(static_cast<int>(crc), 0, 0, 0); }

// `a` holds everything before p folded into 128 bits, at least 16 bytes lie
// before p, and [p, end) is shorter than 16 bytes. Takes those last bytes in
// and returns the checksum.
TARNWICK_SHARED_PCLMUL std::uint32_t finish(__m128i a, const std::uint8_t* p, const std::uint8_t* end) {
  const auto r = end - p;
  if (r > 0) {
    // a * x^(8r) + tail: the low 16 - r bytes of a move up over the tail, the
    // top r bytes stick out beyond 128 bits and fold back down.
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftTable.data() + 16 - r));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftTable.data() + 32 - r));
    const __m128i last16 = load_msb_first(end - 16, reverse_mask());
    const __m128i low = _mm_blendv_epi8(_mm_shuffle_epi8(a, up), last16, up);
    a = _mm_xor_si128(fold(_mm_shuffle_epi8(a, down), keys(kFold128)), low);
  }
  const __m128i reduce = keys(kX64, kX96);
  const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(a, reduce, 0x01), _mm_slli_si128(_mm_move_epi64(a), 4));
  // Only the low 64 bits of u matter from here on.
  const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(_mm_srli_si128(t, 8), reduce, 0x10), t);
  const __m128i barrett = keys(kPoly33, kMu);
  const __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(u, 32), barrett, 0x00), 32);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_xor_si128(u, _mm_clmulepi64_si128(q, barrett, 0x10))));
}

// `a` holds the blocks before p (16 bytes at least) folded into 128 bits;
// folds in the rest 16 bytes at a time and finishes.
TARNWICK_SHARED_PCLMUL std::uint32_t fold_rest_by_16(__m128i a, const std::uint8_t* p, const std::uint8_t* end) {
  const __m128i reverse = reverse_mask();
  const __m128i k128 = keys(kFold128);
  for (; end - p >= 16; p += 16) a = _mm_xor_si128(fold(a, k128), load_msb_first(p, reverse));
  return finish(a, p, end);
}

// One 128-bit piece at a time: blocks of 16 to 63 bytes in every kernel.
TARNWICK_SHARED_PCLMUL std::uint32_t crc_short(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const __m128i first = _mm_xor_si128(load_msb_first(data.data(), reverse_mask()), start_value(crc));
  return fold_rest_by_16(first, data.data() + 16, data.data() + data.size());
}

// Four 128-bit lanes, 64 bytes a round. Needs 16 bytes at least.
TARNWICK_TARGET_PCLMUL std::uint32_t crc_pclmul(std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.size() < 64) return crc_short(crc, data);
  const __m128i reverse = reverse_mask();
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  __m128i a0 = _mm_xor_si128(load_msb_first(p, reverse), start_value(crc));
  __m128i a1 = load_msb_first(p + 16, reverse);
  __m128i a2 = load_msb_first(p + 32, reverse);
  __m128i a3 = load_msb_first(p + 48, reverse);
  const __m128i k512 = keys(kFold512);
  for (p += 64; end - p >= 64; p += 64) {
    a0 = _mm_xor_si128(fold(a0, k512), load_msb_first(p, reverse));
    a1 = _mm_xor_si128(fold(a1, k512), load_msb_first(p + 16, reverse));
    a2 = _mm_xor_si128(fold(a2, k512), load_msb_first(p + 32, reverse));
    a3 = _mm_xor_si128(fold(a3, k512), load_msb_first(p + 48, reverse));
  }
  const __m128i a = _mm_xor_si128(_mm_xor_si128(fold(a0, keys(kFold384)), fold(a1, keys(kFold256))),
                                  _mm_xor_si128(fold(a2, keys(kFold128)), a3));
  return fold_rest_by_16(a, p, end);
}

TARNWICK_TARGET_AVX2 inline __m256i load_msb_first(const std::uint8_t* p, __m256i reverse) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

TARNWICK_TARGET_AVX2 inline __m256i fold(__m256i a, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x11), _mm256_clmulepi64_epi128(a, k, 0x00)),
                          next);
}

TARNWICK_TARGET_AVX2 inline __m256i keys256(FoldKeys k) { return _mm256_broadcastsi128_si256(keys(k)); }

// Four 256-bit registers of two lanes, 128 bytes a round, then 32 at a time.
// Needs 16 bytes at least.
TARNWICK_TARGET_AVX2 std::uint32_t crc_vpclmul_avx2(std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.size() < 64) return crc_short(crc, data);
  const __m256i reverse = _mm256_broadcastsi128_si256(reverse_mask());
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  __m256i a = _mm256_xor_si256(load_msb_first(p, reverse), _mm256_zextsi128_si256(start_value(crc)));
  p += 32;
  if (end - p >= 96) {
    __m256i a1 = load_msb_first(p, reverse);
    __m256i a2 = load_msb_first(p + 32, reverse);
    __m256i a3 = load_msb_first(p + 64, reverse);
    const __m256i k1024 = keys256(kFold1024);
    for (p += 96; end - p >= 128; p += 128) {
      a = fold(a, k1024, load_msb_first(p, reverse));
      a1 = fold(a1, k1024, load_msb_first(p + 32, reverse));
      a2 = fold(a2, k1024, load_msb_first(p + 64, reverse));
      a3 = fold(a3, k1024, load_msb_first(p + 96, reverse));
    }
    a = fold(a, keys256(kFold768), fold(a1, keys256(kFold512), fold(a2, keys256(kFold256), a3)));
  }
  const __m256i k256 = keys256(kFold256);
  for (; end - p >= 32; p += 32) a = fold(a, k256, load_msb_first(p, reverse));
  const __m128i lanes = _mm_xor_si128(fold(_mm256_castsi256_si128(a), keys(kFold128)), _mm256_extracti128_si256(a, 1));
  return fold_rest_by_16(lanes, p, end);
}

TARNWICK_TARGET_AVX512 inline __m512i load_msb_first(const std::uint8_t* p, __m512i reverse) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

TARNWICK_TARGET_AVX512 inline __m512i fold(__m512i a, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x11), _mm512_clmulepi64_epi128(a, k, 0x00), next,
                                   0x96);  // three-way xor
}

// The masked forms of broadcast and extract: the plain ones start from an
// undefined register, which some compilers' headers flag as uninitialized.
TARNWICK_TARGET_AVX512 inline __m512i broadcast(__m128i x) { return _mm512_maskz_broadcast_i32x4(0xFFFF, x); }
TARNWICK_TARGET_AVX512 inline __m512i keys512(FoldKeys k) { return broadcast(keys(k)); }
template <int kLane>
TARNWICK_TARGET_AVX512 inline __m128i lane(__m512i a) {
  return _mm512_maskz_extracti32x4_epi32(0xF, a, kLane);
}

// Four 512-bit registers of four lanes, 256 bytes a round, then 64 at a time.
// Needs 16 bytes at least.
TARNWICK_TARGET_AVX512 std::uint32_t crc_vpclmul_avx512(std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.size() < 64) return crc_short(crc, data);
  const __m512i reverse = broadcast(reverse_mask());
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  __m512i a =
      _mm512_xor_si512(load_msb_first(p, reverse), _mm512_inserti32x4(_mm512_setzero_si512(), start_value(crc), 0));
  p += 64;
  if (end - p >= 192) {
    __m512i a1 = load_msb_first(p, reverse);
    __m512i a2 = load_msb_first(p + 64, reverse);
    __m512i a3 = load_msb_first(p + 128, reverse);
    const __m512i k2048 = keys512(kFold2048);
    for (p += 192; end - p >= 256; p += 256) {
      a = fold(a, k2048, load_msb_first(p, reverse));
      a1 = fold(a1, k2048, load_msb_first(p + 64, reverse));
      a2 = fold(a2, k2048, load_msb_first(p + 128, reverse));
      a3 = fold(a3, k2048, load_msb_first(p + 192, reverse));
    }
    a = fold(a, keys512(kFold1536), fold(a1, keys512(kFold1024), fold(a2, keys512(kFold512), a3)));
  }
  const __m512i k512 = keys512(kFold512);
  for (; end - p >= 64; p += 64) a = fold(a, k512, load_msb_first(p, reverse));
  const __m128i lanes = _mm_xor_si128(_mm_xor_si128(fold(lane<0>(a), keys(kFold384)), fold(lane<1>(a), keys(kFold256))),
                                      _mm_xor_si128(fold(lane<2>(a), keys(kFold128)), lane<3>(a)));
  return fold_rest_by_16(lanes, p, end);
}

#endif  // TARNWICK_X86_SIMD

using Kernel = std::uint32_t (*)(std::uint32_t, std::span<const std::uint8_t>);

// The kernel for `impl` when this processor can run it, else the table.
Kernel kernel_for(CrcImpl impl) {
#ifdef TARNWICK_X86_SIMD
  const platform::CpuFeatures& cpu = platform::cpu_features();
  switch (impl) {
    case CrcImpl::kTable:
      break;
    case CrcImpl::kPclmul:
      if (cpu.pclmul) return crc_pclmul;
      break;
    case CrcImpl::kVpclmulAvx2:
      if (cpu.pclmul && cpu.vpclmul && cpu.avx2) return crc_vpclmul_avx2;
      break;
    case CrcImpl::kVpclmulAvx512:
      if (cpu.pclmul && cpu.vpclmul && cpu.avx512) return crc_vpclmul_avx512;
      break;
  }
#else
  (void)impl;
#endif
  return crc_by_table;
}

CrcImpl choose_impl() {
  for (auto it = kCrcImpls.rbegin(); it != kCrcImpls.rend(); ++it)
    if (crc_impl_available(*it)) return *it;
  return CrcImpl::kTable;
}

}  // namespace

const std::array<std::uint32_t, 256> crc_lookup_table = kTable;

const char* crc_impl_name(CrcImpl impl) {
  switch (impl) {
    case CrcImpl::kTable:
      return "table";
    case CrcImpl::kPclmul:
      return "pclmul";
    case CrcImpl::kVpclmulAvx2:
      return "vpclmul_avx2";
    case CrcImpl::kVpclmulAvx512:
      return "vpclmul_avx512";
  }
  return "?";
}

bool crc_impl_available(CrcImpl impl) { return impl == CrcImpl::kTable || kernel_for(impl) != crc_by_table; }

CrcImpl crc_impl_in_use() {
  static const CrcImpl chosen = choose_impl();
  return chosen;
}

namespace {

// Apart from crc_update, so that the short path there stays as lean as the table
// loop alone (no saved registers, no check of the one-time choice).
[[gnu::noinline]] std::uint32_t crc_long(std::uint32_t crc, std::span<const std::uint8_t> data) {
  static const Kernel kernel = kernel_for(crc_impl_in_use());
  return kernel(crc, data);
}

}  // namespace

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.size() >= kFoldFrom) return crc_long(crc, data);
  return crc_by_table(crc, data);
}

std::uint32_t crc_update_with(CrcImpl impl, std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.size() < kFoldFrom) return crc_by_table(crc, data);
  return kernel_for(impl)(crc, data);
}

}  // namespace tarnwick
