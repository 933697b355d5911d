// The probe reads the first 255 bytes of a file in one read and finds the
// comment header there by a byte search, looking at the pages only to see
// that a record lies within its packet. Only where those bytes hold no
// header does it read on, following the pages of the first stream to its
// second packet. The patch writes a record together with the checksum of the
// page that holds it.
#include "record/comment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "ogg/packets.h"
#include "ogg/page.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/sound_types.h"
#include "record/summary.h"
#include "record/values.h"

namespace tarnwick {
namespace {

constexpr std::array<std::uint8_t, 7> kCommentStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::string_view kReferenceVendor = "Xiph.Org libVorbis I 20050304";
// The vendor line shows at most one byte less.
constexpr std::size_t kVendorShown = 99;

// The comment header from its start: the packet type and "vorbis", the
// vendor length, the vendor; then the comment list: its count, the first
// comment's length, the first comment.
constexpr std::int64_t kVendorLengthAt = static_cast<std::int64_t>(kCommentStart.size());
constexpr std::int64_t kVendorAt = kVendorLengthAt + 4;
constexpr std::int64_t kFirstLengthInList = 4;
constexpr std::int64_t kFirstCommentInList = 8;

constexpr const char* kNoRecordMessage = "No ogg-comment or invalid version.\n";

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t pos, std::span<const std::uint8_t> what) {
  return pos + what.size() <= bytes.size() &&
         std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The offset of the first comment header start at offsets 3 to 199 of
// `head`, if any.
std::optional<std::size_t> comment_start(std::span<const std::uint8_t> head) {
  const std::size_t last = std::min<std::size_t>(static_cast<std::size_t>(kLastStart) + 1, head.size());
  for (std::size_t s = static_cast<std::size_t>(kFirstStart); s < last; ++s) {
    // The packet type byte first, then the rest.
    const void* hit = std::memchr(head.data() + s, kCommentStart[0], last - s);
    if (hit == nullptr) break;
    s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - head.data());
    if (starts_with(head, s, kCommentStart)) return s;
  }
  return std::nullopt;
}

// The head of the comment packet, found by following the pages.
struct FollowedPacket {
  HeapBuf buf;  // room for one page, then for the head
  std::span<const std::uint8_t> head;
  std::int64_t failed_at = 0;
};

// Whether the head held has all the probe judges: the packet ended, the cap
// is reached, or it holds the vendor, the count, the first length and a
// record (or shows it is no Vorbis comment header).
bool head_complete(const PacketBytes& packet, std::size_t cap) {
  const auto head = packet.bytes();
  if (packet.ended() || head.size() >= cap) return true;
  if (head.size() >= kCommentStart.size() && !is_comment_packet(head)) return true;
  const auto vendor_len = sle32_at(head, kVendorLengthAt);
  if (!vendor_len) return false;
  if (*vendor_len < 0) return true;
  const std::int64_t needed = kVendorAt + *vendor_len + kFirstCommentInList + static_cast<std::int64_t>(kRecordSize);
  return static_cast<std::int64_t>(head.size()) >= needed;
}

// What following the pages found.
enum class Followed { kFound, kNone, kReadFailed, kNoMemory };

// Follows the pages of the file's first stream to its second packet and
// keeps its head. The walk ends at the end of the file, at a page the file
// ends inside or whose structure is broken, and at a page that breaks the
// packet rules: a packet that has not begun by then is none.
Followed follow_comment_packet(const platform::Fd& file, FollowedPacket& out) {
  if (!out.buf.allocate(kMaxPage + kCommentHeadCap)) return Followed::kNoMemory;
  const std::span<std::uint8_t> buf = out.buf.span();
  FdAtSource source(file, 0);
  PageReader in(source, buf.first(kMaxPage));
  PacketStream stream;
  PacketBytes packet(1, buf.subspan(kMaxPage));
  auto keep = [](std::span<const std::uint8_t>) { return true; };
  auto take = [&](const PacketPiece& piece) { packet.take(piece); };
  for (;;) {
    const PageRead got = in.next(keep);
    if (got == PageRead::kStopped) {
      out.failed_at = in.error_at();
      return Followed::kReadFailed;
    }
    if (got != PageRead::kPage) break;
    const PageFed fed = stream.feed(in.page(), in.page_start(), take);
    if (fed != PageFed::kFollowed && fed != PageFed::kOtherStream) break;
    if (packet.begun() && head_complete(packet, kCommentHeadCap)) break;
  }
  out.head = packet.bytes();
  return is_comment_packet(out.head) ? Followed::kFound : Followed::kNone;
}

// Whether a comment header was found.
enum class Located { kFound, kNotOgg, kNoCommentHeader, kFailed };

// A comment header found, and the bytes it was measured in: the file's
// first bytes, or the head of the comment packet.
struct FoundHeader {
  std::span<const std::uint8_t> bytes;
  CommentHeader hdr;
};

// Finds the comment header in the first bytes of a file, as far as they were
// read (a record that would lie past the end of a short file is no record,
// and writing it would extend the file), else by following the file's pages
// with `followed`. Where there is none the message is already written.
Located locate_header(Report& rep, const platform::Fd& file, std::span<const std::uint8_t> head,
                      FollowedPacket& followed, FoundHeader& found) {
  if (!has_capture(head)) {
    to_both(rep, "Incorrect OGG Header\n");
    return Located::kNotOgg;
  }
  if (const auto hdr = find_comment_header(head)) {
    found = {head, *hdr};
    return Located::kFound;
  }
  switch (follow_comment_packet(file, followed)) {
    case Followed::kFound:
      break;
    case Followed::kNone:
      to_both(rep, "OGG Vendor not found\n");
      return Located::kNoCommentHeader;
    case Followed::kReadFailed:
      report_read_error(rep, followed.failed_at);
      return Located::kFailed;
    case Followed::kNoMemory:
      report_alloc_failure(rep, kMaxPage + kCommentHeadCap);
      return Located::kFailed;
  }
  found = {followed.head, measure_comment_header(followed.head, 0)};
  return Located::kFound;
}

// Writes `target` over the record at file offset `record_at` of `file`, whose
// bytes from offset `base` on are in `read`, which holds the record's page
// whole: together with the checksum of that page. A record that is `target`
// already, in a page whose checksum is right, is left as it is.
Patched write_record(const platform::Fd& file, std::span<std::uint8_t> read, std::int64_t base, std::int64_t record_at,
                     const PageSpan& page, const Record& target) {
  const std::int64_t rec = record_at - base;
  const std::int64_t rec_end = rec + static_cast<std::int64_t>(kRecordSize);
  const auto record = read.subspan(static_cast<std::size_t>(rec), kRecordSize);
  const bool same = std::equal(target.begin(), target.end(), record.begin());
  std::copy(target.begin(), target.end(), record.begin());
  const auto p = read.subspan(static_cast<std::size_t>(page.start), static_cast<std::size_t>(page.end - page.start));
  const std::uint32_t crc = page_crc(p);
  if (same && le32_at(p, static_cast<std::int64_t>(kPageCrcAt)) == crc) return Patched::kUnchanged;
  put_le32(p, kPageCrcAt, crc);
  // From the checksum field to the end of the record in one write, so that
  // the file never holds the new record under the old checksum.
  const std::int64_t from = page.start + static_cast<std::int64_t>(kPageCrcAt);
  const auto out = read.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(rec_end - from));
  return platform::write_all_at(file, base + from, out) ? Patched::kWritten : Patched::kNotWritten;
}

// Writes `target` over the record at file offset `record_at` that lies whole
// in the page beginning at `page_start`, together with that page's checksum.
Patched write_in_page(Report& rep, const platform::Fd& file, std::int64_t page_start, std::int64_t record_at,
                      const Record& target) {
  HeapBuf window;
  if (!window.allocate(kMaxPage)) return Patched::kFailed;
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, page_start, window.span(), &failed_at);
  if (got < 0) {
    report_read_error(rep, failed_at);
    return Patched::kFailed;
  }
  const auto read = window.span().first(static_cast<std::size_t>(got));
  const std::int64_t rec = record_at - page_start;
  // Only the page's own record, whole in the page.
  const auto page = page_holding(read, rec, rec + static_cast<std::int64_t>(kRecordSize));
  if (!page) return Patched::kFailed;
  return write_record(file, read, page_start, record_at, *page, target);
}

}  // namespace

bool is_comment_packet(std::span<const std::uint8_t> packet) { return starts_with(packet, 0, kCommentStart); }

CommentHeader measure_comment_header(std::span<const std::uint8_t> bytes, std::int64_t start) {
  CommentHeader h;
  h.start = start;

  // Every field below is taken only where all its bytes lie within `bytes`;
  // anything that does not is a header without a record.
  const auto vendor_len = sle32_at(bytes, h.start + kVendorLengthAt);
  if (!vendor_len) return h;
  h.vendor_len = *vendor_len;
  if (h.vendor_len < 0) return h;
  const std::int64_t vendor_at = h.start + kVendorAt;
  h.reference_vendor =
      h.vendor_len >= static_cast<std::int32_t>(kReferenceVendor.size()) &&
      starts_with(bytes, static_cast<std::size_t>(vendor_at),
                  std::span(reinterpret_cast<const std::uint8_t*>(kReferenceVendor.data()), kReferenceVendor.size()));

  const std::int64_t list_at = vendor_at + h.vendor_len;
  h.count = sle32_at(bytes, list_at);
  h.first_len = sle32_at(bytes, list_at + kFirstLengthInList);
  const std::int64_t record_at = list_at + kFirstCommentInList;
  if (h.count == 1 && h.first_len == static_cast<std::int32_t>(kRecordSize) &&
      record_at + static_cast<std::int64_t>(kRecordSize) <= static_cast<std::int64_t>(bytes.size()))
    h.record_at = record_at;
  return h;
}

std::optional<CommentHeader> find_comment_header(std::span<const std::uint8_t> head) {
  const auto start = comment_start(head);
  if (!start) return std::nullopt;
  CommentHeader h = measure_comment_header(head, static_cast<std::int64_t>(*start));
  if (!h.well_formed()) return h;
  // The packet the header begins, where the pages before it lie in `head`.
  const auto packet = packet_starting_at(head, h.start);
  if (!packet) return h;
  const std::int64_t on_page = h.start + static_cast<std::int64_t>(packet->run.size);
  // A record that runs past the end of its packet is none: what follows is
  // another packet.
  if (h.record_at + static_cast<std::int64_t>(kRecordSize) > on_page && packet->run.ends) h.record_at = -1;
  return h;
}

namespace {

// A file that did not open: missing or unreadable, unless the program itself
// had no descriptor free for it even after waiting for one.
void report_open_failure(Report& rep, const char* fname, const platform::Failure& why) {
  if (platform::is_shortage(why))
    console(rep, "!!! --- Error: too many files open in this run, %s left as it is.\n", con_name(rep, fname).c_str());
  else
    console(rep, "Cant open input file %s\n", con_name(rep, fname).c_str());
  add_reason(rep.con, why);
}

// "file:%s size: %lld \n", without printf: it is printed for every file.
void report_size(Report& rep, const char* fname, std::int64_t file_size) {
  std::array<char, 24> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<long long>(file_size)).ptr;
  const std::string_view size(digits.data(), static_cast<std::size_t>(end - digits.data()));
  rep.con += "file:";
  console_content(rep, fname);
  ((rep.con += " size: ") += size) += " \n";
  if (rep.log_open) ((((rep.log += "file:") += fname) += " size: ") += size) += " \n";
}

// The vendor line: at most 99 characters, and only bytes that were read; a
// warning after it for any vendor but the reference one.
void report_vendor(Report& rep, std::span<const std::uint8_t> head, const CommentHeader& hdr) {
  std::array<char, kVendorShown + 1> vendor{};
  if (hdr.vendor_len > 0) {
    const auto vendor_at = static_cast<std::size_t>(hdr.start + kVendorAt);
    const std::size_t n = std::min({static_cast<std::size_t>(hdr.vendor_len), kVendorShown, head.size() - vendor_at});
    std::memcpy(vendor.data(), head.data() + vendor_at, n);
  }
  to_both(rep, "vendor: ");
  content_to_both(rep, vendor.data());
  to_both(rep, "\n");
  if (!hdr.reference_vendor) to_both(rep, "Warning: !!! File can't edit from Vantorel.exe\n");
}

void report_hex(Report& rep, const Record& record) {
  to_both(rep, "comment:");
  for (const std::uint8_t b : record) to_both(rep, " %02X", b);
  to_both(rep, "\n");
}

// "Q: %-d MinD: %-4.2f MaxD: %-4.2f BsVl: %-4.2f | %s MaxAID: %-4.2f\n" on the
// console, the same with "%-6.4f" in the log.
void report_summary(Report& rep, const Record& record) {
  const RecordValues v = values_of(record);
  const std::array<float, 4> fields = {v.min_dist, v.max_dist, v.base_volume, v.max_ai_dist};
  const char* type_name = sound_type_name(v.sound_type);
  append_summary(rep.con, v.quality, fields, type_name, 4, 2);
  if (rep.log_open) append_summary(rep.log, v.quality, fields, type_name, 6, 4);
}

// The vendor text, as far as `head` holds it.
std::string vendor_text(std::span<const std::uint8_t> head, const CommentHeader& hdr) {
  if (hdr.vendor_len <= 0) return {};
  const auto vendor_at = static_cast<std::size_t>(hdr.start + kVendorAt);
  if (vendor_at >= head.size()) return {};
  const std::size_t n = std::min(static_cast<std::size_t>(hdr.vendor_len), head.size() - vendor_at);
  return std::string(reinterpret_cast<const char*>(head.data() + vendor_at), n);
}

// Judges the comment header found in `head` (the file's first bytes, or the
// comment packet's head) and reports on it at `level`.
Probe judge_header(Report& rep, std::span<const std::uint8_t> head, const CommentHeader& hdr, InfoLevel level,
                   VendorText vendor) {
  Probe found;
  found.reference_vendor = hdr.reference_vendor;
  if (vendor == VendorText::kKept) found.vendor = vendor_text(head, hdr);
  found.comment_count = hdr.count;
  if (shows_vendor(level)) report_vendor(rep, head, hdr);
  if (!hdr.well_formed()) {
    if (shows_report(level)) to_both(rep, kNoRecordMessage);
    found.verdict = Verdict::kNoRecord;
    return found;
  }
  Record& record = found.record.emplace();
  std::copy_n(head.begin() + hdr.record_at, kRecordSize, record.begin());
  if (shows_hex(level)) report_hex(rep, record);
  found.verdict = is_legal(record) ? Verdict::kGood : Verdict::kRecordNotLegal;
  if (shows_report(level)) {
    if (found.verdict == Verdict::kRecordNotLegal) to_both(rep, "Warning! Not legal ogg-comment !!!\n");
    report_summary(rep, record);
  }
  return found;
}

Probe probe_failed(Verdict verdict) {
  Probe failed;
  failed.verdict = verdict;
  return failed;
}

}  // namespace

int Probe::other_comments() const {
  if (!comment_count || *comment_count <= 0) return 0;
  return *comment_count - (found_record() ? 1 : 0);
}

void report_alloc_failure(Report& rep, std::size_t size) {
  console(rep, "!!! !!! Error allocating %d bytes of memory. Program terminating\n", static_cast<int>(size));
}

void report_read_error(Report& rep, std::int64_t offset) {
  const auto off = static_cast<long long>(offset);
  console(rep, "!!! --- Error reading file at offset %lld (0x%llX) ---\n", off, static_cast<unsigned long long>(off));
  add_reason(rep.con);
}

Probe probe_file(Report& rep, const char* fname, InfoLevel level, platform::FileInfo* opened, VendorText vendor) {
  platform::FileInfo info;
  const platform::Fd file = platform::open_regular(fname, platform::Access::kRead, &info);
  if (file && opened != nullptr) *opened = info;
  return probe_file(rep, fname, level, file, info, vendor);
}

Probe probe_file(Report& rep, const char* fname, InfoLevel level, const platform::Fd& file,
                 const platform::FileInfo& info, VendorText vendor) {
  if (!file || !info.regular) {
    report_open_failure(rep, fname, file ? platform::failure_of_kind(info) : platform::last_failure());
    return probe_failed(Verdict::kCannotRead);
  }
  if (shows_report(level)) report_size(rep, fname, info.size);
  if (info.size < static_cast<std::int64_t>(kHeadBytes)) {
    console(rep, "Very small file\n");
    return probe_failed(Verdict::kTooSmall);
  }

  // Only the bytes read are looked at: the rest needs no filling.
  std::array<std::uint8_t, kHeadBytes> head_bytes;
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, 0, head_bytes, &failed_at);
  if (got < 0) {
    report_read_error(rep, failed_at);
    return probe_failed(Verdict::kCannotRead);
  }
  const std::span<const std::uint8_t> head(head_bytes.data(), static_cast<std::size_t>(got));
  FollowedPacket followed;
  FoundHeader found;
  switch (locate_header(rep, file, head, followed, found)) {
    case Located::kNotOgg:
      return probe_failed(Verdict::kNotOgg);
    case Located::kNoCommentHeader:
      return probe_failed(Verdict::kNoCommentHeader);
    case Located::kFailed:
      return probe_failed(Verdict::kCannotRead);
    case Located::kFound:
      break;
  }
  return judge_header(rep, found.bytes, found.hdr, level, vendor);
}

Patched patch_record_in_page(Report& rep, const char* fname, std::int64_t page_start, std::int64_t record_at,
                             const Record& target) {
  const platform::Fd file = platform::open_regular(fname, platform::Access::kUpdate);
  if (!file) {
    console(rep, "Cant open input file %s\n", con_name(rep, fname).c_str());
    add_reason(rep.con);
    return Patched::kFailed;
  }
  return write_in_page(rep, file, page_start, record_at, target);
}

}  // namespace tarnwick
