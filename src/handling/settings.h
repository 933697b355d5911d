// The run settings: one value that the command line and the configuration
// file build before any file is handled, and that the run then only reads.
#pragma once

#include <string>
#include <vector>

#include "record/comment.h"
#include "record/record.h"
#include "walker/journal.h"

namespace tarnwick {

// Whether a run corrects files, and whether the record it writes was given
// on the command line (-C with values, -CH, --correct=..., --correcthex=...)
// rather than the program's own.
enum class Correction { kNone, kCorrect, kCorrectGiven };

// What the handling of each file does, the same for every file of a run.
struct FileSettings {
  Correction correction = Correction::kNone;
  Record record = kInitialRecord;  // the record a correction writes
  // The record came from the arguments (six values or hex), whatever a later
  // plain -C then asked: a good file kept is told that the given one differs.
  bool record_given = false;
  bool correct_always = false;     // -Y: a good record is written over too
  bool delete_good = false;        // -D: a file found good is deleted
  InfoLevel info_level = InfoLevel::kPlain;
  bool check = false;      // --check: every page read, nothing written
  bool dry_run = false;    // --dry-run: what would be done is told, nothing done
  // -q: the report of a file that is good and whole, and that the run left
  // as it was, is not shown.
  bool quiet = false;
  // Each file's row shows the vendor's text (--table); a run's other rows,
  // which only count files, leave it out.
  bool rows_show_vendor = false;
  // The run's journal, where it keeps one: each file's entry goes there, and
  // on disk, before the file is changed. The run owns it; it is shared by
  // every worker, and its own lock keeps it whole.
  JournalWriter* journal = nullptr;
};

// Everything the options of a run set. Names are kept whole as given; an
// empty name is none given.
struct RunSettings {
  FileSettings file;
  // Every input (a file or a folder) named, on the command line or in a
  // configuration file, in the order named.
  std::vector<std::string> inputs;
  std::string folder;       // -F: the folder scanned
  std::string log_name;     // -l: the log the run writes, in place of what it held
  bool append_log = false;  // --append: the log is added to instead
  std::string config_name;  // the configuration file named last
  unsigned jobs = 0;        // -j: files handled at once; 0 leaves it to the run
  std::string table_name;   // --table: the table of every file handled, written at the end
  std::string apply_name;   // --apply: the table whose blocks are written
  // --journal: where a run that writes keeps its journal; empty for the
  // journals' folder, kNoJournal for none.
  std::string journal_name;
  bool undo = false;      // --undo: the changes of a run taken back
  std::string undo_name;  // --undo=FILE: that journal's; empty for the last run's
};

inline constexpr const char* kNoJournal = "none";

// The build sets it (TARNWICK_DEFAULT_JOBS in CMakeLists.txt); this is the
// same value for a build without CMake.
#ifndef TARNWICK_DEFAULT_JOBS
#define TARNWICK_DEFAULT_JOBS 16
#endif
inline constexpr unsigned kDefaultJobs = TARNWICK_DEFAULT_JOBS;
inline constexpr unsigned kMaxJobs = 64;
// Readers a run that only reports brings in once its reads wait for the disk.
inline constexpr unsigned kProbeReaders = kDefaultJobs;
static_assert(kDefaultJobs >= 1 && kDefaultJobs <= kMaxJobs);

}  // namespace tarnwick
