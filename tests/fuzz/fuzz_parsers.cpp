// Feeds arbitrary bytes, in memory, to the parsers of pages and comment
// headers: the comment header search, the page header view, the page reader,
// page_holding, and on every whole page the comment measure, the lone record
// search and the rebuild. A rebuilt page must itself be a whole page with its
// checksum right, holding the target as its one comment.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "ogg/page.h"
#include "platform/handles.h"
#include "record/comment.h"
#include "record/rebuild.h"
#include "record/record.h"

namespace {

using tarnwick::PageHeader;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_parsers: %s\n", what);
  std::abort();
}

constexpr tarnwick::Record kTarget = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                      0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};

void check_rebuilt(std::span<const std::uint8_t> page, std::span<const std::uint8_t> rebuilt) {
  const auto header = PageHeader::over(rebuilt);
  if (!header || !header->is_whole() || header->page_size() != rebuilt.size()) fail("rebuilt page not whole");
  if (tarnwick::page_crc(rebuilt) != header->stored_crc()) fail("rebuilt page's checksum wrong");
  const auto fields = static_cast<std::ptrdiff_t>(tarnwick::kPageCrcAt);
  if (!std::equal(page.begin(), page.begin() + fields, rebuilt.begin())) fail("rebuilt page's header fields changed");
  // A Vorbis comment packet keeps its type and vendor, so the record is found alone in it.
  static constexpr std::array<std::uint8_t, 7> kVorbisComment = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto body = header->body();
  if (body.size() < kVorbisComment.size() || !std::equal(kVorbisComment.begin(), kVorbisComment.end(), body.begin()))
    return;
  const auto at = tarnwick::lone_record_in(rebuilt);
  if (!at || !std::equal(kTarget.begin(), kTarget.end(), rebuilt.begin() + static_cast<std::ptrdiff_t>(*at)))
    fail("rebuilt page does not hold the target alone");
}

// The parsers of one whole page.
void parse_page(std::span<const std::uint8_t> page, const PageHeader& header) {
  (void)tarnwick::page_crc(page);
  (void)tarnwick::begins_comment_header(page);
  (void)tarnwick::lone_record_in(page);
  const auto layout = tarnwick::measure_comment(header.lacing(), header.body());
  if (!layout) return;
  tarnwick::HeapBuf out;
  std::size_t size = 0;
  if (tarnwick::rebuild_comment_page(page, *layout, kTarget, out, size) == tarnwick::Rebuilt::kBuilt)
    check_rebuilt(page, out.span().first(size));
}

// The pages from the start, as the header view lays them out; returns where
// the whole pages end.
std::size_t walk_pages(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (const auto header = PageHeader::over(bytes.subspan(at))) {
    (void)header->version();
    (void)header->continued_packet();
    if (!header->has_capture() || !header->is_whole()) {
      (void)tarnwick::measure_comment(header->lacing(), header->body());
      break;
    }
    parse_page(bytes.subspan(at, header->page_size()), *header);
    at += header->page_size();
  }
  return at;
}

class MemorySource final : public tarnwick::ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : ByteSource(&MemorySource::read), bytes_(bytes) {}

 private:
  static std::int64_t read(ByteSource& self, std::span<std::uint8_t> into) {
    auto& me = static_cast<MemorySource&>(self);
    const std::size_t n = std::min({into.size(), me.bytes_.size() - me.at_, std::size_t{4096}});
    std::copy_n(me.bytes_.begin() + static_cast<std::ptrdiff_t>(me.at_), n, into.begin());
    me.at_ += n;
    return static_cast<std::int64_t>(n);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The reader hands out the same pages the view finds, in place, and the bytes
// it asks to flush are the input's.
void read_pages(std::span<const std::uint8_t> bytes, std::size_t whole_end) {
  static std::vector<std::uint8_t> buf(tarnwick::kMaxPage);
  MemorySource source(bytes);
  tarnwick::PageReader in(source, buf);
  std::size_t flushed = 0;
  auto flush = [&](std::span<const std::uint8_t> pages) {
    if (!std::equal(pages.begin(), pages.end(), bytes.begin() + static_cast<std::ptrdiff_t>(flushed)))
      fail("flushed bytes are not the input's");
    flushed += pages.size();
    return true;
  };
  tarnwick::PageRead got;
  while ((got = in.next(flush)) == tarnwick::PageRead::kPage) {
    const auto start = static_cast<std::size_t>(in.page_start());
    if (!std::equal(in.page().begin(), in.page().end(), bytes.begin() + static_cast<std::ptrdiff_t>(start)))
      fail("page read is not the input's");
  }
  if (got == tarnwick::PageRead::kEnd && static_cast<std::size_t>(in.page_start()) != whole_end)
    fail("reader and view disagree on where the pages end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tarnwick::find_comment_header(bytes);
  read_pages(bytes, walk_pages(bytes));
  // Two bytes choose a range for page_holding in the rest.
  if (size >= 2) {
    const std::int64_t from = data[0] * 8 - 16;
    (void)tarnwick::page_holding(bytes.subspan(2), from, from + data[1] - 8);
  }
  return 0;
}
