// The Ogg page checksum: CRC-32 with generator polynomial 0x04C11DB7, most
// significant bit first, initial value 0, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick {

using crc32_t = std::uint32_t;
using word32 = std::uint32_t;
using byte = std::uint8_t;

extern const std::array<word32, 256> crc_table;

// Adds `data` to the checksum `crc_accum` (0 before a page's first block).
// Blocks chain: three calls over header, segment table and body equal one
// call over the whole page.
word32 get_crc(word32 crc_accum, std::span<const byte> data);

}  // namespace tarnwick
