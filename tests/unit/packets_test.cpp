// The packets of one stream followed over pages in memory: where each piece
// lies, packets across pages and at the lacing edges, another stream's pages
// passed over, the pages that break the rules, a packet's bytes kept up to a
// cap; the packet that begins at an offset of a file's first bytes; a page
// renumbered, its checksum kept right or kept wrong.
#include "ogg/packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg/page.h"
#include "ogg_builder.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;
using fixtures::PageShape;

PageShape page_with(std::uint32_t sequence, std::uint8_t flags, Bytes lacing,
                    std::uint32_t serial = fixtures::kSerial) {
  PageShape p;
  p.sequence = sequence;
  p.flags = flags;
  p.serial = serial;
  p.segments = std::move(lacing);
  std::size_t size = 0;
  for (const std::uint8_t v : p.segments) size += v;
  for (std::size_t i = 0; i < size; ++i) p.body.push_back(static_cast<std::uint8_t>(sequence * 37 + i));
  return p;
}

// One piece as a test states it: its packet, the page it lies on (among the
// stream's pages), its size, and whether it begins and ends its packet.
struct Seen {
  std::uint64_t packet;
  std::size_t page;
  std::size_t size;
  bool begins;
  bool ends;
  bool operator==(const Seen&) const = default;
};

struct Followed {
  std::vector<Seen> pieces;
  std::vector<PageFed> fed;
};

// Feeds every page of `file` and checks each piece against the file's bytes
// where it says it lies.
Followed follow(const Bytes& file, PacketStream::Start start = PacketStream::Start::kAtBeginning) {
  Followed out;
  PacketStream stream(start);
  for (const auto& page : fixtures::split_pages(file)) {
    out.fed.push_back(stream.feed(page.raw, static_cast<std::int64_t>(page.offset), [&](const PacketPiece& piece) {
      EXPECT_EQ(piece.place.page_start, static_cast<std::int64_t>(page.offset));
      EXPECT_EQ(piece.place.at,
                static_cast<std::int64_t>(page.offset + 27 + page.segments.size() + piece.place.body_at));
      const auto at = static_cast<std::size_t>(piece.place.at);
      EXPECT_TRUE(std::equal(piece.bytes.begin(), piece.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at)));
      out.pieces.push_back({piece.packet, piece.place.page, piece.bytes.size(), piece.begins, piece.ends});
    }));
  }
  return out;
}

TEST(PacketStreamTest, PiecesOfPacketsAcrossPages) {
  using enum PageFed;
  struct Row {
    const char* name;
    std::vector<PageShape> pages;
    std::vector<Seen> pieces;
    std::vector<PageFed> fed;
    PacketStream::Start start = PacketStream::Start::kAtBeginning;
  };
  const std::uint8_t c = fixtures::kContinued;
  const Row rows[] = {
      {"packets within a page and across two",
       {page_with(0, fixtures::kBos, {30, 255}), page_with(1, c, {255, 90, 10})},
       {{0, 0, 30, true, true}, {1, 0, 255, true, false}, {1, 1, 345, false, true}, {2, 1, 10, true, true}},
       {kFollowed, kFollowed}},
      {"255 bytes end with a 0 on the next page",
       {page_with(0, 0, {255}), page_with(1, c, {0, 4})},
       {{0, 0, 255, true, false}, {0, 1, 0, false, true}, {1, 1, 4, true, true}},
       {kFollowed, kFollowed}},
      {"a packet over three pages, one of them without lacing values",
       {page_with(0, 0, {255, 255}), page_with(1, c, {}), page_with(2, c, {255}), page_with(3, c, {7})},
       {{0, 0, 510, true, false}, {0, 2, 255, false, false}, {0, 3, 7, false, true}},
       {kFollowed, kFollowed, kFollowed, kFollowed}},
      {"another stream's page between two of this one's",
       {page_with(0, 0, {255}), page_with(0, 0, {9}, 777), page_with(1, c, {1})},
       {{0, 0, 255, true, false}, {0, 1, 1, false, true}},
       {kFollowed, kOtherStream, kFollowed}},
      {"continued without a packet open, and never past it",
       {page_with(0, 0, {5}), page_with(1, c, {5}), page_with(2, 0, {5})},
       {{0, 0, 5, true, true}},
       {kFollowed, kContinuedWithoutPacket, kContinuedWithoutPacket}},
      {"a packet open, the next page not continuing it",
       {page_with(0, 0, {255}), page_with(1, 0, {5})},
       {{0, 0, 255, true, false}},
       {kFollowed, kPacketCutOff}},
      {"taken up midway: the end of a packet begun before",
       {page_with(5, c, {255, 3, 8})},
       {{0, 0, 258, false, true}, {1, 0, 8, true, true}},
       {kFollowed},
       PacketStream::Start::kMidway},
      {"a continued first page at the stream's start", {page_with(0, c, {8})}, {}, {kContinuedWithoutPacket}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Followed got = follow(fixtures::render(row.pages), row.start);
    EXPECT_EQ(got.pieces, row.pieces);
    EXPECT_EQ(got.fed, row.fed);
  }
}

TEST(PacketStreamTest, BytesNotAWholePageAreRefused) {
  const Bytes page = fixtures::render(page_with(0, 0, {20}));
  PacketStream stream;
  EXPECT_EQ(stream.feed(std::span(page).first(page.size() - 1), 0), PageFed::kNotWhole);
  EXPECT_EQ(stream.feed(page, 0), PageFed::kFollowed);
  EXPECT_EQ(stream.packets(), 1u);
  EXPECT_EQ(stream.pages(), 1u);
}

// A packet of 70,000 bytes over two pages, kept whole or up to a cap.
TEST(PacketBytesTest, KeepsOnePacketUpToItsRoom) {
  const Bytes big = fixtures::audio_packet(70000, 3);
  PageShape tmpl;
  const Bytes file = fixtures::render(fixtures::paginate({Bytes(30, 'i'), big, Bytes(5, 'e')}, tmpl));
  for (const std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{65025}, big.size(), big.size() + 9}) {
    SCOPED_TRACE(room);
    std::vector<std::uint8_t> into(room);
    PacketBytes packet(1, into);
    PacketStream stream;
    for (const auto& page : fixtures::split_pages(file))
      stream.feed(page.raw, static_cast<std::int64_t>(page.offset), [&](const PacketPiece& p) { packet.take(p); });
    EXPECT_TRUE(packet.begun());
    EXPECT_TRUE(packet.ended());
    EXPECT_EQ(packet.seen(), big.size());
    EXPECT_EQ(packet.whole(), room >= big.size());
    const std::size_t kept = std::min(room, big.size());
    EXPECT_TRUE(std::ranges::equal(packet.bytes(), std::span(big).first(kept)));
  }
}

// The first bytes of a file: page 0 with a 30-byte packet, page 1 with
// packets of 300 and 12 bytes, page 2 continuing a packet, then an empty
// packet and one of 4 bytes, both beginning at the same byte.
TEST(PacketStartTest, FoundAtPacketStartsOfPagesTheBytesShow) {
  PageShape p1 = page_with(1, 0, {255, 45, 12, 255});
  const std::vector<PageShape> pages = {page_with(0, fixtures::kBos, {30}), p1,
                                        page_with(2, fixtures::kContinued, {3, 0, 4})};
  const Bytes file = fixtures::render(pages);
  const std::int64_t body1 = 58 + 27 + 4;
  const std::int64_t page2 = body1 + 567;
  struct Row {
    const char* name;
    std::int64_t at;
    std::size_t bytes;  // of the file's first bytes given
    std::optional<std::size_t> run_size;
    bool ends = true;
  };
  const Row rows[] = {
      {"first packet of page 0", 28, file.size(), 30},
      {"first packet of page 1", body1, file.size(), 300},
      {"second packet of page 1", body1 + 300, file.size(), 12},
      {"a packet that goes on", body1 + 312, file.size(), 255, false},
      {"page 1's body cut off by the bytes given", body1 + 300, static_cast<std::size_t>(body1 + 1), 12},
      {"within a packet", body1 + 1, file.size(), std::nullopt},
      {"in a page header", 60, file.size(), std::nullopt},
      {"the end of a packet continued from before", page2 + 27 + 3, file.size(), std::nullopt},
      {"the packet with bytes, not the empty one before it", page2 + 27 + 3 + 3, file.size(), 4},
      {"page 1's table cut off", body1, 58 + 27 + 3, std::nullopt},
      {"past the bytes given", static_cast<std::int64_t>(file.size()) + 10, file.size(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto start = packet_starting_at(std::span(file).first(row.bytes), row.at);
    ASSERT_EQ(start.has_value(), row.run_size.has_value());
    if (!start) continue;
    EXPECT_EQ(start->run.size, *row.run_size);
    EXPECT_EQ(start->run.ends, row.ends);
    EXPECT_EQ(start->page.body + static_cast<std::int64_t>(start->run.body_at), row.at);
  }
}

TEST(RenumberPageTest, SequenceShiftedAndChecksumRightOrWrongAsBefore) {
  struct Row {
    std::uint32_t sequence;
    std::int64_t change;
    std::uint32_t expected;
    bool right;
  };
  const Row rows[] = {{7, 3, 10, true},          {7, -5, 2, true},    {0, -1, 0xFFFFFFFFu, true},
                      {0xFFFFFFFFu, 2, 1, true}, {40, -39, 1, false}, {40, 0, 40, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sequence) + " " + std::to_string(row.change));
    PageShape shape = page_with(row.sequence, 0, {200, 17});
    shape.granule = 0x0102030405060708u;
    if (!row.right) shape.crc = fixtures::right_crc(shape) ^ 0x00F0000Fu;
    Bytes page = fixtures::render(shape);
    renumber_page(page, row.change);

    PageShape want = shape;
    want.sequence = row.expected;
    want.crc = row.right ? fixtures::right_crc(want) : fixtures::right_crc(want) ^ 0x00F0000Fu;
    EXPECT_EQ(page, fixtures::render(want));
  }
}

}  // namespace
}  // namespace tarnwick::test
