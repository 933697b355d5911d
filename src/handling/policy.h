// One file's handling: the per-file policy. It probes the file and, as the
// run settings ask, deletes it, rebuilds its comment header, patches its
// record in place and repairs its page checksums, or leaves it alone, and
// reports the outcome in the file's own report.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "handling/plan.h"
#include "handling/settings.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "record/report.h"
#include "walker/batch_commit.h"
#include "walker/journal.h"
#include "walker/journal_notes.h"
#include "walker/page_walker.h"

namespace tarnwick {

// What a run found of one file and did to it: one row of a table (--table)
// and one count of --check's summary. A file counts under the first that
// applies of: not readable, not Ogg, damaged (only where the run read every
// page), without a block, not legal, good.
enum class Health { kGood, kNotLegal, kNoBlock, kNotOgg, kDamaged, kUnreadable };
enum class Action { kNone, kPatched, kRebuilt, kDeleted, kKept, kFailed };
struct FileRow {
  std::string file;  // as the run named it
  Health health = Health::kUnreadable;
  Action action = Action::kNone;
  std::optional<Record> record;  // the block the file holds after the run; none without one
  std::string vendor;            // the vendor text, as the file holds it
  int other_comments = 0;        // comments besides a block
};

// One file's handling, split where a rebuilt copy waits to take the file's
// place, so that the copies of many files can be put on disk together. What
// is carried from one step to the next is what the looks at the file found,
// the plan made from them, and what the walker returned.
struct FileCase {
  std::string fname;
  Report rep;
  // The record this file gets when corrected, where it has one of its own
  // (--apply); else the settings' record.
  std::optional<Record> target;
  Probe probe;                  // what the latest probe found
  std::optional<Survey> pages;  // the walk over every page, where the plan needed one
  Plan plan;
  FileRow row;  // what the handling found and did, filled as it goes
  // A run that may correct or delete the file locks it from before the first
  // probe to the end of its handling, and the rebuilt copy from its creation
  // on, so that runs correcting the same file take turns and a file being
  // corrected is never deleted.
  platform::Locked lock_state = platform::Locked::kFailed;
  platform::Fd lock;
  platform::Fd copy_lock;
  // The rebuilt copy, once it has taken the file's place; its lock reads it.
  std::optional<platform::FileInfo> copy_in_place;
  std::unique_ptr<Rewrite> rewrite;  // a rebuilt copy waiting to be put in place
  // The file the first probe opened, when the run counts it as handled: the
  // run left it where it was, under its own name, or changed it. A deleted
  // name, and in a deleting run a symbolic link judged and left, leave it
  // unset: the file it led to is judged under its own name.
  std::optional<platform::FileId> handled_id;
  std::optional<platform::FileId> new_id;  // the file's new identity, once a copy replaced it
  // The run's journal, where the run writes and keeps one: what the walks
  // noted for the file's entry; a patch waits, as a copy does, for its entry
  // to be on disk with those of its batch. A journal that could not be
  // written leaves the file as it is: the batch's commit says so.
  JournalWriter* journal = nullptr;
  std::optional<JournalNotes> notes;
  BatchCommit commit = BatchCommit::kCommitted;
};
// Handles the file up to the replace of a rebuilt copy: true when the file is
// finished, false when its copy waits in `c.rewrite` (or, in a run with a
// journal, its patch waits for its entry to be on disk).
bool start_file(FileCase& c, const FileSettings& settings);
// Finishes one waiting file: its copy synced, put in place, its folder synced.
void finish_file(FileCase& c, const FileSettings& settings);
// Puts the copies of several waiting files in place, with one sync of the
// file system for all of them before the replaces and one after (and, before
// those, one of the run's journal, which then holds every file's entry);
// each file is then finished by end_file, which patches a waiting patch.
void commit_rebuilds(std::span<FileCase* const> batch);
void end_file(FileCase& c, const FileSettings& settings);

// Handles one file whole as the settings ask, every message into `rep`: the
// file's row.
FileRow handle_one_file(Report& rep, const char* fname, const FileSettings& settings);

}  // namespace tarnwick
