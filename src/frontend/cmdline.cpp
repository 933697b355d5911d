// The command line. The arguments are read left to right; each one takes effect
// at once, so a later argument overwrites what an earlier one (or a
// configuration file before it) set. What each option sets is its row's in
// the table of options; here the arguments are split into those rows.
#include "frontend/cmdline.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "frontend/options.h"

namespace tarnwick {

namespace {

// A long option's name fits a 256-byte buffer; its value is kept whole.
constexpr std::size_t kNameMax = 255;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The long option split as the format "%[^=' '] =%s" splits it.
struct LongOption {
  std::string name;   // at most 255 characters
  std::string value;  // whole; empty when none was read
  bool has_value = false;
};

// Reads the text after the two dashes. False when no name can be read. A name
// longer than 255 characters is read whole and kept as its first 255; the
// value is kept whole.
bool read_long_option(const char* text, LongOption& opt) {
  const char* p = text;
  while (*p != '\0' && *p != '=' && *p != '\'' && *p != ' ') ++p;
  if (p == text) return false;
  opt.name.assign(text, std::min<std::size_t>(static_cast<std::size_t>(p - text), kNameMax));
  opt.value.clear();
  opt.has_value = false;

  while (is_space(*p)) ++p;
  if (*p != '=') return true;
  ++p;
  while (is_space(*p)) ++p;
  const char* value = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  if (p == value) return true;
  opt.value.assign(value, static_cast<std::size_t>(p - value));
  opt.has_value = true;
  return true;
}

ParseOutcome unknown_command(Parsed& p, const char* arg) {
  const std::string shown = p.shown(arg);
  p.say("%s\nERROR:UNKNOWN COMMAND: %s\nTRY '-h' FOR HELP\n", kBanner, shown.c_str());
  p.say("Error unknown command - %s\n", shown.c_str());
  return ParseOutcome::kError;
}

ParseOutcome long_option(Parsed& p, const char* arg) {
  LongOption opt;
  if (!read_long_option(arg + 2, opt)) return unknown_command(p, arg);
  const Option* o = find_long_option(opt.name);
  if (o == nullptr) return unknown_command(p, arg);
  return o->set(p, {Form::kLong, arg, opt.value.c_str(), opt.has_value});
}

// A short option: a dash, its letter, and its value right behind the letter.
ParseOutcome short_option(Parsed& p, const char* arg) {
  const Option* o = find_short_option(arg[1]);
  if (o == nullptr) return unknown_command(p, arg);  // a lone "-" lands here too
  const char* rest = arg + 2;  // valid whenever arg[1] is not the terminator
  return o->set(p, {Form::kShort, arg, rest, *rest != '\0'});
}

}  // namespace

Parsed parse_command_line(int argc, const char* const* argv, bool terminal) {
  Parsed p;
  p.terminal = terminal;
  for (int i = 1; i < argc && p.outcome == ParseOutcome::kRun; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      add_input(p.settings, arg);
    } else {
      p.outcome = arg[1] == '-' ? long_option(p, arg) : short_option(p, arg);
    }
  }
  return p;
}

}  // namespace tarnwick
