// The notes follow every stream's packets only up to its comment header's
// end: past it, a page of that stream costs its checksum and a look at its
// header fields, as any other page does. A comment packet is measured as its
// pieces come (CommentMeasure), so that its size never matters; the record
// is placed by the piece its first byte lies in.
#include "walker/survey.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

bool Survey::every_link_patchable() const {
  return !links.empty() && std::all_of(links.begin(), links.end(), [](const CommentLink& l) { return l.patchable(); });
}

bool Survey::every_link_holds_target() const {
  return !links.empty() &&
         std::all_of(links.begin(), links.end(), [](const CommentLink& l) { return l.has_record() && l.holds_target; });
}

bool Survey::patch_writes(std::int64_t offset) const {
  return std::any_of(links.begin(), links.end(),
                     [&](const CommentLink& l) { return l.patchable() && l.record.page_start == offset; });
}

bool Survey::rebuild_writes(std::int64_t offset) const {
  return std::any_of(links.begin(), links.end(), [&](const CommentLink& l) {
    return std::find(l.rebuilt_pages.begin(), l.rebuilt_pages.end(), offset) != l.rebuilt_pages.end();
  });
}

PageNotes::Stream PageNotes::fresh_stream(std::uint32_t serial) {
  Stream st;
  st.serial = serial;
  return st;
}

// The stream a page belongs to: the latest one of its serial number, or a
// fresh one where the page is flagged first of its stream, or the serial is
// new.
std::size_t PageNotes::stream_of(const PageHeader& header) {
  const std::uint32_t serial = header.serial();
  for (std::size_t i = streams_.size(); i-- > 0;) {
    if (streams_[i].serial != serial) continue;
    if ((header.flags() & kFirstPage) != 0) streams_[i] = fresh_stream(serial);
    return i;
  }
  streams_.push_back(fresh_stream(serial));
  return streams_.size() - 1;
}

CommentLink* PageNotes::open_link() {
  const auto& link = streams_[*open_.stream].link;
  return link ? &found_.links[*link] : nullptr;
}

void PageNotes::open_header(std::size_t stream, const PacketPiece& piece) {
  open_ = OpenHeader{};
  open_.stream = stream;
  open_.first_page = piece.place.page_start;
  open_.first_value = piece.run.first_value;
  open_.pages.push_back(piece.place.page_start);
  comment_at_ = piece.place.body_at;
  streams_[stream].header = Stream::Header::kComment;
}

// A piece of the open header's comment packet.
void PageNotes::take_comment(const PacketPiece& piece, const PageHeader& page, bool page_right) {
  Stream& st = streams_[*open_.stream];
  CommentMeasure& comment = open_.comment;
  comment.feed(piece.bytes);
  if (comment.vorbis() == false) return close_header(false);
  if (comment.vorbis() == true && !st.link) {
    st.link = found_.links.size();
    CommentLink link;
    link.page_start = open_.first_page;
    found_.links.push_back(std::move(link));
  }
  if (CommentLink* link = open_link()) {
    const auto end = static_cast<std::int64_t>(piece.end_in_packet());
    if (const auto at = comment.record_at(); at && !link->has_record() && *at < end) {
      link->record = {piece.place.page_start, piece.place.at + (*at - static_cast<std::int64_t>(piece.packet_at))};
      link->checksum_right = page_right;
      open_.record_end = *at + static_cast<std::int64_t>(kRecordSize);
      link->record_straddles = open_.record_end > end;
    } else if (open_.record_end > static_cast<std::int64_t>(piece.packet_at)) {
      // The rest of a record that runs on from an earlier page.
      link->checksum_right = link->checksum_right && page_right;
    }
  }
  if (piece.ends) comment_ended(piece, page);
}

void PageNotes::comment_ended(const PacketPiece& piece, const PageHeader& page) {
  CommentLink* link = open_link();
  if (!link) return close_header(false);  // under 7 bytes: no Vorbis comment header
  const auto layout = open_.comment.finish();
  if (!layout) {
    refusal_ = Refusal::kLayout;
    return;
  }
  link->dropped = layout->dropped;
  if (const auto record = open_.comment.record())
    link->holds_target = std::equal(target_.begin(), target_.end(), record->begin());
  if (piece.place.page_start == open_.first_page) {
    CommentLayout placed = *layout;
    placed.first_value = open_.first_value;
    placed.lacing_values = piece.run.values;
    open_.fits_first_page = rebuilt_page_fits(page.lacing(), placed);
  }
  streams_[*open_.stream].header = Stream::Header::kSetup;
}

// The open header is over: its setup header ended, or its packet proved to
// be no Vorbis comment header.
void PageNotes::close_header(bool header_ended) {
  if (CommentLink* link = open_link(); link && header_ended)
    link->rebuilt_pages = open_.fits_first_page ? std::vector<std::int64_t>{open_.first_page} : std::move(open_.pages);
  streams_[*open_.stream].header = Stream::Header::kPast;
  open_ = OpenHeader{};
}

bool PageNotes::refuse(Refusal why) {
  found_.header_refused = true;
  if (why == Refusal::kTooLarge)
    console(found_.told, "!!! --- Error: comment header of more than 32 MiB, left as it is.\n");
  else
    console(found_.told, "!!! --- Error set segment_table \n");
  return false;
}

// Feeds a page to its stream, and notes what its pieces are to the header.
PageNotes::Followed PageNotes::follow(std::size_t index, std::span<const std::uint8_t> page, std::int64_t page_start,
                                      const PageHeader& header, bool right) {
  Followed did;
  const PageFed fed = streams_[index].packets.feed(page, page_start, [&](const PacketPiece& piece) {
    if (refusal_ != Refusal::kNone || streams_[index].header == Stream::Header::kPast) return;
    if (piece.packet == 1 && piece.begins) {
      // Two comment headers laid over each other's pages cannot be laid out anew.
      if (open_.stream) {
        refusal_ = Refusal::kLayout;
        return;
      }
      open_header(index, piece);
      did.began = true;
    }
    if (open_.stream != index) return;
    if (piece.packet == 1) take_comment(piece, header, right);
    if (piece.packet == 2 && piece.ends) {
      close_header(true);
      did.ended = true;
    }
  });
  if (fed != PageFed::kFollowed) {
    // Pages that break the packet rules: a header among them cannot be laid out.
    if (open_.stream == index) refusal_ = Refusal::kLayout;
    streams_[index].header = Stream::Header::kPast;
  }
  if (did.began && open_.stream) open_.held = page.size();
  return did;
}

bool PageNotes::take(std::span<const std::uint8_t> page, std::int64_t page_start) {
  part_ = HeaderPart::kNone;
  link_.reset();
  const bool right = checksum_right(page);
  if (!right) found_.wrong_checksums.push_back(page_start);
  const PageHeader header = *PageHeader::over(page);
  const std::optional<std::size_t> was_open = open_.stream;
  const std::size_t index = stream_of(header);
  // A link begun anew where its header was still open: that header never ended.
  if (was_open == index && streams_[index].header == Stream::Header::kAwaited) return refuse(Refusal::kLayout);
  if (was_open) {
    open_.held += page.size();
    if (open_.held > kMaxHeaderPages) return refuse(Refusal::kTooLarge);
    if (was_open == index) open_.pages.push_back(page_start);
  }
  Stream& st = streams_[index];
  if (st.header == Stream::Header::kPast) {
    if (!st.ended) link_ = st.link;
    st.ended = st.ended || (header.flags() & kLastPage) != 0;
    if (was_open) part_ = HeaderPart::kWithin;
    return true;
  }
  const Followed did = follow(index, page, page_start, header, right);
  if (refusal_ != Refusal::kNone) return refuse(refusal_);
  if ((did.began || was_open) && !did.ended && !open_.stream)
    part_ = did.began ? HeaderPart::kNone : HeaderPart::kDropped;
  else if (did.began)
    part_ = did.ended ? HeaderPart::kWhole : HeaderPart::kFirst;
  else if (was_open)
    part_ = did.ended ? HeaderPart::kLast : HeaderPart::kWithin;
  return true;
}

bool PageNotes::finish() { return !open_.stream || refuse(Refusal::kLayout); }

}  // namespace tarnwick
