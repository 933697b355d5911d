#include "comment.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "handles.h"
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

// Reads the first bytes of the file and finds the comment header in them.
// Only bytes that were read count: a record that would lie past the end of a
// short file is no record, and writing it would extend the file. 0 when found,
// else -3 or -4 with the message already written.
int read_comment_header(std::FILE* file, std::array<std::uint8_t, kHeadBytes>& ogg_h,
                        std::span<const std::uint8_t>& head, std::optional<CommentHeader>& hdr) {
  head = std::span<const std::uint8_t>(ogg_h.data(), std::fread(ogg_h.data(), 1, ogg_h.size(), file));
  if (!is_ogg(head)) {
    output_log(1, flog, "Incorrect OGG Header\n");
    return -3;
  }
  hdr = find_comment_header(head);
  if (!hdr) {
    output_log(1, flog, "OGG Vendor not found\n");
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
  for (std::size_t s = 3; s <= static_cast<std::size_t>(kLastStart); ++s) {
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

int get_ogg_info(const char* fname, std::int8_t mod) {
  const File file = open_file(fname, "rb");
  if (!file) {
    std::printf("Cant open input file %s\n", fname);
    return -1;
  }
  std::int64_t lSize = -1;
  if (platform::seek_end(file.get())) lSize = platform::tell(file.get());
  if (!platform::seek_to(file.get(), 0)) lSize = -1;

  if (mod <= 9) output_log(1, flog, "file:%s size: %lld \n", fname, static_cast<long long>(lSize));
  if (lSize <= 254) {
    std::printf("Very small file\n");
    return -2;
  }

  std::array<std::uint8_t, kHeadBytes> ogg_h{};
  std::span<const std::uint8_t> head;
  std::optional<CommentHeader> hdr;
  if (const int failed = read_comment_header(file.get(), ogg_h, head, hdr)) return failed;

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
  if (verbose) output_log(1, flog, "vendor: %s\n", ogg_vendor.data());
  if (hdr->reference_vendor)
    status = 2;
  else if (verbose)
    output_log(1, flog, "Warning: !!! File can't edit from Vantorel.exe\n");

  if (!hdr->well_formed()) {
    if (mod <= 9) output_log(1, flog, "No ogg-comment or invalid version.\n");
    return status;
  }
  status = status == 2 ? 90 : 3;

  const std::int64_t r = hdr->record_at;
  if (mod == 2) {
    output_log(1, flog, "comment:");
    for (std::size_t i = 0; i < kRecordSize; ++i) output_log(1, flog, " %02X", head[static_cast<std::size_t>(r) + i]);
    output_log(1, flog, "\n");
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
    output_log(1, flog, "Warning! Not legal ogg-comment !!!\n");

  if (mod <= 9) {
    output_log(1, nullptr, "Q: %-d MinD: %-4.2f MaxD: %-4.2f BsVl: %-4.2f | %s MaxAID: %-4.2f\n", i_quality,
               static_cast<double>(f_mindist), static_cast<double>(f_maxdist), static_cast<double>(f_basevol), txt_type,
               static_cast<double>(f_maxaidist));
    output_log(0, flog, "Q: %-d MinD: %-6.4f MaxD: %-6.4f BsVl: %-6.4f | %s MaxAID: %-6.4f\n", i_quality,
               static_cast<double>(f_mindist), static_cast<double>(f_maxdist), static_cast<double>(f_basevol), txt_type,
               static_cast<double>(f_maxaidist));
  }
  return status;
}

int correct_ogg_info(const char* fname, std::int8_t /*mod*/) {
  File file = open_file(fname, "rb+");
  if (!file) {
    std::printf("Cant open input file %s\n", fname);
    return -1;
  }
  std::array<std::uint8_t, kHeadBytes> ogg_h{};
  std::span<const std::uint8_t> head;
  std::optional<CommentHeader> hdr;
  if (const int failed = read_comment_header(file.get(), ogg_h, head, hdr)) return failed;
  if (!hdr->well_formed()) {
    output_log(1, flog, "No ogg-comment or invalid version.\n");
    return -1;
  }
  if (!platform::seek_to(file.get(), hdr->record_at)) return 0;
  const std::size_t put = std::fwrite(ogg_corr.data(), 1, ogg_corr.size(), file.get());
  const bool closed = close_checked(file);
  return put == ogg_corr.size() && closed ? 1 : 0;
}

}  // namespace tarnwick
