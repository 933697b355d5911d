#include "comment.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>

#include "handles.h"
#include "oggnav.h"
#include "platform.h"

namespace tarnwick {
namespace {

constexpr std::array<std::uint8_t, 7> kCommentStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::array<std::uint8_t, 4> kCapture = {'O', 'g', 'g', 'S'};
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

bool is_ogg(std::span<const std::uint8_t> head) { return starts_with(head, 0, kCapture); }

float float_at(std::span<const std::uint8_t> bytes, std::int64_t pos) {
  return std::bit_cast<float>(*le32_at(bytes, pos));
}

// Finds the comment header in the first bytes of a file, as far as they were
// read: a record that would lie past the end of a short file is no record, and
// writing it would extend the file. 0 when found, else -3 or -4 with the
// message already written.
int check_comment_header(Report& rep, std::span<const std::uint8_t> head, std::optional<CommentHeader>& hdr) {
  if (!is_ogg(head)) {
    output_log(1, rep, "Incorrect OGG Header\n");
    return -3;
  }
  hdr = find_comment_header(head);
  if (!hdr) {
    output_log(1, rep, "OGG Vendor not found\n");
    return -4;
  }
  return 0;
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

void report_read_error(Report& rep, std::int64_t offset) {
  const auto off = static_cast<long long>(offset);
  console(rep, "!!! --- Error reading file at offset %lld (0x%llX) ---\n", off, static_cast<unsigned long long>(off));
}

int get_ogg_info(Report& rep, const char* fname, std::int8_t mod) {
  platform::FileInfo info;
  const platform::Fd file = platform::open_regular(fname, platform::Access::kRead, &info);
  if (!file) {
    console(rep, "Cant open input file %s\n", fname);
    return -1;
  }
  const std::int64_t lSize = info.size;

  if (mod <= 9) output_log(1, rep, "file:%s size: %lld \n", fname, static_cast<long long>(lSize));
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
  if (verbose) output_log(1, rep, "vendor: %s\n", ogg_vendor.data());
  if (hdr->reference_vendor)
    status = 2;
  else if (verbose)
    output_log(1, rep, "Warning: !!! File can't edit from Vantorel.exe\n");

  if (!hdr->well_formed()) {
    if (mod <= 9) output_log(1, rep, "No ogg-comment or invalid version.\n");
    return status;
  }
  status = status == 2 ? 90 : 3;

  const std::int64_t r = hdr->record_at;
  if (mod == 2) {
    output_log(1, rep, "comment:");
    for (std::size_t i = 0; i < kRecordSize; ++i) output_log(1, rep, " %02X", head[static_cast<std::size_t>(r) + i]);
    output_log(1, rep, "\n");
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
    output_log(1, rep, "Warning! Not legal ogg-comment !!!\n");

  if (mod <= 9) {
    // "Q: %-d MinD: %-4.2f MaxD: %-4.2f BsVl: %-4.2f | %s MaxAID: %-4.2f\n" on the
    // console, the same with "%-6.4f" in the log.
    const std::array<float, 4> fields = {f_mindist, f_maxdist, f_basevol, f_maxaidist};
    append_summary(rep.con, i_quality, fields, txt_type, 4, 2);
    if (rep.log_open) append_summary(rep.log, i_quality, fields, txt_type, 6, 4);
  }
  return status;
}

namespace {

// Writes `f` with `precision` decimals (at most 4) into `buf` by integer
// arithmetic on its exact binary value, rounding ties to even as printf does;
// the count written, or 0 where the value is beyond that arithmetic.
std::size_t fixed_exact(float f, int precision, std::span<char, 64> buf) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const unsigned exp = (bits >> 23) & 0xFFu;
  if (exp == 0xFFu || precision < 0 || precision > 4) return 0;  // inf, nan
  // f = m * 2^e exactly, m below 2^24.
  const std::uint64_t m = exp == 0 ? (bits & 0x7FFFFFu) : ((bits & 0x7FFFFFu) | 0x800000u);
  const int e = exp == 0 ? -149 : static_cast<int>(exp) - 150;
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  std::uint64_t q = 0;  // f * 10^precision, rounded
  if (e >= 0) {
    if (e > 20) return 0;
    q = (m << e) * scale;
  } else {
    const int s = -e;
    if (s > 62) return 0;
    const std::uint64_t x = m * scale;  // below 2^38
    q = x >> s;
    const std::uint64_t rest = x & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  std::size_t n = 0;
  if ((bits >> 31) != 0) buf[n++] = '-';
  const auto r = std::to_chars(buf.data() + n, buf.data() + buf.size(), q / scale);
  n = static_cast<std::size_t>(r.ptr - buf.data());
  if (precision > 0) {
    buf[n++] = '.';
    std::uint64_t frac = q % scale;
    for (int i = precision - 1; i >= 0; --i) {
      buf[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    n += static_cast<std::size_t>(precision);
  }
  return n;
}

}  // namespace

void append_fixed(std::string& out, float v, int width, int precision) {
  std::array<char, 64> small;
  std::size_t n = fixed_exact(v, precision, small);
  if (n != 0) {
    out.append(small.data(), n);
  } else if (!std::isfinite(v)) {
    // Infinities and NaNs as this platform's printf spells them (the sign of
    // a NaN differs between C libraries).
    const int len = std::snprintf(small.data(), small.size(), "%.*f", precision, static_cast<double>(v));
    n = len > 0 ? std::min(static_cast<std::size_t>(len), small.size() - 1) : 0;
    out.append(small.data(), n);
  } else {
    // Enough for the widest float written out in full.
    std::array<char, 400> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(v),
                                 std::chars_format::fixed, precision);
    n = static_cast<std::size_t>(r.ptr - buf.data());
    out.append(buf.data(), n);
  }
  if (n < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - n, ' ');
}

void append_summary(std::string& out, std::int32_t i_quality, const std::array<float, 4>& fields,
                    const char* txt_type, int width, int precision) {
  static constexpr const char* kLabels[] = {" MinD: ", " MaxD: ", " BsVl: ", " MaxAID: "};
  std::array<char, 16> q;
  const auto r = std::to_chars(q.data(), q.data() + q.size(), i_quality);
  out += "Q: ";
  out.append(q.data(), static_cast<std::size_t>(r.ptr - q.data()));
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k == 3) (out += " | ") += txt_type;
    out += kLabels[k];
    append_fixed(out, fields[k], width, precision);
  }
  out += '\n';
}

int correct_ogg_info(Report& rep, const char* fname, std::int8_t /*mod*/) {
  const platform::Fd file = platform::open_regular(fname, platform::Access::kUpdate);
  if (!file) {
    console(rep, "Cant open input file %s\n", fname);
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
    output_log(1, rep, "No ogg-comment or invalid version.\n");
    return -1;
  }

  const std::int64_t r = hdr->record_at;
  const std::int64_t r_end = r + static_cast<std::int64_t>(kRecordSize);
  std::copy(ogg_corr.begin(), ogg_corr.end(), read.begin() + static_cast<std::ptrdiff_t>(r));
  const auto page = page_holding(read, r, r_end);
  if (!page) return platform::write_all_at(file, r, ogg_corr) ? kRecordAlone : 0;
  const auto p = read.subspan(static_cast<std::size_t>(page->start), static_cast<std::size_t>(page->end - page->start));
  put_le32(p, kPageCrcAt, page_crc(p));
  // From the checksum field to the end of the record in one write, so that
  // the file never holds the new record under the old checksum.
  const std::int64_t from = page->start + static_cast<std::int64_t>(kPageCrcAt);
  return platform::write_all_at(file, from,
                                read.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(r_end - from)))
             ? 1
             : 0;
}

}  // namespace tarnwick
