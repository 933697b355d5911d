// The table --table writes, as a file: written as the sound files' rebuilt
// copies are, under a temporary name beside it (of this run's own, created
// where nothing stood, never through a link, locked while it stands), a
// part at a time as the reports are printed, then synced, put in place of
// its own name in one step and the folder synced; so that a table under the
// name is always one run's whole table. A run stopped before it ends, or
// whose table cannot be written whole, leaves the table under the name as
// it was and no temporary file. What killed runs left of their own
// temporary files for the name is removed when the next run opens it.
//
// A table already there that holds the same text, as a second table of an
// unchanged library does, is left as it is: the new text is compared with it
// a part at a time as it is made, and written only from the first part that
// differs, after the text the two share, copied from the old table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handling/policy.h"
#include "platform/platform.h"
#include "run/table_writer.h"
#include "walker/tempfile.h"

namespace tarnwick {

// How a table ended.
enum class TableEnd {
  kInPlace,       // the new table stands under the name
  kSame,          // the table under the name already held the same text: left as it is
  kStopped,       // the run was asked to stop before the table was in place: the old one stays
  kFailed,        // it could not be written (the failure recorded): the old one stays
  kFolderNotSynced,  // in place, but its folder could not be synced (the failure recorded)
};

class TableOutput {
 public:
  TableOutput() = default;
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;
  // False (the failure recorded) when the temporary file cannot be created.
  bool open(const std::string& name);
  // The row of the next file, in the order of the reports. A write that
  // fails is kept for finish() to tell; nothing more is written then.
  void add(const FileRow& row);
  // Writes the rest and puts the table in place, unless the run has been
  // asked to stop.
  TableEnd finish();

 private:
  void write_pending();
  void write_part(std::string_view part);
  bool old_table_goes_on(std::string_view part);
  void open_old_table();
  void let_go_of_old_table();
  bool old_table_stays();
  TableEnd put_in_place();

  std::string name_;
  std::string leaf_;  // the name within its folder
  std::optional<TempFile> temp_;
  std::optional<TableWriter> writer_;
  std::string pending_;  // formatted, not yet written
  std::optional<platform::Failure> failure_;
  // The table the name holds, while every part so far is the same as its
  // text; what it was when opened, and how much of it the parts matched.
  platform::Fd old_;
  platform::FileInfo old_info_;
  std::int64_t matched_ = 0;
  std::vector<std::uint8_t> old_part_;
};

}  // namespace tarnwick
