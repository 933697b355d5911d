// Ogg pages as the program reads them: the layout of a page and a view of its
// header, the checksum of a page held whole in memory, finding the page that
// holds a range of bytes at the start of a file, and a reader that takes a
// file apart a page at a time through one buffer. The record code and the
// page walker above both work on pages through this layer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "platform/handles.h"
#include "platform/platform.h"

namespace tarnwick {

// The page layout: a 27-byte header whose last byte counts the lacing values
// of the segment table that follows; the body is as long as they add up to.
inline constexpr std::size_t kPageHeader = 27;
inline constexpr std::size_t kPageVersionAt = 4;
inline constexpr std::size_t kPageFlagsAt = 5;
inline constexpr std::size_t kPageGranuleAt = 6;
inline constexpr std::size_t kPageSerialAt = 14;
inline constexpr std::size_t kPageSequenceAt = 18;
inline constexpr std::size_t kPageCrcAt = 22;
inline constexpr std::size_t kPageSegCountAt = 26;
inline constexpr std::size_t kMaxPage = kPageHeader + 255 + 255 * 255;
inline constexpr std::uint8_t kContinuedPacket = 0x01;  // flag: the first packet began on an earlier page
inline constexpr std::uint8_t kFirstPage = 0x02;        // flag: the first page of a stream
inline constexpr std::uint8_t kLastPage = 0x04;         // flag: the last page of a stream
// The granule position of a page on which no packet ends.
inline constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
inline constexpr std::array<std::uint8_t, 4> capture_pattern = {'O', 'g', 'g', 'S'};

// True when `bytes` begins with the capture pattern "OggS".
bool has_capture(std::span<const std::uint8_t> bytes);

// The header of a page at the start of `bytes`, read by field. Made only over
// the 27 fixed bytes at least; the segment table and body are what of them
// `bytes` holds.
class PageHeader {
 public:
  static std::optional<PageHeader> over(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPageHeader) return std::nullopt;
    return PageHeader(bytes);
  }

  bool has_capture() const { return tarnwick::has_capture(bytes_); }
  std::uint8_t version() const { return bytes_[kPageVersionAt]; }
  std::uint8_t flags() const { return bytes_[kPageFlagsAt]; }
  bool continued_packet() const { return (flags() & kContinuedPacket) != 0; }
  std::uint64_t granule() const {
    const auto at = static_cast<std::int64_t>(kPageGranuleAt);
    return *le32_at(bytes_, at) | std::uint64_t{*le32_at(bytes_, at + 4)} << 32;
  }
  std::uint32_t serial() const { return *le32_at(bytes_, static_cast<std::int64_t>(kPageSerialAt)); }
  std::uint32_t sequence() const { return *le32_at(bytes_, static_cast<std::int64_t>(kPageSequenceAt)); }
  std::uint32_t stored_crc() const { return *le32_at(bytes_, static_cast<std::int64_t>(kPageCrcAt)); }
  std::size_t segment_count() const { return bytes_[kPageSegCountAt]; }
  // The fixed header and the segment table: where the body begins.
  std::size_t header_size() const { return kPageHeader + segment_count(); }
  bool has_lacing() const { return bytes_.size() >= header_size(); }
  // The lacing values, as many of them as `bytes` holds.
  std::span<const std::uint8_t> lacing() const {
    return bytes_.subspan(kPageHeader, std::min(segment_count(), bytes_.size() - kPageHeader));
  }
  // What the lacing values held add up to.
  std::size_t body_size() const {
    std::size_t size = 0;
    for (const std::uint8_t v : lacing()) size += v;
    return size;
  }
  std::size_t page_size() const { return header_size() + body_size(); }
  bool is_whole() const { return has_lacing() && bytes_.size() >= page_size(); }
  // The body, as much of it as `bytes` holds.
  std::span<const std::uint8_t> body() const {
    const std::size_t at = std::min(header_size(), bytes_.size());
    return bytes_.subspan(at, std::min(body_size(), bytes_.size() - at));
  }

 private:
  explicit PageHeader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes_;
};

// Where one page lies in a file.
struct PageSpan {
  std::int64_t start = 0;
  std::int64_t body = 0;  // offset of the body
  std::int64_t end = 0;   // just past the page
};

// Follows the pages of `bytes` (the file from offset 0) to the one that
// holds offset `at`, header or body. None when a page on the way lacks its
// capture pattern or lies partly outside `bytes`; with `kTables`, only its
// header and segment table need lie in `bytes`, its body may run past.
enum class PagesRead { kWhole, kTables };
std::optional<PageSpan> page_around(std::span<const std::uint8_t> bytes, std::int64_t at, PagesRead read);

// The page whose body holds all of [from, to), found as page_around finds
// whole pages. None when the range is not within one page body.
std::optional<PageSpan> page_holding(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to);

// Gives the page held whole in `page` a sequence number `change` higher (or
// lower), wrapping as the 32-bit field does, and the checksum that goes with
// its new bytes. A page whose stored checksum was wrong stays wrong by the
// same bits: checksums of bytes of one length add as XOR does, so storing
// crc(new) ^ crc(old) ^ stored keeps whatever damage the old checksum showed.
void renumber_page(std::span<std::uint8_t> page, std::int64_t change);

// The checksum of the page held whole in `page`, its stored checksum taken as zero.
std::uint32_t page_crc(std::span<const std::uint8_t> page);
// Whether the page held whole in `page` stores its right checksum.
inline bool checksum_right(std::span<const std::uint8_t> page) {
  return page_crc(page) == PageHeader::over(page)->stored_crc();
}

// Where a PageReader gets its bytes: a file, or memory in tests. Each kind
// hands its read function to the base rather than overriding a virtual one:
// a sanitizer build checks the object of every virtual call with system calls
// of its own, which the fault sweep would take for the program's.
class ByteSource {
 public:
  // Reads up to `into.size()` bytes: how many, 0 at the end, -1 on an error.
  std::int64_t read_some(std::span<std::uint8_t> into) { return read_(*this, into); }

 protected:
  using Read = std::int64_t (*)(ByteSource& self, std::span<std::uint8_t> into);
  explicit ByteSource(Read read) : read_(read) {}
  ~ByteSource() = default;

 private:
  Read read_;
};

class FdSource final : public ByteSource {
 public:
  explicit FdSource(const platform::Fd& fd) : ByteSource(&FdSource::read), fd_(fd) {}

 private:
  static std::int64_t read(ByteSource& self, std::span<std::uint8_t> into) {
    return platform::read_some(static_cast<FdSource&>(self).fd_, into);
  }
  const platform::Fd& fd_;
};

// Reads by offset, from `from` on, so that the descriptor's position stays
// where it was: a descriptor that others share (a file's lock) is read
// without moving it.
class FdAtSource final : public ByteSource {
 public:
  FdAtSource(const platform::Fd& fd, std::int64_t from) : ByteSource(&FdAtSource::read), fd_(fd), at_(from) {}

 private:
  static std::int64_t read(ByteSource& self, std::span<std::uint8_t> into) {
    auto& me = static_cast<FdAtSource&>(self);
    std::int64_t failed_at = 0;
    const std::int64_t got = platform::read_full_at(me.fd_, me.at_, into, &failed_at);
    if (got > 0) me.at_ += got;
    return got;
  }
  const platform::Fd& fd_;
  std::int64_t at_;
};

// What PageReader::next found.
enum class PageRead {
  kPage,         // page() holds a whole page
  kEnd,          // the input ended where a page would begin
  kStopped,      // a read failed (read_failed()) or `flush` refused
  kSyncLost,     // no capture pattern where a page begins; page() holds the 4 bytes found
  kShortHeader,  // the input ended within the 27-byte header; page() holds what there is
  kBadVersion,   // the header's version is not 0; header() tells it
  kShortTable,   // the input ended within the segment table, at read_end()
  kShortBody,    // the input ended within the body
};

// The input as a sequence of pages in one buffer, the buffer reused: next()
// makes the next page available, reading more (and moving what is left of the
// buffer to its front when the page would not fit) as it must. A caller that
// copies pages out of the buffer keeps a mark: the bytes from the mark to the
// current page are pages still to be written, and `flush` is asked to write
// them before they move.
class PageReader {
 public:
  PageReader(ByteSource& source, std::span<std::uint8_t> buf) : source_(source), buf_(buf) {}

  template <class Flush>
  PageRead next(Flush&& flush) {
    pos_ += size_;
    size_ = 0;
    const std::int64_t got = need(kPageHeader, flush);
    if (got < 0) return PageRead::kStopped;
    if (got == 0) return PageRead::kEnd;
    size_ = static_cast<std::size_t>(got);
    if (size_ >= capture_pattern.size() && !has_capture(page())) {
      size_ = capture_pattern.size();
      return PageRead::kSyncLost;
    }
    if (size_ < kPageHeader) return PageRead::kShortHeader;
    if (header().version() != 0) return PageRead::kBadVersion;
    const std::size_t table_end = header().header_size();
    const std::int64_t have_table = need(table_end, flush);
    if (have_table < 0) return PageRead::kStopped;
    if (have_table < static_cast<std::int64_t>(table_end)) return PageRead::kShortTable;
    size_ = header().page_size();
    const std::int64_t have_page = need(size_, flush);
    if (have_page < 0) return PageRead::kStopped;
    return have_page < static_cast<std::int64_t>(size_) ? PageRead::kShortBody : PageRead::kPage;
  }

  // The page next() found: whole on kPage, else as much of it as it says.
  std::span<const std::uint8_t> page() const { return buf_.subspan(pos_, size_); }
  // The same bytes, for a caller that changes a page before it is flushed
  // (one renumbered after a rebuilt header).
  std::span<std::uint8_t> page_to_change() { return buf_.subspan(pos_, size_); }
  // Valid from kBadVersion on.
  PageHeader header() const { return *PageHeader::over(buf_.subspan(pos_, len_ - pos_)); }
  std::int64_t page_start() const { return buf_off_ + static_cast<std::int64_t>(pos_); }
  // Just past the last byte read so far.
  std::int64_t read_end() const { return buf_off_ + static_cast<std::int64_t>(len_); }
  // The pages from the mark to the current page, and moving the mark: to the
  // current page, or past it.
  std::span<const std::uint8_t> pending() const { return buf_.subspan(mark_, pos_ - mark_); }
  void set_mark() { mark_ = pos_; }
  void mark_past_page() { mark_ = pos_ + size_; }
  std::int64_t error_at() const { return error_at_; }
  bool read_failed() const { return read_failed_; }

 private:
  // The bytes available from the current page on, at most `n`: fewer only at
  // the end of the input. -1 after a read error, whose offset is error_at(),
  // or when `flush` refused.
  template <class Flush>
  std::int64_t need(std::size_t n, Flush& flush) {
    while (len_ - pos_ < n && !eof_) {
      if (pos_ + n > buf_.size()) {
        if (!flush(pending())) return -1;
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        buf_off_ += static_cast<std::int64_t>(pos_);
        len_ -= pos_;
        pos_ = 0;
        mark_ = 0;
      }
      const std::int64_t got = source_.read_some(buf_.subspan(len_));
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

  ByteSource& source_;
  std::span<std::uint8_t> buf_;
  std::size_t pos_ = 0;   // the current page
  std::size_t size_ = 0;  // its size, as far as next() got
  std::size_t len_ = 0;
  std::size_t mark_ = 0;
  std::int64_t buf_off_ = 0;
  std::int64_t error_at_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
};

}  // namespace tarnwick
