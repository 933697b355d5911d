// The configuration file. The entries are read by hand, one character at a
// time, in the shape the format "%[^ \n\r='] = %[^ \n\r=']\n" gives them: a
// key, white space, "=", white space, a value, white space. The runs end only
// at a space, CR, LF, "=" or an apostrophe, so a tab belongs to a key or value.
#include "frontend/config.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "frontend/options.h"
#include "handling/settings.h"
#include "platform/handles.h"
#include "record/report.h"

namespace tarnwick {

namespace {

// `Type` and `Meaning` each fit a 256-byte buffer.
constexpr std::size_t kPartMax = 255;

bool is_space(int c) { return c != EOF && std::isspace(c) != 0; }
bool is_run_char(int c) { return c != EOF && c != ' ' && c != '\r' && c != '\n' && c != '=' && c != '\''; }

// Reads the run that starts with `c` into `out`, keeping its first 255
// characters; `c` is left on the first character after the run.
void read_run(std::FILE* f, int& c, std::string& out) {
  out.clear();
  while (is_run_char(c)) {
    if (out.size() < kPartMax) out.push_back(static_cast<char>(c));
    c = std::fgetc(f);
  }
}

void skip_space(std::FILE* f, int& c) {
  while (is_space(c)) c = std::fgetc(f);
}

// The buffers are terminated strings: a zero byte read from the file ends them.
std::string_view as_text(const std::string& s) { return std::string_view(s.c_str()); }

// Applies the entries of `f` in order. True when a "help" entry was met; the
// entries after it are not read.
bool apply_entries(std::FILE* f) {
  std::string key;
  std::string value;
  int c = std::fgetc(f);
  for (;;) {
    // Where a key should begin: white space, and an "=" or apostrophe that
    // cannot begin one, are dropped.
    while (is_space(c) || c == '=' || c == '\'') c = std::fgetc(f);
    if (c == EOF) return false;

    read_run(f, c, key);
    skip_space(f, c);
    bool has_value = false;
    if (c == '=') {
      c = std::fgetc(f);
      skip_space(f, c);
      if (is_run_char(c)) {
        read_run(f, c, value);
        has_value = true;
      }
    }
    // A word without "=" and a value is still looked at as a key; the reading
    // goes on where the failed match stopped.

    lower_string(key.data());
    const Option* o = find_config_key(as_text(key));
    if (o == nullptr) continue;  // any other key is ignored
    switch (o->id) {
      case OptionId::kInput:  // one more input file
        if (has_value) add_input(as_text(value));
        break;
      case OptionId::kLogFile:
        if (has_value) set_text(log_file, as_text(value));
        break;
      case OptionId::kHelp:
        return true;
      default:
        break;
    }
  }
}

}  // namespace

int parse_config_file(const char* fname) {
  bool help = false;
  {
    File f = open_file(fname, "r");
    if (!f) {
      std::printf("Config file %s not found.\n", fname);
      std::fputs(reason_line().c_str(), stdout);
      return -1;
    }
    help = apply_entries(f.get());
  }  // the stream is closed before the help screen ends the process
  if (help) show_help();
  return 0;
}

}  // namespace tarnwick
