// One whole run of the program, from its arguments to its run status.
#pragma once

namespace tarnwick {

// The result is the run status (0, 1, -2, -3, -4 or -5), which the process
// entry hands to platform::exit_status.
int run(int argc, const char* const* argv);

}  // namespace tarnwick
