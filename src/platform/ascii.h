// ASCII text as the program reads it in names, options and tables: letters
// folded to lower case, and hexadecimal digits. Only "A" to "Z" fold, so a
// name beyond ASCII compares byte for byte, the same on every system.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tarnwick {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds the text's letters to lower case in place.
inline void fold_to_lower(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

inline bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline bool ends_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && same_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// The value of a hexadecimal digit, either case; -1 for any other character.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tarnwick
