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
#include "walker/oggnav.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Builds the page with its comment list replaced by the one comment ogg_corr
// into `newdatabuf`, `size` bytes. False with the message written; `refused`
// tells a page that cannot be rebuilt within one page.
bool rebuild_page(Report& rep, std::span<const std::uint8_t> page, const CommentLayout& c, HeapBuf& newdatabuf,
                  std::size_t& size, bool& refused) {
  refused = false;
  switch (rebuild_comment_page(page, c, newdatabuf, size)) {
    case Rebuilt::kBuilt:
      return true;
    case Rebuilt::kRefused:
      refused = true;
      return false;
    case Rebuilt::kNoMemory:
      print_alloc_failure(rep, size);
      return false;
  }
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

// Mode 1 on one page held whole in `page`: its checksum written back when it
// is wrong, and the page noted when it begins a comment header. False when
// the correction was not written.
bool repair_page(Report& rep, const platform::Fd& file, std::span<const std::uint8_t> page, std::int64_t page_start,
                 std::span<const ByteRange> written, Repair& noted) {
  if (begins_comment_header(page)) {
    CommentLink link{page_start};
    if (const auto at = lone_record_in(page)) {
      link.record_at = page_start + static_cast<std::int64_t>(*at);
      link.holds_target = std::equal(ogg_corr.begin(), ogg_corr.end(), page.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    noted.links.push_back(link);
  }
  const std::uint32_t crc32 = page_crc(page);
  if (crc32 == *le32_at(page, static_cast<std::int64_t>(kPageCrcAt))) return true;
  std::array<std::uint8_t, 4> crc_bytes{};
  put_le32(crc_bytes, 0, crc32);
  if (!platform::write_all_at(file, page_start + static_cast<std::int64_t>(kPageCrcAt), crc_bytes)) {
    console(rep, " Corrected - FAILED !\n");
    add_reason(rep.con);
    return false;
  }
  const std::int64_t page_end = page_start + static_cast<std::int64_t>(page.size());
  const bool ours = std::any_of(written.begin(), written.end(),
                                [&](const ByteRange& w) { return w.from < page_end && page_start < w.to; });
  if (!ours)
    to_both(rep, "!!! --- page at offset %lld had a wrong checksum, corrected: its data may be damaged.\n",
               static_cast<long long>(page_start));
  return true;
}

// Where the rebuild of `target` writes its copy: the file's folder, opened,
// and the temporary name in it, and that name as the messages show it.
struct TempPlace {
  platform::Folder dir;
  std::string name;
  std::string shown;
};
TempPlace temp_place(const std::string& target) {
  TempPlace p;
  p.dir = platform::open_folder(platform::folder_of(target));
  const std::string base = platform::name_in_folder(target);
  p.name = p.dir ? temp_name(p.dir, base) : base + "~.tmp";
  p.shown = target.substr(0, target.size() - base.size()) + p.name;
  return p;
}

// The walk of both modes. In mode 2 a copy that was written whole goes to
// `out`, still to be synced and put in place; mode 1 notes what it met in
// `noted`.
int walk(Report& rep, const char* fname, int mod, std::unique_ptr<Rewrite>* out, std::span<const ByteRange> written,
         Repair* noted) {
  const std::string target = mod == 2 ? rewrite_target(fname) : std::string(fname);
  platform::FileInfo info;
  platform::Fd file = platform::open_regular(target.c_str(), platform::Access::kUpdate, &info);
  if (!file) {
    console(rep, "!!! Error opening file: %s\n", con_name(rep, fname).c_str());
    add_reason(rep.con);
    // A repair that cannot even start has not made the file whole.
    return mod == 1 ? kWalkIoError : -1;
  }
  std::optional<TempFile> file_new;
  platform::Fd copy_lock;
  if (mod == 2) {
    TempPlace place = temp_place(target);
    file_new.emplace(std::move(place.dir), std::move(place.name), std::move(place.shown));
    if (!file_new->created()) {
      console(rep, "!!! Error opening new_file: %s\n", con_name(rep, file_new->shown()).c_str());
      add_reason(rep.con);
      return -1;
    }
    // A fresh file no one else knows of yet: the lock is there for the taking.
    (void)platform::lock_created(file_new->fd(), file_new->folder(), file_new->name(), copy_lock);
  }
  const std::span<std::uint8_t> buf = read_buffer();
  if (buf.empty()) {
    print_alloc_failure(rep, kReadBlock);
    return -1;
  }

  // Mode 2: the unchanged pages go out straight from the read buffer, in as
  // few writes as the buffer allows. A rebuilt page waits, with the pages
  // before it, to go out in one write with the pages after it.
  std::span<const std::uint8_t> held_before;
  std::vector<std::string> removed;
  HeapBuf held_page;
  std::size_t held_size = 0;
  auto flush = [&](std::span<const std::uint8_t> pages) {
    if (mod != 2) return true;
    if (held_size == 0) {
      if (pages.empty() || platform::write_all(file_new->fd(), pages)) return true;
      console(rep, " Write - FAILED L:%d!\n", 300);
      add_reason(rep.con);
      return false;
    }
    const std::array<std::span<const std::uint8_t>, 3> parts = {held_before, held_page.span().first(held_size), pages};
    held_size = 0;
    held_before = {};
    if (platform::write_all_parts(file_new->fd(), parts)) return true;
    console(rep, " Write - FAILED L:%d!\n", 282);
    add_reason(rep.con);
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
      // The four bytes found, which may be anything, NULs included.
      console(rep, "!!! --- sync lost at offset %lld (0x%llX), must be 'OggS', is '", off,
              static_cast<unsigned long long>(off));
      console_content(rep, std::string_view(reinterpret_cast<const char*>(part_header.data()), 4));
      console(rep, "' ---\n");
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

    if (mod == 1) {
      if (!repair_page(rep, file, page, page_start, written, *noted)) io_failed = true;
    } else if (mod == 2) {
      const bool comment_flag = begins_comment_header(page);
      if (comment_flag) {
        const auto layout = measure_comment(page.subspan(kPageHeader, seg_count), page.subspan(table_end));
        bool refused = !layout;
        bool ok = false;
        if (layout) {
          // A page rebuilt before goes out first, with the pages up to this one.
          if (held_size != 0) {
            if (!flush(in.pending())) return -1;
            in.set_mark();
          }
          held_before = in.pending();
          ok = rebuild_page(rep, page, *layout, held_page, held_size, refused);
          removed.insert(removed.end(), layout->dropped.begin(), layout->dropped.end());
        }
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
  platform::FileInfo copy;
  if (!platform::stat_fd(file_new->fd(), copy) || !platform::copy_access(file_new->fd(), info, copy)) {
    console(rep, " Write - FAILED L:%d!\n", 340);
    add_reason(rep.con);
    return -1;
  }
  // The copy goes to disk while the next files are handled, so that the sync
  // before its replace waits for little.
  platform::start_writeback(file_new->fd());
  *out = std::make_unique<Rewrite>(
      Rewrite{fname, target, info, copy, std::move(copy_lock), std::move(*file_new), false, std::move(removed)});
  return 0;
}

}  // namespace

void remove_leftover(const char* fname) {
  const TempPlace p = temp_place(rewrite_target(fname));
  if (p.dir) (void)platform::remove_file(p.dir, p.name);
}

bool Repair::every_link_has_record() const {
  return std::all_of(links.begin(), links.end(), [](const CommentLink& l) { return l.has_record(); });
}

Repair repair_checksums(Report& rep, const char* fname, std::span<const ByteRange> written) {
  Repair noted;
  const int r = walk(rep, fname, 1, nullptr, written, &noted);
  noted.end = r == 0 ? WalkEnd::kWhole : r == kWalkIoError ? WalkEnd::kIoError : WalkEnd::kContentError;
  return noted;
}

int oggnav(Report& rep, const char* fname, int mod) {
  if (mod != 2) {
    Repair noted;
    return walk(rep, fname, mod, nullptr, {}, &noted);
  }
  std::unique_ptr<Rewrite> rw;
  const int r = rewrite_begin(rep, fname, rw);
  platform::Fd no_lock;
  return r != 0 ? r : rewrite_end(rep, *rw, no_lock);
}

int rewrite_end(Report& rep, Rewrite& rw, platform::Fd& input_lock) {
  const int done = rewrite_commit(rep, rw, false, input_lock);
  if (rw.replaced && !sync_folder_shared(rw.temp.folder())) report_folder_sync_failure(rep, rw);
  return done;
}

int rewrite_begin(Report& rep, const char* fname, std::unique_ptr<Rewrite>& out) {
  out.reset();
  return walk(rep, fname, 2, &out, {}, nullptr);
}

int rewrite_commit(Report& rep, Rewrite& rw, bool synced, platform::Fd& input_lock) {
  // On disk before it may take the input's place: synced here, unless the
  // whole file system was synced after the copy was written.
  const bool on_disk = synced || platform::sync(rw.temp.fd());
  if (!rw.temp.close() || !on_disk) {
    console(rep, " Write - FAILED L:%d!\n", 330);
    add_reason(rep.con);
    return -1;
  }
  // Another program may have put a new version in place meanwhile: the
  // corrected old content must not overwrite it.
  switch (platform::replace_unchanged(rw.temp.folder(), rw.temp.name(), platform::name_in_folder(rw.target), rw.info,
                                      input_lock)) {
    case platform::Replaced::kDone:
      break;
    case platform::Replaced::kChanged:
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      return -1;
    case platform::Replaced::kFailed:
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      add_reason(rep.con);
      return 0;
    case platform::Replaced::kStuck:
      // The other program's version now stands under the temporary name.
      rw.temp.keep();
      console(rep, "!!! --- Error: file changed during correction, left as it is.\n");
      console(rep, "!!! --- Error: unable to rename temp file.\n");
      add_reason(rep.con);
      return -1;
  }
  rw.replaced = true;
  return 0;
}

void report_folder_sync_failure(Report& rep, const Rewrite& rw) {
  console(rep, "!!! --- Error: unable to sync the folder of %s\n", con_name(rep, rw.fname).c_str());
  add_reason(rep.con);
}

}  // namespace tarnwick
