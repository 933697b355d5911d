/*
 * Cuts page bodies into packets by their lacing values. LacedRuns walks one segment table, and
 * packet_starting_at uses it to find a packet by file offset. In PacketStream, enter judges a page
 * before take turns its runs into numbered pieces, with the open packet's state carried from page
 * to page. PacketBytes copies one packet's pieces into a caller's buffer.
 */
#include "ogg/packets.h"

#include <algorithm>

namespace tarnwick {

std::optional<LacedRun> LacedRuns::next() {
  if (value_ >= lacing_.size()) return std::nullopt;
  LacedRun run;
  run.first_value = value_;
  run.body_at = body_at_;
  while (value_ < lacing_.size() && !run.ends) {
    const std::uint8_t v = lacing_[value_++];
    // Values 255, 255, 10 give one run of 520 bytes; a packet of exactly 255 bytes is laced 255,
    // 0, and the zero ends it.
    run.size += v;
    run.ends = v < 255;
  }
  run.values = value_ - run.first_value;
  body_at_ += run.size;
  return run;
}

std::optional<PacketStart> packet_starting_at(std::span<const std::uint8_t> bytes, std::int64_t at) {
  const auto page = page_around(bytes, at, PagesRead::kTables);
  if (!page || at < page->body) return std::nullopt;
  const PageHeader header = *PageHeader::over(bytes.subspan(static_cast<std::size_t>(page->start)));
  const auto offset = static_cast<std::size_t>(at - page->body);
  LacedRuns runs(header.lacing());
  // A first run that continues a packet from the page before begins none;
  // an empty packet begins where the next one does, which is the one there.
  bool begins_packet = !header.continued_packet();
  while (const auto run = runs.next()) {
    // With values 10, 0, 20 and offset 10, the empty second run is skipped and the third is
    // returned.
    if (begins_packet && run->body_at == offset && run->size > 0) return PacketStart{*page, *run};
    if (run->body_at > offset) break;
    begins_packet = run->ends;
  }
  return std::nullopt;
}

PageFed PacketStream::enter(std::span<const std::uint8_t> page) {
  const auto header = PageHeader::over(page);
  if (!header || !header->has_capture() || !header->is_whole()) return PageFed::kNotWhole;
  if (!started_) {
    started_ = true;
    serial_ = header->serial();
    if (midway_ && header->continued_packet()) {
      open_ = true;
      // The packet already under way becomes number 0, since take raises the count only when a
      // packet begins.
      next_packet_ = 1;
    }
  }
  if (header->serial() != serial_) return PageFed::kOtherStream;
  // Tested after the serial, so pages of other streams still get kOtherStream once this stream has
  // broken.
  if (broken_ != PageFed::kFollowed) return broken_;
  if (header->continued_packet() && !open_) broken_ = PageFed::kContinuedWithoutPacket;
  if (!header->continued_packet() && open_) broken_ = PageFed::kPacketCutOff;
  return broken_;
}

PacketPiece PacketStream::take(const LacedRun& run, const PageHeader& header, std::int64_t page_start) {
  PacketPiece piece;
  piece.begins = !open_;
  if (piece.begins) {
    ++next_packet_;
    open_size_ = 0;
  }
  piece.packet = next_packet_ - 1;
  piece.packet_at = open_size_;
  piece.bytes = header.body().subspan(run.body_at, run.size);
  piece.run = run;
  const auto at = page_start + static_cast<std::int64_t>(header.header_size() + run.body_at);
  piece.place = {page_start, pages_, run.body_at, at};
  piece.ends = run.ends;
  open_ = !run.ends;
  open_size_ += run.size;
  return piece;
}

void PacketBytes::take(const PacketPiece& piece) {
  if (piece.packet != packet_) return;
  begun_ = true;
  const std::size_t room = into_.size() - held_;
  const std::size_t n = std::min(room, piece.bytes.size());
  // Only bytes that follow on from those held: none past a gap.
  if (piece.packet_at == held_) {
    std::copy_n(piece.bytes.begin(), n, into_.begin() + static_cast<std::ptrdiff_t>(held_));
    // With room for 30 bytes, pieces of 20 and 20 leave 30 held and 40 seen, so whole() stays
    // false; a later piece at 40 no longer matches held_ and is only counted.
    held_ += n;
  }
  seen_ = piece.end_in_packet();
  ended_ = piece.ends;
}

}  // namespace tarnwick
