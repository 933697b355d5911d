// The producer of names: the folder scan hands every file whose full name
// ends in ".ogg" (any case), depth first, each folder's entries in the byte
// order of their names (UTF-8 on Windows) with subfolders where they fall, to
// the jobs under its full name; the inputs named on the command line are taken in the order
// named, a file as named and a folder as the folder scan takes it. Either way
// each file is handed in once per run.
//
// A file's row in a table names it so that the table travels with the
// files: a named file by its name as given, a file of a folder scan by the
// folder as given and the path below it, joined by "/" on both builds
// ("-Fsounds" gives "sounds/steps/a.ogg", "-F." "./steps/a.ogg"). Reports
// and the log give the full name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"

namespace tarnwick {

class Jobs;

// Whether every folder and entry the scan met could be read (a folder that
// cannot be opened or entered, an entry that cannot be looked at, is told
// and skipped).
enum class ScanEnd { kAllRead, kSomeUnread };

// The folder scan of `folder` (-F).
ScanEnd scan_folder(const std::string& folder, Jobs& jobs);

// Takes each named input in turn: a folder is scanned, anything else is
// handed in as named. A name given before (written the same or another way),
// or one that leads to a folder taken or a file handled before in this run,
// is skipped with a message; a name that leads nowhere is handed in each
// time it is named, so that each gets its own report.
// With `record_for` (--apply), each file is handed in with the record it
// gives the file (by its full name, and its identity where the scan knows
// it), and a file it gives none is left alone.
using RecordFor = std::function<std::optional<Record>(const std::string& name, const platform::FileId* id)>;
ScanEnd scan_inputs(const std::vector<std::string>& names, Jobs& jobs, const RecordFor& record_for = {});

// Whether `name` names a folder (one that scan_inputs scans).
bool names_folder(const std::string& name);

// The path of the name itself, its folder resolved but the name not
// followed: two ways of writing one name give the same path, a symbolic link
// and the file it leads to do not. A name whose folder leads nowhere is
// known by its text.
std::string name_path(const std::string& name);

// The real paths of folders, each resolved once: the names of a table, or of
// a command line, mostly share their folders.
class RealFolders {
 public:
  // The real path of `folder`; false when it leads nowhere.
  bool resolve(const std::string& folder, std::string& real);

 private:
  std::unordered_map<std::string, std::optional<std::string>> known_;
};
// name_path with the folders resolved through `folders`.
std::string name_path(const std::string& name, RealFolders& folders);

}  // namespace tarnwick
