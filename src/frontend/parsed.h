// What reading the arguments comes to: the settings value read, what the
// reading has to say on the way, and how it ends; and the shape of a row of
// the table of options, which the command line and the configuration file
// both read through.
#pragma once

#include <string>
#include <string_view>

#include "handling/settings.h"
#include "record/report.h"

namespace tarnwick {

// What reading the arguments comes to: a run with the settings read, the
// help screen, the version, or a refused argument. A row's setter gives
// kRun when the reading goes on.
enum class ParseOutcome { kRun, kShowHelp, kShowVersion, kError };

// The arguments read so far: the settings they give and what they have to
// say on the way, in order, which the run prints before anything else.
struct Parsed {
  ParseOutcome outcome = ParseOutcome::kRun;
  RunSettings settings;
  std::string text;
  // Whether standard output is a terminal: a name in `text` then shows its
  // control bytes as \xHH.
  bool terminal = false;

  // Appends a message to the text.
  void say(const char* format, ...) TARNWICK_PRINTF(2, 3);
  // A name or an argument as standard output shows it.
  std::string shown(std::string_view name) const;
};

// The form an option was given in.
enum class Form {
  kShort,   // "-l...": the letter, and its value right behind it
  kLong,    // "--log_file=...", the name in any case
  kConfig,  // "log_file = ..." in a configuration file
};

// One option as given. Every text is terminated.
struct Given {
  Form form;
  const char* arg;    // the whole argument; for an entry, "key=value" (the key in lower case), or the bare key
  const char* value;  // the text after a short option's letter, or the value; "" when none
  bool has_value;     // a value was given (in a configuration file it may read as empty)
};

// Sets what the option sets, and says what it has to say.
using OptionSetter = ParseOutcome (*)(Parsed&, const Given&);

struct Option {
  const char* letters;     // the short forms' letters, matched as written; "" when none
  const char* long_name;   // after "--", matched by same_option_name; null when none
  const char* config_key;  // the key in a configuration file, matched the same way; null when none
  OptionSetter set;
  bool on_help_screen;  // the help screen names its letters and its long name
};

// Whether `given` names the option `name`, as every long name and key is
// matched: letters in any case, and a "_" or "-" anywhere left out, so that
// "Dry_Run", "dryrun", "log-file" and "correct-hex" name "dry-run",
// "log_file" and "correcthex".
bool same_option_name(std::string_view given, std::string_view name);

// Names one more input; an empty name names none.
void add_input(RunSettings& settings, std::string_view name);

// The text of a refused argument: "Error in command: <arg>".
ParseOutcome refuse_command(Parsed& parsed, const char* arg);

}  // namespace tarnwick
