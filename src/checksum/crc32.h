// The Ogg page checksum: CRC-32 with generator polynomial 0x04C11DB7, most
// significant bit first, initial value 0, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick {

extern const std::array<std::uint32_t, 256> crc_lookup_table;

// Adds `data` to the checksum `crc` (0 before a page's first block).
// Blocks chain: three calls over header, segment table and body equal one
// call over the whole page. Safe to call from several threads.
std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> data);

// The ways of computing the checksum. crc_update takes short blocks through the
// table and long ones through the fastest kind this processor can run; the
// others are reachable for tests and benchmarks. All give the same result.
enum class CrcImpl {
  kTable,          // slicing by 8 through tables; runs everywhere
  kPclmul,         // carry-less multiply on 128-bit registers (PCLMULQDQ, SSE4.1)
  kVpclmulAvx2,    // the same on 256-bit registers (VPCLMULQDQ, AVX2)
  kVpclmulAvx512,  // the same on 512-bit registers (VPCLMULQDQ, AVX-512 F/BW)
};
inline constexpr std::array<CrcImpl, 4> kCrcImpls = {CrcImpl::kTable, CrcImpl::kPclmul, CrcImpl::kVpclmulAvx2,
                                                     CrcImpl::kVpclmulAvx512};

const char* crc_impl_name(CrcImpl impl);
// Whether this processor and system can run `impl` (kTable: always).
bool crc_impl_available(CrcImpl impl);
// The kind crc_update uses for long blocks, chosen once per process.
CrcImpl crc_impl_in_use();
// crc_update through `impl`, with the same short-block rule; an `impl` that is
// not available computes through the table instead.
std::uint32_t crc_update_with(CrcImpl impl, std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace tarnwick
