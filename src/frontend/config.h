// The configuration file: "inp_file", "log_file" and "help" entries.
#pragma once

namespace tarnwick {

// Applies the file's entries to the settings. 0 when the file was read to its
// end, -1 when it cannot be opened (message printed). An entry with any other
// key is reported on the console, with the line its key stands on, and
// ignored. A "help" entry shows the help screen and ends the process with
// status 0.
int parse_config_file(const char* fname);

}  // namespace tarnwick
