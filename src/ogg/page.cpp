/*
 * Works on page bytes already in memory: a checksum taken in pieces, and a walk from page to page
 * that tests each capture pattern and bounds before going on.
 */
#include "ogg/page.h"

#include "checksum/crc32.h"

namespace tarnwick {

bool has_capture(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= capture_pattern.size() &&
         std::equal(capture_pattern.begin(), capture_pattern.end(), bytes.begin());
}

std::uint32_t page_crc(std::span<const std::uint8_t> page) {
  // Bytes 22 to 25 hold the stored checksum, which the checksum covers as zero.
  static constexpr std::array<std::uint8_t, 4> kZero{};
  // The running value is carried through three pieces, so the page is neither copied nor changed;
  // it must hold at least 26 bytes.
  std::uint32_t crc = get_crc(0, page.first(kPageCrcAt));
  crc = get_crc(crc, kZero);
  return get_crc(crc, page.subspan(kPageCrcAt + 4));
}

std::optional<PageSpan> page_holding(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t at = 0;
  while (at <= from) {
    if (at + static_cast<std::int64_t>(kPageHeader) > size) return std::nullopt;
    const auto header = bytes.subspan(static_cast<std::size_t>(at), kPageHeader);
    if (!has_capture(header)) return std::nullopt;
    const std::size_t seg_count = header[kPageSegCountAt];
    const std::int64_t body = at + static_cast<std::int64_t>(kPageHeader + seg_count);
    if (body > size) return std::nullopt;
    std::int64_t end = body;
    // With `at` 0 and lacing values 255 and 10, the body starts at 29 and the page ends at 294.
    for (const std::uint8_t v : bytes.subspan(static_cast<std::size_t>(at) + kPageHeader, seg_count)) end += v;
    if (end > size) return std::nullopt;
    if (from < end) {
      if (from < body || to > end) return std::nullopt;
      return PageSpan{at, body, end};
    }
    // Moves on by at least 27 bytes, so even empty pages cannot stall the walk.
    at = end;
  }
  // Reached only when `from` is negative.
  return std::nullopt;
}

}  // namespace tarnwick
