#include "frontend/parsed.h"

#include <cstdarg>

#include "platform/ascii.h"

namespace tarnwick {

void Parsed::say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
}

std::string Parsed::shown(std::string_view name) const { return shown_on(terminal, name); }

namespace {

// The next character of `s` that counts in an option's name, folded to lower
// case, taken off `s`; -1 at the end.
int next_name_char(std::string_view& s) {
  while (!s.empty() && (s.front() == '_' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return -1;
  const char c = s.front();
  s.remove_prefix(1);
  return static_cast<unsigned char>(ascii_lower(c));
}

}  // namespace

bool same_option_name(std::string_view given, std::string_view name) {
  for (;;) {
    const int a = next_name_char(given);
    if (a != next_name_char(name)) return false;
    if (a < 0) return true;
  }
}

void add_input(RunSettings& settings, std::string_view name) {
  if (!name.empty()) settings.inputs.emplace_back(name);
}

ParseOutcome refuse_command(Parsed& parsed, const char* arg) {
  parsed.say("Error in command: %s\n", parsed.shown(arg).c_str());
  return ParseOutcome::kError;
}

}  // namespace tarnwick
