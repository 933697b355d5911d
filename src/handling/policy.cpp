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

// Whether the in-place path may follow: a record that is not legal, or any
// file under correct-always.
bool patch_may_follow(const Probe& p, const FileSettings& s) {
  return p.verdict == Verdict::kRecordNotLegal || s.correct_always;
}

// The file's handling is over: another run may take it.
void release(FileCase& c) {
  c.lock.reset();
  c.copy_lock.reset();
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
  bool links_done = true;
  // A first link whose page the repair read whole without finding the record
  // in it as laced: the record the probe found runs out of its packet, and
  // writing it would overwrite what follows. It is left alone.
  const bool first_unsound = c.probe.found_record() && !repair.links.empty() && !repair.links[0].has_record();
  if (first_unsound) links_done = false;
  if (repair.end != WalkEnd::kIoError && !first_unsound) {
    links_done = patch_later_links(rep, fname, repair, s.record);
    std::int64_t record_at = -1;
    if (patch_record(rep, fname, s.record, &record_at) == Patched::kWrittenAlone) {
      // That record's page (or pages) got a wrong checksum from this run, not
      // from damage.
      const ByteRange ours{record_at, record_at + static_cast<std::int64_t>(kRecordSize)};
      (void)repair_checksums(rep, fname, s.record, std::span(&ours, 1));
    }
  }
  c.probe = probe_file(rep, fname, s.info_level);
  if (c.probe.good() && links_done) {
    to_both(rep, "Correct ogg-comment completed.\n");
    c.outcome = Outcome::kCorrected;
    return;
  }
  to_both(rep, "Error, when correct ogg-comment.\n");
  c.outcome = Outcome::kNotCorrected;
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
    to_both(rep, "Correct ogg-comment completed.\n");
    c.outcome = Outcome::kCorrected;
    return;
  }
  if (!patch_may_follow(c.probe, s)) {
    to_both(rep, "Can't correct ogg-comment.\n");
    c.outcome = Outcome::kNotCorrected;
    return;
  }
  patch_in_place(c, s, repair_checksums(rep, fname, s.record));
}

// Rebuilds the header: true when the file is finished, false when its copy
// waits in `c.rewrite`.
bool rebuild(FileCase& c, const FileSettings& s) {
  if (rewrite_begin(c.rep, c.fname.c_str(), s.record, c.rewrite) == CopyResult::kWritten) return false;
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
  return opened;
}

// A good file, not to be corrected: deleted when the run deletes good files;
// else kept, and a record given on the command line is written over a legal
// one only with -Y: the user is told so.
void handle_good_file(FileCase& c, const FileSettings& s) {
  if (s.delete_good)
    delete_good_file(c);
  else if (s.correction == Correction::kCorrectGiven && c.probe.record != s.record)
    to_both(c.rep, "Block already legal, kept; -Y writes the given one.\n");
}

// The correction of a file that is not good, or of any file under
// correct-always: true when the file is finished, false when its rebuilt
// copy waits in `c.rewrite`.
bool start_correction(FileCase& c, const FileSettings& s) {
  // The rebuilt copy is written here and put in place by finish_file, or by
  // commit_rebuilds and end_file; a quiet probe follows.
  if (needs_rebuild(c.probe)) return rebuild(c, s);
  if (!patch_may_follow(c.probe, s)) {
    to_both(c.rep, "Can't correct ogg-comment.\n");
    return finished(c);
  }
  // The checksum repair reads every page, and notes the links of a chained
  // file: one whose link lacks a record of its own is rebuilt, as a file
  // without a record is.
  const Repair repair = repair_checksums(c.rep, c.fname.c_str(), s.record);
  if (c.probe.found_record() && repair.end != WalkEnd::kIoError && repair.chained() && !repair.every_link_has_record())
    return rebuild(c, s);
  patch_in_place(c, s, repair);
  return finished(c);
}

}  // namespace

bool start_file(FileCase& c, const FileSettings& s) {
  c.row.file = c.fname;
  const bool correcting = s.correction != Correction::kNone;
  const bool deleting = s.delete_good && !s.correct_always;
  const platform::FileInfo opened = probe_first(c, s, correcting || deleting, deleting);

  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away, unless
  // another run holds the file: the name is then its copy.
  if (c.probe.good() && correcting && c.lock_state == platform::Locked::kYes) remove_leftover(c.fname.c_str());

  if (c.probe.good() && !s.correct_always) {
    handle_good_file(c, s);
    return finished(c);
  }
  if (!correcting) return finished(c);
  if (c.lock_state == platform::Locked::kBusy) {
    left_to_other_run(c);
    to_both(c.rep, "Can't correct ogg-comment.\n");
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
