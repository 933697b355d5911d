// The comment packet in memory: measured whole and a piece at a time, its
// lone record found, and its page rebuilt around the target record.
#include "record/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg/packets.h"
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

// The comment packet that opens a page's body, measured, and placed on the
// page as its lacing gives it.
std::optional<CommentLayout> measure(std::span<const std::uint8_t> page) {
  const auto header = PageHeader::over(page);
  LacedRuns runs(header->lacing());
  const auto run = runs.next();
  if (!run || !run->ends || run->size > header->body().size()) return std::nullopt;
  CommentMeasure whole;
  whole.feed(header->body().first(run->size));
  auto layout = whole.finish();
  if (layout) layout->lacing_values = run->values;
  return layout;
}

// The packet fed to CommentMeasure in pieces of `piece` bytes.
CommentMeasure measured_in_pieces(std::span<const std::uint8_t> packet, std::size_t piece) {
  CommentMeasure m;
  for (std::size_t at = 0; at < packet.size(); at += piece)
    m.feed(packet.subspan(at, std::min(piece, packet.size() - at)));
  return m;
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
    // Fed a piece at a time, however small, it measures the same.
    const Bytes packet = fixtures::comment_packet(row.comment);
    for (const std::size_t piece : {1, 2, 3, 5, 255}) {
      const auto m = measured_in_pieces(packet, piece).finish();
      ASSERT_EQ(m.has_value(), c.has_value()) << piece;
      if (m) {
        EXPECT_EQ(std::pair(m->offset, m->dropped), std::pair(c->offset, c->dropped)) << piece;
      }
    }
    if (!c) continue;
    EXPECT_EQ(c->lacing_values, 1u);
    EXPECT_EQ(c->count_at, 14);
    EXPECT_EQ(c->offset, *row.offset);
    EXPECT_EQ(c->dropped, row.dropped);
  }
}

// A comment of any size is named from its first bytes: a picture of a
// megabyte in pieces as its pages bring it, a name of 64 characters whose
// "=" is the 65th byte, one of 65.
TEST(MeasureCommentTest, NamesEveryCommentFromItsFirstBytes) {
  const Bytes picture = fixtures::base64_comment("METADATA_BLOCK_PICTURE", 1 << 20);
  const Bytes long_name = fixtures::long_comment(std::string(64, 'N'), 3);
  const Bytes too_long = fixtures::long_comment(std::string(65, 'N'), 3);
  const Bytes packet = fixtures::comment_packet(comments("enc", {picture, long_name, too_long, Bytes(24, 'r')}));
  const auto m = measured_in_pieces(packet, 65025).finish();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dropped, (std::vector<std::string>{"METADATA_BLOCK_PICTURE", std::string(64, 'N'), "<69 bytes>"}));
  EXPECT_EQ(m->offset, static_cast<std::int64_t>(packet.size()) - 1);
}

// The lone record: where it lies in the packet, and its bytes, once as
// many bytes were fed, whatever the pieces.
TEST(MeasureCommentTest, FindsTheLoneRecord) {
  const Bytes record = fixtures::to_bytes(fixtures::initial_record());
  Bytes other_codec = fixtures::comment_packet(comments("enc", {record}));
  other_codec[6] = 'X';  // "\x03vorbiX"
  const Bytes lone = fixtures::comment_packet(comments("enc", {record}));
  struct Row {
    const char* name;
    Bytes packet;
    bool found;
    std::optional<bool> vorbis = true;
  };
  const Row rows[] = {
      {"one 24-byte comment", lone, true},
      {"two comments", fixtures::comment_packet(comments("enc", {record, record})), false},
      {"one comment of 25 bytes", fixtures::comment_packet(comments("enc", {Bytes(25, 'r')})), false},
      {"no comment", fixtures::comment_packet(comments("enc", {})), false},
      {"another packet type", other_codec, true, false},
      {"six bytes", Bytes(lone.begin(), lone.begin() + 6), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::size_t piece : {1, 4, 255}) {
      const CommentMeasure m = measured_in_pieces(row.packet, piece);
      EXPECT_EQ(m.vorbis(), row.vorbis);
      EXPECT_EQ(m.fed(), row.packet.size());
      ASSERT_EQ(m.record().has_value(), row.found);
      if (!row.found) continue;
      EXPECT_EQ(m.record_at(), 7 + 4 + 3 + 4 + 4);
      EXPECT_TRUE(std::ranges::equal(*m.record(), record));
    }
  }
  // Cut one byte short, the record is whole but the packet is not: the list runs past it.
  EXPECT_FALSE(measured_in_pieces(std::span(lone).first(lone.size() - 2), 7).finish());
  EXPECT_TRUE(measured_in_pieces(std::span(lone).first(lone.size() - 1), 7).finish());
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
