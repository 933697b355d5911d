// The program's options in one table, read by both the command line and the
// configuration file: each option's long name, its short letters and its key
// in a configuration file. Also the banner, the help screen, the
// unknown-command report, and the case folding that option names and keys
// are matched with.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

enum class OptionId {
  kInput,       // the input file: a bare argument, or "inp_file" in a configuration file
  kConfigFile,  // -f, --cfg_file
  kLogFile,     // -l, --log_file, "log_file"
  kFolder,      // -F, --folder
  kBat,         // -B, --bat: accepted, changes nothing
  kCorrect,     // -C (and -CH), --correct
  kCorrectHex,  // --correcthex
  kDelete,      // -D, --delete
  kInfo,        // -I (and -IH), --info
  kYes,         // -Y, --yes
  kJobs,        // -j, --jobs
  kHelp,        // -h, -?, --help, "help"
  kVersion,     // --version
};

struct Option {
  OptionId id;
  const char* long_name;   // after "--", matched without regard to case; null when none
  const char* letters;     // the short forms' letters, matched as written
  const char* config_key;  // the key in a configuration file; null when none
};

// The option with this long name (already lower case), short letter or
// configuration key (already lower case); null when there is none.
const Option* find_long_option(std::string_view name);
const Option* find_short_option(char letter);
const Option* find_config_key(std::string_view key);

extern const char* const mod_ver;
// The help text below the banner and the line that names the program.
extern const char* const help_msg;

// "tarnwick <version>" on the console, then ends the process with status 0.
[[noreturn]] void show_version();

// Banner line and help text on the console.
void print_help();
// print_help, then ends the process with status 0.
[[noreturn]] void show_help();

void show_error_cmd(const char* err);

// An argument or a name as standard output shows it: on a terminal its
// control bytes as \xHH, as the reports of the files show theirs.
std::string out_name(std::string_view text);

// Folds "A" to "Z" to lower case in place; every other byte stays.
void lower_string(char* str);

}  // namespace tarnwick
