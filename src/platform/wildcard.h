// Wildcards in the names a Windows user types. A Windows shell hands "*.ogg"
// to the program as typed; the program expands it itself, as a Linux shell
// would before starting it, but with the Windows file system's letter case.
// Pure functions, built on every system: windows.cpp lists the folder and
// uses them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// An argument, split where its last part begins: the folder part (with its
// final "\" or "/", or empty) and the name.
struct PathParts {
  std::string_view folder;
  std::string_view name;
};
PathParts split_last_part(std::string_view path);

// True when `name` holds a "*" or a "?".
bool has_wildcard(std::string_view name);

// True when `name` (one entry of a folder, UTF-8) matches `pattern`: "*" any
// run of characters, "?" exactly one character (a whole UTF-8 sequence),
// anything else itself, letters without regard to case. A name that begins
// with "." matches only a pattern that begins with ".".
bool wildcard_match(std::string_view pattern, std::string_view name);

// Orders names without regard to case, and names that differ only in case by
// their bytes, so that the order is the same on every run.
bool name_before(std::string_view a, std::string_view b);

// The entries of `names` that `pattern` matches, in name_before order.
std::vector<std::string> matching_names(std::string_view pattern, std::span<const std::string> names);

}  // namespace tarnwick::platform
