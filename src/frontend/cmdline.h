// The command line: options into the run settings and the target record.
#pragma once

namespace tarnwick {

// Empties config_file, inp_file (and the list of input files), log_file and
// inp_Folder.
void init_to_defaults();

// Reads argv[1..argc-1] left to right into the settings; every argument that
// does not begin with "-" names one more input file. 0 when every
// argument was accepted, -1 at the first refused one (its message printed).
// A help option ends the process with status 0.
int parse_cmd(int argc, const char* const* argv);

}  // namespace tarnwick
