// The page walker reads the file once, front to back, through one buffer of
// a few hundred KiB, and takes it apart a page at a time: the 27-byte header,
// the segment table it announces, then the body the lacing values add up to.
// Mode 1 recomputes each page's checksum and writes the right one back in
// place; mode 2 copies the pages into a fresh temporary file straight from the
// buffer, rebuilding the page that begins a Vorbis comment header, and puts
// the copy in place of the input only when all of it is on disk.
//
// A read that fails is never taken for the end of the file: the walk then
// stops, and mode 2 replaces nothing.
#include "oggnav.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comment.h"
#include "crc32.h"
#include "foldersync.h"
#include "handles.h"
#include "platform.h"

namespace tarnwick {

namespace {

constexpr std::array<std::uint8_t, 4> capture_pattern = {'O', 'g', 'g', 'S'};
// Room for at least one page of the largest size, and big enough that a
// large file costs few reads.
constexpr std::size_t kReadBlock = 256 * 1024;
static_assert(kReadBlock >= kMaxPage);
// The replacement comment list: count 1, length 24, then the record.
constexpr std::size_t kListSize = 8 + kRecordSize;

void print_alloc_failure(Report& rep, std::size_t n) {
  console(rep, "!!! !!! Error allocating %d bytes of memory. Program terminating\n", static_cast<int>(n));
}

bool has_capture(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= capture_pattern.size() &&
         std::equal(capture_pattern.begin(), capture_pattern.end(), bytes.begin());
}

// The input as a sequence of bytes in one buffer. `need` makes bytes from the
// current page on available, reading more (and moving what is left of the
// buffer to its front when the page would not fit) as it must. Mode 2 copies
// pages out of the buffer: the bytes from `mark` to the current page are
// pages still to be written, and `flush` is asked to write them before they
// move.
class PageReader {
 public:
  PageReader(const platform::Fd& fd, std::span<std::uint8_t> buf) : fd_(fd), buf_(buf) {}

  // The bytes available from the current page on, at most `n`: fewer only at
  // the end of the file. -1 after a read error, whose offset is error_at().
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

// The comment packet as it stands at the start of a page: how many lacing
// values carry it and where its comment list begins and ends.
struct CommentLayout {
  std::size_t lacing_values = 0;  // lacing values of the comment packet
  std::int64_t comment_base = 0;  // body offset of the comment count
  std::int64_t offset = 0;        // body offset just past the last comment
};

// Measures the comment packet that opens `body`, reading only within the
// packet as laced. No value when the packet does not end on this page or its
// stored lengths run past it.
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
    c.offset += static_cast<std::int64_t>(*len) + 4;
    if (c.offset > static_cast<std::int64_t>(packet.size())) return std::nullopt;
  }
  return c;
}

// Builds the page with the comment list replaced by the one comment ogg_corr,
// and writes it. The comment packet is re-laced for its new length; every
// other lacing value and every byte after the old list stays as it was.
// False with the message written; `refused` tells a page that cannot be
// rebuilt within one page.
bool rebuild_page(Report& rep, const platform::Fd& out, std::span<const std::uint8_t> page, const CommentLayout& c,
                  bool& refused) {
  refused = false;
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
  if (new_count > 255) {
    refused = true;
    return false;
  }

  const std::size_t base_size =
      kPageHeader + new_count + static_cast<std::size_t>(static_cast<std::int64_t>(body.size()) + newst);
  HeapBuf newdatabuf;
  if (!newdatabuf.allocate(base_size)) {
    print_alloc_failure(rep, base_size);
    return false;
  }
  auto dst = newdatabuf.span();
  std::size_t base = 0;
  auto append = [&](std::span<const std::uint8_t> src) {
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(base));
    base += src.size();
  };
  append(page.first(kPageHeader));
  put_le32(dst, kPageCrcAt, 0);
  dst[kPageSegCountAt] = static_cast<std::uint8_t>(new_count);
  for (std::size_t i = 0; i < full; ++i) dst[base++] = 255;
  dst[base++] = static_cast<std::uint8_t>(new_len % 255);
  append(segment_table.subspan(c.lacing_values));
  append(body.first(static_cast<std::size_t>(c.comment_base)));
  append(ogg_corr_N);
  append(body.subspan(static_cast<std::size_t>(c.offset)));

  put_le32(dst, kPageCrcAt, get_crc(0, dst.first(base)));
  if (platform::write_all(out, dst.first(base))) return true;
  console(rep, " Write - FAILED L:%d!\n", 282);
  return false;
}

// The read buffer of the walks on this thread, made once.
std::span<std::uint8_t> read_buffer() {
  thread_local HeapBuf buf;
  if (buf.size() == 0 && !buf.allocate(kReadBlock)) return {};
  return buf.span();
}

// The file that a rewrite replaces: a symbolic link is followed, so that the
// link stays a link and its target is corrected; any other name is used as
// given.
std::string rewrite_target(const char* fname) {
  std::string target;
  if (platform::is_link(fname) && platform::real_path(fname, target)) return target;
  return fname;
}

}  // namespace

std::uint32_t page_crc(std::span<const std::uint8_t> page) {
  static constexpr std::array<std::uint8_t, 4> kZero{};
  std::uint32_t crc = get_crc(0, page.first(kPageCrcAt));
  crc = get_crc(crc, kZero);
  return get_crc(crc, page.subspan(kPageCrcAt + 4));
}

void remove_leftover(const char* fname) {
  (void)platform::remove_file((rewrite_target(fname) + "~.tmp").c_str());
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
    for (const std::uint8_t v : bytes.subspan(static_cast<std::size_t>(at) + kPageHeader, seg_count)) end += v;
    if (end > size) return std::nullopt;
    if (from < end) {
      if (from < body || to > end) return std::nullopt;
      return PageSpan{at, body, end};
    }
    at = end;
  }
  return std::nullopt;
}

namespace {

// The walk of both modes. In mode 2 a copy that was written whole goes to
// `out`, still to be synced and put in place.
int walk(Report& rep, const char* fname, int mod, std::unique_ptr<Rewrite>* out) {
  const std::string target = mod == 2 ? rewrite_target(fname) : std::string(fname);
  platform::FileInfo info;
  platform::Fd file = platform::open_regular(target.c_str(), platform::Access::kUpdate, &info);
  if (!file) {
    console(rep, "!!! Error opening file: %s\n", fname);
    // A repair that cannot even start has not made the file whole.
    return mod == 1 ? kWalkIoError : -1;
  }
  std::optional<TempFile> file_new;
  if (mod == 2) {
    file_new.emplace(target + "~.tmp");
    if (!file_new->created()) {
      console(rep, "!!! Error opening new_file: %s\n", file_new->name().c_str());
      return -1;
    }
  }
  const std::span<std::uint8_t> buf = read_buffer();
  if (buf.empty()) {
    print_alloc_failure(rep, kReadBlock);
    return -1;
  }

  // Mode 2: the unchanged pages go out straight from the read buffer, in as
  // few writes as the buffer allows.
  auto flush = [&](std::span<const std::uint8_t> pages) {
    if (mod != 2 || pages.empty() || platform::write_all(file_new->fd(), pages)) return true;
    console(rep, " Write - FAILED L:%d!\n", 300);
    return false;
  };
  PageReader in(file, buf);
  bool io_failed = false;
  auto stop = [&]() {
    if (in.read_failed()) {
      report_read_error(rep, in.error_at());
      return kWalkIoError;
    }
    return -1;
  };

  for (;;) {
    const std::int64_t got = in.need(kPageHeader, flush);
    if (got < 0) return stop();
    if (got == 0) break;
    const std::int64_t page_start = in.page_start();
    const auto off = static_cast<long long>(page_start);
    auto part_header = in.page(static_cast<std::size_t>(got));
    if (got >= static_cast<std::int64_t>(capture_pattern.size()) && !has_capture(part_header)) {
      console(rep, "!!! --- sync lost at offset %lld (0x%llX), must be 'OggS', is '%c%c%c%c' ---\n", off,
              static_cast<unsigned long long>(off), part_header[0], part_header[1], part_header[2], part_header[3]);
      return -1;
    }
    if (got < static_cast<std::int64_t>(kPageHeader)) {
      console(rep, "!!! --- incomplete page header at offset %lld (0x%llX): %lld of 27 bytes ---\n", off,
              static_cast<unsigned long long>(off), static_cast<long long>(got));
      return -1;
    }
    if (part_header[4] != 0) {
      console(rep, "!!! --- unknown version of page header structure, must be 0, is %d ---\n", part_header[4]);
      return -1;
    }

    const std::size_t seg_count = part_header[kPageSegCountAt];
    const std::size_t table_end = kPageHeader + seg_count;
    const std::int64_t have_table = in.need(table_end, flush);
    if (have_table < 0) return stop();
    if (have_table < static_cast<std::int64_t>(table_end)) {
      const auto at = static_cast<long long>(in.read_end());
      console(rep, "!!! --- Error reading segment table of %zu bytes at offset %lld (0x%llX) ---\n", seg_count, at,
              static_cast<unsigned long long>(at));
      return -1;
    }
    std::size_t page_data_size = 0;
    for (const std::uint8_t v : in.page(table_end).subspan(kPageHeader)) page_data_size += v;
    const std::size_t page_size = table_end + page_data_size;
    const std::int64_t have_page = in.need(page_size, flush);
    if (have_page < 0) return stop();
    if (have_page < static_cast<std::int64_t>(page_size)) {
      console(rep, "!!! --- Error reading page content\n");
      return -1;
    }
    const auto page = in.page(page_size);
    const std::uint32_t crc32_file = *le32_at(page, static_cast<std::int64_t>(kPageCrcAt));

    if (mod == 1) {
      const std::uint32_t crc32 = page_crc(page);
      if (crc32 != crc32_file) {
        std::array<std::uint8_t, 4> crc_bytes{};
        put_le32(crc_bytes, 0, crc32);
        if (!platform::write_all_at(file, page_start + static_cast<std::int64_t>(kPageCrcAt), crc_bytes)) {
          console(rep, " Corrected - FAILED !\n");
          io_failed = true;
        }
      }
    } else if (mod == 2) {
      const auto body = page.subspan(table_end);
      const bool comment_flag = body.size() > 7 && (page[5] & 0x01) == 0 && body[0] == 3;
      if (comment_flag) {
        const auto layout = measure_comment(page.subspan(kPageHeader, seg_count), body);
        bool refused = !layout;
        bool ok = false;
        if (layout && flush(in.pending())) ok = rebuild_page(rep, file_new->fd(), page, *layout, refused);
        if (refused) console(rep, "!!! --- Error set segment_table \n");
        if (!ok) return -1;
        in.advance(page_size);
        in.set_mark();
        continue;
      }
    }
    in.advance(page_size);
  }

  if (mod == 1) return io_failed ? kWalkIoError : 0;

  // Mode 2: the copy must be whole and carry the input's permissions.
  if (!flush(in.pending())) return -1;
  if (!platform::copy_access(file_new->fd(), info)) {
    console(rep, " Write - FAILED L:%d!\n", 340);
    return -1;
  }
  *out = std::make_unique<Rewrite>(Rewrite{fname, target, info, std::move(*file_new), false});
  return 0;
}

}  // namespace

int oggnav(Report& rep, const char* fname, int mod) {
  if (mod != 2) return walk(rep, fname, mod, nullptr);
  std::unique_ptr<Rewrite> rw;
  const int r = rewrite_begin(rep, fname, rw);
  return r != 0 ? r : rewrite_end(rep, *rw);
}

int rewrite_end(Report& rep, Rewrite& rw) {
  const int done = rewrite_commit(rep, rw, false);
  if (rw.replaced && !sync_folder_shared(platform::folder_of(rw.target))) report_folder_sync_failure(rep, rw);
  return done;
}

int rewrite_begin(Report& rep, const char* fname, std::unique_ptr<Rewrite>& out) {
  out.reset();
  return walk(rep, fname, 2, &out);
}

int rewrite_commit(Report& rep, Rewrite& rw, bool synced) {
  // On disk before it may take the input's place: synced here, unless the
  // whole file system was synced after the copy was written.
  const bool on_disk = synced || platform::sync(rw.temp.fd());
  if (!rw.temp.close() || !on_disk) {
    console(rep, " Write - FAILED L:%d!\n", 330);
    return -1;
  }
  // Another program may have put a new version in place meanwhile: the
  // corrected old content must not overwrite it.
  switch (platform::replace_unchanged(rw.temp.name().c_str(), rw.target.c_str(), rw.info)) {
    case platform::Replaced::kDone:
      break;
    case platform::Replaced::kChanged:
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      return -1;
    case platform::Replaced::kFailed:
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      return 0;
    case platform::Replaced::kStuck:
      // The other program's version now stands under the temporary name.
      rw.temp.keep();
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      return -1;
  }
  rw.replaced = true;
  return 0;
}

void report_folder_sync_failure(Report& rep, const Rewrite& rw) {
  console(rep, "!!! --- Error: unable to sync the folder of %s\n", rw.fname.c_str());
}

}  // namespace tarnwick
