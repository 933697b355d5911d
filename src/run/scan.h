// The producer of names: the folder scan hands every file whose full name
// ends in ".ogg" (any case), depth first in listing order, to the jobs under
// its full name; the files named on the command line are handed in in the
// order named. Either way each file is handed in once per run.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

class Jobs;

void scandir(const char* dir, Jobs& jobs);

// Hands in each named file, as named; a name that leads to a file handed in
// before is skipped with a message.
void scan_files(const std::vector<std::string>& names, Jobs& jobs);

}  // namespace tarnwick
