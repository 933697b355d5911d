#include "run/table_output.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "run/jobs.h"
#include "walker/foldersync.h"

namespace tarnwick {

namespace {

// The table goes out a part at a time, so that a large one is never held
// whole.
constexpr std::size_t kPart = 32 * 1024;

}  // namespace

bool TableOutput::open(const std::string& name) {
  name_ = name;
  leaf_ = platform::name_in_folder(name);
  const std::string folder = name.substr(0, name.size() - leaf_.size());
  platform::Folder dir = platform::open_folder(platform::folder_of(name));
  if (!dir) return false;
  remove_abandoned_temps(dir, leaf_);
  std::optional<TempFile> temp = TempFile::own(std::move(dir), leaf_, folder);
  if (!temp) return false;
  temp_.emplace(std::move(*temp));
  open_old_table();
  writer_.emplace(*table_format(name_));
  pending_.reserve(kPart + 4096);
  writer_->begin(pending_);
  return true;
}

void TableOutput::add(const FileRow& row) {
  writer_->row(pending_, row);
  if (pending_.size() >= kPart) write_pending();
}

// Opens the table under the name to compare the new one with. A link under
// the name is replaced by the table, whatever it points to.
void TableOutput::open_old_table() {
  if (platform::is_link(name_.c_str())) return;
  old_ = platform::open_regular(name_.c_str(), platform::Access::kRead, &old_info_);
}

// True when the old table's next bytes are `part`; otherwise, or when it
// cannot be read, the old table is no longer compared.
bool TableOutput::old_table_goes_on(std::string_view part) {
  old_part_.resize(part.size());
  std::size_t got = 0;
  while (got < part.size()) {
    const std::int64_t n = platform::read_some(old_, std::span(old_part_).subspan(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool same = got == part.size() && std::memcmp(part.data(), old_part_.data(), got) == 0;
  if (same) matched_ += static_cast<std::int64_t>(got);
  return same;
}

// The new table differs from the old one: the text the two share goes out
// first, copied from the old table. Should another program have changed
// that meanwhile, the new table cannot be had: it fails, the file in use.
void TableOutput::let_go_of_old_table() {
  for (std::int64_t at = 0; at < matched_ && !failure_;) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(matched_ - at, kPart));
    old_part_.resize(std::max(old_part_.size(), size));
    std::int64_t failed_at = 0;
    const std::int64_t got = platform::read_full_at(old_, at, std::span(old_part_).first(size), &failed_at);
    if (got != static_cast<std::int64_t>(size)) {
      failure_ = got < 0 ? platform::last_failure() : platform::Failure{platform::Cause::kInUse, 0};
      break;
    }
    write_part({reinterpret_cast<const char*>(old_part_.data()), size});
    at += static_cast<std::int64_t>(size);
  }
  platform::FileInfo now;
  if (!failure_ && matched_ > 0 && (!platform::stat_fd(old_, now) || !platform::same_file_state(old_info_, now)))
    failure_ = platform::Failure{platform::Cause::kInUse, 0};
  old_.reset();
}

// After the last part: the whole new text matched the old table, which
// stays when it ends there too.
bool TableOutput::old_table_stays() {
  if (!old_) return false;
  std::array<std::uint8_t, 1> more{};
  if (platform::read_some(old_, more) == 0) {
    old_.reset();
    return true;
  }
  let_go_of_old_table();
  return false;
}

void TableOutput::write_part(std::string_view part) {
  if (!failure_ && !platform::write_all(temp_->fd(), std::span(reinterpret_cast<const std::uint8_t*>(part.data()),
                                                               part.size())))
    failure_ = platform::last_failure();
}

void TableOutput::write_pending() {
  if (old_ && old_table_goes_on(pending_)) {
    pending_.clear();
    return;
  }
  if (old_) let_go_of_old_table();
  write_part(pending_);
  pending_.clear();
}

// The whole table written: on disk, in place of its name in one step, and
// the folder synced, as a rebuilt sound file is; unless the run has been
// asked to stop meanwhile.
TableEnd TableOutput::put_in_place() {
  if (!platform::sync(temp_->fd()) || !temp_->close()) return TableEnd::kFailed;
  if (run_stopping()) return TableEnd::kStopped;
  if (!platform::rename_in(temp_->folder(), temp_->name(), leaf_)) return TableEnd::kFailed;
  temp_->keep();
  return sync_folder_shared(temp_->folder()) ? TableEnd::kInPlace : TableEnd::kFolderNotSynced;
}

TableEnd TableOutput::finish() {
  TableEnd end = TableEnd::kStopped;
  if (!run_stopping()) {
    writer_->end(pending_);
    write_pending();
    if (old_table_stays()) {
      end = TableEnd::kSame;
    } else if (failure_) {
      // A write that failed on the thread that printed a report is told here.
      platform::record_failure(*failure_);
      end = TableEnd::kFailed;
    } else {
      end = put_in_place();
    }
  }
  // Whatever did not take the table's place goes now, the failure kept.
  const platform::Failure why = platform::last_failure();
  temp_.reset();
  platform::record_failure(why);
  return end;
}

}  // namespace tarnwick
