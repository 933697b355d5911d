// The command line: arguments into the run settings.
#pragma once

#include "frontend/parsed.h"

namespace tarnwick {

// Reads argv[1..argc-1] left to right into a settings value; every argument
// that does not begin with "-" names one more input. The reading ends at the
// first argument refused (kError), or asking for the help screen or the
// version; what it has to say on the way (messages of refused arguments, of
// the configuration files read) is collected in order, for the caller to
// print. `terminal`: standard output is a terminal (Parsed::terminal).
Parsed parse_command_line(int argc, const char* const* argv, bool terminal = false);

}  // namespace tarnwick
