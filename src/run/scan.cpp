// The folder scan. It never changes the working directory: each folder's
// real path is resolved once, and the full names of its files are built from
// it, so a file reached through a link to a folder is named by the link
// target's real path.
//
// One run handles each folder and each file once. The scan keeps the identity
// of every folder it has scanned and of every file the run has handled,
// across all the inputs named: a folder or file reached again, through a
// link, under a second name or named again, is skipped with a message. Which
// files count as handled their handling tells, once they are finished: a file
// left where it was, or changed (a rewritten file gets a new identity, which
// counts too), but not a file whose name was deleted, nor, in a deleting run,
// a file judged through a symbolic link, as only that name was at stake.
// Until then a file handed on is pending: its number coming again makes the
// scan wait for the outcome.
//
// A regular file's number comes free with the folder listing, its birth time
// does not: it is asked for only when a number comes again. The file system
// gives a freed number to the next file it creates (a rebuild frees one with
// every file), so a number seen before may be a new file that another
// program put in place; the birth time tells the two apart. The births of the
// files handled are learnt from their handling.
//
// Files may be handled side by side while the scan goes on. Everything the
// scan looks at must then read the same as when each file is handled before
// the scan moves on: a folder's names are read whole before any of its files
// is handed on, a regular file's number comes from that listing, and before
// a link is followed, or a number seen before is judged, every file handed on
// so far is finished (a link may lead to one of them).
//
// A run asked to stop ends its scan before the next entry.
#include "run/scan.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "record/report.h"
#include "run/jobs.h"
#include "run/reports.h"

namespace tarnwick {

namespace {

struct IdHash {
  std::size_t operator()(const platform::FileId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
  }
};

// A file's number on its volume: its identity without the birth time.
platform::FileId number_of(platform::FileId id) {
  id.birth = 0;
  return id;
}

// What the run knows of a file number: the birth time of the file handled
// under it, and whether a file handed on under it is still to be learnt.
struct Number {
  std::uint64_t birth = 0;
  bool handled = false;
  bool pending = false;
};

// The file numbers met, each with what is known of it: an open-addressing
// table (a power of two of places, at most half of them taken, each number
// in the first free place from its hash on). Every file of a scan is looked
// up there three times; a node of its own and a division by a prime each
// time would cost more than the rest of a report-only run's work on it.
class FileNumbers {
 public:
  // The entry of `number`, or none.
  const Number* find(const platform::FileId& number) const {
    if (places_.empty()) return nullptr;
    const Place& p = places_[place_of(number)];
    return p.taken ? &p.known : nullptr;
  }
  // The entry of `number`, made where there was none.
  Number& operator[](const platform::FileId& number) {
    if (2 * (taken_ + 1) > places_.size()) grow();
    Place& p = places_[place_of(number)];
    if (!p.taken) {
      p = {number, {}, true};
      ++taken_;
    }
    return p.known;
  }

 private:
  struct Place {
    platform::FileId number;
    Number known;
    bool taken = false;
  };
  // Where `number` is, or the free place where it would go.
  std::size_t place_of(const platform::FileId& number) const {
    const std::size_t mask = places_.size() - 1;
    std::size_t at = IdHash{}(number)&mask;
    while (places_[at].taken && places_[at].number != number) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<Place> old = std::exchange(places_, std::vector<Place>(std::max<std::size_t>(64, 2 * places_.size())));
    for (const Place& p : old)
      if (p.taken) places_[place_of(p.number)] = p;
  }
  std::vector<Place> places_;
  std::size_t taken_ = 0;
};

struct Seen {
  std::unordered_set<platform::FileId, IdHash> folders;
  // Every file number handed on or handled, one entry each: a file handed
  // on is mostly the one handled under its number.
  FileNumbers files;
  // The numbers pending, to clear once their outcomes are learnt.
  std::vector<platform::FileId> pending;
  RealFolders real_folders;  // the folders of the names given, resolved
  // The paths of the names given for files (see name_path).
  std::unordered_set<std::string> named;
  // Whether every folder and entry met could be read.
  bool all_read = true;
  // The record of each file, where the run gives each its own.
  const RecordFor* record_for = nullptr;
};

// The scan's own messages go to standard error, in their place among the
// files' reports; a message about a call that failed is followed by why.
// The names in them come through err_name.
TARNWICK_PRINTF(3, 0) void note_with(Jobs& jobs, const platform::Failure* why, const char* format, std::va_list args) {
  Report rep;
  append_formatted(rep.err, format, args);
  if (why != nullptr) add_reason(rep.err, *why);
  jobs.note(std::move(rep));
}

TARNWICK_PRINTF(2, 3) void note(Jobs& jobs, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  note_with(jobs, nullptr, format, args);
  va_end(args);
}

// A folder or an entry that could not be read: the scan is not whole.
TARNWICK_PRINTF(3, 4) void note_failed(Jobs& jobs, Seen& seen, const char* format, ...) {
  const platform::Failure why = platform::last_failure();
  seen.all_read = false;
  std::va_list args;
  va_start(args, format);
  note_with(jobs, &why, format, args);
  va_end(args);
}

// Whether `info` is a folder; when it is not, a scan of it fails as a
// listing of a file would: there is no such folder.
bool is_folder(const platform::FileInfo& info) {
  if (!info.folder) platform::record_failure({platform::Cause::kMissing, 0});
  return info.folder;
}

// A name as standard error shows it.
std::string err_name(std::string_view name) { return shown_on(process_output.stderr_terminal, name); }

bool has_ogg_suffix(const std::string& name) { return ends_ignoring_case(name, ".ogg"); }

// Whether the file `id`, known whole, is one handled before.
bool is_handled(const Seen& seen, const platform::FileId& id) {
  const Number* n = seen.files.find(number_of(id));
  return n != nullptr && n->handled && n->birth == id.birth;
}

// The identities of the files that count as handled among those finished so
// far: the file each one was, and the new file a rewrite made of it.
void learn_handled(Jobs& jobs, Seen& seen) {
  for (const platform::FileId& id : jobs.take_handled()) {
    Number& n = seen.files[number_of(id)];
    n.birth = id.birth;
    n.handled = true;
  }
}

// Waits until every file handed on is finished, and learns which count.
void settle_and_learn(Jobs& jobs, Seen& seen) {
  jobs.settle();
  for (const platform::FileId& number : seen.pending) seen.files[number].pending = false;
  seen.pending.clear();
  learn_handled(jobs, seen);
}

// Whether the file `id` (as the listing gave it, or known whole) has been
// handled before. A number seen before, handled or pending, is judged once
// every file handed on is finished and its outcome learnt: by what `name`
// stands for now, number and birth time, against the files handled and the
// new files their rewrites made.
bool handled_before(Jobs& jobs, Seen& seen, const platform::FileId& id, const std::string& name) {
  const platform::FileId number = number_of(id);
  const Number* n = seen.files.find(number);
  if (n == nullptr || (!n->handled && !n->pending)) return false;
  settle_and_learn(jobs, seen);
  platform::FileInfo now;
  if (!platform::stat_path(name.c_str(), now)) return false;  // gone: its handling will say so
  return is_handled(seen, now.id);
}

// Hands a file to the jobs under its full name, its row naming it
// `row_name`, with its own record where the run gives one (by the file's
// identity `id`, where known); a file without one is then left alone. False
// when it is not handed on.
bool hand_in(Jobs& jobs, const Seen& seen, std::string name, std::string row_name, const platform::FileId* id) {
  if (seen.record_for == nullptr || !*seen.record_for) {
    jobs.file(std::move(name), std::move(row_name));
    return true;
  }
  const std::optional<Record> target = (*seen.record_for)(name, id);
  if (!target) return false;
  jobs.file(std::move(name), std::move(row_name), target);
  return true;
}

// Takes note of a file handed on.
void hand_on(Jobs& jobs, Seen& seen, const platform::FileId& id, std::string name, std::string row_name) {
  if (!hand_in(jobs, seen, std::move(name), std::move(row_name), &id)) return;
  seen.files[number_of(id)].pending = true;
  seen.pending.push_back(number_of(id));
}

// The row's name of the entry `leaf` of a folder whose row's name is
// `folder`: joined by "/", which both builds read, so that both write the
// same table of the same command.
std::string row_name_below(const std::string& folder, const std::string& leaf) {
  std::string name;
  name.reserve(folder.size() + 1 + leaf.size());
  name += folder;
  if (!platform::ends_in_separator(folder)) name += '/';
  name += leaf;
  return name;
}

// The entries of the folder whose real path is `real`, in the byte order of
// their names, whatever order the listing gives them in: the reports come out
// in the same order on every run and every system. False, with the message,
// when the folder cannot be listed or entered.
// The entries are put in order through pointers to them, which move for
// less than the entries themselves.
bool sorted_entries(Jobs& jobs, Seen& seen, const std::string& real, const char* shown,
                    std::vector<platform::DirEntry>& entries, std::vector<const platform::DirEntry*>& sorted) {
  if (!platform::list_folder(real, entries)) {
    note_failed(jobs, seen, "cannot open directory: %s\n", err_name(shown).c_str());
    return false;
  }
  if (!platform::can_enter(real)) {
    note_failed(jobs, seen, "cannot enter directory, skipped: %s\n", err_name(shown).c_str());
    return false;
  }
  sorted.reserve(entries.size());
  for (const platform::DirEntry& e : entries) sorted.push_back(&e);
  std::ranges::sort(sorted, [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
  return true;
}

void scan_resolved_folder(Jobs& jobs, Seen& seen, const std::string& real, const char* shown,
                          const std::string& row_folder);

// An entry of a folder that is a folder itself: its full name, its name in
// the folder, whether it is a link, and what it is.
struct Subfolder {
  const std::string& full;
  const std::string& leaf;
  bool link;
  const platform::FileId& id;
};

// Scans a folder met in a folder whose rows go under `row_folder`, unless
// this run has scanned it already.
void scan_subfolder(Jobs& jobs, Seen& seen, const Subfolder& sub, const std::string& row_folder) {
  if (!seen.folders.insert(sub.id).second) {
    note(jobs, "already handled in this run, skipped: %s\n", err_name(sub.full).c_str());
    return;
  }
  std::string real = sub.full;
  if (sub.link && !platform::real_path(sub.full.c_str(), real)) {
    note_failed(jobs, seen, "cannot read, skipped: %s\n", err_name(sub.full).c_str());
    return;
  }
  scan_resolved_folder(jobs, seen, real, sub.leaf.c_str(), row_name_below(row_folder, sub.leaf));
}

// Scans the folder whose real path is `real`; `shown` is the name it was
// given under (as the user wrote it, or the bare entry name), `row_folder`
// the name its files' rows go under.
void scan_resolved_folder(Jobs& jobs, Seen& seen, const std::string& real, const char* shown,
                          const std::string& row_folder) {
  learn_handled(jobs, seen);
  std::vector<platform::DirEntry> entries;
  std::vector<const platform::DirEntry*> sorted;
  if (!sorted_entries(jobs, seen, real, shown, entries, sorted)) return;
  for (const platform::DirEntry* entry : sorted) {
    const platform::DirEntry& e = *entry;
    if (run_stopping()) return;
    // A regular file without the suffix needs no further look. (An entry name
    // holds no separator, so its last four characters are the full name's.)
    if (e.type == platform::DirEntry::kFile && !has_ogg_suffix(e.name)) continue;
    std::string full;
    full.reserve(real.size() + 1 + e.name.size());
    ((full += real) += platform::kPathSep) += e.name;
    const bool link = e.type == platform::DirEntry::kLink ||
                      (e.type == platform::DirEntry::kUnknown && platform::is_link(full.c_str()));
    if (link) settle_and_learn(jobs, seen);

    platform::FileInfo info;
    bool folder = e.type == platform::DirEntry::kFolder;
    platform::FileId id = e.id;
    if (link || !e.id_known || e.type != platform::DirEntry::kFile) {
      if (!platform::stat_path(full.c_str(), info)) {
        // A link to nothing (or to itself) is passed over without a word.
        if (!(link && platform::last_error_is_missing()))
          note_failed(jobs, seen, "cannot read, skipped: %s\n", err_name(full).c_str());
        continue;
      }
      folder = info.folder;
      id = info.id;
    }

    if (folder) {
      scan_subfolder(jobs, seen, {full, e.name, link, id}, row_folder);
      continue;
    }

    if (!has_ogg_suffix(full)) continue;
    if (handled_before(jobs, seen, id, full)) {
      note(jobs, "already handled in this run, skipped: %s\n", err_name(full).c_str());
      continue;
    }
    hand_on(jobs, seen, id, std::move(full), row_name_below(row_folder, e.name));
  }
}

// Scans a folder given by the user, the top of a tree, unless this run has
// scanned it already; its files' rows go under the name `shown` as given.
void scan_top(Jobs& jobs, Seen& seen, const std::string& real, const platform::FileId& id, const std::string& shown) {
  if (!seen.folders.insert(id).second) {
    note(jobs, "already handled in this run, skipped: %s\n", err_name(shown).c_str());
    return;
  }
  scan_resolved_folder(jobs, seen, real, shown.c_str(), shown);
}

}  // namespace

bool RealFolders::resolve(const std::string& folder, std::string& real) {
  auto it = known_.find(folder);
  if (it == known_.end()) {
    std::string path;
    std::optional<std::string> found;
    if (platform::real_path(folder.c_str(), path)) found = std::move(path);
    it = known_.emplace(folder, std::move(found)).first;
  }
  if (!it->second) return false;
  real = *it->second;
  return true;
}

std::string name_path(const std::string& name) {
  RealFolders folders;
  return name_path(name, folders);
}

std::string name_path(const std::string& name, RealFolders& folders) {
  std::string path;
  if (!folders.resolve(platform::folder_of(name), path)) return name;
  const char separators[] = {'/', platform::kPathSep, '\0'};
  const std::size_t leaf = name.find_last_of(separators);
  (path += platform::kPathSep) += leaf == std::string::npos ? name : name.substr(leaf + 1);
  return path;
}

namespace {

// A name given, and what it stood for when the run began.
struct Named {
  bool known = false;
  platform::FileInfo info;
  bool resolved = false;
  platform::Failure unresolved_why;  // why the real path could not be had
  std::string real;
};

// What `name` stands for now. A file is known by the name as it is given (a
// table names thousands, and resolving each would cost a look at every
// folder of its path); anything else is looked up by its real path when it
// has one, as the folder scan looks up a folder: Windows finds no folder
// under a name that ends in a separator.
Named take_name(const std::string& name) {
  Named n;
  if (platform::stat_path(name.c_str(), n.info) && !n.info.folder) {
    n.known = true;
    return n;
  }
  n.info = {};
  n.resolved = platform::real_path(name.c_str(), n.real);
  if (!n.resolved) n.unresolved_why = platform::last_failure();
  n.known = platform::stat_path(n.resolved ? n.real.c_str() : name.c_str(), n.info);
  return n;
}

void take_named_file(Jobs& jobs, Seen& seen, const std::string& name, const Named& n) {
  if (!n.known) {
    // The policy reports a name that leads nowhere, each time it is named:
    // no file was handled under it.
    (void)hand_in(jobs, seen, name, name, nullptr);
    return;
  }
  if (!seen.named.insert(name_path(name, seen.real_folders)).second || handled_before(jobs, seen, n.info.id, name)) {
    note(jobs, "already handled in this run, skipped: %s\n", err_name(name).c_str());
    return;
  }
  hand_on(jobs, seen, n.info.id, name, name);
}

}  // namespace

ScanEnd scan_inputs(const std::vector<std::string>& names, Jobs& jobs, const RecordFor& record_for) {
  // Every name's identity is taken before any file is handed in, as a
  // folder's listing is read whole: a file rewritten meanwhile gets a new
  // identity, which must not make a second name for it look like another file.
  std::vector<Named> named;
  named.reserve(names.size());
  for (const std::string& name : names) named.push_back(take_name(name));
  Seen seen;
  seen.record_for = &record_for;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (run_stopping()) break;
    const Named& n = named[i];
    if (!n.known || !n.info.folder) {
      take_named_file(jobs, seen, names[i], n);
    } else if (!n.resolved) {
      platform::record_failure(n.unresolved_why);
      note_failed(jobs, seen, "cannot open directory: %s\n", err_name(names[i]).c_str());
    } else {
      // A file named before may lie in this folder: it is finished, and its
      // outcome learnt, before the listing shows it.
      settle_and_learn(jobs, seen);
      scan_top(jobs, seen, n.real, n.info.id, names[i]);
    }
  }
  return seen.all_read ? ScanEnd::kAllRead : ScanEnd::kSomeUnread;
}

bool names_folder(const std::string& name) {
  const Named n = take_name(name);
  return n.known && n.info.folder;
}

ScanEnd scan_folder(const std::string& folder, Jobs& jobs) {
  std::string real;
  platform::FileInfo info;
  Seen seen;
  if (!platform::real_path(folder.c_str(), real) || !platform::stat_path(real.c_str(), info) || !is_folder(info)) {
    note_failed(jobs, seen, "cannot open directory: %s\n", err_name(folder).c_str());
  } else {
    scan_top(jobs, seen, real, info.id, folder);
  }
  return seen.all_read ? ScanEnd::kAllRead : ScanEnd::kSomeUnread;
}

}  // namespace tarnwick
