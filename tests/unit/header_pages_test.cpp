// The rebuilt comment header laid out over pages, in memory. Every result is
// checked against the fixture builder's own re-lacing (rebuilt()), and read
// back as packets by the builder: the same packets but for the new comment.
#include "record/header_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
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
using fixtures::VorbisShape;

const Record kTarget = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

CommentShape comments(std::string vendor, std::vector<Bytes> list) {
  CommentShape c;
  c.vendor = std::move(vendor);
  c.comments = std::move(list);
  return c;
}

// What a page loop does: in every link, the pages from the one on which the
// second packet begins to the one on which the third ends replaced by the
// new pages, and every later page of the link renumbered.
struct Relaid {
  Bytes file;
  std::vector<HeaderRebuilt> results;
  std::vector<std::int64_t> changes;
  std::vector<std::string> dropped;
  bool records_where_said = true;  // every link's target lies where its HeaderPages says
};

// The 24 bytes from `made`'s record on: on its page, and on into the next
// page's body where they run past the page's end.
Bytes record_bytes(const HeaderPages& made) {
  const auto pages = fixtures::split_pages(made.bytes());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (pages[k].offset != made.record_page) continue;
    Bytes got(pages[k].raw.begin() + static_cast<std::ptrdiff_t>(made.record_at - made.record_page),
              pages[k].raw.end());
    if (k + 1 < pages.size()) got.insert(got.end(), pages[k + 1].body.begin(), pages[k + 1].body.end());
    got.resize(std::min<std::size_t>(got.size(), kTarget.size()));
    return got;
  }
  return {};
}

Relaid relay(const Bytes& file) {
  Relaid r;
  const auto pages = fixtures::split_pages(file);
  auto keep = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) r.file.insert(r.file.end(), pages[k].raw.begin(), pages[k].raw.end());
  };
  std::size_t i = 0;
  while (i < pages.size()) {
    const std::uint32_t serial = pages[i].serial;
    PacketStream stream;
    std::optional<std::size_t> first, last;
    std::size_t comment_at = 0;
    for (std::size_t j = i; j < pages.size() && !last; ++j)
      stream.feed(pages[j].raw, static_cast<std::int64_t>(pages[j].offset), [&](const PacketPiece& p) {
        if (p.packet == 1 && p.begins) first = j, comment_at = p.place.body_at;
        if (p.packet == 2 && p.ends) last = j;
      });
    if (!first || !last) return keep(i, pages.size()), r;
    keep(i, *first);
    const std::size_t from = pages[*first].offset;
    const HeaderPages made = rebuild_header_pages(
        std::span(file).subspan(from, pages[*last].offset + pages[*last].size - from), comment_at, kTarget);
    r.results.push_back(made.result);
    r.changes.push_back(made.page_change);
    r.dropped.insert(r.dropped.end(), made.dropped.begin(), made.dropped.end());
    r.records_where_said = r.records_where_said && record_bytes(made) == Bytes(kTarget.begin(), kTarget.end());
    r.file.insert(r.file.end(), made.bytes().begin(), made.bytes().end());
    std::size_t k = *last + 1;
    for (bool link_ends = false; k < pages.size() && !link_ends; ++k) {
      Bytes raw = pages[k].raw;
      if (pages[k].serial == serial) renumber_page(raw, made.page_change);
      r.file.insert(r.file.end(), raw.begin(), raw.end());
      link_ends = pages[k].serial == serial && (pages[k].flags & fixtures::kEos);
    }
    i = k;
  }
  return r;
}

Bytes shaped(std::string vendor, std::vector<Bytes> list, std::size_t header_segments = 255,
             std::optional<std::size_t> page1_segments = std::nullopt, std::uint32_t serial = fixtures::kSerial) {
  VorbisShape shape;
  shape.serial = serial;
  shape.comment = comments(std::move(vendor), std::move(list));
  shape.header_segments = header_segments;
  shape.page1_segments = page1_segments;
  return fixtures::vorbis_file(shape);
}

// A file whose setup header of 70,000 bytes goes on from the comment's page
// to the next.
Bytes long_setup(std::string vendor, std::vector<Bytes> list) {
  VorbisShape shape;
  shape.comment = comments(std::move(vendor), std::move(list));
  shape.setup_size = 70000;
  return fixtures::vorbis_file(shape);
}

// The stream's packets afterwards: those before, the comment packet with the
// same vendor and the target alone, and the rest as they were.
void expect_same_packets_but_the_comment(const Bytes& before, const Bytes& after, std::uint32_t serial) {
  std::vector<Bytes> want = fixtures::packets_of(before, serial);
  const auto old = fixtures::parse_comment(want.at(1));
  ASSERT_TRUE(old);
  CommentShape fresh = comments(old->vendor, {Bytes(kTarget.begin(), kTarget.end())});
  want[1] = fixtures::comment_packet(fresh);
  EXPECT_EQ(fixtures::packets_of(after, serial), want);
}

// The serial numbers of the streams of `file` that hold a comment header.
std::vector<std::uint32_t> serials_of(const Bytes& file) {
  std::vector<std::uint32_t> serials;
  for (const auto& p : fixtures::split_pages(file))
    if ((p.flags & fixtures::kBos) && std::find(serials.begin(), serials.end(), p.serial) == serials.end() &&
        p.serial != 777)
      serials.push_back(p.serial);
  return serials;
}

Bytes data_file(const char* name) { return fixtures::read_file(std::filesystem::path(TARNWICK_TEST_DATA) / name); }

struct LayoutCase {
  const char* name;
  Bytes file;
  std::vector<std::int64_t> changes;  // per link
  std::vector<std::string> dropped = {};
};

// A stream laid out by a muxer that packs pages: the identification header
// and the start of the comment packet on the first page, the setup header
// and `audio` small audio packets after it, then audio pages. Each page gets
// a granule position of its own where a packet ends on it.
Bytes packed(const CommentShape& comment, std::size_t setup, std::size_t audio) {
  std::vector<Bytes> packets = {fixtures::ident_packet(), fixtures::comment_packet(comment),
                                fixtures::setup_packet(setup)};
  for (std::size_t i = 0; i < audio; ++i) packets.push_back(fixtures::audio_packet(1, static_cast<std::uint8_t>(i)));
  PageShape tmpl;
  tmpl.flags = fixtures::kBos;
  auto pages = fixtures::paginate(packets, tmpl);
  for (std::size_t i = 1; i < pages.size(); ++i) pages[i].flags &= static_cast<std::uint8_t>(~fixtures::kBos);
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i].granule = 1000 + i;
  fixtures::mark_unfinished(pages);
  PageShape last = fixtures::page_with_packets({fixtures::audio_packet(50)}, fixtures::kEos, 9999,
                                               static_cast<std::uint32_t>(pages.size()));
  pages.push_back(last);
  return fixtures::render(pages);
}

// The file with another stream's page put after its page `at`.
Bytes with_other_page(const Bytes& file, std::size_t at) {
  PageShape other;
  other.serial = 777;
  other.flags = fixtures::kBos | fixtures::kEos;
  other.add_packet(Bytes(100, 'o'));
  const auto pages = fixtures::split_pages(file);
  const std::size_t cut = pages[at].offset + pages[at].size;
  return fixtures::concat({std::span(file).first(cut), fixtures::render(other), std::span(file).subspan(cut)});
}

std::vector<LayoutCase> layout_cases() {
  // Old comment packets of 254 bytes and more: vendor "enc" and one comment
  // of 23 bytes less. New ones of 254 bytes and more: a vendor 44 bytes
  // shorter, and one short comment to drop.
  auto old_packet = [](std::size_t size) { return shaped("enc", {Bytes(size - 23, 'c')}); };
  auto new_packet = [](std::size_t size) { return shaped(std::string(size - 44, 'v'), {fixtures::bytes_of("T=x")}); };
  const CommentShape long_one = comments("enc", {fixtures::long_comment("C", 70000)});
  return {
      {"old packet of 254 bytes", old_packet(254), {0}, {"<231 bytes>"}},
      {"old packet of 255 bytes", old_packet(255), {0}, {"<232 bytes>"}},
      {"old packet of 256 bytes", old_packet(256), {0}, {"<233 bytes>"}},
      {"old packet of 65,025 bytes: 2 pages to 1", old_packet(65025), {-1}, {"<65002 bytes>"}},
      {"old packet of 65,026 bytes: 2 pages to 1", old_packet(65026), {-1}, {"<65003 bytes>"}},
      {"old packet of 1 MB: 17 pages to 1", old_packet(1 << 20), {-16}, {"<1048553 bytes>"}},
      {"40 pages to 1", shaped("enc", {fixtures::long_comment("COMMENT", 156 * 255 - 31)}, 4), {-39}, {"COMMENT"}},
      {"new packet of 254 bytes", new_packet(254), {0}, {"T"}},
      {"new packet of 255 bytes", new_packet(255), {0}, {"T"}},
      {"new packet of 256 bytes", new_packet(256), {0}, {"T"}},
      {"new packet of 65,025 bytes", new_packet(65025), {0}, {"T"}},
      {"new packet of 65,026 bytes", new_packet(65026), {0}, {"T"}},
      {"new packet of 1 MB", new_packet(1 << 20), {0}, {"T"}},
      // The new packet's record runs from its first page into the second.
      {"a record laid over two pages", shaped(std::string(64991, 'v'), {Bytes(100, 'c')}), {0}, {"<100 bytes>"}},
      {"a full page whose packet grows past it", shaped(std::string(230, 'v'), {}, 255, 255), {1}},
      {"a setup header going on to the next page, the comment shrinking",
       long_setup("enc", {Bytes(3000, 'c')}),
       {0},
       {"<3000 bytes>"}},
      {"a setup header going on to the next page, the comment growing", long_setup(std::string(230, 'v'), {}), {0}},
      {"a chained file whose second link's header spans pages",
       fixtures::concat({shaped("one", {fixtures::bytes_of("A=1")}),
                         shaped("two", {fixtures::long_comment("COMMENT", 70000)}, 255, std::nullopt, 222)}),
       {0, -1},
       {"A", "COMMENT"}},
      {"4,000 tags over 2 pages", shaped("enc", fixtures::many_tags(4000)), {-1}},
      {"packed: what comes before and after the header kept on its pages", packed(long_one, 60, 3), {-1}},
      {"packed: a large setup header, a page of audio packets after it", packed(long_one, 60 * 255, 200), {-1}},
      // The new comment packet takes one more lacing value: the 252 audio
      // packets after the setup header no longer fit with it on one page.
      {"packed: what follows the setup header starts a page of its own",
       packed(comments(std::string(230, 'v'), {}), 60, 300),
       {1}},
      {"packed on one page", packed(comments("enc", {Bytes(100, 'c')}), 60, 3), {0}},
      {"another stream's page among the header's", with_other_page(old_packet(1 << 20), 5), {-16}},
      {"the encoder's file with a comment of 70,000 bytes", data_file("long_comment.ogg"), {-1}, {"COMMENT"}},
      {"two encoder files chained",
       fixtures::concat({data_file("tone_tagged.ogg"), data_file("long_comment.ogg")}),
       {0, -1},
       {"COMMENT", "title", "artist", "COMMENT"}},
  };
}

TEST(HeaderPagesTest, LaidOutAsTheBuilderRelacesIt) {
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    const Relaid r = relay(c.file);
    EXPECT_EQ(r.results, std::vector<HeaderRebuilt>(c.changes.size(), HeaderRebuilt::kBuilt));
    EXPECT_EQ(r.changes, c.changes);
    if (!c.dropped.empty()) {
      EXPECT_EQ(r.dropped, c.dropped);
    }
    EXPECT_TRUE(r.records_where_said);
    EXPECT_TRUE(r.file == fixtures::rebuilt(c.file, kTarget));
    EXPECT_TRUE(fixtures::pages_sound(r.file));
    for (const std::uint32_t serial : serials_of(c.file)) {
      SCOPED_TRACE(serial);
      expect_same_packets_but_the_comment(c.file, r.file, serial);
    }
  }
}

// The file with one byte of page `page`'s body changed: its stored
// checksum is wrong.
Bytes damaged(Bytes file, std::size_t page) {
  const auto p = fixtures::split_pages(file).at(page);
  file[p.offset + p.size - 3] ^= 0x10;
  return file;
}

// The program never makes a damaged page look whole unless it lays the
// page's bytes out anew (the survey tells those): a later page keeps its
// wrong checksum, wrong by the same bits, and so does a page kept as it is.
TEST(HeaderPagesTest, WrongChecksumsStayWrongUnlessLaidOutAnew) {
  const Bytes two_pages = shaped("enc", {Bytes(70000, 'c')});    // header pages 1 and 2, audio pages 3 and 4
  const Bytes setup_on = long_setup("enc", {Bytes(3000, 'c')});  // only page 1 is rebuilt
  struct Case {
    const char* name;
    Bytes file;
    std::size_t wrong_after;  // the page afterwards whose checksum stays wrong, or 0
  };
  const std::vector<Case> cases = {
      {"an audio page after a header that shrinks", damaged(two_pages, 4), 3},
      {"a header page laid out afresh", damaged(two_pages, 2), 0},
      {"the comment page rebuilt alone", damaged(setup_on, 1), 0},
      {"the page after it, kept as it is", damaged(setup_on, 2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Relaid r = relay(c.file);
    EXPECT_TRUE(r.file == fixtures::rebuilt(c.file, kTarget));
    const auto pages = fixtures::split_pages(r.file);
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].crc_ok(), i != c.wrong_after || i == 0) << i;
  }
  // Wrong by the same bits: renumbered, then put back, it is the page as it was.
  const Bytes before = damaged(two_pages, 4);
  const auto old_page = fixtures::split_pages(before)[4];
  Bytes page = fixtures::split_pages(relay(before).file)[3].raw;
  renumber_page(page, 1);
  EXPECT_EQ(page, old_page.raw);
}

TEST(HeaderPagesTest, RefusesWhatCannotBeLaidOut) {
  using enum HeaderRebuilt;
  const Bytes file = shaped("enc", {Bytes(70000, 'c')});
  const auto pages = fixtures::split_pages(file);
  auto range = [&](const Bytes& f, std::size_t from, std::size_t to) {
    const auto ps = fixtures::split_pages(f);
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(ps[from].offset),
                 f.begin() + static_cast<std::ptrdiff_t>(ps[to].offset + ps[to].size));
  };
  const Bytes header = range(file, 1, 2);
  Bytes not_continued = header;
  not_continued[pages[2].offset - pages[1].offset + 5] = 0;
  auto page_of = [](std::vector<Bytes> packets) {
    return fixtures::render(fixtures::page_with_packets(packets, 0, 0, 1));
  };
  CommentShape count_past = comments("enc", {fixtures::bytes_of("A=1")});
  count_past.count = 2;
  Bytes other_codec = fixtures::comment_packet(comments("enc", {}));
  other_codec[6] = 'X';
  struct Case {
    const char* name;
    Bytes pages;
    std::size_t comment_at;
    HeaderRebuilt result;
  };
  const std::vector<Case> cases = {
      // An empty packet is passed over: the one after it, at the same byte, is taken.
      {"an empty packet, then another packet type", page_of({Bytes{}, other_codec, fixtures::setup_packet()}), 0,
       kNoCommentPacket},
      {"another packet type", page_of({other_codec, fixtures::setup_packet()}), 0, kNoCommentPacket},
      {"more comments counted than the packet holds",
       page_of({fixtures::comment_packet(count_past), fixtures::setup_packet()}), 0, kNoCommentPacket},
      {"no packet begins at the offset", header, 5, kNoCommentPacket},
      {"the pages end before the setup header does", range(file, 1, 1), 0, kNoSetupEnd},
      {"no pages", Bytes{}, 0, kNoSetupEnd},
      {"a page after the setup header's", range(file, 1, 3), 0, kPagesAfter},
      {"the last page cut short", Bytes(header.begin(), header.end() - 1), 0, kNotPages},
      {"the next page does not continue the packet", not_continued, 0, kNotPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderPages made = rebuild_header_pages(c.pages, c.comment_at, kTarget);
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.size, 0u);
  }
}

}  // namespace
}  // namespace tarnwick::test
