// The run driver and the per-file policy.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "oggnav.h"
#include "settings.h"

namespace tarnwick {

// One file's handling, split where a rebuilt copy waits to take the file's
// place, so that the copies of many files can be put on disk together.
struct FileCase {
  std::string fname;
  Report rep;
  int ogg_status = 0;
  int result = 0;                    // as one_ogg_file gives it
  std::unique_ptr<Rewrite> rewrite;  // a rebuilt copy waiting to be put in place
};
// Handles the file up to the replace of a rebuilt copy: true when the file is
// finished, false when its copy waits in `c.rewrite`.
bool start_file(FileCase& c);
// Finishes one waiting file: its copy synced, put in place, its folder synced.
void finish_file(FileCase& c);
// Puts the copies of several waiting files in place, with one sync of the
// file system for all of them before the replaces and one after; each file
// is then finished by end_file.
void commit_rebuilds(std::span<FileCase* const> batch);
void end_file(FileCase& c);

// Probes one file and deletes, rebuilds, patches or leaves it as the settings
// ask; every message goes into `rep`. 1 when the file was corrected and a
// fresh probe found it good, else 0.
int one_ogg_file(Report& rep, const char* fname);

// One whole run; the result is the run status (0, 1, -2, -3, -4 or -5), which
// the process entry hands to platform::exit_status.
int run(int argc, const char* const* argv);

}  // namespace tarnwick
