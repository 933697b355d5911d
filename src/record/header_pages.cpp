// The pages given are walked twice: once to see where the comment packet and
// the setup header lie and how long they are, measuring the comment packet as
// it goes, once to gather what the new header keeps of them (the packet's
// head and what follows its list, and the setup header) into one buffer. The
// new pages are then planned (how many lacing values go on each) and written
// in one buffer, their bodies copied from the parts they are made of, never
// from a copy of the whole new header.
#include "record/header_pages.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ogg/packets.h"
#include "ogg/page.h"
#include "record/rebuild.h"

namespace tarnwick {
namespace {

// Hands each page of `pages` to `each` (its bytes and offset) until `each`
// says stop (false): false when the bytes before that are not whole pages
// one after the other.
template <class Each>
bool each_page(std::span<const std::uint8_t> pages, Each&& each) {
  std::size_t at = 0;
  while (at < pages.size()) {
    const auto header = PageHeader::over(pages.subspan(at));
    if (!header || !header->has_capture() || !header->is_whole()) return false;
    const auto page = pages.subspan(at, header->page_size());
    if (!each(page, static_cast<std::int64_t>(at))) return true;
    at += page.size();
  }
  return true;
}

// What the first walk found.
struct Survey {
  HeaderRebuilt result = HeaderRebuilt::kBuilt;
  std::span<const std::uint8_t> first;   // the page on which the comment packet begins
  std::span<const std::uint8_t> last;    // the page on which the setup header ends
  std::optional<std::uint64_t> comment;  // the comment packet's number, as the stream is followed
  std::size_t lead_values = 0;           // lacing values before it on its first page
  std::size_t values_on_first = 0;       // its lacing values there, when it ends there
  bool ends_on_first = false;
  std::uint64_t comment_size = 0;
  std::uint64_t setup_size = 0;
  std::uint64_t comment_granule = 0;  // of the page on which the comment packet ends
  bool setup_ended = false;
  std::size_t trail_value = 0;  // on the last page, where what follows the setup header begins
  std::size_t trail_byte = 0;
  std::size_t stream_pages = 0;
  std::vector<std::span<const std::uint8_t>> foreign;  // other streams' pages, in order
  // The comment packet measured as its pieces come, so that only what the
  // new packet keeps of it (the head before the list, what follows the
  // list) is gathered: a list of a megabyte is never copied.
  CommentMeasure measure;
  std::optional<CommentLayout> layout;
};

void note_piece(const PacketPiece& piece, const PageHeader& page, std::size_t comment_at, Survey& s) {
  // An empty packet begins where the next one does: the comment packet is
  // the one there that holds bytes.
  const bool comment_begins =
      piece.place.page == 0 && piece.begins && piece.place.body_at == comment_at && !piece.bytes.empty();
  if (!s.comment && comment_begins) {
    s.comment = piece.packet;
    s.lead_values = piece.run.first_value;
  }
  if (!s.comment) return;
  if (piece.packet == *s.comment) {
    s.comment_size += piece.bytes.size();
    s.measure.feed(piece.bytes);
    if (!piece.ends) return;
    if (s.measure.vorbis() == true) s.layout = s.measure.finish();
    s.comment_granule = page.granule();
    s.ends_on_first = piece.place.page == 0;
    s.values_on_first = piece.run.values;
  } else if (piece.packet == *s.comment + 1) {
    s.setup_size += piece.bytes.size();
    if (!piece.ends) return;
    s.setup_ended = true;
    s.trail_value = piece.run.first_value + piece.run.values;
    s.trail_byte = piece.run.body_at + piece.run.size;
  }
}

Survey survey(std::span<const std::uint8_t> pages, std::size_t comment_at) {
  Survey s;
  PacketStream stream(PacketStream::Start::kMidway);
  const bool whole = each_page(pages, [&](std::span<const std::uint8_t> page, std::int64_t at) {
    if (s.setup_ended) {
      s.result = HeaderRebuilt::kPagesAfter;
      return false;
    }
    const PageHeader header = *PageHeader::over(page);
    const PageFed fed = stream.feed(page, at, [&](const PacketPiece& p) { note_piece(p, header, comment_at, s); });
    if (fed == PageFed::kOtherStream) {
      s.foreign.push_back(page);
      return true;
    }
    if (fed != PageFed::kFollowed) s.result = HeaderRebuilt::kNotPages;
    if (s.stream_pages++ == 0) s.first = page;
    if (!s.comment) s.result = HeaderRebuilt::kNoCommentPacket;
    if (s.setup_ended) s.last = page;
    return s.result == HeaderRebuilt::kBuilt;
  });
  if (!whole) s.result = HeaderRebuilt::kNotPages;
  if (s.result == HeaderRebuilt::kBuilt && !s.setup_ended) s.result = HeaderRebuilt::kNoSetupEnd;
  return s;
}

// What the new header keeps of the old: the comment packet's head (up to its
// list), what follows its list, and the setup header.
struct Kept {
  std::span<const std::uint8_t> head;
  std::span<const std::uint8_t> after_list;
  std::span<const std::uint8_t> setup;
};

// Copies the part [from, to) of packet `packet` that `piece` holds into `out`,
// which holds that part from its start.
void copy_part(const PacketPiece& piece, std::uint64_t packet, std::uint64_t from, std::uint64_t to,
               std::span<std::uint8_t> out) {
  if (piece.packet != packet) return;
  const std::uint64_t begin = std::max(from, piece.packet_at);
  const std::uint64_t end = std::min(to, piece.end_in_packet());
  if (begin >= end) return;
  std::copy_n(piece.bytes.begin() + static_cast<std::ptrdiff_t>(begin - piece.packet_at), end - begin,
              out.begin() + static_cast<std::ptrdiff_t>(begin - from));
}

// Gathers what the new header keeps from the pages into `buf`.
std::optional<Kept> gather(std::span<const std::uint8_t> pages, const Survey& s, HeapBuf& buf) {
  const auto head = static_cast<std::uint64_t>(s.layout->count_at);
  const auto list_end = static_cast<std::uint64_t>(s.layout->offset);
  const std::uint64_t tail = s.comment_size - list_end;
  const auto size = static_cast<std::size_t>(head + tail + s.setup_size);
  if (!buf.allocate(size)) return std::nullopt;
  const auto out = buf.span();
  const auto head_out = out.first(static_cast<std::size_t>(head));
  const auto tail_out = out.subspan(head_out.size(), static_cast<std::size_t>(tail));
  const auto setup_out = out.subspan(head_out.size() + tail_out.size());
  PacketStream stream(PacketStream::Start::kMidway);
  (void)each_page(pages, [&](std::span<const std::uint8_t> page, std::int64_t at) {
    stream.feed(page, at, [&](const PacketPiece& piece) {
      copy_part(piece, *s.comment, 0, head, head_out);
      copy_part(piece, *s.comment, list_end, s.comment_size, tail_out);
      copy_part(piece, *s.comment + 1, 0, s.setup_size, setup_out);
    });
    return true;
  });
  return Kept{head_out, tail_out, setup_out};
}

// The lacing values of a packet of `size` bytes, from `at` in `lacing`: 255s,
// then one below 255. Returns where they end.
std::size_t lace(std::uint64_t size, std::span<std::uint8_t> lacing, std::size_t at) {
  for (std::uint64_t n = size / 255; n > 0; --n) lacing[at++] = 255;
  lacing[at++] = static_cast<std::uint8_t>(size % 255);
  return at;
}

std::uint64_t values_of(std::uint64_t size) { return size / 255 + 1; }

// The new header as lacing values and the bytes they carry, in four parts:
// what comes before the comment packet on its first page, the new comment
// packet, the setup header, and what follows it on its last page.
struct NewHeader {
  HeapBuf lacing;
  std::size_t values = 0;
  std::array<std::size_t, 4> part_end{};               // just past each part's lacing values
  std::array<std::uint64_t, 4> granule{};              // of the old page on which each part's packets ended
  std::array<std::span<const std::uint8_t>, 6> bytes;  // the bodies' bytes, in order
  std::array<std::uint8_t, kListSize> list{};
  std::uint64_t granule_of(std::size_t value) const {
    std::size_t part = 0;
    while (value >= part_end[part]) ++part;
    return granule[part];
  }
};

// Lays out the new header's lacing values and bytes from what it keeps of
// the old.
bool new_header(const Survey& s, std::size_t comment_at, const Kept& kept, const Record& target, NewHeader& h) {
  const PageHeader first = *PageHeader::over(s.first);
  const PageHeader last = *PageHeader::over(s.last);
  const auto head = kept.head;
  const auto after_list = kept.after_list;
  const auto setup = kept.setup;
  const std::uint64_t new_size = head.size() + kListSize + after_list.size();
  const auto lead = first.lacing().first(s.lead_values);
  const auto trail = last.lacing().subspan(s.trail_value);
  h.values = static_cast<std::size_t>(lead.size() + values_of(new_size) + values_of(setup.size()) + trail.size());
  if (!h.lacing.allocate(h.values)) return false;
  const auto lacing = h.lacing.span();
  std::copy(lead.begin(), lead.end(), lacing.begin());
  h.part_end[0] = lead.size();
  h.part_end[1] = lace(new_size, lacing, h.part_end[0]);
  h.part_end[2] = lace(setup.size(), lacing, h.part_end[1]);
  std::copy(trail.begin(), trail.end(), lacing.begin() + static_cast<std::ptrdiff_t>(h.part_end[2]));
  h.part_end[3] = h.values;
  h.granule = {first.granule(), s.comment_granule, last.granule(), last.granule()};
  h.list = new_list(target);
  h.bytes = {first.body().first(comment_at), head, h.list, after_list, setup, last.body().subspan(s.trail_byte)};
  return true;
}

// How many lacing values go on each new page: 255 at the most, and what
// follows the setup header is not split, so a page ends before it when it
// would not fit there whole.
std::vector<std::size_t> plan_pages(const NewHeader& h) {
  std::vector<std::size_t> pages;
  const std::size_t trail_from = h.part_end[2];
  const std::size_t trail = h.values - trail_from;
  std::size_t on_page = 0;
  for (std::size_t v = 0; v < h.values; ++v) {
    if (on_page == 255 || (v == trail_from && on_page > 0 && 255 - on_page < trail)) {
      pages.push_back(on_page);
      on_page = 0;
    }
    ++on_page;
  }
  pages.push_back(on_page);
  return pages;
}

// The bodies' bytes of the new pages, handed out in order.
class ByteChain {
 public:
  explicit ByteChain(std::span<const std::span<const std::uint8_t>> parts) : parts_(parts) {}
  void copy_to(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const auto part = parts_[part_].subspan(at_);
      const std::size_t n = std::min(part.size(), out.size() - done);
      std::copy_n(part.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
      done += n;
      at_ += n;
      if (at_ == parts_[part_].size()) {
        ++part_;
        at_ = 0;
      }
    }
  }

 private:
  std::span<const std::span<const std::uint8_t>> parts_;
  std::size_t part_ = 0;
  std::size_t at_ = 0;
};

// The header of new page `k` of `plan`, whose lacing values begin at `v`.
void page_header(const Survey& s, const NewHeader& h, const std::vector<std::size_t>& plan, std::size_t k,
                 std::size_t v, std::span<std::uint8_t> out) {
  const PageHeader first = *PageHeader::over(s.first);
  const auto lacing = h.lacing.span();
  std::copy_n(s.first.begin(), kPageHeader, out.begin());
  const bool continued = k == 0 ? first.continued_packet() : lacing[v - 1] == 255;
  std::uint8_t flags = continued ? kContinuedPacket : 0;
  if (k == 0) flags |= first.flags() & kFirstPage;
  if (k + 1 == plan.size()) flags |= PageHeader::over(s.last)->flags() & kLastPage;
  out[kPageFlagsAt] = flags;
  std::uint64_t granule = kNoGranule;
  for (std::size_t i = v; i < v + plan[k]; ++i)
    if (lacing[i] < 255) granule = h.granule_of(i);
  put_le32(out, kPageGranuleAt, static_cast<std::uint32_t>(granule));
  put_le32(out, kPageGranuleAt + 4, static_cast<std::uint32_t>(granule >> 32));
  put_le32(out, kPageSequenceAt, first.sequence() + static_cast<std::uint32_t>(k));
  put_le32(out, kPageCrcAt, 0);
  out[kPageSegCountAt] = static_cast<std::uint8_t>(plan[k]);
}

// Writes the new pages of `plan`, then the other streams' pages, into `made`.
bool write_pages(const Survey& s, const NewHeader& h, const std::vector<std::size_t>& plan, HeaderPages& made) {
  std::size_t size = kPageHeader * plan.size() + h.values;
  for (const auto part : h.bytes) size += part.size();
  for (const auto page : s.foreign) size += page.size();
  if (!made.pages.allocate(size)) return false;
  const auto out = made.pages.span();
  const auto lacing = h.lacing.span();
  ByteChain bodies(h.bytes);
  std::size_t at = 0;
  std::size_t v = 0;
  // The record, as a byte of the bodies: after what precedes the comment
  // packet, the packet's head and the count and length of the new list.
  const std::size_t record_in_bodies = h.bytes[0].size() + h.bytes[1].size() + (kListSize - kRecordSize);
  std::size_t bodies_before = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const auto page = out.subspan(at);
    page_header(s, h, plan, k, v, page);
    std::copy_n(lacing.begin() + static_cast<std::ptrdiff_t>(v), plan[k], page.begin() + kPageHeader);
    std::size_t body = 0;
    for (std::size_t i = v; i < v + plan[k]; ++i) body += lacing[i];
    bodies.copy_to(page.subspan(kPageHeader + plan[k], body));
    const std::size_t page_size = kPageHeader + plan[k] + body;
    put_le32(page, kPageCrcAt, page_crc(page.first(page_size)));
    if (record_in_bodies >= bodies_before && record_in_bodies < bodies_before + body) {
      made.record_page = at;
      made.record_at = at + kPageHeader + plan[k] + (record_in_bodies - bodies_before);
    }
    bodies_before += body;
    at += page_size;
    v += plan[k];
  }
  for (const auto page : s.foreign) {
    std::copy(page.begin(), page.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += page.size();
  }
  made.size = at;
  return true;
}

// The comment packet's first page rebuilt as rebuild_comment_page makes it,
// followed by every other page given as it is; false when the new packet
// does not fit there.
bool on_first_page(std::span<const std::uint8_t> pages, const Survey& s, CommentLayout layout, std::size_t comment_at,
                   const Record& target, HeaderPages& made) {
  layout.first_value = s.lead_values;
  layout.packet_at = comment_at;
  layout.lacing_values = s.values_on_first;
  HeapBuf page;
  std::size_t size = 0;
  switch (rebuild_comment_page(s.first, layout, target, page, size)) {
    case Rebuilt::kBuilt:
      break;
    case Rebuilt::kRefused:
      return false;
    case Rebuilt::kNoMemory:
      made.result = HeaderRebuilt::kNoMemory;
      return true;
  }
  const auto rest = pages.subspan(s.first.size());
  if (!made.pages.allocate(size + rest.size())) {
    made.result = HeaderRebuilt::kNoMemory;
    return true;
  }
  std::copy_n(page.span().begin(), size, made.pages.span().begin());
  made.record_at = PageHeader::over(page.span())->header_size() + comment_at +
                   static_cast<std::size_t>(layout.count_at) + (kListSize - kRecordSize);
  std::copy(rest.begin(), rest.end(), made.pages.span().begin() + static_cast<std::ptrdiff_t>(size));
  made.size = size + rest.size();
  return true;
}

}  // namespace

HeaderPages rebuild_header_pages(std::span<const std::uint8_t> pages, std::size_t comment_at, const Record& target) {
  HeaderPages made;
  const Survey s = survey(pages, comment_at);
  made.result = s.result;
  if (s.result != HeaderRebuilt::kBuilt) return made;
  if (!s.layout) {
    made.result = HeaderRebuilt::kNoCommentPacket;
    return made;
  }
  made.dropped = s.layout->dropped;
  if (s.ends_on_first && on_first_page(pages, s, *s.layout, comment_at, target, made)) return made;
  HeapBuf kept_bytes;
  const auto kept = gather(pages, s, kept_bytes);
  NewHeader h;
  if (!kept || !new_header(s, comment_at, *kept, target, h)) {
    made.result = HeaderRebuilt::kNoMemory;
    return made;
  }
  const std::vector<std::size_t> plan = plan_pages(h);
  if (!write_pages(s, h, plan, made)) made.result = HeaderRebuilt::kNoMemory;
  made.page_change = static_cast<std::int64_t>(plan.size()) - static_cast<std::int64_t>(s.stream_pages);
  return made;
}

}  // namespace tarnwick
