// The program's options in one table, read alike by the short form ("-l"),
// the long form ("--log_file") and the configuration file ("log_file = ..."):
// each row names an option in each form that takes it and says how it sets
// the run settings. Also the banner and the help screen.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "frontend/parsed.h"

namespace tarnwick {

// Every row of the table.
std::span<const Option> all_options();

// The option with this long name (as same_option_name matches it) or short
// letter; null when there is none. (The configuration file finds its keys in
// the rows it is given.)
const Option* find_long_option(std::string_view name);
const Option* find_short_option(char letter);

// The line the banner, the help screen and the usage error begin with.
extern const char* const kBanner;
// The banner, the line that names the program, and the help text.
std::string help_screen();
// What --version shows.
std::string version_line();

}  // namespace tarnwick
