#include "walker/restore.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ogg/page.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/comment.h"

namespace tarnwick {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// The file as it is now, read in order from its start and fingerprinted as
// it goes.
class Source {
 public:
  Source(const platform::Fd& fd, std::span<std::uint8_t> buf) : fd_(fd), buf_(buf) {}
  // The next `n` bytes into `into`; false, with `failed_at`, when the read
  // fails or the file ends first.
  bool read(std::span<std::uint8_t> into) {
    std::int64_t failed_at = 0;
    const std::int64_t got = platform::read_full_at(fd_, pos_, into, &failed_at);
    if (got != static_cast<std::int64_t>(into.size())) {
      failed_at_ = got < 0 ? failed_at : pos_ + std::max<std::int64_t>(got, 0);
      return false;
    }
    now_.add(into);
    pos_ += got;
    return true;
  }
  // Whatever remains up to `end`, in blocks, each handed to `take`.
  template <class Take>
  bool pass_to(std::int64_t end, Take&& take) {
    while (pos_ < end) {
      const auto n =
          static_cast<std::size_t>(std::min<std::int64_t>(end - pos_, static_cast<std::int64_t>(buf_.size())));
      if (!read(buf_.first(n)) || !take(std::span<const std::uint8_t>(buf_.first(n)))) return false;
    }
    return true;
  }
  std::int64_t pos() const { return pos_; }
  std::int64_t failed_at() const { return failed_at_; }
  Sha256Digest finish() { return now_.finish(); }

 private:
  const platform::Fd& fd_;
  std::span<std::uint8_t> buf_;
  Sha256 now_;
  std::int64_t pos_ = 0;
  std::int64_t failed_at_ = -1;
};

// What a put back makes, in order: written to the copy (unless dry) and
// fingerprinted.
class Output {
 public:
  explicit Output(const platform::Fd* copy) : copy_(copy) {}
  bool put(std::span<const std::uint8_t> b) {
    made_.add(b);
    size_ += static_cast<std::int64_t>(b.size());
    write_failed_ = copy_ != nullptr && !platform::write_all(*copy_, b);
    return !write_failed_;
  }
  std::int64_t size() const { return size_; }
  bool write_failed() const { return write_failed_; }
  FileState finish() { return {size_, made_.finish()}; }

 private:
  const platform::Fd* copy_;
  Sha256 made_;
  std::int64_t size_ = 0;
  bool write_failed_ = false;
};

// Why a walk of the put back stopped.
enum class Stop { kNone, kRead, kWrite, kEntry };

// The pages of one stream in [at, at + length) given back the sequence
// numbers they had, page by page; the others as they are.
Stop renumber_back(Source& in, Output& out, const RenumberedSpan& span, HeapBuf& page) {
  const std::int64_t end = span.at + span.length;
  while (in.pos() < end) {
    const auto room = static_cast<std::size_t>(std::min<std::int64_t>(end - in.pos(), kMaxPage));
    if (room < kPageHeader || !in.read(page.span().first(kPageHeader)))
      return room < kPageHeader ? Stop::kEntry : Stop::kRead;
    const std::size_t table = PageHeader::over(page.span())->segment_count();
    if (kPageHeader + table > room || !in.read(page.span().subspan(kPageHeader, table)))
      return kPageHeader + table > room ? Stop::kEntry : Stop::kRead;
    const std::size_t size = PageHeader::over(page.span().first(kPageHeader + table))->page_size();
    if (size > room || !in.read(page.span().subspan(kPageHeader + table, size - kPageHeader - table)))
      return size > room ? Stop::kEntry : Stop::kRead;
    const auto whole = page.span().first(size);
    if (PageHeader::over(whole)->serial() == span.serial) renumber_page(whole, -span.change);
    if (!out.put(whole)) return Stop::kWrite;
  }
  return Stop::kNone;
}

// A replaced span: the bytes it held made from those it holds.
Stop replace_back(Source& in, Output& out, const JournalEntry& e, const ReplacedSpan& span, PutBack& back) {
  std::vector<std::uint8_t> now(static_cast<std::size_t>(span.length));
  if (!in.read(now)) return Stop::kRead;
  const auto was = bytes_before(e, span, now);
  if (!was) return Stop::kEntry;
  note_replaced(back.undoing, out.size(), now, *was);
  return out.put(*was) ? Stop::kNone : Stop::kWrite;
}

// The spans of the entry in file order, each past the one before and within
// a file of `size` bytes: the order the put back takes them in.
struct Item {
  std::int64_t at = 0;
  std::int64_t length = 0;
  const ReplacedSpan* replaced = nullptr;
  const RenumberedSpan* renumbered = nullptr;
};
std::optional<std::vector<Item>> items_of(const JournalEntry& e, std::int64_t size) {
  std::vector<Item> items;
  for (const ReplacedSpan& s : e.replaced) items.push_back({s.at, s.length, &s, nullptr});
  for (const RenumberedSpan& s : e.renumbered) items.push_back({s.at, s.length, nullptr, &s});
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.at < b.at; });
  std::int64_t pos = 0;
  for (const Item& i : items) {
    if (i.at < pos || i.length < 0 || i.at > size || i.length > size - i.at) return std::nullopt;
    pos = i.at + i.length;
  }
  return items;
}

// The whole put back of a copied entry, from the file's first byte to its
// last; the file's fingerprint then in `now`.
Stop walk_copied(Source& in, Output& out, const JournalEntry& e, PutBack& back, HeapBuf& page) {
  const auto items = items_of(e, e.after.size);
  if (!items) return Stop::kEntry;
  auto put = [&](std::span<const std::uint8_t> b) { return out.put(b); };
  for (const Item& i : *items) {
    if (!in.pass_to(i.at, put)) return out.write_failed() ? Stop::kWrite : Stop::kRead;
    const std::int64_t made_at = out.size();
    const Stop s = i.replaced != nullptr ? replace_back(in, out, e, *i.replaced, back)
                                         : renumber_back(in, out, *i.renumbered, page);
    if (s != Stop::kNone) return s;
    if (i.renumbered != nullptr)
      back.undoing.renumbered.push_back({made_at, i.length, i.renumbered->serial, -i.renumbered->change});
  }
  if (!in.pass_to(e.after.size, put)) return out.write_failed() ? Stop::kWrite : Stop::kRead;
  return Stop::kNone;
}

// The file's fingerprint as it is, read whole from `fd`.
bool fingerprint_fd(const platform::Fd& fd, std::span<std::uint8_t> buf, std::int64_t size, FileState& out) {
  Source in(fd, buf);
  if (!in.pass_to(size, [](std::span<const std::uint8_t>) { return true; })) return false;
  out = {size, in.finish()};
  return true;
}

platform::Fd open_file(Report& rep, const char* path, platform::Access access, platform::FileInfo& info) {
  platform::Fd file = platform::open_regular(path, access, &info);
  if (!file) {
    console(rep, "Cant open input file %s\n", con_name(rep, path).c_str());
    add_reason(rep.con);
  }
  return file;
}

// A file that does not hold what the run left: as it was before already, or
// changed since.
Restored not_as_left(const platform::Fd& file, std::span<std::uint8_t> buf, const JournalEntry& e, std::int64_t size) {
  FileState now;
  if (size == e.before.size && fingerprint_fd(file, buf, size, now) && now == e.before) return Restored::kAlready;
  return Restored::kChanged;
}

// The first link last, as the patch writes: until it is back, the file is
// not yet as it was.
bool write_links_back(const platform::Fd& file, const JournalEntry& e) {
  for (std::size_t n = 0; n < e.links.size(); ++n) {
    const PatchedLink& link = e.links[(n + 1) % e.links.size()];
    // From the checksum field to the end of the record in one write, as the
    // patch wrote them.
    const std::int64_t from = link.page_start + static_cast<std::int64_t>(kPageCrcAt);
    std::vector<std::uint8_t> span(
        static_cast<std::size_t>(link.record_at + static_cast<std::int64_t>(kRecordSize) - from));
    std::int64_t failed_at = 0;
    if (platform::read_full_at(file, from, span, &failed_at) != static_cast<std::int64_t>(span.size())) return false;
    std::copy(link.crc.begin(), link.crc.end(), span.begin());
    std::copy(link.record.begin(), link.record.end(), span.end() - static_cast<std::ptrdiff_t>(kRecordSize));
    if (!platform::write_all_at(file, from, span)) return false;
  }
  return true;
}

// Every link's checksum and record within a file of `size` bytes, in order,
// the record inside its page's body.
bool links_fit(const JournalEntry& e, std::int64_t size) {
  std::int64_t pos = 0;
  for (const PatchedLink& l : e.links) {
    const std::int64_t body = l.page_start + static_cast<std::int64_t>(kPageHeader);
    if (l.page_start < pos || l.record_at < body || l.record_at > size - static_cast<std::int64_t>(kRecordSize))
      return false;
    pos = l.record_at + static_cast<std::int64_t>(kRecordSize);
  }
  return !e.links.empty();
}

// The bytes of `block`, which begins at file offset `at`, with `put` laid
// over them from file offset `where`, as far as the two meet.
void overlay(std::span<std::uint8_t> block, std::int64_t at, std::int64_t where, std::span<const std::uint8_t> put) {
  const std::int64_t from = std::max(at, where);
  const std::int64_t to =
      std::min(at + static_cast<std::int64_t>(block.size()), where + static_cast<std::int64_t>(put.size()));
  for (std::int64_t i = from; i < to; ++i)
    block[static_cast<std::size_t>(i - at)] = put[static_cast<std::size_t>(i - where)];
}

// The file read whole: its fingerprint now, that of the file with every
// link's old bytes laid over it, and each link's bytes now into `now_links`.
bool read_patched(const platform::Fd& file, std::span<std::uint8_t> buf, const JournalEntry& e, FileState& now,
                  FileState& was, std::vector<PatchedLink>& now_links) {
  Source in(file, buf);
  Sha256 as_was;
  now_links = e.links;
  std::vector<std::uint8_t> scratch;
  const bool read = in.pass_to(e.after.size, [&](std::span<const std::uint8_t> block) {
    const std::int64_t at = in.pos() - static_cast<std::int64_t>(block.size());
    for (PatchedLink& l : now_links) {
      // The bytes now, for the entry that takes the put back back.
      overlay(l.crc, l.page_start + static_cast<std::int64_t>(kPageCrcAt), at, block);
      overlay(l.record, l.record_at, at, block);
    }
    scratch.assign(block.begin(), block.end());
    for (const PatchedLink& l : e.links) {
      overlay(scratch, at, l.page_start + static_cast<std::int64_t>(kPageCrcAt), l.crc);
      overlay(scratch, at, l.record_at, l.record);
    }
    as_was.add(scratch);
    return true;
  });
  if (!read) return false;
  now = {e.after.size, in.finish()};
  was = {e.after.size, as_was.finish()};
  return true;
}

}  // namespace

bool fingerprint_of(const char* path, FileState& out) {
  platform::FileInfo info;
  const platform::Fd file = platform::open_regular(path, platform::Access::kRead, &info);
  HeapBuf buf;
  if (!file || !buf.allocate(kBlock)) return false;
  return fingerprint_fd(file, buf.span(), info.size, out);
}

}  // namespace tarnwick

namespace tarnwick {

namespace {

// The message of a write of the copy that failed, and the put back's end.
Restored copy_not_written(Report& rep) {
  report_copy_write_failure(rep);
  return Restored::kFailed;
}

// A walk that stopped: why, told, as the put back's end. One the entry
// stopped may have met a file changed since.
Restored stopped(Report& rep, Stop stop, const Source& in, const platform::Fd& file, std::span<std::uint8_t> buf,
                 const JournalEntry& e) {
  switch (stop) {
    case Stop::kRead:
      report_read_error(rep, in.failed_at());
      return Restored::kFailed;
    case Stop::kWrite:
      return copy_not_written(rep);
    case Stop::kEntry:
    case Stop::kNone:
      break;
  }
  FileState now;
  if (!fingerprint_fd(file, buf, e.after.size, now)) {
    report_read_error(rep, 0);
    return Restored::kFailed;
  }
  if (now != e.after) return now == e.before ? Restored::kAlready : Restored::kChanged;
  return Restored::kEntryWrong;
}

}  // namespace

Restored restore_copy(Report& rep, const char* path, const JournalEntry& e, bool dry, std::unique_ptr<Rewrite>& out,
                      PutBack& back) {
  out.reset();
  platform::FileInfo info;
  const platform::Fd file = open_file(rep, path, platform::Access::kRead, info);
  if (!file) return Restored::kFailed;
  HeapBuf buf;
  HeapBuf page;
  if (!buf.allocate(kBlock) || !page.allocate(kMaxPage)) {
    report_alloc_failure(rep, kBlock + kMaxPage);
    return Restored::kFailed;
  }
  if (info.size != e.after.size) return not_as_left(file, buf.span(), e, info.size);
  const std::string target = rewrite_target(path);
  std::optional<TempFile> copy = dry ? std::nullopt : create_copy_beside(rep, target);
  if (!dry && !copy) return Restored::kFailed;
  // A fresh file no one else knows of yet: the lock is there for the taking.
  platform::Fd copy_lock;
  if (copy) (void)platform::lock_created(copy->fd(), copy->folder(), copy->name(), copy_lock);
  back.undoing = JournalEntry{};
  back.undoing.name = e.name;
  Source in(file, buf.span());
  Output made(copy ? &copy->fd() : nullptr);
  const Stop stop = walk_copied(in, made, e, back, page);
  if (stop != Stop::kNone) return stopped(rep, stop, in, file, buf.span(), e);
  const FileState now{info.size, in.finish()};
  if (now != e.after) return now == e.before ? Restored::kAlready : Restored::kChanged;
  if (made.finish() != e.before) return Restored::kEntryWrong;
  back.undoing.before = now;
  back.undoing.after = e.before;
  if (dry) return Restored::kReady;
  platform::FileInfo written;
  if (!copy_takes_access(rep, *copy, info, written)) return Restored::kFailed;
  out = std::make_unique<Rewrite>(
      Rewrite{path, target, info, written, std::move(copy_lock), std::move(*copy), false, {}, {}});
  return Restored::kReady;
}

Restored restore_in_place(Report& rep, const char* path, const JournalEntry& e, bool dry, PutBack& back) {
  platform::FileInfo info;
  const platform::Fd file = open_file(rep, path, dry ? platform::Access::kRead : platform::Access::kUpdate, info);
  if (!file) return Restored::kFailed;
  HeapBuf buf;
  if (!buf.allocate(kBlock)) {
    report_alloc_failure(rep, kBlock);
    return Restored::kFailed;
  }
  if (info.size != e.after.size) return not_as_left(file, buf.span(), e, info.size);
  if (!links_fit(e, info.size)) return Restored::kEntryWrong;
  FileState now;
  FileState was;
  back.undoing = JournalEntry{};
  if (!read_patched(file, buf.span(), e, now, was, back.undoing.links)) {
    report_read_error(rep, 0);
    return Restored::kFailed;
  }
  if (now == e.before) return Restored::kAlready;
  // A run cut short between the links of a chained file wrote some of them:
  // the file is still the run's as long as the old bytes make it whole.
  if (was != e.before) return now == e.after ? Restored::kEntryWrong : Restored::kChanged;
  back.undoing.name = e.name;
  back.undoing.kind = ChangeKind::kInPlace;
  back.undoing.before = now;
  back.undoing.after = e.before;
  if (dry) return Restored::kReady;
  if (!write_links_back(file, e)) return copy_not_written(rep);
  // A fresh look: the file read whole again must be the file it was.
  FileState after;
  if (!fingerprint_fd(file, buf.span(), info.size, after) || after != e.before) {
    console(rep, "!!! --- Error: the file does not read back as it was.\n");
    return Restored::kFailed;
  }
  return Restored::kReady;
}

}  // namespace tarnwick
