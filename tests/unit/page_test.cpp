// Pages held in memory: the header view, the reader, and finding the page
// that holds a range of bytes.
#include "ogg/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg_builder.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;
using fixtures::PageShape;

// Each packet goes through add_packet, which writes its lacing values as well as its bytes, so the
// tests below rely on how lengths are laced: 300 bytes give 255 45, and 255 bytes give 255 0. The
// checksum field is left unset, which makes the stored checksum expected below the right one.
PageShape page_of(std::vector<Bytes> packets, std::uint8_t flags = 0, std::uint32_t sequence = 0) {
  PageShape p;
  p.flags = flags;
  p.sequence = sequence;
  for (const Bytes& packet : packets) p.add_packet(packet);
  return p;
}

// Three pages, their bodies 10, 300 and 0 bytes long.
std::vector<PageShape> three_pages() {
  // With 27 fixed header bytes and one byte per lacing value, the pages are 38, 329 and 27 bytes
  // long. They begin at offsets 0, 38 and 367, and the file is 394 bytes; the numbers in the tests
  // below follow from these sizes, so a change here shifts them all.
  return {page_of({Bytes(10, 'a')}), page_of({Bytes(300, 'b')}, fixtures::kContinued, 1),
          fixtures::zero_segment_page(2)};
}

TEST(PageHeaderTest, ReadsTheFieldsByName) {
  struct Row {
    const char* name;
    PageShape page;
    std::size_t segments;
    std::size_t body;
  };
  // A view is still made over a page of another version and only tells the number; it is the
  // reader that stops there, with kBadVersion.
  PageShape version_1 = page_of({Bytes(5, 'v')});
  version_1.version = 1;
  // The stored value is kept apart from the computed one: stored_crc must give back this number as
  // it lies in the page, while page_crc over the same bytes must still come to the right checksum.
  PageShape wrong_crc = page_of({Bytes(5, 'w')}, fixtures::kBos | fixtures::kEos);
  wrong_crc.crc = 0xA1B2C3D4u;
  const Row rows[] = {
      {"one short packet", page_of({Bytes(10, 'a')}), 1, 10},
      {"a packet of 255 takes a closing 0", page_of({Bytes(255, 'b')}, fixtures::kContinued), 2, 255},
      {"two packets", page_of({Bytes(300, 'c'), Bytes(0)}), 3, 300},
      {"no segments", fixtures::zero_segment_page(4), 0, 0},
      {"version 1", version_1, 1, 5},
      {"stored checksum wrong", wrong_crc, 1, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = fixtures::render(row.page);
    const auto header = PageHeader::over(bytes);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->has_capture());
    EXPECT_EQ(header->version(), row.page.version);
    EXPECT_EQ(header->continued_packet(), (row.page.flags & fixtures::kContinued) != 0);
    EXPECT_EQ(header->stored_crc(), row.page.crc.value_or(fixtures::right_crc(row.page)));
    EXPECT_EQ(page_crc(bytes), fixtures::right_crc(row.page));
    EXPECT_EQ(header->segment_count(), row.segments);
    EXPECT_TRUE(std::ranges::equal(header->lacing(), row.page.segments));
    EXPECT_EQ(header->header_size(), 27 + row.segments);
    EXPECT_EQ(header->body_size(), row.body);
    EXPECT_EQ(header->page_size(), bytes.size());
    EXPECT_TRUE(header->is_whole());
    EXPECT_TRUE(std::ranges::equal(header->body(), row.page.body));
  }
}

// A view over fewer bytes than the page tells what is there and no more.
TEST(PageHeaderTest, CutShortPageIsNotWhole) {
  // The page is 350 bytes: 27 fixed, 3 lacing values and 320 of body. No view exists over 26
  // bytes, since the fixed part is not all there; from 27 on there is one, and its accessors must
  // stay within the bytes given.
  const Bytes bytes = fixtures::render(page_of({Bytes(300, 'c'), Bytes(20, 'd')}));  // lacing 255 45 20
  EXPECT_FALSE(PageHeader::over(std::span(bytes).first(26)));
  struct Row {
    std::size_t kept;
    std::size_t lacing;
    std::size_t body;
  };
  // At 29 bytes two of the three lacing values are there, so the table is not complete and the
  // body is empty. At 31 the table is complete and one body byte follows. At 349 only the last of
  // the 320 body bytes is missing, and the page is still not whole.
  for (const Row row : {Row{27, 0, 0}, Row{29, 2, 0}, Row{30, 3, 0}, Row{31, 3, 1}, Row{bytes.size() - 1, 3, 319}}) {
    SCOPED_TRACE(row.kept);
    const auto header = PageHeader::over(std::span(bytes).first(row.kept));
    ASSERT_TRUE(header);
    // The count comes from the fixed part of the header, so it is 3 even where the table itself is
    // cut off; lacing() may therefore be shorter than segment_count().
    EXPECT_EQ(header->segment_count(), 3u);
    EXPECT_EQ(header->has_lacing(), row.lacing == 3);
    EXPECT_EQ(header->lacing().size(), row.lacing);
    EXPECT_EQ(header->body().size(), row.body);
    EXPECT_FALSE(header->is_whole());
  }
  // The view is made without regard to the capture pattern, so a caller has to ask has_capture()
  // itself.
  Bytes no_capture = bytes;
  no_capture[3] = 's';
  EXPECT_FALSE(PageHeader::over(no_capture)->has_capture());
}

TEST(PageHoldingTest, FindsThePageWhoseBodyHoldsTheRange) {
  const auto pages = three_pages();
  const Bytes file = fixtures::render(pages);
  const auto parsed = fixtures::split_pages(file);
  ASSERT_EQ(parsed.size(), 3u);
  // Offsets come from the parsed pages, not from page_holding. For page 1 they are start 38, body
  // 38 + 27 + 2 = 67 and end 367; for page 2, without segments or body, body and end are both 394.
  const auto start = [&](std::size_t i) { return static_cast<std::int64_t>(parsed[i].offset); };
  const auto body = [&](std::size_t i) { return start(i) + 27 + static_cast<std::int64_t>(parsed[i].segments.size()); };
  const auto end = [&](std::size_t i) { return start(i) + static_cast<std::int64_t>(parsed[i].size); };
  Bytes no_capture = file;
  no_capture[parsed[1].offset] = 'X';
  // One byte short of page 1's end, 366 bytes in all. The range asked for in the last row lies
  // within these bytes, yet no page is found, because the page holding it is not complete.
  const Bytes cut(file.begin(), file.begin() + end(1) - 1);

  // A range is half open, from `from` up to but not including `to`, so one that ends exactly on a
  // page's end still belongs to that page. `bytes` is a reference: the buffers above must outlive
  // the rows.
  struct Row {
    const char* name;
    const Bytes& bytes;
    std::int64_t from, to;
    std::optional<std::size_t> page;
  };
  const Row rows[] = {
      {"starts on page 0's body", file, body(0), body(0) + 4, 0},
      {"ends on page 0's end", file, end(0) - 4, end(0), 0},
      {"page 1's body whole", file, body(1), end(1), 1},
      {"spans pages 0 and 1", file, end(0) - 2, body(1) + 2, std::nullopt},
      {"runs one byte past page 1", file, body(1), end(1) + 1, std::nullopt},
      {"starts in page 1's header", file, start(1) + 5, body(1) + 1, std::nullopt},
      {"starts in page 1's segment table", file, body(1) - 1, body(1) + 1, std::nullopt},
      {"past the end", file, end(2) + 1, end(2) + 5, std::nullopt},
      {"before the start", file, -4, 2, std::nullopt},
      {"page 1 lacks its capture pattern", no_capture, body(1), body(1) + 4, std::nullopt},
      {"a page before it lacks it", no_capture, body(2), body(2), std::nullopt},
      {"pages after page 0 are not looked at", no_capture, body(0), body(0) + 1, 0},
      {"the page runs past the bytes", cut, body(1), body(1) + 1, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = page_holding(row.bytes, row.from, row.to);
    ASSERT_EQ(found.has_value(), row.page.has_value());
    if (!found) continue;
    EXPECT_EQ(found->start, start(*row.page));
    EXPECT_EQ(found->body, body(*row.page));
    EXPECT_EQ(found->end, end(*row.page));
  }
}

// Bytes in memory, handed out `step` at a time; a read that would reach
// `fail_at` fails.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::span<const std::uint8_t> bytes, std::size_t step, std::size_t fail_at = SIZE_MAX)
      : ByteSource(&MemorySource::read), bytes_(bytes), step_(step), fail_at_(fail_at) {}

 private:
  // The base calls back through this plain function pointer. The cast holds because the function
  // is private and handed over only by this class's own constructor, so `self` is a MemorySource.
  static std::int64_t read(ByteSource& self, std::span<std::uint8_t> into) {
    return static_cast<MemorySource&>(self).take(into);
  }
  std::int64_t take(std::span<std::uint8_t> into) {
    // At the end of the bytes n is 0, which reports the end of input rather than a failure.
    const std::size_t n = std::min({into.size(), step_, bytes_.size() - at_});
    // A failing read copies nothing and leaves at_ where it was. The second half makes a read at
    // the very end fail too once fail_at_ has been reached, instead of reporting the end; with the
    // default SIZE_MAX neither half comes true.
    if (at_ + n > fail_at_ || (n == 0 && at_ >= fail_at_)) return -1;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return static_cast<std::int64_t>(n);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t step_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

// What a reader over `bytes` found, page by page, until it stopped; the pages
// it was asked to flush and the pending ones at the end make up the input.
struct ReadLog {
  std::vector<PageRead> results;
  std::vector<std::int64_t> starts;
  Bytes flushed;
};

ReadLog read_all(std::span<const std::uint8_t> bytes, std::size_t buffer, std::size_t step,
                 std::size_t fail_at = SIZE_MAX) {
  MemorySource source(bytes, step, fail_at);
  std::vector<std::uint8_t> buf(buffer);
  PageReader in(source, buf);
  ReadLog log;
  auto flush = [&](std::span<const std::uint8_t> pages) {
    log.flushed.insert(log.flushed.end(), pages.begin(), pages.end());
    return true;
  };
  for (;;) {
    // The result and the page start are logged before the loop stops, so both lists also hold an
    // entry for the call that found no page, and the tests can check where the reader stood then.
    const PageRead got = in.next(flush);
    log.results.push_back(got);
    log.starts.push_back(in.page_start());
    if (got != PageRead::kPage) break;
    EXPECT_TRUE(PageHeader::over(in.page())->is_whole());
    EXPECT_EQ(in.page().size(), in.header().page_size());
  }
  // What was never flushed is still in the buffer, along with bytes read beyond the last page.
  // Added after the flushed bytes, it must give the input again in order, however much of it went
  // through flush. It is copied here because the span points into `buf`, which ends with this
  // function.
  const auto rest = in.pending();
  log.flushed.insert(log.flushed.end(), rest.begin(), rest.end());
  return log;
}

TEST(PageReaderTest, HandsOutEveryPageWhateverTheReadsAndBuffer) {
  const Bytes file = fixtures::render(three_pages());
  const auto parsed = fixtures::split_pages(file);
  // The first size is filled to its last byte by the 394-byte file, and the reader must still go
  // on to find the end. Steps of 1 and 7 split headers, tables and bodies across reads.
  for (const std::size_t buffer : {file.size(), std::size_t{400}}) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, file.size()}) {
      SCOPED_TRACE(std::to_string(buffer) + " " + std::to_string(step));
      const ReadLog log = read_all(file, buffer, step);
      EXPECT_EQ(log.results,
                (std::vector<PageRead>{PageRead::kPage, PageRead::kPage, PageRead::kPage, PageRead::kEnd}));
      for (std::size_t i = 0; i < parsed.size(); ++i)
        EXPECT_EQ(log.starts[i], static_cast<std::int64_t>(parsed[i].offset));
      EXPECT_EQ(log.flushed, file);
    }
  }
}

TEST(PageReaderTest, StopsAtWhatIsNotAWholePage) {
  const Bytes file = fixtures::render(three_pages());
  const Bytes next = fixtures::render(fixtures::zero_segment_page(3));
  PageShape version_1 = fixtures::zero_segment_page(3);
  version_1.version = 1;
  // A 630-byte page with lacing 255 255 90. Cut to 29 bytes it has two of its three lacing values;
  // cut to 40 it has the whole table and 10 of 600 body bytes.
  const Bytes table_page = fixtures::render(page_of({Bytes(600, 'x')}));
  struct Row {
    const char* name;
    Bytes bytes;
    PageRead result;
    std::size_t fail_at = SIZE_MAX;
  };
  // Four bytes that are not the capture pattern mean lost sync even though a header would need 27,
  // while "Ogg" could still begin a page and counts as a short header. In the last row, reads of 5
  // get to 395; the next would reach 400, past the limit of 396, so the result is kStopped and not
  // a short header.
  const Row rows[] = {
      {"junk after the pages", fixtures::concat({file, fixtures::bytes_of("junk")}), PageRead::kSyncLost},
      {"three bytes after the pages", fixtures::concat({file, fixtures::bytes_of("Ogg")}), PageRead::kShortHeader},
      {"a header cut short", fixtures::concat({file, std::span(next).first(26)}), PageRead::kShortHeader},
      {"version 1", fixtures::concat({file, fixtures::render(version_1)}), PageRead::kBadVersion},
      {"segment table cut short", fixtures::concat({file, std::span(table_page).first(29)}), PageRead::kShortTable},
      {"body cut short", fixtures::concat({file, std::span(table_page).first(40)}), PageRead::kShortBody},
      {"a read fails", fixtures::concat({file, next}), PageRead::kStopped, file.size() + 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ReadLog log = read_all(row.bytes, 1024, 5, row.fail_at);
    // Three good pages, then the stop, whose page start is the offset just after them, 394: where
    // the bytes that make no page begin.
    ASSERT_EQ(log.results.size(), 4u);
    EXPECT_EQ(log.results[3], row.result);
    EXPECT_EQ(log.starts[3], static_cast<std::int64_t>(file.size()));
  }
}

TEST(PageReaderTest, ReportsWhereAReadFailedAndAFlushRefused) {
  const Bytes file = fixtures::render(three_pages());
  // Reads of 16 end at 48, enough for page 0's 38 bytes, and go on to 96 for page 1, which ends at
  // 367. The next would reach 112, past 100, so the failure is reported at 96, the end of what was
  // read.
  MemorySource source(file, 16, 100);
  std::vector<std::uint8_t> buf(file.size());
  PageReader in(source, buf);
  auto flush = [](std::span<const std::uint8_t>) { return true; };
  EXPECT_EQ(in.next(flush), PageRead::kPage);
  EXPECT_EQ(in.next(flush), PageRead::kStopped);
  EXPECT_TRUE(in.read_failed());
  EXPECT_EQ(in.error_at(), 96);

  // A buffer that must be emptied for the second page, and a flush that refuses.
  MemorySource whole(file, file.size());
  // Page 1 fits by itself with its 329 bytes, but not behind page 0, as 38 + 329 is 367. The first
  // call needs no flush and succeeds; the second has to empty the buffer and is refused. Both
  // causes give kStopped, and read_failed() tells them apart.
  std::vector<std::uint8_t> small(350);
  PageReader refused(whole, small);
  auto refuse = [](std::span<const std::uint8_t>) { return false; };
  EXPECT_EQ(refused.next(refuse), PageRead::kPage);
  EXPECT_EQ(refused.next(refuse), PageRead::kStopped);
  EXPECT_FALSE(refused.read_failed());
}

}  // namespace
}  // namespace tarnwick::test
