// The page walker reads the file once, front to back, through one buffer of
// a few hundred KiB, and takes it apart a page at a time (see PageReader).
// Three jobs share that loop: the check only reads; the checksum repair writes each wrong checksum
// back in place; the header rebuild copies the pages into a fresh temporary
// file straight from the buffer, rebuilding the page that begins a Vorbis
// comment header, and puts the copy in place of the input only when all of
// it is on disk.
//
// A read that fails is never taken for the end of the file: the walk then
// stops, and the rebuild replaces nothing.
#include "walker/oggnav.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ogg/page.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "record/rebuild.h"
#include "record/record.h"
#include "walker/foldersync.h"

namespace tarnwick {

namespace {

// Room for at least one page of the largest size, and big enough that a
// large file costs few reads.
constexpr std::size_t kReadBlock = 256 * 1024;
static_assert(kReadBlock >= kMaxPage);

void print_alloc_failure(Report& rep, std::size_t n) {
  console(rep, "!!! !!! Error allocating %d bytes of memory. Program terminating\n", static_cast<int>(n));
}

// The writes of a rebuild that can fail, by the number their message shows.
enum class FailedWrite {
  kUnchangedPages = 300,   // pages copied as they are
  kRebuiltPage = 282,      // a rebuilt page with the pages around it
  kClosingCopy = 330,      // syncing and closing the copy
  kCopyPermissions = 340,  // giving the copy the input's permissions
};

void report_write_failure(Report& rep, FailedWrite write) {
  console(rep, " Write - FAILED L:%d!\n", static_cast<int>(write));
  add_reason(rep.con);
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
std::string rewrite_path(const char* fname) {
  std::string path;
  if (platform::is_link(fname) && platform::real_path(fname, path)) return path;
  return fname;
}

// Where the rebuild of `path` writes its copy: the file's folder, opened,
// and the temporary name in it, and that name as the messages show it.
struct TempPlace {
  platform::Folder dir;
  std::string name;
  std::string shown;
};
TempPlace temp_place(const std::string& path) {
  TempPlace p;
  p.dir = platform::open_folder(platform::folder_of(path));
  const std::string base = platform::name_in_folder(path);
  p.name = p.dir ? temp_name(p.dir, base) : base + "~.tmp";
  p.shown = path.substr(0, path.size() - base.size()) + p.name;
  return p;
}

platform::Fd open_input(Report& rep, const char* fname, const std::string& path, platform::FileInfo& info,
                        platform::Access access = platform::Access::kUpdate) {
  platform::Fd file = platform::open_regular(path.c_str(), access, &info);
  if (!file) {
    console(rep, "!!! Error opening file: %s\n", con_name(rep, fname).c_str());
    add_reason(rep.con);
  }
  return file;
}

// The message for a page the reader could not take whole.
void report_bad_page(Report& rep, const PageReader& in, PageRead what) {
  const auto off = static_cast<long long>(in.page_start());
  const auto off_hex = static_cast<unsigned long long>(off);
  switch (what) {
    case PageRead::kSyncLost:
      // The four bytes found, which may be anything, NULs included.
      console(rep, "!!! --- sync lost at offset %lld (0x%llX), must be 'OggS', is '", off, off_hex);
      console_content(rep, std::string_view(reinterpret_cast<const char*>(in.page().data()), in.page().size()));
      console(rep, "' ---\n");
      break;
    case PageRead::kShortHeader:
      console(rep, "!!! --- incomplete page header at offset %lld (0x%llX): %lld of 27 bytes ---\n", off, off_hex,
              static_cast<long long>(in.page().size()));
      break;
    case PageRead::kBadVersion:
      console(rep, "!!! --- unknown version of page header structure, must be 0, is %d ---\n",
              static_cast<int>(in.header().version()));
      break;
    case PageRead::kShortTable: {
      const auto at = static_cast<long long>(in.read_end());
      console(rep, "!!! --- Error reading segment table of %zu bytes at offset %lld (0x%llX) ---\n",
              in.header().segment_count(), at, static_cast<unsigned long long>(at));
      break;
    }
    case PageRead::kShortBody:
      console(rep, "!!! --- Error reading page content\n");
      break;
    case PageRead::kPage:
    case PageRead::kEnd:
    case PageRead::kStopped:
      break;
  }
}

// Whether a page the reader could not take whole because the input ended
// inside it.
bool cut_off(PageRead what) {
  return what == PageRead::kShortHeader || what == PageRead::kShortTable || what == PageRead::kShortBody;
}

// How a walk reports a page the file ends inside: as the reader found it
// (the corrections), or as one line that says so (the check).
enum class CutOff { kAsRead, kOneLine };

// The loop the jobs share: hands each whole page to `take` until the end of
// the input, or until `take` (false), `flush` or the input stops it. A page
// the reader could not take whole (the file ends inside it, or its structure
// is broken) sets `broken`.
template <class Flush, class Take>
WalkEnd walk_pages(Report& rep, PageReader& in, Flush&& flush, Take&& take, bool& broken,
                   CutOff says = CutOff::kAsRead) {
  for (;;) {
    const PageRead got = in.next(flush);
    if (got == PageRead::kEnd) return WalkEnd::kWhole;
    if (got == PageRead::kPage) {
      if (!take(in)) return WalkEnd::kContentError;
      continue;
    }
    if (got == PageRead::kStopped && in.read_failed()) {
      report_read_error(rep, in.error_at());
      return WalkEnd::kIoError;
    }
    if (got == PageRead::kStopped) return WalkEnd::kContentError;  // `flush` refused, and said why
    broken = true;
    if (says == CutOff::kOneLine && cut_off(got))
      to_both(rep, "!!! --- the file ends inside a page at offset %lld.\n", static_cast<long long>(in.page_start()));
    else
      report_bad_page(rep, in, got);
    return WalkEnd::kContentError;
  }
}

// The walk of the jobs that only read the file (and write in place): every
// page handed to `take` from the shared read buffer.
template <class Take>
WalkEnd read_pages(Report& rep, const platform::Fd& file, bool& broken, CutOff says, Take&& take) {
  const std::span<std::uint8_t> buf = read_buffer();
  if (buf.empty()) {
    print_alloc_failure(rep, kReadBlock);
    return WalkEnd::kContentError;
  }
  FdSource source(file);
  PageReader in(source, buf);
  auto nothing_to_flush = [](std::span<const std::uint8_t>) { return true; };
  return walk_pages(rep, in, nothing_to_flush, take, broken, says);
}

// ---- the checksum repair ------------------------------------------------------

// Notes a page that begins a comment header: where its lone record lies, if
// it holds one, and whether that is `target` already.
void note_link(std::span<const std::uint8_t> page, std::int64_t page_start, const Record& target, Repair& noted) {
  if (!begins_comment_header(page)) return;
  CommentLink link{page_start};
  if (const auto at = lone_record_in(page)) {
    link.record_at = page_start + static_cast<std::int64_t>(*at);
    link.holds_target = std::equal(target.begin(), target.end(), page.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  noted.links.push_back(link);
}

bool checksum_right(std::span<const std::uint8_t> page) {
  return page_crc(page) == PageHeader::over(page)->stored_crc();
}

// The repair of one page held whole in `page`: its checksum written back
// when it is wrong, and `damaged` set unless this run wrote the page. False
// when the correction was not written.
bool repair_page(Report& rep, const platform::Fd& file, std::span<const std::uint8_t> page, std::int64_t page_start,
                 std::span<const ByteRange> written, bool& damaged) {
  const std::uint32_t crc = page_crc(page);
  if (crc == PageHeader::over(page)->stored_crc()) return true;
  std::array<std::uint8_t, 4> crc_bytes{};
  put_le32(crc_bytes, 0, crc);
  if (!platform::write_all_at(file, page_start + static_cast<std::int64_t>(kPageCrcAt), crc_bytes)) {
    console(rep, " Corrected - FAILED !\n");
    add_reason(rep.con);
    return false;
  }
  const std::int64_t page_end = page_start + static_cast<std::int64_t>(page.size());
  const bool ours = std::any_of(written.begin(), written.end(),
                                [&](const ByteRange& w) { return w.from < page_end && page_start < w.to; });
  if (!ours) {
    damaged = true;
    to_both(rep, "!!! --- page at offset %lld had a wrong checksum, corrected: its data may be damaged.\n",
            static_cast<long long>(page_start));
  }
  return true;
}

// ---- the header rebuild -------------------------------------------------------

// The copy as the rebuild writes it. The unchanged pages go out straight from
// the read buffer, in as few writes as the buffer allows. A rebuilt page
// waits, with the pages before it, to go out in one write with the pages
// after it.
class CopyWriter {
 public:
  CopyWriter(Report& rep, const platform::Fd& copy, const Record& target) : rep_(rep), copy_(copy), target_(target) {}
  bool flush(std::span<const std::uint8_t> pages);
  // Rebuilds the page just read when it begins a comment header.
  bool take(PageReader& in);
  // The comments the rebuilt headers dropped.
  std::vector<std::string> removed;
  // A page was copied with a wrong checksum.
  bool wrong_checksum = false;

 private:
  Report& rep_;
  const platform::Fd& copy_;
  const Record& target_;
  std::span<const std::uint8_t> held_before_;
  HeapBuf held_page_;
  std::size_t held_size_ = 0;
};

bool CopyWriter::flush(std::span<const std::uint8_t> pages) {
  if (held_size_ == 0) {
    if (pages.empty() || platform::write_all(copy_, pages)) return true;
    report_write_failure(rep_, FailedWrite::kUnchangedPages);
    return false;
  }
  const std::array<std::span<const std::uint8_t>, 3> parts = {held_before_, held_page_.span().first(held_size_), pages};
  held_size_ = 0;
  held_before_ = {};
  if (platform::write_all_parts(copy_, parts)) return true;
  report_write_failure(rep_, FailedWrite::kRebuiltPage);
  return false;
}

bool CopyWriter::take(PageReader& in) {
  const auto page = in.page();
  if (!checksum_right(page)) wrong_checksum = true;
  if (!begins_comment_header(page)) return true;
  const auto layout = measure_comment(in.header().lacing(), in.header().body());
  if (!layout) {
    console(rep_, "!!! --- Error set segment_table \n");
    return false;
  }
  // A page rebuilt before goes out first, with the pages up to this one.
  if (held_size_ != 0) {
    if (!flush(in.pending())) return false;
    in.set_mark();
  }
  held_before_ = in.pending();
  switch (rebuild_comment_page(page, *layout, target_, held_page_, held_size_)) {
    case Rebuilt::kBuilt:
      break;
    case Rebuilt::kRefused:
      console(rep_, "!!! --- Error set segment_table \n");
      return false;
    case Rebuilt::kNoMemory:
      print_alloc_failure(rep_, held_size_);
      held_size_ = 0;
      return false;
  }
  removed.insert(removed.end(), layout->dropped.begin(), layout->dropped.end());
  in.mark_past_page();
  return true;
}

// The temporary file beside `path`, created; none with the message written.
std::optional<TempFile> create_copy(Report& rep, const std::string& path) {
  TempPlace place = temp_place(path);
  std::optional<TempFile> copy(std::in_place, std::move(place.dir), std::move(place.name), std::move(place.shown));
  if (copy->created()) return copy;
  console(rep, "!!! Error opening new_file: %s\n", con_name(rep, copy->shown()).c_str());
  add_reason(rep.con);
  return std::nullopt;
}

}  // namespace

void remove_leftover(const char* fname) {
  const TempPlace p = temp_place(rewrite_path(fname));
  if (p.dir) (void)platform::remove_file(p.dir, p.name);
}

bool Repair::every_link_has_record() const {
  return std::all_of(links.begin(), links.end(), [](const CommentLink& l) { return l.has_record(); });
}

Repair repair_checksums(Report& rep, const char* fname, const Record& target, std::span<const ByteRange> written) {
  Repair noted;
  platform::FileInfo info;
  const platform::Fd file = open_input(rep, fname, fname, info);
  if (!file) {
    // A repair that cannot even start has not made the file whole.
    noted.end = WalkEnd::kIoError;
    return noted;
  }
  bool unwritten = false;
  noted.end = read_pages(rep, file, noted.damaged, CutOff::kAsRead, [&](const PageReader& page) {
    note_link(page.page(), page.page_start(), target, noted);
    if (!repair_page(rep, file, page.page(), page.page_start(), written, noted.damaged)) unwritten = true;
    return true;
  });
  if (noted.end == WalkEnd::kWhole && unwritten) noted.end = WalkEnd::kIoError;
  return noted;
}

Repair note_links(Report& rep, const char* fname, const Record& target) {
  Repair noted;
  platform::FileInfo info;
  const platform::Fd file = open_input(rep, fname, fname, info, platform::Access::kRead);
  if (!file) {
    noted.end = WalkEnd::kIoError;
    return noted;
  }
  noted.end = read_pages(rep, file, noted.damaged, CutOff::kAsRead, [&](const PageReader& page) {
    note_link(page.page(), page.page_start(), target, noted);
    if (!checksum_right(page.page())) noted.damaged = true;
    return true;
  });
  return noted;
}

Checked check_pages(Report& rep, const char* fname) {
  Checked found;
  platform::FileInfo info;
  const platform::Fd file = open_input(rep, fname, fname, info, platform::Access::kRead);
  if (!file) {
    found.end = WalkEnd::kIoError;
    return found;
  }
  found.end = read_pages(rep, file, found.damaged, CutOff::kOneLine, [&](const PageReader& page) {
    if (!checksum_right(page.page())) {
      found.damaged = true;
      to_both(rep, "!!! --- page at offset %lld has a wrong checksum.\n", static_cast<long long>(page.page_start()));
    }
    return true;
  });
  return found;
}

CopyResult rewrite_begin(Report& rep, const char* fname, const Record& target, std::unique_ptr<Rewrite>& out,
                         RebuildFindings* found) {
  out.reset();
  const std::string path = rewrite_path(fname);
  platform::FileInfo info;
  const platform::Fd file = open_input(rep, fname, path, info);
  if (!file) return CopyResult::kFailed;
  std::optional<TempFile> copy = create_copy(rep, path);
  if (!copy) return CopyResult::kFailed;
  // A fresh file no one else knows of yet: the lock is there for the taking.
  platform::Fd copy_lock;
  (void)platform::lock_created(copy->fd(), copy->folder(), copy->name(), copy_lock);
  const std::span<std::uint8_t> buf = read_buffer();
  if (buf.empty()) {
    print_alloc_failure(rep, kReadBlock);
    return CopyResult::kFailed;
  }
  FdSource source(file);
  PageReader in(source, buf);
  CopyWriter writer(rep, copy->fd(), target);
  auto flush = [&](std::span<const std::uint8_t> pages) { return writer.flush(pages); };
  bool broken = false;
  const WalkEnd end = walk_pages(rep, in, flush, [&](PageReader& page) { return writer.take(page); }, broken);
  if (found != nullptr) found->damaged = writer.wrong_checksum || broken;
  switch (end) {
    case WalkEnd::kWhole:
      break;
    case WalkEnd::kContentError:
      return CopyResult::kFailed;
    case WalkEnd::kIoError:
      return CopyResult::kReadFailed;
  }
  // The copy must be whole and carry the input's permissions.
  if (!flush(in.pending())) return CopyResult::kFailed;
  platform::FileInfo written;
  if (!platform::stat_fd(copy->fd(), written) || !platform::copy_access(copy->fd(), info, written)) {
    report_write_failure(rep, FailedWrite::kCopyPermissions);
    return CopyResult::kFailed;
  }
  // The copy goes to disk while the next files are handled, so that the sync
  // before its replace waits for little.
  platform::start_writeback(copy->fd());
  out = std::make_unique<Rewrite>(
      Rewrite{fname, path, info, written, std::move(copy_lock), std::move(*copy), false, std::move(writer.removed)});
  return CopyResult::kWritten;
}

CommitResult rewrite_end(Report& rep, Rewrite& rw, platform::Fd& input_lock) {
  const CommitResult done = rewrite_commit(rep, rw, false, input_lock);
  if (rw.replaced && !sync_folder_shared(rw.temp.folder())) report_folder_sync_failure(rep, rw);
  return done;
}

CommitResult rewrite_commit(Report& rep, Rewrite& rw, bool synced, platform::Fd& input_lock) {
  // On disk before it may take the input's place: synced here, unless the
  // whole file system was synced after the copy was written.
  const bool on_disk = synced || platform::sync(rw.temp.fd());
  if (!rw.temp.close() || !on_disk) {
    report_write_failure(rep, FailedWrite::kClosingCopy);
    return CommitResult::kNotWritten;
  }
  // Another program may have put a new version in place meanwhile: the
  // corrected old content must not overwrite it.
  switch (platform::replace_unchanged(rw.temp.folder(), rw.temp.name(), platform::name_in_folder(rw.path), rw.info,
                                      input_lock)) {
    case platform::Replaced::kDone:
      break;
    case platform::Replaced::kChanged:
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      return CommitResult::kInputChanged;
    case platform::Replaced::kFailed:
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      add_reason(rep.con);
      return CommitResult::kRenameFailed;
    case platform::Replaced::kStuck:
      // The other program's version now stands under the temporary name.
      rw.temp.keep();
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      add_reason(rep.con);
      return CommitResult::kInputChanged;
  }
  rw.replaced = true;
  return CommitResult::kReplaced;
}

void report_folder_sync_failure(Report& rep, const Rewrite& rw) {
  console(rep, "!!! --- Error: unable to sync the folder of %s\n", con_name(rep, rw.fname).c_str());
  add_reason(rep.con);
}

}  // namespace tarnwick
