// The Ogg page walker. Mode 1 recomputes every page checksum and corrects the
// wrong ones in place; mode 2 copies the file page by page into "<name>~.tmp",
// rebuilding each page that begins a Vorbis comment header so that the header
// holds exactly one comment, the target record, then puts the copy in place
// of the input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "settings.h"

namespace tarnwick {

// The page layout: a 27-byte header whose last byte counts the lacing values
// of the segment table that follows; the body is as long as they add up to.
inline constexpr std::size_t kPageHeader = 27;
inline constexpr std::size_t kPageCrcAt = 22;
inline constexpr std::size_t kPageSegCountAt = 26;
inline constexpr std::size_t kMaxPage = kPageHeader + 255 + 255 * 255;

// Where one page lies in a file.
struct PageSpan {
  std::int64_t start = 0;
  std::int64_t body = 0;  // offset of the body
  std::int64_t end = 0;   // just past the page
};

// Follows the pages of `bytes` (the file from offset 0) to the one whose body
// holds all of [from, to). None when a page on the way lacks its capture
// pattern or lies partly outside `bytes`, or when the range is not within one
// page body.
std::optional<PageSpan> page_holding(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to);

// The checksum of the page held whole in `page`, its stored checksum taken as zero.
std::uint32_t page_crc(std::span<const std::uint8_t> page);

// Results: 0 when the walk reached the end of the file, -1 after an error in
// the file's content (or when it cannot be opened), -2 when the file could not
// be read, or a checksum correction not written. Every error is reported in
// `rep` where it happened.
inline constexpr int kWalkIoError = -2;
int oggnav(Report& rep, const char* fname, int mod);

// Removes the temporary file that a rewrite of `fname` cut short by a kill
// may have left beside it.
void remove_leftover(const char* fname);

}  // namespace tarnwick
