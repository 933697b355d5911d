// The temporary file of a rebuild, beside the file it will replace:
// "<name>~.tmp", or where that name would be longer than the folder's file
// system allows, a shorter one made from the name (see temp_name). And the
// temporary file of a file that every run writes anew, such as a table: a
// name of the run's own beside it (see own_temp_name), so that two runs
// writing the same file never share one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace tarnwick {

// The temporary name for the file `name` in `dir`: "<name>~.tmp" where it
// fits, otherwise the name cut short, "~", sixteen hex digits of a hash of
// the whole name, and "~.tmp". The same name always gives the same temporary
// name, so that a later run finds what a killed one left.
std::string temp_name(const platform::Folder& dir, const std::string& name);

// A temporary name of one run's own for the file `name` in `dir`:
// "<name>~<token>.tmp", the token sixteen lower-case hex digits; where that
// would not fit, the name is cut short first.
std::string own_temp_name(const platform::Folder& dir, const std::string& name, std::uint64_t token);
// Whether `entry`, a name in `dir`, is an own_temp_name of `name`, of any run.
bool is_own_temp_name(const platform::Folder& dir, const std::string& name, const std::string& entry);

// The temporary file of a rebuild, created in its folder, which it holds
// open: created, put in place and removed by its name there, so that a
// folder moved or renamed meanwhile keeps nothing behind. It is removed when
// it goes, unless it has taken the input's place.
class TempFile {
 public:
  // `shown` is the name the messages give it.
  TempFile(platform::Folder dir, std::string name, std::string shown)
      : dir_(std::move(dir)), name_(std::move(name)), shown_(std::move(shown)) {
    if (dir_) fd_ = platform::create_fresh(dir_, name_);
    created_ = static_cast<bool>(fd_);
  }
  // A temporary file of this run's own beside `name` in `dir`, created where
  // nothing stood (see own_temp_name) and locked for as long as it is held,
  // so that another run writing `name` knows it for a live run's file and
  // not for a leftover; `shown_folder` goes before its name in messages.
  // None, the failure recorded, when it cannot be had.
  static std::optional<TempFile> own(platform::Folder dir, const std::string& name, const std::string& shown_folder);
  // A file of the run's own under the name `name` it chose in `dir` (such as
  // its journal): created where nothing stood, never over anything, a link
  // included, and locked for as long as it is held; removed when it goes,
  // unless kept. None, the failure recorded (kExists for a name taken), when
  // it cannot be had.
  static std::optional<TempFile> fresh(platform::Folder dir, std::string name, std::string shown);
  ~TempFile() {
    if (!created_) return;
    fd_.reset();
    if (!committed_) (void)platform::remove_gone(dir_, name_);
  }
  TempFile(TempFile&& o) noexcept
      : dir_(std::move(o.dir_)),
        name_(std::move(o.name_)),
        shown_(std::move(o.shown_)),
        fd_(std::move(o.fd_)),
        lock_(std::move(o.lock_)),
        created_(o.created_),
        committed_(o.committed_) {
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
  // The folder, and the name within it.
  const platform::Folder& folder() const { return dir_; }
  const std::string& name() const { return name_; }
  const std::string& shown() const { return shown_; }

 private:
  TempFile(platform::Folder dir, std::string name, std::string shown, platform::Fd fd, platform::Fd lock)
      : dir_(std::move(dir)),
        name_(std::move(name)),
        shown_(std::move(shown)),
        fd_(std::move(fd)),
        lock_(std::move(lock)),
        created_(true) {}

  platform::Folder dir_;
  std::string name_;
  std::string shown_;
  platform::Fd fd_;
  // A file of the run's own is locked while it stands: the lock goes last,
  // after the file is removed (members go in the reverse of this order, after
  // the destructor's body).
  platform::Fd lock_;
  bool created_ = false;
  bool committed_ = false;
};

// Removes what killed runs left of their own temporary files of `name` in
// `dir`: every one that no run holds locked. A run's file under way is locked
// from the moment it is made sure of (see TempFile::own), so it stays.
void remove_abandoned_temps(const platform::Folder& dir, const std::string& name);

}  // namespace tarnwick
