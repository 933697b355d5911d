/*
 * Turns a byte stream of any length into a 32-byte SHA-256 digest. The kernel picked at
 * construction, portable or SHA-NI, folds whole 64-byte blocks into the eight state words. add
 * feeds it straight from the caller's memory where it can and keeps an unfinished block in
 * pending_ until later bytes fill it. finish sends the padding through the same add, then writes
 * out the state, so it must come last and only once per object.
 */
#include "checksum/sha256.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"  // cpu_features(), TARNWICK_X86_SIMD

#ifdef TARNWICK_X86_SIMD
#include <immintrin.h>
#endif

namespace tarnwick {

namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie in 1 to 31: 0 or 32 would make one of the shifts as wide as the word, which is
// undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void compress_portable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::array<std::uint32_t, 64> w;
    for (int t = 0; t < 16; ++t) w[t] = be32(blocks + 4 * t);
    // The 16 words of the block are stretched to 64, each from the words 2, 7, 15 and 16 places
    // back; sums wrap modulo 2^32, as the algorithm needs.
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the working variables to the old state, not replacing it, chains each block to those
    // before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef TARNWICK_X86_SIMD

// Four rounds at a time through the SHA instructions. The state is kept as
// the instructions want it, ABEF and CDGH; each group of four message words
// is made from the four groups before it.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(std::uint32_t* state, const std::uint8_t* blocks,
                                                           std::size_t count) {
  // Reverses the bytes in each 32-bit lane, since message words are big-endian and the loads
  // little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Register names read from the highest lane to the lowest, so state[0], a, is the last letter of
  // dcba.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_was = abef;
    const __m128i cdgh_was = cdgh;
    __m128i msg[4];
    for (int g = 0; g < 16; ++g) {
      // m is the slot of the group four back, overwritten in place; g + 1, g + 2 and g + 3 modulo
      // 4 are then the groups three, two and one back.
      __m128i& m = msg[g % 4];
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
      } else {
        // The alignr picks the words seven back: for g = 4, making w[16..19], it yields w[9..12].
        const __m128i part = _mm_add_epi32(_mm_sha256msg1_epu32(m, msg[(g + 1) % 4]),
                                           _mm_alignr_epi8(msg[(g + 3) % 4], msg[(g + 2) % 4], 4));
        m = _mm_sha256msg2_epu32(part, msg[(g + 3) % 4]);
      }
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * g)));
      // Each call does two rounds with the low two words of k and returns the new ABEF, while the
      // old ABEF serves as the new CDGH. The variables thus swap roles, and the second call swaps
      // them back. The shuffle between brings down the upper two words of k.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abef_was);
    cdgh = _mm_add_epi32(cdgh, cdgh_was);
  }
  // Undoes the lane order set up before the loop, so that state leaves as plain a to h and either
  // kernel can be used on it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#endif  // TARNWICK_X86_SIMD

Sha256::Kernel kernel_for(ShaImpl impl) {
#ifdef TARNWICK_X86_SIMD
  if (impl == ShaImpl::kShaNi && platform::cpu_features().sha) return compress_sha_ni;
#else
  (void)impl;
#endif
  return compress_portable;
}

ShaImpl choose_impl() { return sha_impl_available(ShaImpl::kShaNi) ? ShaImpl::kShaNi : ShaImpl::kPortable; }

}  // namespace

const char* sha_impl_name(ShaImpl impl) { return impl == ShaImpl::kShaNi ? "sha_ni" : "portable"; }

// kernel_for falls back to compress_portable, so any other kernel coming back shows that impl can
// run. kPortable needs its own test because it would compare equal.
bool sha_impl_available(ShaImpl impl) { return impl == ShaImpl::kPortable || kernel_for(impl) != compress_portable; }

ShaImpl sha_impl_in_use() {
  // A static local is initialized once, even when several threads arrive together.
  static const ShaImpl chosen = choose_impl();
  return chosen;
}

Sha256::Sha256() : Sha256(sha_impl_in_use()) {}

Sha256::Sha256(ShaImpl impl) : kernel_(kernel_for(impl)), state_(kInitial) {}

void Sha256::add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // an empty span may hold no pointer at all
  total_ += bytes.size();
  if (held_ != 0) {
    const std::size_t n = std::min(bytes.size(), pending_.size() - held_);
    std::memcpy(pending_.data() + held_, bytes.data(), n);
    held_ += n;
    bytes = bytes.subspan(n);
    // Still short of a block means the input is used up, so nothing is left for the steps below.
    if (held_ < pending_.size()) return;
    kernel_(state_.data(), pending_.data(), 1);
    held_ = 0;
  }
  const std::size_t whole = bytes.size() / 64;
  if (whole != 0) kernel_(state_.data(), bytes.data(), whole);
  bytes = bytes.subspan(whole * 64);
  if (!bytes.empty()) std::memcpy(pending_.data(), bytes.data(), bytes.size());
  // Always below 64 here, which finish relies on when it sizes the padding.
  held_ = bytes.size();
}

Sha256Digest Sha256::finish() {
  // The padding: a one bit, zeros, and the length in bits, big-endian, so
  // that the last block ends with it.
  const std::uint64_t bits = total_ * 8;
  // 72 is the longest tail: with 56 bytes held, pad is 64 and the length takes 8 more. With 55
  // held, pad is 1 and the tail 9 bytes, ending the same block.
  std::array<std::uint8_t, 72> tail{};
  tail[0] = 0x80;
  const std::size_t pad = (held_ < 56 ? 56 - held_ : 120 - held_);
  for (int i = 0; i < 8; ++i) tail[pad + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // This fills the last block exactly, so state_ is complete and held_ is 0. The add also raises
  // total_, hence bits is taken beforehand.
  add(std::span<const std::uint8_t>(tail).first(pad + 8));
  Sha256Digest out;
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
  return out;
}

Sha256Digest sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.add(bytes);
  return sha.finish();
}

}  // namespace tarnwick
