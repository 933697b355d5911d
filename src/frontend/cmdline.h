// The command line: options into the run settings and the target record.
#pragma once

#include "record/values.h"

namespace tarnwick {

// Reads "%d;%f;%f;%f;%d;%f" (the text after "-C", or a "--correct" value) as
// scanf would: white space is skipped before each number, each ";" must stand
// right after the number before it, and anything after the sixth is left.
// Infinities and NaNs are read by the program's own rules rather than the C
// runtime's, so that every build gives the same bits for them; an integer is
// taken from INT32_MIN to UINT32_MAX and keeps its low 32 bits. True when all
// six were read; `v` is then the values as read, and is not to be used
// otherwise.
bool read_record_values(const char* s, RecordValues& v);

// Empties config_file, inp_file (and the list of input files), log_file and
// inp_Folder.
void init_to_defaults();

// Reads argv[1..argc-1] left to right into the settings; every argument that
// does not begin with "-" names one more input file. 0 when every
// argument was accepted, -1 at the first refused one (its message printed).
// A help option ends the process with status 0.
int parse_cmd(int argc, const char* const* argv);

}  // namespace tarnwick
