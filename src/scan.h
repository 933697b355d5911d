// The folder scan: every file whose full name ends in ".ogg" (any case), depth
// first in listing order, handed to one_ogg_file under its full name.
#pragma once

namespace tarnwick {

void scandir(const char* dir);

}  // namespace tarnwick
