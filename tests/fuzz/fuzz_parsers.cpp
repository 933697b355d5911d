// Feeds arbitrary bytes, in memory, to the parsers of pages and comment
// headers: the comment header search, the page header view, the page reader,
// page_holding and packet_starting_at, and on every whole page the comment
// measure, whole and in pieces, the rebuild and the renumbering. A rebuilt
// page must itself be a whole page with its checksum right, holding the
// target as its one comment. The packets of the first stream are followed
// over the pages, and its comment header laid out anew: the new pages must
// read back as the same packets but for the comment, which holds the target
// alone after the same vendor.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg/packets.h"
#include "ogg/page.h"
#include "platform/handles.h"
#include "record/comment.h"
#include "record/header_pages.h"
#include "record/rebuild.h"
#include "record/record.h"

namespace {

using tarnwick::PageHeader;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_parsers: %s\n", what);
  std::abort();
}

constexpr tarnwick::Record kTarget = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                      0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};

// The comment packet that opens a page's body as its lacing gives it, and
// its layout there: none when it does not end on the page or its lengths run
// past it. It is measured twice, whole and in pieces of 3 bytes, which must
// agree.
struct FirstPacket {
  std::span<const std::uint8_t> bytes;
  std::optional<tarnwick::CommentLayout> layout;
  std::optional<tarnwick::Record> record;
};
FirstPacket first_packet(std::span<const std::uint8_t> page) {
  const auto header = PageHeader::over(page);
  tarnwick::LacedRuns runs(header->lacing());
  const auto run = runs.next();
  if (!run || !run->ends || run->size > header->body().size()) return {};
  FirstPacket first;
  first.bytes = header->body().first(run->size);
  tarnwick::CommentMeasure whole;
  whole.feed(first.bytes);
  first.layout = whole.finish();
  tarnwick::CommentMeasure pieces;
  for (std::size_t at = 0; at < first.bytes.size(); at += 3)
    pieces.feed(first.bytes.subspan(at, std::min<std::size_t>(3, first.bytes.size() - at)));
  const auto measured = pieces.finish();
  if (measured.has_value() != first.layout.has_value() ||
      (measured && (measured->offset != first.layout->offset || measured->dropped != first.layout->dropped)))
    fail("a comment packet measured in pieces differs from it measured whole");
  if (first.layout) {
    first.layout->lacing_values = run->values;
    first.record = pieces.record();
  }
  return first;
}

void check_rebuilt(std::span<const std::uint8_t> page, std::span<const std::uint8_t> rebuilt) {
  const auto header = PageHeader::over(rebuilt);
  if (!header || !header->is_whole() || header->page_size() != rebuilt.size()) fail("rebuilt page not whole");
  if (tarnwick::page_crc(rebuilt) != header->stored_crc()) fail("rebuilt page's checksum wrong");
  const auto fields = static_cast<std::ptrdiff_t>(tarnwick::kPageCrcAt);
  if (!std::equal(page.begin(), page.begin() + fields, rebuilt.begin())) fail("rebuilt page's header fields changed");
  // The rebuilt packet holds the target alone.
  const FirstPacket now = first_packet(rebuilt);
  if (!now.record || *now.record != kTarget) fail("rebuilt page does not hold the target alone");
}

// A page renumbered keeps its checksum right, or wrong, and renumbered
// back it is the page it was.
void check_renumbered(std::span<const std::uint8_t> page, std::int64_t change) {
  std::vector<std::uint8_t> copy(page.begin(), page.end());
  const bool right = tarnwick::page_crc(page) == PageHeader::over(page)->stored_crc();
  tarnwick::renumber_page(copy, change);
  if ((tarnwick::page_crc(copy) == PageHeader::over(copy)->stored_crc()) != right)
    fail("renumbering changed a checksum's rightness");
  tarnwick::renumber_page(copy, -change);
  if (!std::equal(copy.begin(), copy.end(), page.begin())) fail("renumbered back, the page differs");
}

// The parsers of one whole page.
void parse_page(std::span<const std::uint8_t> page, const PageHeader& header) {
  check_renumbered(page, static_cast<std::int64_t>(page.size() % 7) - 3);
  (void)tarnwick::page_crc(page);
  (void)header;
  const FirstPacket first = first_packet(page);
  if (!first.layout) return;
  tarnwick::HeapBuf out;
  std::size_t size = 0;
  if (tarnwick::rebuild_comment_page(page, *first.layout, kTarget, out, size) == tarnwick::Rebuilt::kBuilt)
    check_rebuilt(page, out.span().first(size));
}

// The pages from the start, as the header view lays them out; returns where
// the whole pages end.
std::size_t walk_pages(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (const auto header = PageHeader::over(bytes.subspan(at))) {
    (void)header->version();
    (void)header->continued_packet();
    if (!header->has_capture() || !header->is_whole()) {
      tarnwick::CommentMeasure cut;
      cut.feed(header->body());
      (void)cut.finish();
      break;
    }
    parse_page(bytes.subspan(at, header->page_size()), *header);
    at += header->page_size();
  }
  return at;
}

class MemorySource final : public tarnwick::ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : ByteSource(&MemorySource::read), bytes_(bytes) {}

 private:
  static std::int64_t read(ByteSource& self, std::span<std::uint8_t> into) {
    auto& me = static_cast<MemorySource&>(self);
    const std::size_t n = std::min({into.size(), me.bytes_.size() - me.at_, std::size_t{4096}});
    std::copy_n(me.bytes_.begin() + static_cast<std::ptrdiff_t>(me.at_), n, into.begin());
    me.at_ += n;
    return static_cast<std::int64_t>(n);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The reader hands out the same pages the view finds, in place, and the bytes
// it asks to flush are the input's.
void read_pages(std::span<const std::uint8_t> bytes, std::size_t whole_end) {
  static std::vector<std::uint8_t> buf(tarnwick::kMaxPage);
  MemorySource source(bytes);
  tarnwick::PageReader in(source, buf);
  std::size_t flushed = 0;
  auto flush = [&](std::span<const std::uint8_t> pages) {
    if (!std::equal(pages.begin(), pages.end(), bytes.begin() + static_cast<std::ptrdiff_t>(flushed)))
      fail("flushed bytes are not the input's");
    flushed += pages.size();
    return true;
  };
  tarnwick::PageRead got;
  while ((got = in.next(flush)) == tarnwick::PageRead::kPage) {
    const auto start = static_cast<std::size_t>(in.page_start());
    if (!std::equal(in.page().begin(), in.page().end(), bytes.begin() + static_cast<std::ptrdiff_t>(start)))
      fail("page read is not the input's");
  }
  if (got == tarnwick::PageRead::kEnd && static_cast<std::size_t>(in.page_start()) != whole_end)
    fail("reader and view disagree on where the pages end");
}

// Where the first stream's comment header lies: from the page on which its
// second packet begins to the one on which its third ends.
struct HeaderRange {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t comment_at = 0;
  bool found = false;
};

// Follows the first stream over the whole pages up to `whole_end`: every
// piece lies where it says, packets come in order, and the second packet's
// bytes kept up to a cap are those of its pieces.
HeaderRange follow_packets(std::span<const std::uint8_t> bytes, std::size_t whole_end) {
  tarnwick::PacketStream stream;
  std::array<std::uint8_t, 64> head{};
  tarnwick::PacketBytes second(1, head);
  std::vector<std::uint8_t> pieces;
  std::uint64_t next = 0;
  HeaderRange r;
  for (std::size_t at = 0; at < whole_end && !r.found;) {
    const auto page = bytes.subspan(at, PageHeader::over(bytes.subspan(at))->page_size());
    const std::size_t body = at + PageHeader::over(page)->header_size();
    const auto fed = stream.feed(page, static_cast<std::int64_t>(at), [&](const tarnwick::PacketPiece& p) {
      if (p.place.page_start != static_cast<std::int64_t>(at) ||
          p.place.at != static_cast<std::int64_t>(body + p.place.body_at) ||
          !std::equal(p.bytes.begin(), p.bytes.end(), bytes.begin() + p.place.at))
        fail("a piece is not where it says");
      if (p.begins ? p.packet != next++ : p.packet + 1 != next) fail("packets out of order");
      second.take(p);
      if (p.packet == 1) pieces.insert(pieces.end(), p.bytes.begin(), p.bytes.end());
      if (p.packet == 1 && p.begins) r.from = at, r.comment_at = p.place.body_at;
      if (p.packet == 2 && p.ends) r.found = true, r.to = at + page.size();
    });
    if (fed == tarnwick::PageFed::kContinuedWithoutPacket || fed == tarnwick::PageFed::kPacketCutOff) break;
    at += page.size();
  }
  if (second.seen() != pieces.size() || second.bytes().size() != std::min(pieces.size(), head.size()) ||
      !std::equal(second.bytes().begin(), second.bytes().end(), pieces.begin()))
    fail("the second packet's bytes are not its pieces'");
  return r;
}

// The packets of the stream of the first page of `pages`, taken up midway,
// and the sequence numbers of its pages.
struct StreamPackets {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint32_t> sequences;
};

StreamPackets packets_in(std::span<const std::uint8_t> pages) {
  StreamPackets out;
  tarnwick::PacketStream stream(tarnwick::PacketStream::Start::kMidway);
  for (std::size_t at = 0; at < pages.size();) {
    const auto header = PageHeader::over(pages.subspan(at));
    if (!header || !header->is_whole()) fail("laid out bytes are not whole pages");
    const auto page = pages.subspan(at, header->page_size());
    const auto fed = stream.feed(page, static_cast<std::int64_t>(at), [&](const tarnwick::PacketPiece& p) {
      if (p.packet >= out.packets.size()) out.packets.resize(p.packet + 1);
      out.packets[p.packet].insert(out.packets[p.packet].end(), p.bytes.begin(), p.bytes.end());
    });
    if (fed == tarnwick::PageFed::kFollowed) out.sequences.push_back(header->sequence());
    at += page.size();
  }
  return out;
}

// The header of `range` laid out anew reads back as the same packets of
// the stream but for the comment packet, which holds the same vendor and
// the target alone; its pages are numbered on from the first, and each has
// its right checksum unless it is a page given, kept as it was.
void check_layout(std::span<const std::uint8_t> range, std::size_t comment_at) {
  const auto made = tarnwick::rebuild_header_pages(range, comment_at, kTarget);
  if (made.result != tarnwick::HeaderRebuilt::kBuilt) return;
  const StreamPackets before = packets_in(range);
  const StreamPackets after = packets_in(made.bytes());
  if (after.packets.size() != before.packets.size()) fail("laid out header holds another number of packets");
  std::size_t comments = 0;
  for (std::size_t i = 0; i < before.packets.size(); ++i) {
    if (after.packets[i] == before.packets[i]) continue;
    const auto old_hdr = tarnwick::measure_comment_header(before.packets[i], 0);
    const auto hdr = tarnwick::measure_comment_header(after.packets[i], 0);
    if (++comments > 1 || !tarnwick::is_comment_packet(after.packets[i]) || !hdr.well_formed() || hdr.count != 1 ||
        hdr.vendor_len != old_hdr.vendor_len ||
        !std::equal(kTarget.begin(), kTarget.end(), after.packets[i].begin() + hdr.record_at))
      fail("laid out header changed a packet other than the comment, or not to the target alone");
  }
  if (after.sequences.size() != before.sequences.size() + static_cast<std::size_t>(made.page_change))
    fail("laid out header's page count is not the change told");
  // The record lies where the layout says: on its page, running on into the
  // next page's body where it passes the page's end.
  const auto on_page = made.bytes().subspan(made.record_page);
  const std::size_t page_end = made.record_page + PageHeader::over(on_page)->page_size();
  const std::size_t here = std::min(kTarget.size(), page_end - made.record_at);
  const auto next_body = PageHeader::over(made.bytes().subspan(page_end))
                             ? PageHeader::over(made.bytes().subspan(page_end))->body()
                             : std::span<const std::uint8_t>{};
  if (!std::equal(kTarget.begin(), kTarget.begin() + static_cast<std::ptrdiff_t>(here),
                  made.bytes().begin() + static_cast<std::ptrdiff_t>(made.record_at)) ||
      (here < kTarget.size() &&
       (next_body.size() < kTarget.size() - here ||
        !std::equal(kTarget.begin() + static_cast<std::ptrdiff_t>(here), kTarget.end(), next_body.begin()))))
    fail("the record is not where the layout says");
  // Only the first page rebuilt, every other kept as it was; or all laid
  // out afresh and numbered on from the first.
  const auto rest = range.subspan(PageHeader::over(range)->page_size());
  const bool first_only =
      after.sequences.size() == before.sequences.size() && made.size >= rest.size() &&
      std::equal(rest.begin(), rest.end(), made.bytes().end() - static_cast<std::ptrdiff_t>(rest.size()));
  for (std::size_t i = 0; i < after.sequences.size(); ++i) {
    const std::uint32_t want = first_only ? before.sequences[i] : static_cast<std::uint32_t>(before.sequences[0] + i);
    if (after.sequences[i] != want) fail("laid out pages are not numbered on");
  }
  for (std::size_t at = 0; at < made.size;) {
    const auto page = made.bytes().subspan(at, PageHeader::over(made.bytes().subspan(at))->page_size());
    const bool kept = std::search(range.begin(), range.end(), page.begin(), page.end()) != range.end();
    if (!kept && tarnwick::page_crc(page) != PageHeader::over(page)->stored_crc())
      fail("a new page's checksum is wrong");
    at += page.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tarnwick::find_comment_header(bytes);
  const std::size_t whole_end = walk_pages(bytes);
  read_pages(bytes, whole_end);
  const HeaderRange header = follow_packets(bytes, whole_end);
  if (header.found) check_layout(bytes.subspan(header.from, header.to - header.from), header.comment_at);
  // Two bytes choose a range for page_holding in the rest, an offset for
  // packet_starting_at, and one for a comment packet on the first page.
  if (size >= 2) {
    const std::int64_t from = data[0] * 8 - 16;
    (void)tarnwick::page_holding(bytes.subspan(2), from, from + data[1] - 8);
    (void)tarnwick::packet_starting_at(bytes, from + data[1]);
    check_layout(bytes.first(whole_end), data[1]);
  }
  return 0;
}
