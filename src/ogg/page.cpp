/*
 * Finds pages by walking from offset 0, each page's size giving the start of the next, and
 * computes or renews page checksums. page_holding narrows what page_around finds to a single body,
 * and renumber_page relies on page_crc leaving the stored checksum out.
 */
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
  std::uint32_t crc = crc_update(0, page.first(kPageCrcAt));
  crc = crc_update(crc, kZero);
  return crc_update(crc, page.subspan(kPageCrcAt + kZero.size()));
}

std::optional<PageSpan> page_around(std::span<const std::uint8_t> bytes, std::int64_t at, PagesRead read) {
  std::size_t from = 0;
  // A body that runs past the bytes can carry from beyond their end, which the second test catches
  // before subspan; a negative offset finds nothing.
  while (static_cast<std::int64_t>(from) <= at && from <= bytes.size()) {
    const auto header = PageHeader::over(bytes.subspan(from));
    if (!header || !header->has_capture()) return std::nullopt;
    if (read == PagesRead::kWhole ? !header->is_whole() : !header->has_lacing()) return std::nullopt;
    const PageSpan page{static_cast<std::int64_t>(from), static_cast<std::int64_t>(from + header->header_size()),
                        static_cast<std::int64_t>(from + header->page_size())};
    if (at < page.end) return page;
    from += header->page_size();
  }
  return std::nullopt;
}

std::optional<PageSpan> page_holding(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to) {
  const auto page = page_around(bytes, from, PagesRead::kWhole);
  if (!page || from < page->body || to > page->end) return std::nullopt;
  return page;
}

void renumber_page(std::span<std::uint8_t> page, std::int64_t change) {
  // Taken before the sequence number changes, as the old bytes are gone afterwards.
  const std::uint32_t old_crc = page_crc(page);
  const std::uint32_t stored = *le32_at(page, static_cast<std::int64_t>(kPageCrcAt));
  const std::uint32_t sequence = *le32_at(page, static_cast<std::int64_t>(kPageSequenceAt));
  put_le32(page, kPageSequenceAt, sequence + static_cast<std::uint32_t>(change));
  // For a page whose checksum was right, old_crc and stored cancel out and the plain new checksum
  // is written. The sequence number must already be in place.
  put_le32(page, kPageCrcAt, page_crc(page) ^ old_crc ^ stored);
}

}  // namespace tarnwick
