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

constexpr std::array<word32, 256> kTable = make_table();
static_assert(kTable[0] == 0 && kTable[1] == 0x04C11DB7u && kTable[2] == 0x09823B6Eu && kTable[255] == 0xB1F740B4u);

// kSlice[k][i] is the register after byte i and then k zero bytes, so eight
// bytes can be folded in at once ("slicing by 8"); the result is the same as
// stepping crc_table a byte at a time.
using SliceTables = std::array<std::array<word32, 256>, 8>;
constexpr SliceTables make_slices() {
  SliceTables s{};
  s[0] = kTable;
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] << 8) ^ kTable[s[k - 1][i] >> 24];
  return s;
}
constexpr SliceTables kSlice = make_slices();

}  // namespace

const std::array<word32, 256> crc_table = kTable;

word32 get_crc(word32 crc_accum, std::span<const byte> data) {
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    const word32 c = crc_accum ^ (word32{data[i]} << 24 | word32{data[i + 1]} << 16 | word32{data[i + 2]} << 8 |
                                  word32{data[i + 3]});
    crc_accum = kSlice[7][c >> 24] ^ kSlice[6][(c >> 16) & 0xFFu] ^ kSlice[5][(c >> 8) & 0xFFu] ^ kSlice[4][c & 0xFFu] ^
                kSlice[3][data[i + 4]] ^ kSlice[2][data[i + 5]] ^ kSlice[1][data[i + 6]] ^ kSlice[0][data[i + 7]];
  }
  for (; i < data.size(); ++i) crc_accum = (crc_accum << 8) ^ kTable[((crc_accum >> 24) ^ data[i]) & 0xFFu];
  return crc_accum;
}

}  // namespace tarnwick
