// The packets of one logical stream, followed over its pages. A page's
// segment table cuts its body into runs, each the part of one packet that
// lies on the page; a run ends its packet at a lacing value below 255, and a
// page whose last value is 255 leaves its packet open for the stream's next
// page, which must say that it continues it. PacketStream is fed whole pages
// in file order and hands on each run as a piece of a numbered packet, with
// where it lies in the file; PacketBytes gathers the bytes of one packet from
// its pieces, as many as the caller gives it room for. Nothing here holds
// more than one page's worth of state, whatever the length of a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ogg/page.h"

namespace tarnwick {

// The lacing values of one packet on one page, and the bytes they carry.
struct LacedRun {
  std::size_t first_value = 0;  // index of its first lacing value in the segment table
  std::size_t values = 0;       // how many lacing values it takes
  std::size_t body_at = 0;      // offset of its first byte in the body
  std::size_t size = 0;         // bytes
  bool ends = false;            // a value below 255 closes it: its packet ends here
};

// The runs of a segment table, in order: each runs up to and including the
// first value below 255, or to the end of the table.
class LacedRuns {
 public:
  explicit LacedRuns(std::span<const std::uint8_t> lacing) : lacing_(lacing) {}
  std::optional<LacedRun> next();

 private:
  std::span<const std::uint8_t> lacing_;
  std::size_t value_ = 0;
  std::size_t body_at_ = 0;
};

// A packet that begins at a file offset, as the first bytes of a file show
// it: the page it begins on, and its run there.
struct PacketStart {
  PageSpan page;
  LacedRun run;
};

// Follows the page headers and segment tables of `bytes` (the file from
// offset 0; the bodies of the pages need not lie in it) to the page whose
// body holds offset `at`, and finds the packet that begins there (an empty
// packet passed over: it begins where the next one does). None when a page on
// the way lacks its capture pattern or its segment table does not lie in
// `bytes`, or when no packet begins at `at` (it lies within a packet, or
// within a page header).
std::optional<PacketStart> packet_starting_at(std::span<const std::uint8_t> bytes, std::int64_t at);

// Where a byte of a packet lies.
struct PacketPlace {
  std::int64_t page_start = 0;  // the page that holds it
  std::size_t page = 0;         // that page's number among the stream's pages fed, from 0
  std::size_t body_at = 0;      // its offset in the page's body
  std::int64_t at = 0;          // its file offset
};

// The part of one packet that lies on one page.
struct PacketPiece {
  std::uint64_t packet = 0;     // the packet's number in the stream, from 0
  std::uint64_t packet_at = 0;  // the offset in the packet of the piece's first byte
  std::span<const std::uint8_t> bytes;
  LacedRun run;         // its lacing values and bytes on the page
  PacketPlace place;    // where its first byte lies (for an empty piece: where it would)
  bool begins = false;  // the packet begins with this piece
  bool ends = false;    // the packet ends with this piece
  std::uint64_t end_in_packet() const { return packet_at + bytes.size(); }
};

// What PacketStream::feed made of a page. Past a page that breaks the rules
// the stream is not followed any further: every later page gets the same
// answer.
enum class PageFed {
  kFollowed,                // its pieces were handed on
  kOtherStream,             // a page of another serial number, passed over
  kNotWhole,                // the bytes hold no whole page
  kContinuedWithoutPacket,  // it says it continues a packet, but none is open
  kPacketCutOff,            // a packet is open, but this page of the stream does not continue it
};

class PacketStream {
 public:
  // Where the first page fed stands in its stream: at the stream's start,
  // or anywhere, so that a first page that continues a packet hands on that
  // packet's end (as packet 0, its offsets counted from the first byte seen).
  enum class Start { kAtBeginning, kMidway };
  explicit PacketStream(Start start = Start::kAtBeginning) : midway_(start == Start::kMidway) {}

  // Follows one whole page at file offset `page_start`: calls `on_piece`
  // with each of its pieces, in order, when the page is the stream's (the
  // first page's serial number) and keeps the rules.
  template <class OnPiece>
  PageFed feed(std::span<const std::uint8_t> page, std::int64_t page_start, OnPiece&& on_piece) {
    const PageFed fed = enter(page);
    if (fed != PageFed::kFollowed) return fed;
    const PageHeader header = *PageHeader::over(page);
    LacedRuns runs(header.lacing());
    while (const auto run = runs.next()) on_piece(take(*run, header, page_start));
    ++pages_;
    return fed;
  }
  PageFed feed(std::span<const std::uint8_t> page, std::int64_t page_start) {
    return feed(page, page_start, [](const PacketPiece&) {});
  }

  std::uint32_t serial() const { return serial_; }
  // Pages of the stream followed so far.
  std::size_t pages() const { return pages_; }
  // Packets begun so far (the end of one begun before a midway start counts).
  std::uint64_t packets() const { return next_packet_; }
  bool packet_open() const { return open_; }

 private:
  PageFed enter(std::span<const std::uint8_t> page);
  PacketPiece take(const LacedRun& run, const PageHeader& header, std::int64_t page_start);

  bool midway_ = false;
  bool started_ = false;
  std::uint32_t serial_ = 0;
  PageFed broken_ = PageFed::kFollowed;
  std::size_t pages_ = 0;
  std::uint64_t next_packet_ = 0;
  bool open_ = false;
  std::uint64_t open_size_ = 0;  // bytes of the open packet seen so far
};

// The bytes of one packet gathered from its pieces, as many as `into` has
// room for; the rest are counted, not kept.
class PacketBytes {
 public:
  PacketBytes(std::uint64_t packet, std::span<std::uint8_t> into) : packet_(packet), into_(into) {}
  // Takes a piece of any packet: only this one's are kept.
  void take(const PacketPiece& piece);
  std::span<const std::uint8_t> bytes() const { return into_.first(held_); }
  bool begun() const { return begun_; }
  bool ended() const { return ended_; }
  // The packet's bytes seen so far, kept or not.
  std::uint64_t seen() const { return seen_; }
  // It has ended and every byte of it is kept.
  bool whole() const { return ended_ && seen_ == held_; }

 private:
  std::uint64_t packet_;
  std::span<std::uint8_t> into_;
  std::size_t held_ = 0;
  std::uint64_t seen_ = 0;
  bool begun_ = false;
  bool ended_ = false;
};

}  // namespace tarnwick
