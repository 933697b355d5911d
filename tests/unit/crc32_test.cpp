#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ogg_builder.h"

namespace tarnwick {
// Failure messages name the implementation.
void PrintTo(CrcImpl impl, std::ostream* os) { *os << crc_impl_name(impl); }
}  // namespace tarnwick

namespace tarnwick::test {
namespace {

using fixtures::Bytes;

TEST(Crc32, CheckValueOf123456789) {
  const Bytes data = fixtures::bytes_of("123456789");
  EXPECT_EQ(crc_update(0, data), 0x89A1897Fu);
  EXPECT_EQ(crc_update(0, {}), 0u);
  EXPECT_EQ(crc_update(0x12345678u, {}), 0x12345678u);
}

TEST(Crc32, TableFollowsThePolynomialRule) {
  EXPECT_EQ(crc_lookup_table[0], 0u);
  EXPECT_EQ(crc_lookup_table[1], 0x04C11DB7u);
  EXPECT_EQ(crc_lookup_table[2], 0x09823B6Eu);
  EXPECT_EQ(crc_lookup_table[255], 0xB1F740B4u);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    ASSERT_EQ(crc_lookup_table[i], r) << "entry " << i;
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
    std::uint32_t crc = crc_update(0, all.subspan(0, 27));
    crc = crc_update(crc, all.subspan(27, page.segments.size()));
    crc = crc_update(crc, all.subspan(table_end));
    EXPECT_EQ(crc, crc_update(0, all));
    EXPECT_EQ(crc, fixtures::ogg_crc(all));
    EXPECT_EQ(crc, page.stored_crc);
  }
  // An odd split point, off any field boundary.
  EXPECT_EQ(crc_update(crc_update(0, std::span(file).subspan(0, 13)), std::span(file).subspan(13)), fixtures::ogg_crc(file));
}

// Which implementations this processor runs, and which one crc_update picked,
// so that a log shows what the tests below covered.
TEST(Crc32, NamesTheImplementationsInUse) {
  std::string available;
  for (const CrcImpl impl : kCrcImpls)
    if (crc_impl_available(impl)) available += std::string(" ") + crc_impl_name(impl);
  std::printf("[   INFO   ] checksum implementations on this processor:%s; crc_update uses %s\n", available.c_str(),
              crc_impl_name(crc_impl_in_use()));
  EXPECT_TRUE(crc_impl_available(CrcImpl::kTable));
  EXPECT_TRUE(crc_impl_available(crc_impl_in_use()));
  // The widest available one is chosen.
  for (const CrcImpl impl : kCrcImpls) {
    if (crc_impl_available(impl)) {
      EXPECT_GE(static_cast<int>(crc_impl_in_use()), static_cast<int>(impl));
    }
  }
}

// Every implementation against the bitwise checksum. Blocks are folded in
// rounds of 64, 128 or 256 bytes, then in 64-, 32- and 16-byte steps, and end
// in a leftover below 16 bytes; blocks under 16 bytes go through the table.
// Each test runs once per implementation and is skipped, saying so, where the
// processor lacks it.
class Crc32Impl : public testing::TestWithParam<CrcImpl> {
 protected:
  void SetUp() override {
    if (!crc_impl_available(GetParam()))
      GTEST_SKIP() << crc_impl_name(GetParam()) << " is not supported by this processor; not tested";
  }
  std::uint32_t crc(std::uint32_t crc, std::span<const std::uint8_t> data) const {
    return crc_update_with(GetParam(), crc, data);
  }
};

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  return data;
}

TEST_P(Crc32Impl, CheckValueOf123456789) {
  EXPECT_EQ(crc(0, fixtures::bytes_of("123456789")), 0x89A1897Fu);
  EXPECT_EQ(crc(0x12345678u, {}), 0x12345678u);
}

// Each block is copied to the end of its own allocation, so reading past it
// shows under the sanitizers; the offset in front sets the start address
// modulo 64. Both a zero and a running register are checked.
TEST_P(Crc32Impl, EveryLengthAndAlignmentMatchesTheBitwiseChecksum) {
  constexpr std::size_t kMaxLen = 1100;
  const Bytes source = random_bytes(64 + kMaxLen, 1);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    const std::uint32_t start = 0x9E3779B9u * static_cast<std::uint32_t>(offset);
    std::uint32_t expect_zero = 0, expect_start = start;
    for (std::size_t len = 0; len <= kMaxLen; ++len) {
      if (len > 0) {
        const auto b = std::span(source).subspan(offset + len - 1, 1);
        expect_zero = fixtures::ogg_crc(b, expect_zero);
        expect_start = fixtures::ogg_crc(b, expect_start);
      }
      const Bytes block(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(offset + len));
      const auto part = std::span(block).subspan(offset);
      ASSERT_EQ(crc(0, part), expect_zero) << "offset " << offset << " length " << len;
      ASSERT_EQ(crc(start, part), expect_start) << "offset " << offset << " length " << len;
    }
  }
}

TEST_P(Crc32Impl, ChainsAtEverySplitPoint) {
  const Bytes data = random_bytes(1100, 2);
  const std::uint32_t whole = fixtures::ogg_crc(data);
  const auto all = std::span<const std::uint8_t>(data);
  for (std::size_t split = 0; split <= data.size(); ++split) {
    ASSERT_EQ(crc(crc(0, all.first(split)), all.subspan(split)), whole) << "split at " << split;
    // Mixed with the table, as short and long blocks of one page are.
    ASSERT_EQ(crc(crc_update_with(CrcImpl::kTable, 0, all.first(split)), all.subspan(split)), whole) << split;
  }
}

// A few megabytes at odd offsets and lengths; the bitwise results are
// computed once and shared by all implementations.
struct LargeCase {
  std::size_t offset, length;
  std::uint32_t start, expect;
};
struct LargeBuffers {
  Bytes data = random_bytes((4u << 20) + 100, 3);
  std::vector<LargeCase> cases;
  LargeBuffers() {
    for (LargeCase c : {LargeCase{0, 4u << 20, 0, 0}, LargeCase{3, (3u << 20) + 13, 0xCAFEF00Du, 0},
                        LargeCase{37, (1u << 20) + 255, 0, 0}, LargeCase{64, 65537, 0x80000000u, 0}}) {
      c.expect = fixtures::ogg_crc(std::span(data).subspan(c.offset, c.length), c.start);
      cases.push_back(c);
    }
  }
};

TEST_P(Crc32Impl, LargeRandomBuffersMatchTheBitwiseChecksum) {
  static const LargeBuffers large;
  for (const LargeCase& c : large.cases)
    EXPECT_EQ(crc(c.start, std::span(large.data).subspan(c.offset, c.length)), c.expect) << c.offset << "+" << c.length;
}

INSTANTIATE_TEST_SUITE_P(AllImpls, Crc32Impl, testing::ValuesIn(kCrcImpls),
                         [](const testing::TestParamInfo<CrcImpl>& param) { return crc_impl_name(param.param); });

}  // namespace
}  // namespace tarnwick::test
