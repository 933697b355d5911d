// The run driver and the per-file policy.
#pragma once

#include "settings.h"

namespace tarnwick {

// Probes one file and deletes, rebuilds, patches or leaves it as the settings
// ask; every message goes into `rep`. 1 when the file was corrected and a
// fresh probe found it good, else 0.
int one_ogg_file(Report& rep, const char* fname);

// One whole run; the result is the run status (0, 1, -2, -3, -4 or -5), which
// the process entry hands to platform::exit_status.
int run(int argc, const char* const* argv);

}  // namespace tarnwick
