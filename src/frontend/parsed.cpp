#include "frontend/parsed.h"

#include <cstdarg>

namespace tarnwick {

void Parsed::say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
}

std::string Parsed::shown(std::string_view name) const { return shown_on(terminal, name); }

void add_input(RunSettings& settings, std::string_view name) {
  if (!name.empty()) settings.inputs.emplace_back(name);
}

ParseOutcome refuse_command(Parsed& parsed, const char* arg) {
  parsed.say("Error in command: %s\n", parsed.shown(arg).c_str());
  return ParseOutcome::kError;
}

void lower_string(char* str) {
  for (; *str != '\0'; ++str) {
    if (*str >= 'A' && *str <= 'Z') *str = static_cast<char>(*str - 'A' + 'a');
  }
}

}  // namespace tarnwick
