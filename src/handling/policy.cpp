// The per-file policy. A file is called good when a fresh probe finds it good:
// that alone decides whether a correction succeeded, once every link of a
// chained file got its record. Results of the steps are read as well, to
// order them safely: a checksum repair that could not read the file or write
// a repair leaves the record alone, a record that had to be written without
// its page's checksum gets one more repair, and a chained file with a link
// that holds no record of its own is rebuilt rather than patched.
#include "handling/policy.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "handling/settings.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "record/record.h"
#include "walker/foldersync.h"

namespace tarnwick {

namespace {

// No single 24-byte comment, or the reference vendor's record that is not
// legal: the header is rebuilt.
bool needs_rebuild(const Probe& p) {
  return p.verdict == Verdict::kNoRecord || (p.verdict == Verdict::kRecordNotLegal && p.reference_vendor);
}

// The record the file gets: its own (--apply), else the run's.
const Record& target_of(const FileCase& c, const FileSettings& s) { return c.target ? *c.target : s.record; }

// A file with a record of its own is corrected as under -C -Y.
bool correcting(const FileCase& c, const FileSettings& s) { return s.correction != Correction::kNone || c.target; }
bool correct_always(const FileCase& c, const FileSettings& s) { return s.correct_always || c.target; }

// A file whose well-formed record is its own target already is left alone.
bool holds_own_target(const FileCase& c) { return c.target && c.probe.record == *c.target; }

// Whether the in-place path may follow: a record that is not legal, or any
// file under correct-always.
bool patch_may_follow(const Probe& p, bool always) { return p.verdict == Verdict::kRecordNotLegal || always; }

// What the first probe found, in the row's terms. A walk over every page may
// find the file damaged later.
Health health_of(const Probe& p) {
  switch (p.verdict) {
    case Verdict::kCannotRead:
      return Health::kUnreadable;
    case Verdict::kTooSmall:
    case Verdict::kNotOgg:
      return Health::kNotOgg;
    case Verdict::kNoCommentHeader:
    case Verdict::kNoRecord:
      return Health::kNoBlock;
    case Verdict::kRecordNotLegal:
      return Health::kNotLegal;
    case Verdict::kGood:
      break;
  }
  return Health::kGood;
}

// The row, once the handling is over: damage found by a walk outranks what
// the probe judged of an Ogg file; the block, the vendor and the comments
// are the file's after the run, as the latest probe found them (a deleted
// file holds no block).
void fill_row(FileCase& c) {
  FileRow& row = c.row;
  const bool ogg = row.health != Health::kUnreadable && row.health != Health::kNotOgg;
  if (c.damaged && ogg) row.health = Health::kDamaged;
  row.record = c.deleted ? std::nullopt : c.probe.record;
  row.vendor = c.probe.vendor;
  row.other_comments = c.probe.other_comments();
}

// The file's handling is over: its row filled, and another run may take it.
void release(FileCase& c) {
  fill_row(c);
  c.lock.reset();
  c.copy_lock.reset();
}

// How a correction ended, as the fresh probe after it decides: told, and
// noted in the outcome and the row.
void correction_ended(FileCase& c, bool good) {
  if (good) {
    to_both(c.rep, "Correct ogg-comment completed.\n");
    c.outcome = Outcome::kCorrected;
    c.row.action = c.new_id ? Action::kRebuilt : Action::kPatched;
    return;
  }
  c.outcome = Outcome::kNotCorrected;
  c.row.action = Action::kFailed;
}

void cannot_correct(FileCase& c) {
  to_both(c.rep, "Can't correct ogg-comment.\n");
  correction_ended(c, false);
}

// A rebuild that replaced the file says which comments it dropped, after the
// line that ends the file's handling.
void report_removed(Report& rep, const std::vector<std::string>& removed) {
  if (removed.empty()) return;
  std::string names;
  for (const std::string& name : removed) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  to_both(rep, "Removed comments: %s\n", names.c_str());
}

// A record for the in-place patch in every link but the first, each with its
// page's checksum. False when one was not written.
bool patch_later_links(Report& rep, const char* fname, const Repair& repair, const Record& target) {
  bool all = true;
  for (std::size_t i = 1; i < repair.links.size(); ++i) {
    const CommentLink& link = repair.links[i];
    if (!link.has_record()) {
      all = false;
    } else if (!link.holds_target) {
      const Patched done = patch_record_in_page(rep, fname, link.page_start, link.record_at, target);
      all = all && record_in_place(done);
    }
  }
  return all;
}

// The in-place path, after the checksum repair: the record goes out together
// with its page's checksum, into every link of a chained file, the first link
// last, so that a run cut short is finished by the next. A walk that could
// not read the file or write a repair leaves the records alone. A fresh probe
// then decides, as long as every link got its record.
void patch_in_place(FileCase& c, const FileSettings& s, const Repair& repair) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  const Record& target = target_of(c, s);
  if (repair.damaged) c.damaged = true;
  bool links_done = true;
  // A first link whose page the repair read whole without finding the record
  // in it as laced: the record the probe found runs out of its packet, and
  // writing it would overwrite what follows. It is left alone.
  const bool first_unsound = c.probe.found_record() && !repair.links.empty() && !repair.links[0].has_record();
  if (first_unsound) links_done = false;
  if (repair.end != WalkEnd::kIoError && !first_unsound) {
    links_done = patch_later_links(rep, fname, repair, target);
    std::int64_t record_at = -1;
    if (patch_record(rep, fname, target, &record_at) == Patched::kWrittenAlone) {
      // That record's page (or pages) got a wrong checksum from this run, not
      // from damage.
      const ByteRange ours{record_at, record_at + static_cast<std::int64_t>(kRecordSize)};
      (void)repair_checksums(rep, fname, target, std::span(&ours, 1));
    }
  }
  c.probe = probe_file(rep, fname, s.info_level);
  if (c.probe.good() && links_done) {
    correction_ended(c, true);
    return;
  }
  to_both(rep, "Error, when correct ogg-comment.\n");
  correction_ended(c, false);
}

// The policy after the rebuild: a quiet probe decides whether the rebuild
// made the file good, else the in-place patch may follow.
void after_rebuild(FileCase& c, const FileSettings& s) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  // The copy that took the file's place, and is still held, is the file.
  c.probe = c.copy_in_place ? probe_file(rep, fname, InfoLevel::kQuiet, c.copy_lock, *c.copy_in_place)
                            : probe_file(rep, fname, InfoLevel::kQuiet);
  if (c.probe.good()) {
    correction_ended(c, true);
    return;
  }
  if (!patch_may_follow(c.probe, correct_always(c, s))) {
    cannot_correct(c);
    return;
  }
  patch_in_place(c, s, repair_checksums(rep, fname, target_of(c, s)));
}

// Rebuilds the header: true when the file is finished, false when its copy
// waits in `c.rewrite`.
bool rebuild(FileCase& c, const FileSettings& s) {
  RebuildFindings found;
  const CopyResult copied = rewrite_begin(c.rep, c.fname.c_str(), target_of(c, s), c.rewrite, &found);
  if (found.damaged) c.damaged = true;
  if (copied == CopyResult::kWritten) return false;
  after_rebuild(c, s);
  release(c);
  return true;
}

// Another run holds the file to correct it: it is left to that run.
void left_to_other_run(FileCase& c) {
  console(c.rep, "!!! --- Error: file is being corrected by another run, left as it is.\n");
}

// A good file is deleted under the lock, which goes only afterwards: no
// other run can take the file between the two. Windows too deletes a file
// that its lock holds open, as the lock's handle shares deletion; where it
// keeps the name of a deleted file until the last handle closes, the name
// goes with the lock, and nothing can open it meanwhile.
void delete_good_file(FileCase& c) {
  c.row.action = Action::kFailed;
  if (c.lock_state == platform::Locked::kBusy) {
    left_to_other_run(c);
    return;
  }
  if (!platform::remove_file(c.fname.c_str())) {
    to_both(c.rep, "Error in deleting a file.\n");
    reason_to_both(c.rep);
    return;
  }
  to_both(c.rep, "File deleted.\n");
  c.row.action = Action::kDeleted;
  c.deleted = true;
  // A name went, not necessarily the file: another name of it is still
  // judged under its own.
  c.handled_id.reset();
}

// The file's handling ends here, before any rebuilt copy: released, and
// finished.
bool finished(FileCase& c) {
  release(c);
  return true;
}

// The first probe, at the run's info level. A run that may correct or delete
// the file locks it first, so that what the probe finds stays true while the
// file is corrected or deleted; the probe itself never waits for the lock.
// What the probe opened is returned, and noted as handled unless a deleting
// run reached it through a symbolic link.
platform::FileInfo probe_first(FileCase& c, const FileSettings& s, bool locking, bool deleting) {
  const char* fname = c.fname.c_str();
  platform::FileInfo opened;
  if (locking) c.lock_state = platform::lock_file(fname, c.lock, &opened);
  // A locked file is probed through its lock: it is the file the name stands for.
  if (c.lock_state == platform::Locked::kYes) {
    c.probe = probe_file(c.rep, fname, s.info_level, c.lock, opened);
  } else {
    opened = {};
    c.probe = probe_file(c.rep, fname, s.info_level, &opened);
  }
  // A deleting run acts on names: what a symbolic link leads to is judged
  // for the link, and the file is judged again under its own name, unless
  // the run corrects it through the link.
  const bool own_name = !deleting || !platform::is_link(fname);
  if (opened.regular && own_name) c.handled_id = opened.id;
  c.row.health = health_of(c.probe);
  return opened;
}

// A record given on the command line is written over a legal one only with
// -Y: the user is told so.
void tell_given_not_written(FileCase& c, const FileSettings& s) {
  if (s.correction == Correction::kCorrectGiven && c.probe.record != s.record)
    to_both(c.rep, "Block already legal, kept; -Y writes the given one.\n");
}

// A good file, not to be corrected: deleted when the run deletes good files;
// else kept.
void handle_good_file(FileCase& c, const FileSettings& s) {
  if (s.delete_good) {
    delete_good_file(c);
    return;
  }
  tell_given_not_written(c, s);
  if (correcting(c, s)) c.row.action = Action::kKept;
}

// The correction of a file that is not good, or of any file under
// correct-always: true when the file is finished, false when its rebuilt
// copy waits in `c.rewrite`.
bool start_correction(FileCase& c, const FileSettings& s) {
  // The rebuilt copy is written here and put in place by finish_file, or by
  // commit_rebuilds and end_file; a quiet probe follows.
  if (needs_rebuild(c.probe)) return rebuild(c, s);
  if (!patch_may_follow(c.probe, correct_always(c, s))) {
    cannot_correct(c);
    return finished(c);
  }
  // The checksum repair reads every page, and notes the links of a chained
  // file: one whose link lacks a record of its own is rebuilt, as a file
  // without a record is.
  const Repair repair = repair_checksums(c.rep, c.fname.c_str(), target_of(c, s));
  if (repair.damaged) c.damaged = true;
  if (c.probe.found_record() && repair.end != WalkEnd::kIoError && repair.chained() && !repair.every_link_has_record())
    return rebuild(c, s);
  patch_in_place(c, s, repair);
  return finished(c);
}

// --check: every page of a file the probe found to be Ogg is read, and each
// fault found told after the probe's lines. A good, whole file tells
// nothing: its report is emptied.
void check_file(FileCase& c) {
  const Verdict v = c.probe.verdict;
  if (v == Verdict::kCannotRead || v == Verdict::kTooSmall || v == Verdict::kNotOgg) return;
  const Checked found = check_pages(c.rep, c.fname.c_str());
  c.damaged = found.damaged;
  if (found.end == WalkEnd::kIoError) c.row.health = Health::kUnreadable;
  if (c.probe.good() && found.end == WalkEnd::kWhole && !found.damaged) {
    c.rep.con.clear();
    c.rep.log.clear();
  }
}

// One line of what a dry run would do, and the row to match.
void would(FileCase& c, Action action, const char* line) {
  to_both(c.rep, "%s", line);
  c.row.action = action;
}

// --dry-run: what a correcting or deleting run would do with the file, as the
// first probe decides it, told in one line; nothing is done. A file that
// could not be corrected would be left as it is (where -Y sends one without
// a record down the in-place path, that path can only fail).
void tell_what_would_be_done(FileCase& c, const FileSettings& s) {
  constexpr const char* kLeave = "Would leave the file as it is.\n";
  constexpr const char* kRebuild = "Would rebuild the comment header.\n";
  const bool correct = correcting(c, s);
  if (!correct && !s.delete_good) return;
  if (holds_own_target(c)) return would(c, Action::kKept, kLeave);
  if (c.probe.good() && !correct_always(c, s)) {
    if (s.delete_good) return would(c, Action::kDeleted, "Would delete the file.\n");
    tell_given_not_written(c, s);
    return would(c, correct ? Action::kKept : Action::kNone, kLeave);
  }
  if (!correct) return would(c, c.probe.good() ? Action::kKept : Action::kNone, kLeave);
  if (needs_rebuild(c.probe)) return would(c, Action::kRebuilt, kRebuild);
  // Only a record the probe found can be written over in place; a chained
  // file with a link that holds none would be rebuilt, as the repair's walk
  // would find.
  if (!c.probe.found_record() || !patch_may_follow(c.probe, correct_always(c, s))) return would(c, Action::kNone, kLeave);
  const Repair walked = note_links(c.rep, c.fname.c_str(), target_of(c, s));
  if (walked.damaged) c.damaged = true;
  if (walked.end != WalkEnd::kIoError && walked.chained() && !walked.every_link_has_record())
    return would(c, Action::kRebuilt, kRebuild);
  would(c, Action::kPatched, "Would write the block in place.\n");
}

}  // namespace

bool start_file(FileCase& c, const FileSettings& s) {
  c.row.file = c.fname;
  const bool reading_only = s.check || s.dry_run;
  const bool correct = correcting(c, s);
  const bool deleting = s.delete_good && !s.correct_always;
  const platform::FileInfo opened = probe_first(c, s, !reading_only && (correct || deleting), deleting);
  if (s.check) {
    check_file(c);
    return finished(c);
  }
  if (s.dry_run) {
    tell_what_would_be_done(c, s);
    return finished(c);
  }

  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away, unless
  // another run holds the file: the name is then its copy.
  if (c.probe.good() && correct && c.lock_state == platform::Locked::kYes) remove_leftover(c.fname.c_str());

  if (holds_own_target(c)) {
    c.row.action = Action::kKept;
    return finished(c);
  }
  if (c.probe.good() && !correct_always(c, s)) {
    handle_good_file(c, s);
    return finished(c);
  }
  if (!correct) {
    // A good file that -Y kept from deletion.
    if (c.probe.good() && s.delete_good) c.row.action = Action::kKept;
    return finished(c);
  }
  if (c.lock_state == platform::Locked::kBusy) {
    left_to_other_run(c);
    cannot_correct(c);
    return finished(c);
  }
  // Corrected, the file counts as handled however it was reached.
  if (opened.regular) c.handled_id = opened.id;
  return start_correction(c, s);
}

void end_file(FileCase& c, const FileSettings& s) {
  std::vector<std::string> removed;
  if (c.rewrite->replaced) {
    removed = std::move(c.rewrite->removed);
    c.new_id = c.rewrite->copy.id;
    if (c.rewrite->copy_lock) c.copy_in_place = c.rewrite->copy;
  }
  // The copy is the file now (or the file was left as it was): its lock
  // stays until the file is finished.
  c.copy_lock = std::move(c.rewrite->copy_lock);
  // Going, the rebuild takes the old content away from the temporary name.
  c.rewrite.reset();
  after_rebuild(c, s);
  report_removed(c.rep, removed);
  release(c);
}

void finish_file(FileCase& c, const FileSettings& s) {
  (void)rewrite_end(c.rep, *c.rewrite, c.lock);
  end_file(c, s);
}

void commit_rebuilds(std::span<FileCase* const> batch) {
  // One sync of each file system puts every copy on disk before any of them
  // takes its file's place; where that fails (or the system has no such
  // sync), each copy is synced on its own.
  std::map<std::uint64_t, bool> synced;  // by device
  for (FileCase* c : batch) {
    const std::uint64_t dev = c->rewrite->info.id.dev;
    if (!synced.count(dev)) synced[dev] = platform::sync_file_system(c->rewrite->temp.fd());
  }
  std::map<std::uint64_t, const FileCase*> replaced;  // one replaced file per device
  for (FileCase* c : batch) {
    (void)rewrite_commit(c->rep, *c->rewrite, synced[c->rewrite->info.id.dev], c->lock);
    if (c->rewrite->replaced) replaced.emplace(c->rewrite->info.id.dev, c);
  }
  // And one more sync makes the replaces durable before any is reported.
  std::map<std::uint64_t, bool> durable;
  for (const auto& [dev, c] : replaced) {
    // Any file or folder of the file system names it for the sync: the
    // folder of the one replaced, held open.
    durable[dev] = platform::sync_file_system(c->rewrite->temp.folder());
  }
  for (FileCase* c : batch) {
    if (c->rewrite->replaced && !durable[c->rewrite->info.id.dev] &&
        !sync_folder_shared(c->rewrite->temp.folder()))
      report_folder_sync_failure(c->rep, *c->rewrite);
  }
}

Outcome one_ogg_file(Report& rep, const char* fname, const FileSettings& s, FileRow* row) {
  FileCase c;
  c.fname = fname;
  c.rep = std::move(rep);
  if (!start_file(c, s)) finish_file(c, s);
  rep = std::move(c.rep);
  if (row != nullptr) *row = std::move(c.row);
  return c.outcome;
}

}  // namespace tarnwick
