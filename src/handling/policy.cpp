// The per-file policy. A file is called good when a fresh probe finds it good:
// that alone decides whether a correction succeeded. Two results of the steps
// are read as well, to order them safely: a checksum repair that could not
// read the file or write a repair leaves the record alone, and a record that
// had to be written without its page's checksum gets one more repair.
#include "handling/policy.h"

#include <cstdint>
#include <map>

#include "handling/settings.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "walker/foldersync.h"

namespace tarnwick {

namespace {

constexpr int kQuiet = 10;

bool is_good(int status) { return status == 5 || status == 92; }

// The file's handling is over: another run may take it.
void release(FileCase& c) {
  c.lock.reset();
  c.copy_lock.reset();
}

// The policy after the rebuild (or without one): a quiet probe decides
// whether the rebuild made the file good, else the in-place patch may follow.
void after_rebuild(FileCase& c, bool rebuilt) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  if (rebuilt) {
    // The copy that took the file's place, and is still held, is the file.
    c.ogg_status = c.copy_in_place ? get_ogg_info(rep, fname, kQuiet, c.copy_lock, *c.copy_in_place)
                                   : get_ogg_info(rep, fname, kQuiet);
    if (is_good(c.ogg_status)) {
      output_log(1, rep, "Correct ogg-comment completed.\n");
      c.result = 1;
      return;
    }
  }

  if (c.ogg_status == 3 || c.ogg_status == 90 || cor_alws != 0) {
    // The page checksums are repaired first, and the record then goes out
    // together with its page's checksum: each step leaves a file that reads
    // whole, and a run cut short is finished by the next. A walk that could
    // not read the file or write a repair leaves the record alone.
    if (oggnav(rep, fname, 1) != kWalkIoError && correct_ogg_info(rep, fname, 0) == kRecordAlone)
      (void)oggnav(rep, fname, 1);
    c.ogg_status = get_ogg_info(rep, fname, info_ogg);
    if (is_good(c.ogg_status)) {
      output_log(1, rep, "Correct ogg-comment completed.\n");
      c.result = 1;
      return;
    }
    output_log(1, rep, "Error, when correct ogg-comment.\n");
    c.result = 0;
    return;
  }

  output_log(1, rep, "Can't correct ogg-comment.\n");
  c.result = 0;
}

}  // namespace

bool start_file(FileCase& c) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  // Taken before the probe, so that what the probe finds stays true while
  // the file is corrected; the probe itself never waits for it.
  platform::FileInfo opened;
  if (cor_file != 0) c.lock_state = platform::lock_file(fname, c.lock, &opened);
  // A locked file is probed through its lock: it is the file the name stands for.
  if (c.lock_state == platform::Locked::kYes) {
    c.ogg_status = get_ogg_info(rep, fname, info_ogg, c.lock, opened);
  } else {
    opened = {};
    c.ogg_status = get_ogg_info(rep, fname, info_ogg, &opened);
  }
  if (opened.regular) c.handled_id = opened.id;

  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away, unless
  // another run holds the file: the name is then its copy.
  if (is_good(c.ogg_status) && cor_file != 0 && c.lock_state == platform::Locked::kYes) remove_leftover(fname);

  if (is_good(c.ogg_status) && cor_alws == 0) {
    if (del_file != 0) {
      if (!platform::remove_file(fname)) {
        output_log(1, rep, "Error in deleting a file.\n");
        output_reason(1, rep);
      } else {
        output_log(1, rep, "File deleted.\n");
      }
    }
    release(c);
    return true;
  }
  if (cor_file == 0) return true;

  if (c.lock_state == platform::Locked::kBusy) {
    console(rep, "!!! --- Error: file is being corrected by another run, left as it is.\n");
    output_log(1, rep, "Can't correct ogg-comment.\n");
    release(c);
    return true;
  }

  // No single 24-byte comment: rebuild the header, then probe quietly. The
  // rebuilt copy is written here and put in place by finish_file, or by
  // commit_rebuilds and end_file.
  if ((c.ogg_status >= 0 && c.ogg_status <= 2) || c.ogg_status == 90) {
    if (rewrite_begin(rep, fname, c.rewrite) == 0) return false;
    after_rebuild(c, true);
    release(c);
    return true;
  }
  after_rebuild(c, false);
  release(c);
  return true;
}

void end_file(FileCase& c) {
  if (c.rewrite->replaced) {
    c.new_id = c.rewrite->copy.id;
    if (c.rewrite->copy_lock) c.copy_in_place = c.rewrite->copy;
  }
  // The copy is the file now (or the file was left as it was): its lock
  // stays until the file is finished.
  c.copy_lock = std::move(c.rewrite->copy_lock);
  // Going, the rebuild takes the old content away from the temporary name.
  c.rewrite.reset();
  after_rebuild(c, true);
  release(c);
}

void finish_file(FileCase& c) {
  (void)rewrite_end(c.rep, *c.rewrite, c.lock);
  end_file(c);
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
    // Any file of the file system names it for the sync: the one replaced.
    const platform::Fd file = platform::open_regular(c->rewrite->target.c_str(), platform::Access::kRead);
    durable[dev] = file && platform::sync_file_system(file);
  }
  for (FileCase* c : batch) {
    if (c->rewrite->replaced && !durable[c->rewrite->info.id.dev] &&
        !sync_folder_shared(platform::folder_of(c->rewrite->target)))
      report_folder_sync_failure(c->rep, *c->rewrite);
  }
}

int one_ogg_file(Report& rep, const char* fname) {
  FileCase c;
  c.fname = fname;
  c.rep = std::move(rep);
  if (!start_file(c)) finish_file(c);
  rep = std::move(c.rep);
  return c.result;
}

}  // namespace tarnwick
