// The probe reads the first 255 bytes of a file in one read and finds the
// comment header by a byte search, without parsing pages; the patch finds the
// record the same way and writes it together with the checksum of the page
// that holds it.
#include "record/comment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include "ogg/page.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/summary.h"

namespace tarnwick {
namespace {

constexpr std::array<std::uint8_t, 7> kCommentStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::string_view kReferenceVendor = "Xiph.Org libVorbis I 20050304";
constexpr std::size_t kVendorBuf = 100;

struct SoundType {
  std::uint32_t value;
  const char* name;
};

constexpr std::array<SoundType, 20> kSoundTypes = {{
    {0x08000080u, "World ambient"},         {0x08000100u, "Object exploding"},  {0x08000200u, "Object colliding"},
    {0x08000400u, "Object breaking"},       {0x10000800u, "Anomaly idle"},      {0x20001000u, "NPC eating"},
    {0x20002000u, "NPC attacking"},         {0x20004000u, "NPC talking"},       {0x20008000u, "NPC step"},
    {0x20010000u, "NPC injuring"},          {0x20020000u, "NPC dying"},         {0x40400000u, "Item using"},
    {0x40800000u, "Item taking"},           {0x41000000u, "Item hiding"},       {0x42000000u, "Item dropping"},
    {0x44000000u, "Item picking up"},       {0x80040000u, "weapon recharging"}, {0x80080000u, "Weapon bullet hit"},
    {0x80100000u, "Weapon empty clicking"}, {0x80200000u, "Weapon shooting"},
}};

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t pos, std::span<const std::uint8_t> what) {
  return pos + what.size() <= bytes.size() &&
         std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}

float float_at(std::span<const std::uint8_t> bytes, std::int64_t pos) {
  return std::bit_cast<float>(*le32_at(bytes, pos));
}

// Finds the comment header in the first bytes of a file, as far as they were
// read: a record that would lie past the end of a short file is no record, and
// writing it would extend the file. 0 when found, else -3 or -4 with the
// message already written.
int check_comment_header(Report& rep, std::span<const std::uint8_t> head, std::optional<CommentHeader>& hdr) {
  if (!has_capture(head)) {
    to_both(rep, "Incorrect OGG Header\n");
    return -3;
  }
  hdr = find_comment_header(head);
  if (!hdr) {
    to_both(rep, "OGG Vendor not found\n");
    return -4;
  }
  return 0;
}

// Writes ogg_corr over the record at file offset `record_at` of `file`, whose
// bytes from offset `base` on are in `read`: together with the checksum of
// its page when the page lies whole in `read`, else alone. A record that is
// ogg_corr already, in a page whose checksum is right or that could not be
// read whole, is left as it is.
int write_record(const platform::Fd& file, std::span<std::uint8_t> read, std::int64_t base, std::int64_t record_at) {
  const std::int64_t r = record_at - base;
  const std::int64_t r_end = r + static_cast<std::int64_t>(kRecordSize);
  const auto record = read.subspan(static_cast<std::size_t>(r), kRecordSize);
  const bool same = std::equal(ogg_corr.begin(), ogg_corr.end(), record.begin());
  std::copy(ogg_corr.begin(), ogg_corr.end(), record.begin());
  const auto page = page_holding(read, r, r_end);
  if (!page) {
    if (same) return kRecordUnchanged;
    return platform::write_all_at(file, record_at, ogg_corr) ? kRecordAlone : 0;
  }
  const auto p = read.subspan(static_cast<std::size_t>(page->start), static_cast<std::size_t>(page->end - page->start));
  const std::uint32_t crc = page_crc(p);
  if (same && le32_at(p, static_cast<std::int64_t>(kPageCrcAt)) == crc) return kRecordUnchanged;
  put_le32(p, kPageCrcAt, crc);
  // From the checksum field to the end of the record in one write, so that
  // the file never holds the new record under the old checksum.
  const std::int64_t from = page->start + static_cast<std::int64_t>(kPageCrcAt);
  const auto out = read.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(r_end - from));
  return platform::write_all_at(file, base + from, out) ? 1 : 0;
}

}  // namespace

const char* txt_sndtype(std::uint32_t i_sndtype) {
  for (const auto& t : kSoundTypes)
    if (t.value == i_sndtype) return t.name;
  return "undefined";
}

std::optional<CommentHeader> find_comment_header(std::span<const std::uint8_t> head) {
  CommentHeader h;
  const std::size_t last = std::min<std::size_t>(static_cast<std::size_t>(kLastStart) + 1, head.size());
  for (std::size_t s = 3; s < last; ++s) {
    // The packet type byte first, then the rest.
    const void* hit = std::memchr(head.data() + s, kCommentStart[0], last - s);
    if (hit == nullptr) break;
    s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - head.data());
    if (starts_with(head, s, kCommentStart)) {
      h.start = static_cast<std::int64_t>(s);
      break;
    }
  }
  if (h.start < 0) return std::nullopt;

  // Every field below is taken only where all its bytes lie within `head`;
  // anything that does not is a header without a record.
  const auto vendor_len = sle32_at(head, h.start + 7);
  if (!vendor_len) return h;
  h.vendor_len = *vendor_len;
  if (h.vendor_len < 0) return h;
  const std::int64_t vendor_at = h.start + 11;
  h.reference_vendor =
      h.vendor_len >= static_cast<std::int32_t>(kReferenceVendor.size()) &&
      starts_with(head, static_cast<std::size_t>(vendor_at),
                  std::span(reinterpret_cast<const std::uint8_t*>(kReferenceVendor.data()), kReferenceVendor.size()));

  const std::int64_t list_at = vendor_at + h.vendor_len;
  h.count = sle32_at(head, list_at);
  h.first_len = sle32_at(head, list_at + 4);
  const std::int64_t record_at = list_at + 8;
  if (h.count == 1 && h.first_len == static_cast<std::int32_t>(kRecordSize) &&
      record_at + static_cast<std::int64_t>(kRecordSize) <= static_cast<std::int64_t>(head.size()))
    h.record_at = record_at;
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

}  // namespace

void report_read_error(Report& rep, std::int64_t offset) {
  const auto off = static_cast<long long>(offset);
  console(rep, "!!! --- Error reading file at offset %lld (0x%llX) ---\n", off, static_cast<unsigned long long>(off));
  add_reason(rep.con);
}

int get_ogg_info(Report& rep, const char* fname, std::int8_t mod, platform::FileInfo* opened, Probed* found) {
  platform::FileInfo info;
  const platform::Fd file = platform::open_regular(fname, platform::Access::kRead, &info);
  if (file && opened != nullptr) *opened = info;
  return get_ogg_info(rep, fname, mod, file, info, found);
}

int get_ogg_info(Report& rep, const char* fname, std::int8_t mod, const platform::Fd& file,
                 const platform::FileInfo& info, Probed* found) {
  if (found != nullptr) *found = {};
  if (!file || !info.regular) {
    report_open_failure(rep, fname, file ? platform::failure_of_kind(info) : platform::last_failure());
    return -1;
  }
  const std::int64_t lSize = info.size;

  if (mod <= 9) {
    // "file:%s size: %lld \n", without printf: it is printed for every file.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<long long>(lSize)).ptr;
    const std::string_view size(digits.data(), static_cast<std::size_t>(end - digits.data()));
    rep.con += "file:";
    console_content(rep, fname);
    ((rep.con += " size: ") += size) += " \n";
    if (rep.log_open) ((((rep.log += "file:") += fname) += " size: ") += size) += " \n";
  }
  if (lSize <= 254) {
    console(rep, "Very small file\n");
    return -2;
  }

  std::array<std::uint8_t, kHeadBytes> ogg_h{};
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, 0, ogg_h, &failed_at);
  if (got < 0) {
    report_read_error(rep, failed_at);
    return -1;
  }
  const std::span<const std::uint8_t> head(ogg_h.data(), static_cast<std::size_t>(got));
  std::optional<CommentHeader> hdr;
  if (const int failed = check_comment_header(rep, head, hdr)) return failed;

  int status = 1;
  // The vendor text: at most 99 characters, and only bytes that were read.
  std::array<char, kVendorBuf> ogg_vendor{};
  if (hdr->vendor_len > 0) {
    const auto vendor_at = static_cast<std::size_t>(hdr->start + 11);
    const std::size_t n =
        std::min({static_cast<std::size_t>(hdr->vendor_len), kVendorBuf - 1, head.size() - vendor_at});
    std::memcpy(ogg_vendor.data(), head.data() + vendor_at, n);
  }
  const bool verbose = mod >= 1 && mod <= 9;
  if (verbose) {
    to_both(rep, "vendor: ");
    content_to_both(rep, ogg_vendor.data());
    to_both(rep, "\n");
  }
  if (hdr->reference_vendor)
    status = 2;
  else if (verbose)
    to_both(rep, "Warning: !!! File can't edit from Vantorel.exe\n");

  if (!hdr->well_formed()) {
    if (mod <= 9) to_both(rep, "No ogg-comment or invalid version.\n");
    return status;
  }
  status = status == 2 ? 90 : 3;

  const std::int64_t r = hdr->record_at;
  if (found != nullptr) {
    found->record.emplace();
    std::copy_n(head.begin() + r, kRecordSize, found->record->begin());
  }
  if (mod == 2) {
    to_both(rep, "comment:");
    for (std::size_t i = 0; i < kRecordSize; ++i) to_both(rep, " %02X", head[static_cast<std::size_t>(r) + i]);
    to_both(rep, "\n");
  }

  const auto i_quality = *sle32_at(head, r);
  const float f_mindist = float_at(head, r + 4);
  const float f_maxdist = float_at(head, r + 8);
  const float f_basevol = float_at(head, r + 12);
  const std::uint32_t i_sndtype = *le32_at(head, r + 16);
  const float f_maxaidist = float_at(head, r + 20);
  const char* txt_type = txt_sndtype(i_sndtype);

  if (i_quality == 3)
    status += 2;
  else if (mod <= 9)
    to_both(rep, "Warning! Not legal ogg-comment !!!\n");

  if (mod <= 9) {
    // "Q: %-d MinD: %-4.2f MaxD: %-4.2f BsVl: %-4.2f | %s MaxAID: %-4.2f\n" on the
    // console, the same with "%-6.4f" in the log.
    const std::array<float, 4> fields = {f_mindist, f_maxdist, f_basevol, f_maxaidist};
    append_summary(rep.con, i_quality, fields, txt_type, 4, 2);
    if (rep.log_open) append_summary(rep.log, i_quality, fields, txt_type, 6, 4);
  }
  return status;
}

int correct_ogg_info(Report& rep, const char* fname, std::int8_t /*mod*/, std::int64_t* record_at) {
  const platform::Fd file = platform::open_regular(fname, platform::Access::kUpdate);
  if (!file) {
    report_open_failure(rep, fname, platform::last_failure());
    return -1;
  }
  // The head, and beyond it room for the whole page that may hold the record,
  // so that the record and that page's checksum go out in one write. Without
  // the room the record goes out alone.
  HeapBuf window;
  std::array<std::uint8_t, kHeadBytes> ogg_h{};
  std::span<std::uint8_t> buf(ogg_h);
  if (window.allocate(kHeadBytes + kMaxPage)) buf = window.span();
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, 0, buf, &failed_at);
  if (got < 0) {
    report_read_error(rep, failed_at);
    return -1;
  }
  const auto read = buf.first(static_cast<std::size_t>(got));
  const auto head = std::span<const std::uint8_t>(read).first(std::min(read.size(), kHeadBytes));
  std::optional<CommentHeader> hdr;
  if (const int failed = check_comment_header(rep, head, hdr)) return failed;
  if (!hdr->well_formed()) {
    to_both(rep, "No ogg-comment or invalid version.\n");
    return -1;
  }
  if (record_at != nullptr) *record_at = hdr->record_at;
  return write_record(file, read, 0, hdr->record_at);
}

int correct_record_in_page(Report& rep, const char* fname, std::int64_t page_start, std::int64_t record_at) {
  const platform::Fd file = platform::open_regular(fname, platform::Access::kUpdate);
  if (!file) {
    console(rep, "Cant open input file %s\n", con_name(rep, fname).c_str());
    add_reason(rep.con);
    return -1;
  }
  HeapBuf window;
  if (!window.allocate(kMaxPage)) return -1;
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, page_start, window.span(), &failed_at);
  if (got < 0) {
    report_read_error(rep, failed_at);
    return -1;
  }
  const auto read = window.span().first(static_cast<std::size_t>(got));
  const std::int64_t r = record_at - page_start;
  // Only the page's own record, whole in the page: nothing is written alone here.
  if (!page_holding(read, r, r + static_cast<std::int64_t>(kRecordSize))) return -1;
  return write_record(file, read, page_start, record_at);
}

}  // namespace tarnwick
