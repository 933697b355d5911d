// The Ogg page walker. Mode 1 recomputes every page checksum and corrects the
// wrong ones in place; mode 2 copies the file page by page into "<name>~.tmp",
// rebuilding each page that begins a Vorbis comment header so that the header
// holds exactly one comment, the target record, then puts the copy in place
// of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform.h"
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

// The temporary file of a rebuild. It is removed when it goes, unless it has
// taken the input's place.
class TempFile {
 public:
  explicit TempFile(std::string name) : name_(std::move(name)), fd_(platform::create_fresh(name_.c_str())) {
    created_ = static_cast<bool>(fd_);
  }
  ~TempFile() {
    if (!created_) return;
    fd_.reset();
    if (!committed_) (void)platform::remove_gone(name_.c_str());
  }
  TempFile(TempFile&& o) noexcept
      : name_(std::move(o.name_)), fd_(std::move(o.fd_)), created_(o.created_), committed_(o.committed_) {
    o.created_ = false;
  }
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool created() const { return created_; }
  // Keeps whatever stands under the name when the object goes.
  void keep() { committed_ = true; }
  const platform::Fd& fd() const { return fd_; }
  bool close() { return fd_.close(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  platform::Fd fd_;
  bool created_ = false;
  bool committed_ = false;
};

// Mode 2 in two steps, so that the copies of several files can be put on disk
// together: the walk writes the copy (`rewrite_begin`, same results as
// oggnav), then `rewrite_commit` syncs it (unless `synced`: the caller synced
// the whole file system after writing it) and puts it in place of the input.
// oggnav(fname, 2) is both steps and a sync of the folder after the replace.
// After the replace the temporary name may hold the old content, which goes
// with the Rewrite.
struct Rewrite {
  std::string fname;  // as given, for the messages
  std::string target;
  platform::FileInfo info;  // of the input when it was read
  TempFile temp;
  bool replaced = false;
};
int rewrite_begin(Report& rep, const char* fname, std::unique_ptr<Rewrite>& out);
int rewrite_commit(Report& rep, Rewrite& rw, bool synced);
// The second step for one file alone: its copy synced and put in place, then
// its folder synced.
int rewrite_end(Report& rep, Rewrite& rw);
// The message for a replace whose folder could not be synced afterwards.
void report_folder_sync_failure(Report& rep, const Rewrite& rw);

// Removes the temporary file that a rewrite of `fname` cut short by a kill
// may have left beside it.
void remove_leftover(const char* fname);

}  // namespace tarnwick
