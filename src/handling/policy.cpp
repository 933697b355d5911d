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

constexpr int kQuiet = 10;

// The probe's detail number for an info level.
std::int8_t probe_detail(InfoLevel level) {
  switch (level) {
    case InfoLevel::kQuiet:
      return kQuiet;
    case InfoLevel::kPlain:
      return 0;
    case InfoLevel::kInfo:
      return 1;
    case InfoLevel::kInfoHex:
      return 2;
  }
  return 0;
}

bool is_good(int status) { return status == 5 || status == 92; }
// The probe found one well-formed record, legal or not.
bool found_record(int status) { return status == 3 || status == 90 || is_good(status); }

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

// Whether the in-place path may follow: a record that is not legal, or any
// file under correct-always.
bool takes_patch(int status, const FileSettings& s) { return status == 3 || status == 90 || s.correct_always; }

// A record for the in-place patch in every link but the first, each with its
// page's checksum. False when one was not written.
bool patch_later_links(Report& rep, const char* fname, const Repair& repair) {
  bool all = true;
  for (std::size_t i = 1; i < repair.links.size(); ++i) {
    const CommentLink& link = repair.links[i];
    if (!link.has_record()) {
      all = false;
    } else if (!link.holds_target) {
      const int done = correct_record_in_page(rep, fname, link.page_start, link.record_at);
      all = all && (done == 1 || done == kRecordUnchanged);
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
  const bool first_unsound = found_record(c.ogg_status) && !repair.links.empty() && !repair.links[0].has_record();
  if (first_unsound) links_done = false;
  if (repair.end != WalkEnd::kIoError && !first_unsound) {
    links_done = patch_later_links(rep, fname, repair);
    std::int64_t record_at = -1;
    if (correct_ogg_info(rep, fname, 0, &record_at) == kRecordAlone) {
      // That record's page (or pages) got a wrong checksum from this run, not
      // from damage.
      const ByteRange ours{record_at, record_at + static_cast<std::int64_t>(kRecordSize)};
      (void)repair_checksums(rep, fname, ogg_corr, std::span(&ours, 1));
    }
  }
  c.ogg_status = get_ogg_info(rep, fname, probe_detail(s.info_level));
  if (is_good(c.ogg_status) && links_done) {
    to_both(rep, "Correct ogg-comment completed.\n");
    c.result = 1;
    return;
  }
  to_both(rep, "Error, when correct ogg-comment.\n");
  c.result = 0;
}

// The policy after the rebuild: a quiet probe decides whether the rebuild
// made the file good, else the in-place patch may follow.
void after_rebuild(FileCase& c, const FileSettings& s) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  // The copy that took the file's place, and is still held, is the file.
  c.ogg_status = c.copy_in_place ? get_ogg_info(rep, fname, kQuiet, c.copy_lock, *c.copy_in_place)
                                 : get_ogg_info(rep, fname, kQuiet);
  if (is_good(c.ogg_status)) {
    to_both(rep, "Correct ogg-comment completed.\n");
    c.result = 1;
    return;
  }
  if (!takes_patch(c.ogg_status, s)) {
    to_both(rep, "Can't correct ogg-comment.\n");
    c.result = 0;
    return;
  }
  patch_in_place(c, s, repair_checksums(rep, fname, ogg_corr));
}

// Rebuilds the header: true when the file is finished, false when its copy
// waits in `c.rewrite`.
bool rebuild(FileCase& c, const FileSettings& s) {
  if (rewrite_begin(c.rep, c.fname.c_str(), ogg_corr, c.rewrite) == CopyResult::kWritten) return false;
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

}  // namespace

bool start_file(FileCase& c, const FileSettings& s) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  // Taken before the probe, so that what the probe finds stays true while
  // the file is corrected or deleted; the probe itself never waits for it.
  const bool correcting = s.correction != Correction::kNone;
  const bool deleting = s.delete_good && !s.correct_always;
  platform::FileInfo opened;
  Probed found;
  if (correcting || deleting) c.lock_state = platform::lock_file(fname, c.lock, &opened);
  // A locked file is probed through its lock: it is the file the name stands for.
  if (c.lock_state == platform::Locked::kYes) {
    c.ogg_status = get_ogg_info(rep, fname, probe_detail(s.info_level), c.lock, opened, &found);
  } else {
    opened = {};
    c.ogg_status = get_ogg_info(rep, fname, probe_detail(s.info_level), &opened, &found);
  }
  // A deleting run acts on names: what a symbolic link leads to is judged
  // for the link, and the file is judged again under its own name, unless
  // the run corrects it through the link.
  const bool own_name = !deleting || !platform::is_link(fname);
  if (opened.regular && own_name) c.handled_id = opened.id;

  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away, unless
  // another run holds the file: the name is then its copy.
  if (is_good(c.ogg_status) && correcting && c.lock_state == platform::Locked::kYes) remove_leftover(fname);

  if (is_good(c.ogg_status) && !s.correct_always) {
    if (s.delete_good) {
      delete_good_file(c);
    } else if (s.correction == Correction::kCorrectGiven && found.record != s.record) {
      // A record given on the command line is written over a legal one
      // only with -Y; the user is told so.
      to_both(rep, "Block already legal, kept; -Y writes the given one.\n");
    }
    release(c);
    return true;
  }
  if (!correcting) {
    release(c);
    return true;
  }

  if (c.lock_state == platform::Locked::kBusy) {
    left_to_other_run(c);
    to_both(rep, "Can't correct ogg-comment.\n");
    release(c);
    return true;
  }
  // Corrected, the file counts as handled however it was reached.
  if (opened.regular) c.handled_id = opened.id;

  // No single 24-byte comment: rebuild the header, then probe quietly. The
  // rebuilt copy is written here and put in place by finish_file, or by
  // commit_rebuilds and end_file.
  if ((c.ogg_status >= 0 && c.ogg_status <= 2) || c.ogg_status == 90) return rebuild(c, s);
  if (!takes_patch(c.ogg_status, s)) {
    to_both(rep, "Can't correct ogg-comment.\n");
    release(c);
    return true;
  }
  // The checksum repair reads every page, and notes the links of a chained
  // file: one whose link lacks a record of its own is rebuilt, as a file
  // without a record is.
  const Repair repair = repair_checksums(rep, fname, ogg_corr);
  if (found_record(c.ogg_status) && repair.end != WalkEnd::kIoError && repair.chained() && !repair.every_link_has_record())
    return rebuild(c, s);
  patch_in_place(c, s, repair);
  release(c);
  return true;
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

int one_ogg_file(Report& rep, const char* fname, const FileSettings& s) {
  FileCase c;
  c.fname = fname;
  c.rep = std::move(rep);
  if (!start_file(c, s)) finish_file(c, s);
  rep = std::move(c.rep);
  return c.result;
}

}  // namespace tarnwick
