// The folder scan. The walk moves the working directory into each folder it
// lists and resolves the entries against it. It never climbs back with "..":
// through a link to a folder that would land in the link target's parent.
// Instead each level records the absolute path of its folder right after
// entering it and returns there after every subfolder, and a folder whose path
// is already being scanned higher up the current path (a link to an ancestor)
// is not scanned again.
//
// The names of a folder are read whole before any of them is handled, in the
// listing's order. The handling deletes files and replaces them by rename; a
// file system that puts the renamed entry in a new slot of the folder (FAT may)
// could let a listing still open yield the name once more, and a corrected file
// would be handled twice (and deleted by a "-C -D" run).
#include "scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "platform.h"
#include "settings.h"

namespace tarnwick {

namespace {

struct DirCloser {
  void operator()(DIR* d) const noexcept { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The scan's own messages go to standard error; what the files' reports put on
// the console before them is flushed first, so that both streams read in order
// when they land in one place.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void report(const char* format, ...) {
  std::fflush(stdout);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

bool has_ogg_suffix(const std::string& name) {
  static constexpr char kSuffix[] = ".ogg";
  if (name.size() < 4) return false;
  const std::size_t at = name.size() - 4;
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[at + i])) != kSuffix[i]) return false;
  }
  return true;
}

// The entry names of an open listing, in the order it yields them. A listing
// that fails while being read ends there, as at its end.
std::vector<std::string> read_names(DIR* dp) {
  std::vector<std::string> names;
  while (const dirent* e = readdir(dp)) names.emplace_back(e->d_name);
  return names;
}

// One file of the folder being scanned: its full name is the working
// directory, the separator and the entry name.
void handle_file(const std::string& name) {
  std::string cwd;
  if (!platform::current_dir(cwd)) {
    report("cannot read the working directory, file skipped: %s\n", name.c_str());
    return;
  }
  const std::string full = cwd + platform::kPathSep + name;
  if (!has_ogg_suffix(full)) return;
  if (full.size() > kPathMax) {
    // Never cut a name that is then handled: a cut name is another file.
    report("file name longer than %d characters, skipped: %s\n", static_cast<int>(kPathMax), full.c_str());
    return;
  }
  set_text(path, cwd);
  PathText fname{};
  set_text(fname, full);
  (void)one_ogg_file(fname.data());
}

// Scans `dir` (relative to the working directory, or absolute). `active`
// holds the absolute paths of the folders being scanned on the current path.
// On return the working directory may be anywhere: the caller goes back to
// its own folder.
void scan_folder(const char* dir, std::vector<std::string>& active) {
  std::vector<std::string> names;
  {
    const DirHandle dp(opendir(dir));
    if (!dp) {
      report("cannot open directory: %s\n", dir);
      return;
    }
    if (!platform::change_dir(dir)) {
      report("cannot enter directory, skipped: %s\n", dir);
      return;
    }
    names = read_names(dp.get());
  }

  std::string here;
  if (!platform::current_dir(here)) {
    report("cannot read the working directory of %s, skipped\n", dir);
    return;
  }
  for (const std::string& a : active) {
    if (a == here) {
      report("directory already being scanned, skipped: %s\n", here.c_str());
      return;
    }
  }
  active.push_back(here);

  for (const std::string& name : names) {
    struct stat statbuf {};
    if (stat(name.c_str(), &statbuf) != 0) continue;  // gone, a broken link, or not readable
    if (!S_ISDIR(statbuf.st_mode)) {
      handle_file(name);
      continue;
    }
    if (name == "." || name == "..") continue;
    scan_folder(name.c_str(), active);
    if (!platform::change_dir(here.c_str())) {
      // Every later name would be resolved against another folder.
      report("cannot return to directory, rest of it skipped: %s\n", here.c_str());
      break;
    }
  }
  active.pop_back();
}

}  // namespace

void scandir(const char* dir) {
  std::string start;
  const bool know_start = platform::current_dir(start);
  std::vector<std::string> active;
  scan_folder(dir, active);
  // Nothing after the scan depends on the working directory; go back anyway.
  if (know_start) (void)platform::change_dir(start.c_str());
}

}  // namespace tarnwick
