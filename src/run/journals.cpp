/*
 * Names, creates, prunes and looks up the journal files of runs. Opening and pruning both go
 * through journals_folder, which settles the folder and makes it where missing; the undo lookup
 * only reads. Each of the three first asks holds_journals whether the setting means a folder or a
 * single file, as numbering, pruning and searching apply to folders alone. The fixed-width names
 * carry the order of the runs, so no file times are consulted.
 */
#include "run/journals.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tarnwick {

namespace {

constexpr std::string_view kSuffix = ".journal";
// "YYYYMMDD-HHMMSS-NN": the run's start in UTC and its number in that second.
constexpr std::size_t kStampLength = 18;
constexpr int kRunsASecond = 100;

bool is_journal_name(std::string_view name) {
  // The length test, 18 + 8 = 26 characters, also keeps the indexing below in range.
  if (name.size() != kStampLength + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  for (std::size_t i = 0; i < kStampLength; ++i) {
    // Only the shape is checked: digits everywhere but at 8 and 15, so a month of 99 passes.
    const bool dash = i == 8 || i == 15;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

std::string journal_name(std::time_t start, int n) {
  const std::tm t = platform::utc_time(start);
  char name[80];  // room for any int the fields may hold
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, n % kRunsASecond);
  return name + std::string(kSuffix);
}

// The journals of `folder`, by name: oldest first.
std::vector<std::string> journals_in(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be listed looks the same to callers as one without journals.
  if (!platform::list_folder(folder, entries)) return names;
  for (const platform::DirEntry& e : entries)
    if (e.type != platform::DirEntry::kFolder && is_journal_name(e.name)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `setting` names a folder to hold journals rather than one file.
bool holds_journals(const std::string& setting) {
  platform::FileInfo info;
  // A trailing separator decides without the disk: "runs/" is a folder even before it exists,
  // while a missing "runs" is taken for a file.
  return setting.empty() || platform::ends_in_separator(setting) ||
         (platform::stat_path(setting.c_str(), info) && info.folder);
}

std::string shown_in(const std::string& folder, const std::string& name) { return platform::path_from(folder, name); }

// The folder `setting` gives, made where it is missing.
bool journals_folder(const std::string& setting, std::string& folder) {
  if (!setting.empty()) {
    folder = setting;
    return platform::make_folders(folder);
  }
  std::string state;
  const bool named = platform::user_state_folder(state);
  // Set even on failure, since open_run_journal shows this name in its message.
  folder = platform::path_from(state, "tarnwick");
  return named && platform::make_folders(folder);
}

}  // namespace

bool default_journals_folder(std::string& out) {
  std::string state;
  if (!platform::user_state_folder(state)) return false;
  out = platform::path_from(state, "tarnwick");
  return true;
}

bool open_run_journal(JournalWriter& journal, const std::string& setting, std::time_t start, const JournalHead& head,
                      std::string& shown) {
  if (!holds_journals(setting)) {
    shown = setting;
    platform::Folder dir = platform::open_folder(platform::folder_of(setting));
    return dir && journal.open(std::move(dir), platform::name_in_folder(setting), shown, head);
  }
  std::string folder;
  const bool made = journals_folder(setting, folder);
  shown = folder;
  if (!made) return false;
  for (int n = 0; n < kRunsASecond; ++n) {
    const std::string name = journal_name(start, n);
    shown = shown_in(folder, name);
    // Opened anew for each try, because the handle is moved into the journal.
    platform::Folder dir = platform::open_folder(folder);
    if (!dir) return false;
    if (journal.open(std::move(dir), name, shown, head)) return true;
    // Only a name already taken leads to the next number, 00 to 99; another failure would recur,
    // so it ends the search.
    if (platform::last_failure().cause != platform::Cause::kExists) return false;
  }
  return false;
}

void prune_journals(const std::string& setting) {
  std::string folder;
  if (!holds_journals(setting) || !journals_folder(setting, folder)) return;
  const platform::Folder dir = platform::open_folder(folder);
  if (!dir) return;
  const std::vector<std::string> names = journals_in(folder);
  if (names.size() <= kJournalsKept) return;
  // With 23 names, indexes 0 to 2 go. Adding on the left avoids an unsigned subtraction. A locked
  // journal still counts, so more than kJournalsKept may remain.
  for (std::size_t i = 0; i + kJournalsKept < names.size(); ++i) {
    platform::Fd held;
    if (platform::lock_file(platform::path_in(dir, names[i]).c_str(), held) == platform::Locked::kYes)
      (void)platform::remove_file(dir, names[i]);
  }
}

bool journal_to_undo(const std::string& named, const std::string& setting, std::string& out, std::string& where) {
  if (!named.empty()) {
    out = named;
    return true;
  }
  if (!holds_journals(setting)) {
    out = setting;
    return true;
  }
  where = setting;
  // Unlike journals_folder, this makes no folder, so looking for a journal leaves the disk
  // unchanged.
  if (where.empty() && !default_journals_folder(where)) return false;
  std::vector<std::string> names = journals_in(where);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string path = platform::path_from(where, *it);
    const JournalRead read = read_journal(path);
    // Unreadable or empty journals are passed over in favour of the next older one.
    if (read.end == JournalReadEnd::kRead && !read.entries.empty()) {
      out = path;
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick
