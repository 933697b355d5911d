// The comment header search on bytes in memory: where a header is found in
// the first 255 bytes of a file, and which of its fields those bytes hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ogg_builder.h"
#include "record/comment.h"
#include "record/record.h"

namespace tarnwick {
namespace {

using fixtures::Bytes;

const std::string kRef(fixtures::kReferenceVendor);

// The first `size` bytes of a file whose comment header starts at `start`:
// the packet type and "vorbis", the vendor length and vendor, the count, the
// first length and a record; filler around them.
struct Layout {
  std::size_t start = 87;
  std::uint32_t vendor_len = 4;
  std::string vendor = "Lavf";
  std::uint32_t count = 1;
  std::uint32_t first_len = 24;
  std::size_t size = kHeadBytes;
};

Bytes head_of(const Layout& l) {
  Bytes b(l.start, 'x');
  const Bytes packet_type = fixtures::bytes_of("\x03vorbis");
  b.insert(b.end(), packet_type.begin(), packet_type.end());
  fixtures::put_u32(b, l.vendor_len);
  b.insert(b.end(), l.vendor.begin(), l.vendor.end());
  fixtures::put_u32(b, l.count);
  fixtures::put_u32(b, l.first_len);
  b.insert(b.end(), kInitialRecord.begin(), kInitialRecord.end());
  b.resize(l.size, 'x');
  return b;
}

// What the search finds; `start` none for no header at all.
struct Found {
  std::optional<std::int64_t> start;
  std::int32_t vendor_len = 0;
  bool reference_vendor = false;
  std::optional<std::int32_t> count;
  std::optional<std::int32_t> first_len;
  std::int64_t record_at = -1;
};

struct HeaderCase {
  const char* name;
  Layout layout;
  Found found;
};

Layout at(std::size_t start, std::string vendor, std::size_t size = kHeadBytes) {
  Layout l;
  l.start = start;
  l.vendor_len = static_cast<std::uint32_t>(vendor.size());
  l.vendor = std::move(vendor);
  l.size = size;
  return l;
}

Layout with_vendor_len(std::uint32_t vendor_len) {
  Layout l;
  l.vendor_len = vendor_len;
  return l;
}

TEST(CommentHeader, FoundAndMeasuredAtEveryEdgeOfTheBytesRead) {
  Layout two = at(87, "Lavf");
  two.count = 2;
  Layout len25 = at(87, "Lavf");
  len25.first_len = 25;
  const std::vector<HeaderCase> cases = {
      {"start at 3", at(3, "Lavf"), {3, 4, false, 1, 24, 3 + 11 + 4 + 8}},
      {"start at 199", at(199, "v"), {199, 1, false, 1, 24, 199 + 11 + 1 + 8}},
      {"start at 200", at(200, "v"), {}},
      {"start at 2", at(2, "v"), {}},
      {"start cut by the end", at(199, "v", 205), {}},
      // From 87, a vendor of 125 bytes ends the record on byte 254, the last read.
      {"record ends on the last byte", at(87, std::string(125, 'v')), {87, 125, false, 1, 24, 87 + 11 + 125 + 8}},
      {"record one byte past", at(87, std::string(126, 'v')), {87, 126, false, 1, 24, -1}},
      {"record ends on the last byte from 199", at(199, std::string(13, 'v')), {199, 13, false, 1, 24, 231}},
      {"record one byte past from 199", at(199, std::string(14, 'v')), {199, 14, false, 1, 24, -1}},
      {"record on the last byte of a short read",
       at(87, "Lavf", 87 + 11 + 4 + 8 + 24),
       {87, 4, false, 1, 24, 87 + 11 + 4 + 8}},
      {"record one byte past a short read", at(87, "Lavf", 87 + 11 + 4 + 8 + 23), {87, 4, false, 1, 24, -1}},
      {"first length cut by the end", at(87, "Lavf", 87 + 11 + 4 + 4 + 3), {87, 4, false, 1, std::nullopt, -1}},
      {"count cut by the end", at(87, "Lavf", 87 + 11 + 4 + 3), {87, 4, false, std::nullopt, std::nullopt, -1}},
      {"vendor length cut by the end", at(87, "Lavf", 87 + 7 + 3), {87, 0, false, std::nullopt, std::nullopt, -1}},
      {"vendor length negative", with_vendor_len(0xFFFFFFFCu), {87, -4, false, std::nullopt, std::nullopt, -1}},
      {"vendor length past the end", with_vendor_len(200), {87, 200, false, std::nullopt, std::nullopt, -1}},
      {"vendor length overflowing",
       with_vendor_len(0x7FFFFFFFu),
       {87, 0x7FFFFFFF, false, std::nullopt, std::nullopt, -1}},
      {"count 2", two, {87, 4, false, 2, 24, -1}},
      {"first length 25", len25, {87, 4, false, 1, 25, -1}},
      {"reference vendor", at(87, kRef), {87, 29, true, 1, 24, 87 + 11 + 29 + 8}},
      {"reference vendor and more", at(87, kRef + "+"), {87, 30, true, 1, 24, 87 + 11 + 30 + 8}},
      {"28 characters of it", at(87, kRef.substr(0, 28)), {87, 28, false, 1, 24, 87 + 11 + 28 + 8}},
      {"reference vendor cut by the end", at(199, kRef, 230), {199, 29, false, std::nullopt, std::nullopt, -1}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes head = head_of(c.layout);
    const std::optional<CommentHeader> h = find_comment_header(head);
    ASSERT_EQ(h.has_value(), c.found.start.has_value());
    if (!h) continue;
    EXPECT_EQ(h->start, *c.found.start);
    EXPECT_EQ(h->vendor_len, c.found.vendor_len);
    EXPECT_EQ(h->reference_vendor, c.found.reference_vendor);
    EXPECT_EQ(h->count, c.found.count);
    EXPECT_EQ(h->first_len, c.found.first_len);
    EXPECT_EQ(h->record_at, c.found.record_at);
    EXPECT_EQ(h->well_formed(), c.found.record_at >= 0);
  }
}

// The lowest start wins, even one without a record; a partial match before
// it is passed over.
TEST(CommentHeader, LowestStartWins) {
  Bytes head = head_of(at(120, "Lavf"));
  const Bytes partial = fixtures::bytes_of("\x03vorbi");
  std::copy(partial.begin(), partial.end(), head.begin() + 10);
  EXPECT_EQ(find_comment_header(head)->start, 120);

  Layout first = at(40, "Lavf");
  first.count = 0;
  head = head_of(first);
  const Bytes later = head_of(at(150, "Lavf"));
  std::copy(later.begin() + 150, later.end(), head.begin() + 150);
  const auto h = find_comment_header(head);
  EXPECT_EQ(h->start, 40);
  EXPECT_FALSE(h->well_formed());
}

}  // namespace
}  // namespace tarnwick
