// The configuration file: "inp_file", "log_file" and "help" entries.
#pragma once

#include <span>

#include "frontend/parsed.h"

namespace tarnwick {

enum class ConfigRead {
  kRead,      // read to its end
  kNotFound,  // it cannot be opened (the message said so)
  kHelp,      // a "help" entry asks for the help screen; the entries after it are not read
};

// Applies the file's entries to the settings, each by the row of `options`
// with its key (the table of options). An entry with any other key is told,
// with the line its key stands on, and ignored. Messages go into the text.
ConfigRead read_config_file(Parsed& parsed, const char* name, std::span<const Option> options);

}  // namespace tarnwick
