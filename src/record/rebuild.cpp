#include "record/rebuild.h"

#include <algorithm>
#include <array>

#include "ogg/page.h"
#include "record/record.h"

namespace tarnwick {
namespace {

// The replacement comment list: count 1, length 24, then the record.
constexpr std::size_t kListSize = 8 + kRecordSize;
constexpr std::size_t kMaxNameLength = 64;

bool printable_ascii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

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
  const std::size_t body_at = kPageHeader + page[kPageSegCountAt];
  return page.size() > body_at + 7 && (page[5] & 0x01) == 0 && page[body_at] == 3;
}

std::optional<CommentLayout> measure_comment(std::span<const std::uint8_t> segment_table,
                                             std::span<const std::uint8_t> body) {
  CommentLayout c;
  std::size_t packet_len = 0;
  bool ends = false;
  for (const std::uint8_t v : segment_table) {
    ++c.lacing_values;
    packet_len += v;
    if (v < 255) {
      ends = true;
      break;
    }
  }
  if (!ends) return std::nullopt;
  const auto packet = body.first(packet_len);

  const auto vendor_len = sle32_at(packet, 7);
  if (!vendor_len || *vendor_len < 0) return std::nullopt;
  c.comment_base = static_cast<std::int64_t>(*vendor_len) + 11;
  const auto count = sle32_at(packet, c.comment_base);
  if (!count) return std::nullopt;
  c.offset = c.comment_base + 4;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto len = le32_at(packet, c.offset);
    if (!len) return std::nullopt;
    const std::int64_t text_at = c.offset + 4;
    c.offset = text_at + static_cast<std::int64_t>(*len);
    if (c.offset > static_cast<std::int64_t>(packet.size())) return std::nullopt;
    if (*len != kRecordSize)
      c.dropped.push_back(comment_name(packet.subspan(static_cast<std::size_t>(text_at), static_cast<std::size_t>(*len))));
  }
  return c;
}

std::optional<std::size_t> lone_record_in(std::span<const std::uint8_t> page) {
  static constexpr std::array<std::uint8_t, 7> kPacketStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  const std::size_t seg_count = page[kPageSegCountAt];
  const auto body = page.subspan(kPageHeader + seg_count);
  if (body.size() < kPacketStart.size() || !std::equal(kPacketStart.begin(), kPacketStart.end(), body.begin()))
    return std::nullopt;
  const auto c = measure_comment(page.subspan(kPageHeader, seg_count), body);
  if (!c || sle32_at(body, c->comment_base) != 1 ||
      sle32_at(body, c->comment_base + 4) != static_cast<std::int32_t>(kRecordSize))
    return std::nullopt;
  // measure_comment found the comment within the packet as laced.
  return kPageHeader + seg_count + static_cast<std::size_t>(c->comment_base) + 8;
}

Rebuilt rebuild_comment_page(std::span<const std::uint8_t> page, const CommentLayout& c, HeapBuf& out,
                             std::size_t& size) {
  const std::size_t seg_count = page[kPageSegCountAt];
  const auto segment_table = page.subspan(kPageHeader, seg_count);
  const auto body = page.subspan(kPageHeader + seg_count);

  std::array<std::uint8_t, kListSize> ogg_corr_N = {1, 0, 0, 0, static_cast<std::uint8_t>(kRecordSize), 0, 0, 0};
  std::copy(ogg_corr.begin(), ogg_corr.end(), ogg_corr_N.begin() + 8);

  const std::int64_t newst = c.comment_base + static_cast<std::int64_t>(kListSize) - c.offset;
  std::int64_t packet_len = 0;
  for (std::size_t i = 0; i < c.lacing_values; ++i) packet_len += segment_table[i];
  const std::int64_t new_len = packet_len + newst;
  const auto full = static_cast<std::size_t>(new_len / 255);
  const std::size_t new_lacing = full + 1;
  const std::size_t new_count = seg_count - c.lacing_values + new_lacing;
  if (new_count > 255) return Rebuilt::kRefused;

  const std::size_t base_size =
      kPageHeader + new_count + static_cast<std::size_t>(static_cast<std::int64_t>(body.size()) + newst);
  size = base_size;
  if (!out.allocate(base_size)) return Rebuilt::kNoMemory;
  auto dst = out.span();
  std::size_t base = 0;
  auto append = [&](std::span<const std::uint8_t> src) {
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(base));
    base += src.size();
  };
  append(page.first(kPageHeader));
  dst[kPageSegCountAt] = static_cast<std::uint8_t>(new_count);
  for (std::size_t i = 0; i < full; ++i) dst[base++] = 255;
  dst[base++] = static_cast<std::uint8_t>(new_len % 255);
  append(segment_table.subspan(c.lacing_values));
  append(body.first(static_cast<std::size_t>(c.comment_base)));
  append(ogg_corr_N);
  append(body.subspan(static_cast<std::size_t>(c.offset)));

  put_le32(dst, kPageCrcAt, page_crc(dst.first(base)));
  return Rebuilt::kBuilt;
}

}  // namespace tarnwick
