// SHA-256, for the fingerprints of whole files: a run's journal tells by
// them whether a file still holds the bytes a run left, and whether a file
// put back holds the bytes it had. The bytes go in as the walks read and
// write them, block by block, so that no file is read again for its
// fingerprint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The ways of computing the compression of a 64-byte block. Sha256 takes the
// fastest this processor can run; the others are reachable for tests.
enum class ShaImpl {
  kPortable,  // plain C++; runs everywhere
  kShaNi,     // the processor's SHA instructions (SHA-NI with SSE4.1)
};
inline constexpr std::array<ShaImpl, 2> kShaImpls = {ShaImpl::kPortable, ShaImpl::kShaNi};

const char* sha_impl_name(ShaImpl impl);
bool sha_impl_available(ShaImpl impl);
// The kind Sha256 uses, chosen once per process.
ShaImpl sha_impl_in_use();

// A digest under way: bytes added in any number of parts give the digest of
// the parts one after the other.
class Sha256 {
 public:
  Sha256();
  // Through `impl` where this processor can run it, else the portable code.
  explicit Sha256(ShaImpl impl);
  void add(std::span<const std::uint8_t> bytes);
  // The digest of everything added; the object is then spent.
  Sha256Digest finish();
  // Bytes added so far.
  std::uint64_t size() const { return total_; }

  using Kernel = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

 private:
  Kernel kernel_;
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t held_ = 0;  // bytes of `pending_` in use
  std::uint64_t total_ = 0;
};

// The digest of `bytes` alone.
Sha256Digest sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
