// The folder scan: every file whose full name ends in ".ogg" (any case), depth
// first in listing order, handed to the jobs under its full name.
#pragma once

namespace tarnwick {

class Jobs;

void scandir(const char* dir, Jobs& jobs);

}  // namespace tarnwick
