#include "handling/undo.h"

#include <memory>
#include <string>

#include "platform/platform.h"
#include "walker/page_walker.h"
#include "walker/restore.h"

namespace tarnwick {

namespace {

constexpr const char* kCantPutBack = "Can't put back the file.\n";

// The first line of a file's report, as a run's report begins: its name and
// its size now.
void name_line(Report& rep, const std::string& name, std::int64_t size) {
  rep.con += "file:";
  console_content(rep, name);
  rep.con += " size: " + std::to_string(size) + " \n";
  if (rep.log_open) rep.log += "file:" + name + " size: " + std::to_string(size) + " \n";
}

// What the put back found or did, told.
void tell(Report& rep, Restored r, const UndoSettings& s) {
  switch (r) {
    case Restored::kReady:
      to_both(
          rep,
          s.dry_run ? "Would put back as it was before the run of %s.\n" : "Put back as it was before the run of %s.\n",
          s.stamp.c_str());
      break;
    case Restored::kAlready:
      to_both(rep, "Already as it was before the run of %s, left as it is.\n", s.stamp.c_str());
      break;
    case Restored::kChanged:
      to_both(rep, "File changed since that run, left as it is.\n");
      break;
    case Restored::kEntryWrong:
      to_both(rep, "!!! --- Error: the journal does not make the file as it was, left as it is.\n");
      break;
    case Restored::kFailed:
      to_both(rep, kCantPutBack);
      break;
  }
}

// The put back's own entry on disk before the file changes: false, said,
// when the journal cannot take it.
bool journaled(Report& rep, const UndoSettings& s, const PutBack& back) {
  if (s.journal == nullptr) return true;
  s.journal->add(back.undoing);
  if (s.journal->make_durable()) return true;
  console(rep, "!!! --- Error: the journal could not be written, file left as it is.\n");
  return false;
}

// A rebuilt file: its copy made and checked, then put in place as a
// rebuild's copy is, and the file read afresh.
Restored put_back_copied(Report& rep, const char* path, const JournalEntry& e, const UndoSettings& s,
                         platform::Fd& lock) {
  std::unique_ptr<Rewrite> copy;
  PutBack back;
  const Restored r = restore_copy(rep, path, e, s.dry_run, copy, back);
  if (r != Restored::kReady || s.dry_run) return r;
  if (!journaled(rep, s, back)) return Restored::kFailed;
  if (rewrite_end(rep, *copy, lock) != CommitResult::kReplaced) return Restored::kFailed;
  const platform::Fd copy_lock = std::move(copy->copy_lock);
  copy.reset();
  FileState now;
  if (!fingerprint_of(path, now) || now != e.before) {
    console(rep, "!!! --- Error: the file does not read back as it was.\n");
    return Restored::kFailed;
  }
  return Restored::kReady;
}

// Records written in place: checked with a look over the whole file first,
// the put back's entry on disk, then written back and read afresh.
Restored put_back_in_place(Report& rep, const char* path, const JournalEntry& e, const UndoSettings& s) {
  PutBack back;
  const Restored checked = restore_in_place(rep, path, e, true, back);
  if (checked != Restored::kReady || s.dry_run) return checked;
  if (!journaled(rep, s, back)) return Restored::kFailed;
  return restore_in_place(rep, path, e, false, back);
}

}  // namespace

void undo_file(Report& rep, const JournalEntry& entry, const UndoSettings& s) {
  const std::string path = platform::path_from(s.names_from, entry.name);
  platform::Fd lock;
  platform::FileInfo info;
  // A dry run never waits for a lock, and takes none.
  const platform::Locked locked =
      s.dry_run ? (platform::stat_path(path.c_str(), info) ? platform::Locked::kYes : platform::Locked::kFailed)
                : platform::lock_file(path.c_str(), lock, &info);
  if (locked == platform::Locked::kFailed) {
    console(rep, "Cant open input file %s\n", con_name(rep, entry.name).c_str());
    add_reason(rep.con);
    return;
  }
  name_line(rep, entry.name, info.size);
  if (locked == platform::Locked::kBusy) {
    console(rep, "!!! --- Error: file is being corrected by another run, left as it is.\n");
    return;
  }
  // A run killed right after its replace left the old content under the
  // temporary name; with the file locked, no run writes there now.
  if (locked == platform::Locked::kYes && !s.dry_run) remove_leftover(path.c_str());
  const Restored r = entry.kind == ChangeKind::kCopied ? put_back_copied(rep, path.c_str(), entry, s, lock)
                                                       : put_back_in_place(rep, path.c_str(), entry, s);
  tell(rep, r, s);
}

}  // namespace tarnwick
