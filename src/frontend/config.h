// The configuration file: an entry for every option under its long name
// ("folder = sounds", "check"), and "inp_file" entries for the inputs.
#pragma once

#include <span>

#include "frontend/parsed.h"

namespace tarnwick {

enum class ConfigRead {
  kRead,      // read to its end
  kNotFound,  // it cannot be opened (the message said so)
  kHelp,      // a "help" entry asks for the help screen; the entries after it are not read
  kVersion,   // a "version" entry asks for the version; the same
  kRefused,   // an entry's value is refused (the message said so); the same
};

// Applies the file's entries to the settings, each by the row of `options`
// with its key (the table of options). An entry with any other key is told
// once, with the number of the line its key stands on and its own text, and
// ignored. A refused value is told as the command line tells it, the entry
// shown as "key=value" (the key in lower case); a value whose double quote
// its line does not close is refused so, as key="value. Messages go into
// the text.
ConfigRead read_config_file(Parsed& parsed, const char* name, std::span<const Option> options);

}  // namespace tarnwick
