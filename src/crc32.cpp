#include "crc32.h"

namespace tarnwick {
namespace {

constexpr std::array<word32, 256> make_table() {
  std::array<word32, 256> t{};
  for (word32 i = 0; i < 256; ++i) {
    word32 r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    t[i] = r;
  }
  return t;
}

}  // namespace

constexpr std::array<word32, 256> kTable = make_table();
static_assert(kTable[0] == 0 && kTable[1] == 0x04C11DB7u && kTable[2] == 0x09823B6Eu && kTable[255] == 0xB1F740B4u);

const std::array<word32, 256> crc_table = kTable;

word32 get_crc(word32 crc_accum, std::span<const byte> data) {
  for (const byte b : data) crc_accum = (crc_accum << 8) ^ kTable[((crc_accum >> 24) ^ b) & 0xFFu];
  return crc_accum;
}

}  // namespace tarnwick
