// The temporary file of a rebuild, "<name>~.tmp" beside the file it will
// replace.
#pragma once

#include <string>
#include <utility>

#include "platform/platform.h"

namespace tarnwick {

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

}  // namespace tarnwick
