// The comment header page in memory: measuring its comment packet, finding a
// lone record in it, and rebuilding it around the target record.
#include "record/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg/page.h"
#include "ogg_builder.h"
#include "record/record.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;
using fixtures::CommentShape;
using fixtures::PageShape;

CommentShape comments(std::string vendor, std::vector<Bytes> list) {
  CommentShape c;
  c.vendor = std::move(vendor);
  c.comments = std::move(list);
  return c;
}

// A page that begins a comment header: the comment packet, then a setup packet.
PageShape comment_page(const CommentShape& c, std::size_t setup = 60) {
  PageShape p;
  p.sequence = 1;
  p.add_packet(fixtures::comment_packet(c)).add_packet(fixtures::setup_packet(setup));
  return p;
}

std::optional<CommentLayout> measure(std::span<const std::uint8_t> page) {
  const auto header = PageHeader::over(page);
  return measure_comment(header->lacing(), header->body());
}

TEST(MeasureCommentTest, MeasuresTheListWithinThePacketAsLaced) {
  const std::string vendor = "enc";  // the count at body offset 14, the first comment at 18
  struct Row {
    const char* name;
    CommentShape comment;
    std::optional<std::int64_t> offset;  // none: not measured
    std::vector<std::string> dropped = {};
  };
  CommentShape negative_vendor = comments(vendor, {});
  negative_vendor.vendor_len = 0xFFFFFFFFu;
  CommentShape vendor_past = comments(vendor, {});
  vendor_past.vendor_len = 1000;
  CommentShape count_missing = comments(vendor, {});
  count_missing.vendor_len = 3 + 2;  // the count then lies 1 byte from the packet's end
  CommentShape negative_count = comments(vendor, {fixtures::bytes_of("A=1")});
  negative_count.count = 0x80000000u;
  CommentShape length_past = comments(vendor, {fixtures::bytes_of("A=1")});
  length_past.lengths = {5};  // 4 bytes remain after the length
  CommentShape length_overflows = comments(vendor, {fixtures::bytes_of("A=1")});
  length_overflows.lengths = {0xFFFFFFF0u};
  CommentShape count_past = comments(vendor, {fixtures::bytes_of("A=1")});
  count_past.count = 2;
  const Row rows[] = {
      {"no comments", comments(vendor, {}), 18},
      {"two comments, a record kept unnamed",
       comments(vendor, {fixtures::bytes_of("TITLE=t"), Bytes(24, 'r')}),
       18 + 4 + 7 + 4 + 24,
       {"TITLE"}},
      {"vendor length negative", negative_vendor, std::nullopt},
      {"vendor length past the packet", vendor_past, std::nullopt},
      {"count runs past the packet", count_missing, std::nullopt},
      {"count negative: no comments", negative_count, 18},
      {"comment length past the packet", length_past, std::nullopt},
      {"comment length overflowing", length_overflows, std::nullopt},
      {"more comments counted than held", count_past, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes page = fixtures::render(comment_page(row.comment));
    const auto c = measure(page);
    ASSERT_EQ(c.has_value(), row.offset.has_value());
    if (!c) continue;
    EXPECT_EQ(c->lacing_values, 1u);
    EXPECT_EQ(c->comment_base, 14);
    EXPECT_EQ(c->offset, *row.offset);
    EXPECT_EQ(c->dropped, row.dropped);
  }
}

// The lengths are read within the comment packet as its lacing gives it,
// never on into the next packet or past the body.
TEST(MeasureCommentTest, PacketMustEndWithinThePage) {
  const Bytes comment = fixtures::comment_packet(comments("enc", {fixtures::bytes_of("A=1")}));
  PageShape laced_short;  // the packet laced 4 bytes short: its last comment runs into the next packet
  laced_short.add_packet(std::span(comment).first(comment.size() - 5)).add_packet(Bytes(5, 1));
  PageShape goes_on;  // 255 bytes that go on in the next page
  goes_on.add_packet(fixtures::concat({comment, Bytes(255 - comment.size(), 0)}), false);
  const Bytes body_short = fixtures::render(comment_page(comments("enc", {})));
  for (const auto& [name, page] :
       {std::pair{"laced short", fixtures::render(laced_short)}, std::pair{"goes on", fixtures::render(goes_on)},
        std::pair{"body shorter than laced", Bytes(body_short.begin(), body_short.end() - 61)}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(measure(page));
  }
}

TEST(LoneRecordTest, FindsTheOneRecordOfTheHeader) {
  const Bytes record = fixtures::to_bytes(fixtures::initial_record());
  CommentShape not_vorbis = comments("enc", {record});
  struct Row {
    const char* name;
    Bytes page;
    bool found;
  };
  Bytes other_codec = fixtures::render(comment_page(not_vorbis));
  other_codec[28 + 6] = 'X';  // "\x03vorbiX"
  const Bytes lone = fixtures::render(comment_page(comments("enc", {record})));
  const Row rows[] = {
      {"one 24-byte comment", lone, true},
      {"two comments", fixtures::render(comment_page(comments("enc", {record, record}))), false},
      {"one comment of 25 bytes", fixtures::render(comment_page(comments("enc", {Bytes(25, 'r')}))), false},
      {"no comment", fixtures::render(comment_page(comments("enc", {}))), false},
      {"another packet type", other_codec, false},
      {"page cut short", Bytes(lone.begin(), lone.end() - 1), false},
      {"header only", Bytes(lone.begin(), lone.begin() + 20), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto at = lone_record_in(row.page);
    ASSERT_EQ(at.has_value(), row.found);
    if (!at) continue;
    EXPECT_EQ(*at, 27u + 2 + 7 + 4 + 3 + 4 + 4);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), row.page.begin() + static_cast<std::ptrdiff_t>(*at)));
  }
}

// The rebuilt page is the page as the fixture builder lays it out with the
// target as the one comment: the new packet re-laced, the rest as it was.
TEST(RebuildCommentPageTest, RelacesTheNewCommentPacket) {
  const Record target = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const Bytes target_bytes(target.begin(), target.end());
  struct Row {
    const char* name;
    std::size_t vendor;  // the new packet is 44 bytes longer
    std::vector<Bytes> old_comments;
    Bytes first_lacing;
  };
  const Row rows[] = {
      {"new packet of 254 bytes", 210, {}, {254}},
      {"255 bytes need a closing 0", 211, {fixtures::bytes_of("TITLE=x")}, {255, 0}},
      {"256 bytes", 212, {Bytes(300, 'x')}, {255, 1}},
      {"shrinks from three values to one", 20, {Bytes(500, 'y')}, {64}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PageShape old = comment_page(comments(std::string(row.vendor, 'v'), row.old_comments));
    old.corrupt_crc = true;
    const Bytes page = fixtures::render(old);
    const auto layout = measure(page);
    ASSERT_TRUE(layout);
    HeapBuf out;
    std::size_t size = 0;
    ASSERT_EQ(rebuild_comment_page(page, *layout, target, out, size), Rebuilt::kBuilt);

    const PageShape expected = comment_page(comments(std::string(row.vendor, 'v'), {target_bytes}));
    const Bytes expected_bytes = fixtures::render(expected);
    ASSERT_EQ(size, expected_bytes.size());
    EXPECT_TRUE(std::ranges::equal(out.span().first(size), expected_bytes));
    const auto lacing = PageHeader::over(out.span())->lacing();
    EXPECT_TRUE(std::ranges::equal(lacing.first(row.first_lacing.size()), row.first_lacing));
  }
}

// 255 lacing values is as many as a page holds.
TEST(RebuildCommentPageTest, RefusesAPageThatWouldNeedMoreThan255LacingValues) {
  const Record target = kInitialRecord;
  // The comment packet grows from 236 bytes (one value) to 264 (two); the
  // setup packet takes 253 or 254 values.
  for (const auto& [setup, result] :
       {std::pair{253 * 255 - 1, Rebuilt::kBuilt}, std::pair{254 * 255 - 1, Rebuilt::kRefused}}) {
    SCOPED_TRACE(setup);
    const Bytes page = fixtures::render(comment_page(comments(std::string(220, 'v'), {}), setup));
    const auto layout = measure(page);
    ASSERT_TRUE(layout);
    HeapBuf out;
    std::size_t size = 0;
    ASSERT_EQ(rebuild_comment_page(page, *layout, target, out, size), result);
    if (result == Rebuilt::kBuilt) {
      EXPECT_EQ(PageHeader::over(out.span())->segment_count(), 255u);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
