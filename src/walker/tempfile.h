// The temporary file of a rebuild, beside the file it will replace:
// "<name>~.tmp", or where that name would be longer than the folder's file
// system allows, a shorter one made from the name (see temp_name).
#pragma once

#include <string>
#include <utility>

#include "platform/platform.h"

namespace tarnwick {

// The temporary name for the file `name` in `dir`: "<name>~.tmp" where it
// fits, otherwise the name cut short, "~", sixteen hex digits of a hash of
// the whole name, and "~.tmp". The same name always gives the same temporary
// name, so that a later run finds what a killed one left.
std::string temp_name(const platform::Folder& dir, const std::string& name);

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
  platform::Folder dir_;
  std::string name_;
  std::string shown_;
  platform::Fd fd_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace tarnwick
