#include "record/rebuild.h"

#include <algorithm>
#include <array>

#include "ogg/page.h"
#include "record/record.h"

namespace tarnwick {
namespace {

constexpr std::size_t kListHead = 8;  // the count, and the one comment's length
constexpr std::size_t kMaxNameLength = 64;
// The comment packet: the type byte and "vorbis", the vendor's length and
// the vendor, then the comment list.
constexpr std::int64_t kVendorLengthAt = 7;

bool printable_ascii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

std::array<std::uint8_t, kListSize> new_list(const Record& target) {
  std::array<std::uint8_t, kListSize> list = {1, 0, 0, 0, static_cast<std::uint8_t>(kRecordSize), 0, 0, 0};
  std::copy(target.begin(), target.end(), list.begin() + kListHead);
  return list;
}

std::string comment_name(std::span<const std::uint8_t> comment) {
  const auto eq = std::find(comment.begin(), comment.end(), static_cast<std::uint8_t>('='));
  const auto length = static_cast<std::size_t>(eq - comment.begin());
  if (eq != comment.end() && length >= 1 && length <= kMaxNameLength &&
      std::all_of(comment.begin(), eq, printable_ascii))
    return std::string(comment.begin(), eq);
  std::string size = "<";
  size += std::to_string(comment.size());
  size += " bytes>";
  return size;
}

bool begins_comment_header(std::span<const std::uint8_t> page) {
  const auto header = PageHeader::over(page);
  if (!header || header->continued_packet() || page.size() <= header->header_size() + 7) return false;
  return page[header->header_size()] == 3;
}

std::optional<CommentLayout> measure_comment(std::span<const std::uint8_t> segment_table,
                                             std::span<const std::uint8_t> body) {
  std::size_t values = 0;
  std::size_t packet_len = 0;
  bool ends = false;
  for (const std::uint8_t v : segment_table) {
    ++values;
    packet_len += v;
    if (v < 255) {
      ends = true;
      break;
    }
  }
  if (!ends || packet_len > body.size()) return std::nullopt;
  auto layout = measure_comment_packet(body.first(packet_len));
  if (layout) layout->lacing_values = values;
  return layout;
}

std::optional<CommentLayout> measure_comment_packet(std::span<const std::uint8_t> packet) {
  CommentLayout layout;
  const auto vendor_len = sle32_at(packet, kVendorLengthAt);
  if (!vendor_len || *vendor_len < 0) return std::nullopt;
  layout.comment_base = kVendorLengthAt + 4 + static_cast<std::int64_t>(*vendor_len);
  const auto count = sle32_at(packet, layout.comment_base);
  if (!count) return std::nullopt;
  layout.offset = layout.comment_base + 4;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto len = le32_at(packet, layout.offset);
    if (!len) return std::nullopt;
    const std::int64_t text_at = layout.offset + 4;
    layout.offset = text_at + static_cast<std::int64_t>(*len);
    if (layout.offset > static_cast<std::int64_t>(packet.size())) return std::nullopt;
    if (*len != kRecordSize)
      layout.dropped.push_back(
          comment_name(packet.subspan(static_cast<std::size_t>(text_at), static_cast<std::size_t>(*len))));
  }
  return layout;
}

std::optional<std::size_t> lone_record_in(std::span<const std::uint8_t> page) {
  static constexpr std::array<std::uint8_t, 7> kPacketStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto header = PageHeader::over(page);
  if (!header || !header->is_whole()) return std::nullopt;
  const auto body = header->body();
  if (body.size() < kPacketStart.size() || !std::equal(kPacketStart.begin(), kPacketStart.end(), body.begin()))
    return std::nullopt;
  const auto layout = measure_comment(header->lacing(), body);
  if (!layout || sle32_at(body, layout->comment_base) != 1 ||
      sle32_at(body, layout->comment_base + 4) != static_cast<std::int32_t>(kRecordSize))
    return std::nullopt;
  // measure_comment found the comment within the packet as laced.
  return header->header_size() + static_cast<std::size_t>(layout->comment_base) + kListHead;
}

namespace {

// The new comment packet's length, and how many lacing values the page then has.
struct NewLacing {
  std::int64_t packet_len = 0;
  std::size_t full_segments = 0;
  std::size_t count = 0;
};
NewLacing new_lacing(std::span<const std::uint8_t> lacing, const CommentLayout& layout) {
  const std::int64_t growth = layout.comment_base + static_cast<std::int64_t>(kListSize) - layout.offset;
  std::int64_t packet_len = 0;
  for (std::size_t i = 0; i < layout.lacing_values; ++i) packet_len += lacing[layout.first_value + i];
  NewLacing n;
  n.packet_len = packet_len + growth;
  n.full_segments = static_cast<std::size_t>(n.packet_len / 255);
  n.count = lacing.size() - layout.lacing_values + n.full_segments + 1;
  return n;
}

}  // namespace

bool rebuilt_page_fits(std::span<const std::uint8_t> lacing, const CommentLayout& layout) {
  return new_lacing(lacing, layout).count <= 255;
}

Rebuilt rebuild_comment_page(std::span<const std::uint8_t> page, const CommentLayout& layout, const Record& target,
                             HeapBuf& out, std::size_t& size) {
  const PageHeader header = *PageHeader::over(page);
  const auto lacing = header.lacing();
  const auto body = page.subspan(header.header_size());
  const auto packet = body.subspan(layout.packet_at);
  const auto list = new_list(target);

  const std::int64_t growth = layout.comment_base + static_cast<std::int64_t>(kListSize) - layout.offset;
  const NewLacing n = new_lacing(lacing, layout);
  const std::int64_t new_len = n.packet_len;
  const std::size_t full_segments = n.full_segments;
  const std::size_t new_count = n.count;
  if (new_count > 255) return Rebuilt::kRefused;

  size = kPageHeader + new_count + static_cast<std::size_t>(static_cast<std::int64_t>(body.size()) + growth);
  if (!out.allocate(size)) return Rebuilt::kNoMemory;
  auto dst = out.span();
  std::size_t at = 0;
  auto append = [&](std::span<const std::uint8_t> src) {
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(at));
    at += src.size();
  };
  append(page.first(kPageHeader));
  dst[kPageSegCountAt] = static_cast<std::uint8_t>(new_count);
  append(lacing.first(layout.first_value));
  for (std::size_t i = 0; i < full_segments; ++i) dst[at++] = 255;
  dst[at++] = static_cast<std::uint8_t>(new_len % 255);
  append(lacing.subspan(layout.first_value + layout.lacing_values));
  append(body.first(layout.packet_at));
  append(packet.first(static_cast<std::size_t>(layout.comment_base)));
  append(list);
  append(packet.subspan(static_cast<std::size_t>(layout.offset)));

  put_le32(dst, kPageCrcAt, page_crc(dst.first(at)));
  return Rebuilt::kBuilt;
}

}  // namespace tarnwick
