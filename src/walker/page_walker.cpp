// The page walker reads the file once, front to back, through one buffer of
// a few hundred KiB, and takes it apart a page at a time (see PageReader).
// Three jobs share that loop: the check only reads; the survey notes what a
// correction needs (survey.h); the header rebuild takes the same notes and
// copies the pages into a fresh temporary file straight from the buffer,
// laying out each Vorbis comment header anew, and puts the copy in place of
// the input only when all of it is on disk.
//
// A read that fails is never taken for the end of the file: the walk then
// stops, and the rebuild replaces nothing.
#include "walker/page_walker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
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
#include "record/header_pages.h"
#include "record/rebuild.h"
#include "record/record.h"
#include "walker/foldersync.h"
#include "walker/journal_notes.h"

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

// The read buffers of the walks, each lent to one walk and kept for the next
// once it ends, so that only the first walks going on at once allocate one.
// They are the process's, not each thread's: a thread's objects with
// destructors are not destroyed safely at its end by every C++ runtime the
// program is built with.
class ReadBuffers {
 public:
  HeapBuf take() {
    const std::lock_guard lock(mutex_);
    HeapBuf buf;
    if (kept_.empty()) {
      (void)buf.allocate(kReadBlock);
      return buf;
    }
    buf = std::move(kept_.back());
    kept_.pop_back();
    return buf;
  }
  void keep(HeapBuf buf) {
    const std::lock_guard lock(mutex_);
    kept_.push_back(std::move(buf));
  }

 private:
  std::mutex mutex_;
  std::vector<HeapBuf> kept_;
};

ReadBuffers& read_buffers() {
  static ReadBuffers buffers;
  return buffers;
}

// A read buffer for one walk: empty when none could be had.
class ReadBuffer {
 public:
  ReadBuffer() : buf_(read_buffers().take()) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (buf_.size() != 0) read_buffers().keep(std::move(buf_));
  }
  std::span<std::uint8_t> span() { return buf_.span(); }

 private:
  HeapBuf buf_;
};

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
// page handed to `take` from the read buffer lent to the walk.
template <class Take>
WalkEnd read_pages(Report& rep, const platform::Fd& file, bool& broken, CutOff says, Take&& take) {
  ReadBuffer lent;
  const std::span<std::uint8_t> buf = lent.span();
  if (buf.empty()) {
    print_alloc_failure(rep, kReadBlock);
    return WalkEnd::kContentError;
  }
  FdSource source(file);
  PageReader in(source, buf);
  auto nothing_to_flush = [](std::span<const std::uint8_t>) { return true; };
  return walk_pages(rep, in, nothing_to_flush, take, broken, says);
}

// ---- the survey ---------------------------------------------------------------

// A report that keeps what `like` keeps, empty.
Report empty_like(const Report& like) {
  Report r;
  r.log_open = like.log_open;
  r.con_terminal = like.con_terminal;
  return r;
}

// ---- the header rebuild -------------------------------------------------------

// The copy as the rebuild writes it. The unchanged pages go out straight from
// the read buffer, in as few writes as the buffer allows. A comment header
// that lies on one page is laid out anew from the read buffer; one over
// several pages is held in a buffer of its own, grown as its pages come (the
// notes refuse one past kMaxHeaderPages), from the page on which its comment
// packet begins to the one on which its setup header ends. Its new pages wait,
// with the pages before them, to go out in one write with the pages after
// them. Every later page of a link whose header changed its number of pages
// is renumbered before it goes out. What the walk notes of the input goes
// into the survey; a write that fails is told there too, after the pages
// before it.
class CopyWriter {
 public:
  // `input_size` is the input's size as it was opened: a header held takes
  // at most what is left of it, so that its buffer is mostly made once.
  // `journal`, when given, notes what the run's journal keeps of the copy.
  CopyWriter(const platform::Fd& copy, const Record& target, Survey& found, std::int64_t input_size,
             JournalNotes* journal)
      : copy_(copy),
        target_(target),
        found_(found),
        notes_(target, found),
        input_size_(input_size),
        journal_(journal) {}
  bool flush(std::span<const std::uint8_t> pages);
  // Takes the page just read: copied as it is, renumbered, or held for its
  // header to be laid out anew.
  bool take(PageReader& in);
  // At the end of the input: false when a header never ended.
  bool finish() { return notes_.finish(); }
  // The comments the rebuilt headers dropped.
  std::vector<std::string> removed;
  // Where each link's record lies in the copy.
  std::vector<RecordSpot> records;

 private:
  bool write(std::span<const std::span<const std::uint8_t>> parts, FailedWrite what);
  bool hold(std::span<const std::uint8_t> page, std::int64_t page_start);
  // Tells the journal that the page just taken, renumbered by `change`, goes
  // into the copy where it will stand once the pages before it are written.
  void note_renumbered(PageReader& in, std::int64_t change);
  bool lay_out(std::span<const std::uint8_t> pages);

  const platform::Fd& copy_;
  const Record& target_;
  Survey& found_;
  PageNotes notes_;
  std::span<const std::uint8_t> held_before_;  // pages before the new ones, in the read buffer
  HeaderPages made_;                           // the new pages of the header laid out last
  bool made_waiting_ = false;
  HeapBuf header_;  // the pages of a header over several pages
  std::size_t header_size_ = 0;
  std::vector<std::int64_t> shifts_;  // each link's change in its number of pages
  std::int64_t written_ = 0;          // bytes of the copy written so far
  std::int64_t input_size_ = 0;
  JournalNotes* journal_;  // what the run's journal keeps of the copy, when it keeps one
};

bool CopyWriter::write(std::span<const std::span<const std::uint8_t>> parts, FailedWrite what) {
  if (!platform::write_all_parts(copy_, parts)) {
    report_write_failure(found_.told, what);
    return false;
  }
  for (const auto& part : parts) written_ += static_cast<std::int64_t>(part.size());
  if (journal_ != nullptr) journal_->wrote(parts);
  return true;
}

bool CopyWriter::flush(std::span<const std::uint8_t> pages) {
  if (!made_waiting_) {
    const std::array<std::span<const std::uint8_t>, 1> parts = {pages};
    return pages.empty() || write(parts, FailedWrite::kUnchangedPages);
  }
  const std::array<std::span<const std::uint8_t>, 3> parts = {held_before_, made_.bytes(), pages};
  made_waiting_ = false;
  held_before_ = {};
  return write(parts, FailedWrite::kRebuiltPage);
}

bool CopyWriter::hold(std::span<const std::uint8_t> page, std::int64_t page_start) {
  if (header_size_ + page.size() > header_.size()) {
    // At first room for the rest of the input, as far as a header may take
    // it; twice as much whenever a file that grew meanwhile needs more.
    const auto rest = static_cast<std::size_t>(std::clamp<std::int64_t>(input_size_ - page_start, 0, kMaxHeaderPages));
    const std::size_t room = std::max({2 * header_.size(), header_size_ + page.size(), header_size_ == 0 ? rest : 0});
    HeapBuf grown;
    if (!grown.allocate(room)) {
      print_alloc_failure(found_.told, room);
      return false;
    }
    std::copy_n(header_.span().begin(), header_size_, grown.span().begin());
    header_ = std::move(grown);
  }
  std::copy(page.begin(), page.end(), header_.span().begin() + static_cast<std::ptrdiff_t>(header_size_));
  header_size_ += page.size();
  return true;
}

void CopyWriter::note_renumbered(PageReader& in, std::int64_t change) {
  const auto waiting = static_cast<std::int64_t>(made_waiting_ ? held_before_.size() + made_.size : 0);
  const std::int64_t at = written_ + waiting + static_cast<std::int64_t>(in.pending().size());
  journal_->renumbered(at, static_cast<std::int64_t>(in.page().size()), PageHeader::over(in.page())->serial(), change);
}

// Lays out anew the header whose pages are `pages`: the latest link's.
bool CopyWriter::lay_out(std::span<const std::uint8_t> pages) {
  made_ = rebuild_header_pages(pages, notes_.comment_at(), target_);
  switch (made_.result) {
    case HeaderRebuilt::kBuilt:
      break;
    case HeaderRebuilt::kNoMemory:
      print_alloc_failure(found_.told, pages.size());
      return false;
    default:
      // The notes found nothing in the way: they and the layout disagree.
      found_.header_refused = true;
      console(found_.told, "!!! --- Error set segment_table \n");
      return false;
  }
  shifts_.resize(found_.links.size());
  shifts_.back() = made_.page_change;
  const std::int64_t at = written_ + static_cast<std::int64_t>(held_before_.size());
  if (journal_ != nullptr) journal_->rebuilt(at, pages, made_.bytes());
  records.push_back(
      {at + static_cast<std::int64_t>(made_.record_page), at + static_cast<std::int64_t>(made_.record_at)});
  removed.insert(removed.end(), made_.dropped.begin(), made_.dropped.end());
  made_waiting_ = true;
  header_size_ = 0;
  return true;
}

bool CopyWriter::take(PageReader& in) {
  if (journal_ != nullptr) journal_->read(in.page());
  if (!notes_.take(in.page(), in.page_start())) return false;
  if (const auto link = notes_.link(); link && *link < shifts_.size() && shifts_[*link] != 0) {
    renumber_page(in.page_to_change(), shifts_[*link]);
    if (journal_ != nullptr) note_renumbered(in, shifts_[*link]);
  }
  const auto page = in.page();
  switch (notes_.part()) {
    case HeaderPart::kNone:
      return true;
    case HeaderPart::kWhole:
      // New pages made before go out first, with the pages up to this one.
      if (made_waiting_) {
        if (!flush(in.pending())) return false;
        in.set_mark();
      }
      held_before_ = in.pending();
      in.mark_past_page();
      return lay_out(page);
    case HeaderPart::kFirst:
      if (!flush(in.pending())) return false;
      in.set_mark();
      [[fallthrough]];
    case HeaderPart::kWithin:
      in.mark_past_page();
      return hold(page, in.page_start());
    case HeaderPart::kLast:
      in.mark_past_page();
      return hold(page, in.page_start()) && lay_out(header_.span().first(header_size_));
    case HeaderPart::kDropped: {
      // No header after all: the pages held go out as they were, before this one.
      const std::array<std::span<const std::uint8_t>, 1> parts = {header_.span().first(header_size_)};
      header_size_ = 0;
      return write(parts, FailedWrite::kUnchangedPages);
    }
  }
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

std::string rewrite_target(const char* fname) { return rewrite_path(fname); }

void report_copy_write_failure(Report& rep) { report_write_failure(rep, FailedWrite::kUnchangedPages); }

bool copy_takes_access(Report& rep, const TempFile& copy, const platform::FileInfo& input,
                       platform::FileInfo& written) {
  if (!platform::stat_fd(copy.fd(), written) || !platform::copy_access(copy.fd(), input, written)) {
    report_write_failure(rep, FailedWrite::kCopyPermissions);
    return false;
  }
  // The copy goes to disk while the next files are handled, so that the sync
  // before its replace waits for little.
  platform::start_writeback(copy.fd());
  return true;
}

std::optional<TempFile> create_copy_beside(Report& rep, const std::string& path) { return create_copy(rep, path); }

void remove_leftover(const char* fname) {
  const TempPlace p = temp_place(rewrite_path(fname));
  if (p.dir) (void)platform::remove_file(p.dir, p.name);
}

namespace {

// Where the in-place patch writes the record of the page at `page_start`,
// which the survey has just taken: -1 for a page it leaves as it is (no
// record's, or one that holds the target under right checksums, or one only
// a rebuild can write).
std::int64_t record_to_patch(const Survey& found, std::int64_t page_start) {
  if (found.links.empty()) return -1;
  const CommentLink& link = found.links.back();
  if (!link.patchable() || link.record.page_start != page_start || (link.holds_target && link.checksum_right))
    return -1;
  return link.record.at;
}

}  // namespace

Survey survey_pages(const Report& like, const char* fname, const Record& target, JournalNotes* journal) {
  Survey found;
  found.told = empty_like(like);
  platform::FileInfo info;
  // Opened as a correction opens it, so that a file it could not write is
  // found here; nothing is written.
  const platform::Fd file = open_input(found.told, fname, fname, info);
  if (!file) {
    found.end = WalkEnd::kIoError;
    return found;
  }
  PageNotes notes(target, found);
  found.end = read_pages(found.told, file, found.broken, CutOff::kAsRead, [&](const PageReader& page) {
    const bool goes_on = notes.take(page.page(), page.page_start());
    if (journal != nullptr)
      journal->surveyed(page.page(), page.page_start(), record_to_patch(found, page.page_start()), target);
    return goes_on;
  });
  if (found.end == WalkEnd::kWhole && !notes.finish()) found.end = WalkEnd::kContentError;
  return found;
}

Patching patch_links(Report& rep, const char* fname, const std::vector<CommentLink>& links, const Record& target) {
  Patching done;
  // The first link goes last: until it holds the target, a later run finds
  // the file still to be corrected.
  for (std::size_t n = 0; n < links.size(); ++n) {
    const CommentLink& link = links[(n + 1) % links.size()];
    if (link.holds_target && link.checksum_right) continue;
    switch (patch_record_in_page(rep, fname, link.record.page_start, link.record.at, target)) {
      case Patched::kWritten:
        if (!link.checksum_right) done.corrected.push_back(link.record.page_start);
        break;
      case Patched::kUnchanged:
        break;
      case Patched::kNotWritten:
        done.failure = platform::last_failure();
        return done;
      default:
        return done;
    }
  }
  std::sort(done.corrected.begin(), done.corrected.end());
  done.written = true;
  return done;
}

namespace {

// The whole page at `at` of `file`, read into `into`, under its right
// checksum; none when it is not there so (or, with `failed`, could not be read).
std::optional<std::span<const std::uint8_t>> right_page_at(const platform::Fd& file, std::int64_t at,
                                                           std::span<std::uint8_t> into, bool& failed) {
  std::int64_t failed_at = 0;
  const std::int64_t got = platform::read_full_at(file, at, into, &failed_at);
  failed = got < 0;
  if (failed) return std::nullopt;
  const auto read = std::span<const std::uint8_t>(into).first(static_cast<std::size_t>(got));
  const auto header = PageHeader::over(read);
  if (!header || !header->has_capture() || !header->is_whole()) return std::nullopt;
  const auto page = read.first(header->page_size());
  if (!checksum_right(page)) return std::nullopt;
  return page;
}

}  // namespace

bool links_hold(const char* fname, std::span<const RecordSpot> records, const Record& target,
                std::optional<platform::Failure>* failed) {
  const auto failure = [&] {
    if (failed != nullptr && !*failed) *failed = platform::last_failure();
    return false;
  };
  const platform::Fd file = platform::open_regular(fname, platform::Access::kRead);
  if (!file) return failure();
  ReadBuffer lent;
  const std::span<std::uint8_t> buf = lent.span();
  if (buf.size() < 2 * kMaxPage || records.empty()) return false;
  for (const RecordSpot& spot : records) {
    bool read_failed = false;
    const auto page = right_page_at(file, spot.page_start, buf.first(kMaxPage), read_failed);
    if (read_failed) return failure();
    const std::int64_t off = spot.at - spot.page_start;
    if (!page || off < static_cast<std::int64_t>(PageHeader::over(*page)->header_size()) || off >= std::ssize(*page))
      return false;
    // The record's bytes on its page, and the rest at the start of the next page's body.
    const auto here = page->subspan(static_cast<std::size_t>(off));
    const std::size_t n = std::min(here.size(), kRecordSize);
    if (!std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(n), here.begin())) return false;
    if (n == kRecordSize) continue;
    const auto next =
        right_page_at(file, spot.page_start + std::ssize(*page), buf.subspan(kMaxPage, kMaxPage), read_failed);
    if (read_failed) return failure();
    if (!next || !PageHeader::over(*next)->continued_packet() ||
        PageHeader::over(*next)->body().size() < kRecordSize - n ||
        !std::equal(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(),
                    PageHeader::over(*next)->body().begin()))
      return false;
  }
  return true;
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
                         Survey& found, JournalNotes* journal) {
  out.reset();
  found = Survey{};
  found.told = empty_like(rep);
  const std::string path = rewrite_path(fname);
  platform::FileInfo info;
  const platform::Fd file = open_input(found.told, fname, path, info);
  if (!file) {
    found.end = WalkEnd::kIoError;
    return CopyResult::kFailed;
  }
  std::optional<TempFile> copy = create_copy(found.told, path);
  if (!copy) return CopyResult::kFailed;
  // A fresh file no one else knows of yet: the lock is there for the taking.
  platform::Fd copy_lock;
  (void)platform::lock_created(copy->fd(), copy->folder(), copy->name(), copy_lock);
  ReadBuffer lent;
  const std::span<std::uint8_t> buf = lent.span();
  if (buf.empty()) {
    print_alloc_failure(found.told, kReadBlock);
    return CopyResult::kFailed;
  }
  FdSource source(file);
  PageReader in(source, buf);
  CopyWriter writer(copy->fd(), target, found, info.size, journal);
  auto flush = [&](std::span<const std::uint8_t> pages) { return writer.flush(pages); };
  found.end = walk_pages(
      found.told, in, flush, [&](PageReader& page) { return writer.take(page); }, found.broken);
  if (found.end == WalkEnd::kWhole && !writer.finish()) found.end = WalkEnd::kContentError;
  switch (found.end) {
    case WalkEnd::kWhole:
      break;
    case WalkEnd::kContentError:
      // Stopped by the file's content, or by a write of the copy.
      return found.broken || found.header_refused ? CopyResult::kStopped : CopyResult::kFailed;
    case WalkEnd::kIoError:
      return CopyResult::kReadFailed;
  }
  // The copy must be whole and carry the input's permissions.
  if (!flush(in.pending())) return CopyResult::kFailed;
  platform::FileInfo written;
  if (!copy_takes_access(found.told, *copy, info, written)) return CopyResult::kFailed;
  out = std::make_unique<Rewrite>(Rewrite{fname, path, info, written, std::move(copy_lock), std::move(*copy), false,
                                          std::move(writer.removed), std::move(writer.records)});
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
