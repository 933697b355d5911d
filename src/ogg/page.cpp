#include "ogg/page.h"

#include "checksum/crc32.h"

namespace tarnwick {

bool has_capture(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= capture_pattern.size() &&
         std::equal(capture_pattern.begin(), capture_pattern.end(), bytes.begin());
}

std::uint32_t page_crc(std::span<const std::uint8_t> page) {
  // The checksum covers the stored checksum as zero.
  static constexpr std::array<std::uint8_t, 4> kZero{};
  std::uint32_t crc = get_crc(0, page.first(kPageCrcAt));
  crc = get_crc(crc, kZero);
  return get_crc(crc, page.subspan(kPageCrcAt + kZero.size()));
}

std::optional<PageSpan> page_holding(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to) {
  std::size_t at = 0;
  while (static_cast<std::int64_t>(at) <= from) {
    const auto header = PageHeader::over(bytes.subspan(at));
    if (!header || !header->has_capture() || !header->is_whole()) return std::nullopt;
    const PageSpan page{static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + header->header_size()),
                        static_cast<std::int64_t>(at + header->page_size())};
    if (from < page.end) {
      if (from < page.body || to > page.end) return std::nullopt;
      return page;
    }
    at += header->page_size();
  }
  return std::nullopt;
}

}  // namespace tarnwick
