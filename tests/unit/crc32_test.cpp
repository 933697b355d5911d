#include "crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ogg_builder.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;

TEST(Crc32, CheckValueOf123456789) {
  const Bytes data = fixtures::bytes_of("123456789");
  EXPECT_EQ(get_crc(0, data), 0x89A1897Fu);
  EXPECT_EQ(get_crc(0, {}), 0u);
  EXPECT_EQ(get_crc(0x12345678u, {}), 0x12345678u);
}

TEST(Crc32, TableFollowsThePolynomialRule) {
  EXPECT_EQ(crc_table[0], 0u);
  EXPECT_EQ(crc_table[1], 0x04C11DB7u);
  EXPECT_EQ(crc_table[2], 0x09823B6Eu);
  EXPECT_EQ(crc_table[255], 0xB1F740B4u);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    ASSERT_EQ(crc_table[i], r) << "entry " << i;
  }
}

// A page's checksum is taken in three blocks (header, segment table, body);
// chaining must give what one pass over the page gives, for every split.
TEST(Crc32, BlocksChainAndMatchAnIndependentPageChecksum) {
  fixtures::VorbisShape shape;
  shape.comment.comments = {fixtures::bytes_of("ARTIST=x")};
  const Bytes file = fixtures::vorbis_file(shape);
  for (const auto& page : fixtures::split_pages(file)) {
    Bytes zeroed = page.raw;
    std::fill(zeroed.begin() + 22, zeroed.begin() + 26, std::uint8_t{0});
    const std::span<const std::uint8_t> all(zeroed);
    const std::size_t table_end = 27 + page.segments.size();
    word32 crc = get_crc(0, all.subspan(0, 27));
    crc = get_crc(crc, all.subspan(27, page.segments.size()));
    crc = get_crc(crc, all.subspan(table_end));
    EXPECT_EQ(crc, get_crc(0, all));
    EXPECT_EQ(crc, fixtures::ogg_crc(all));
    EXPECT_EQ(crc, page.stored_crc);
  }
  // An odd split point, off any field boundary.
  EXPECT_EQ(get_crc(get_crc(0, std::span(file).subspan(0, 13)), std::span(file).subspan(13)),
            fixtures::ogg_crc(file));
}

// Eight bytes are folded in at a time; every length and start around that
// stride must give the byte-at-a-time result.
TEST(Crc32, EveryLengthAndAlignmentMatchesTheBitwiseChecksum) {
  Bytes data(300);
  std::uint32_t x = 12345;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t start = 0; start < 9; ++start)
    for (std::size_t len = 0; start + len <= data.size(); len += (len < 40 ? 1 : 37)) {
      const auto part = std::span<const std::uint8_t>(data).subspan(start, len);
      ASSERT_EQ(get_crc(0, part), fixtures::ogg_crc(part)) << start << "+" << len;
    }
}

}  // namespace
}  // namespace tarnwick::test
