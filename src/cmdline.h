// The command line: options into the run settings and the target record, the
// banner, the help screen and the unknown-command report.
#pragma once

namespace tarnwick {

extern const char* const mod_ver;
extern const char* const help_msg;

// Empties config_file, inp_file, log_file and inp_Folder.
void init_to_defaults();

// Reads argv[1..argc-1] left to right into the settings. 0 when every
// argument was accepted, -1 at the first refused one (its message printed).
// A help option ends the process with status 0.
int parse_cmd(int argc, const char* const* argv);

// Banner line and help text on the console.
void print_help();
// print_help, then ends the process with status 0.
[[noreturn]] void show_help();

void show_error_cmd(const char* err);

// Folds "A" to "Z" to lower case in place; every other byte stays.
void lower_string(char* str);

}  // namespace tarnwick
