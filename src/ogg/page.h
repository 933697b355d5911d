// Ogg pages as the program reads them: the layout of a page, the checksum of
// a page held whole in memory, finding the page that holds a range of bytes
// at the start of a file, and a reader that takes a file apart a page at a
// time through one buffer. The record code and the page walker above both
// work on pages through this layer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace tarnwick {

// The page layout: a 27-byte header whose last byte counts the lacing values
// of the segment table that follows; the body is as long as they add up to.
inline constexpr std::size_t kPageHeader = 27;
inline constexpr std::size_t kPageCrcAt = 22;
inline constexpr std::size_t kPageSegCountAt = 26;
inline constexpr std::size_t kMaxPage = kPageHeader + 255 + 255 * 255;
inline constexpr std::array<std::uint8_t, 4> capture_pattern = {'O', 'g', 'g', 'S'};

// True when `bytes` begins with the capture pattern "OggS".
bool has_capture(std::span<const std::uint8_t> bytes);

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

// The input as a sequence of bytes in one buffer. `need` makes bytes from the
// current page on available, reading more (and moving what is left of the
// buffer to its front when the page would not fit) as it must. A caller that
// copies pages out of the buffer keeps a mark: the bytes from the mark to the
// current page are pages still to be written, and `flush` is asked to write
// them before they move.
class PageReader {
 public:
  PageReader(const platform::Fd& fd, std::span<std::uint8_t> buf) : fd_(fd), buf_(buf) {}

  // The bytes available from the current page on, at most `n`: fewer only at
  // the end of the file. -1 after a read error, whose offset is error_at(),
  // or when `flush` refused.
  template <class Flush>
  std::int64_t need(std::size_t n, Flush&& flush) {
    while (len_ - pos_ < n && !eof_) {
      if (pos_ + n > buf_.size()) {
        if (!flush(buf_.subspan(mark_, pos_ - mark_))) return -1;
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        buf_off_ += static_cast<std::int64_t>(pos_);
        len_ -= pos_;
        pos_ = 0;
        mark_ = 0;
      }
      const std::int64_t got = platform::read_some(fd_, buf_.subspan(len_));
      if (got < 0) {
        error_at_ = buf_off_ + static_cast<std::int64_t>(len_);
        read_failed_ = true;
        return -1;
      }
      if (got == 0) eof_ = true;
      len_ += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(std::min(n, len_ - pos_));
  }

  std::span<std::uint8_t> page(std::size_t n) { return buf_.subspan(pos_, n); }
  std::int64_t page_start() const { return buf_off_ + static_cast<std::int64_t>(pos_); }
  // Just past the last byte read so far.
  std::int64_t read_end() const { return buf_off_ + static_cast<std::int64_t>(len_); }
  void advance(std::size_t n) { pos_ += n; }
  // The pages from the mark to the current page, and moving the mark.
  std::span<const std::uint8_t> pending() const { return buf_.subspan(mark_, pos_ - mark_); }
  void set_mark() { mark_ = pos_; }
  std::int64_t error_at() const { return error_at_; }
  bool read_failed() const { return read_failed_; }

 private:
  const platform::Fd& fd_;
  std::span<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t mark_ = 0;
  std::int64_t buf_off_ = 0;
  std::int64_t error_at_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
};

}  // namespace tarnwick
