// The configuration file. The entries are read by hand, one character at a
// time, in the shape the format "%[^ \n\r='] = %[^ \n\r=']\n" gives them: a
// key, white space, "=", white space, a value, white space. The runs end only
// at a space, CR, LF, "=" or an apostrophe, so a tab belongs to a key or value.
#include "frontend/config.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/handles.h"
#include "record/report.h"

namespace tarnwick {

namespace {

// A key fits a 256-byte buffer; a value is kept whole.
constexpr std::size_t kKeyMax = 255;

bool is_space(int c) { return c != EOF && std::isspace(c) != 0; }
bool is_run_char(int c) { return c != EOF && c != ' ' && c != '\r' && c != '\n' && c != '=' && c != '\''; }

// The file a character at a time, as fgetc gives it, keeping the whole line
// the last character came from and its number, so that an entry can be shown
// as it stands in the file.
class Reader {
 public:
  explicit Reader(std::FILE* f) : f_(f) {}

  int get() {
    if (pos_ == line_.size() && !next_line()) return EOF;
    return static_cast<unsigned char>(line_[pos_++]);
  }

  int line_number() const { return number_; }
  // The line without its end: the "\n", and a "\r" before it.
  std::string line_text() const {
    std::string_view t = line_;
    if (t.ends_with('\n')) t.remove_suffix(1);
    if (line_.ends_with('\n') && t.ends_with('\r')) t.remove_suffix(1);
    return std::string(t);
  }

 private:
  // At the end of the file the last line stays.
  bool next_line() {
    std::string next;
    for (int c = std::fgetc(f_); c != EOF; c = std::fgetc(f_)) {
      next.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (next.empty()) return false;
    line_ = std::move(next);
    pos_ = 0;
    ++number_;
    return true;
  }

  std::FILE* f_;
  std::string line_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// Reads the run that starts with `c` into `out`, keeping its first `keep`
// characters; `c` is left on the first character after the run.
void read_run(Reader& r, int& c, std::string& out, std::size_t keep) {
  out.clear();
  while (is_run_char(c)) {
    if (out.size() < keep) out.push_back(static_cast<char>(c));
    c = r.get();
  }
}

void skip_space(Reader& r, int& c) {
  while (is_space(c)) c = r.get();
}

// The row of `options` whose key is `key` (in lower case); null when none.
const Option* find_key(std::span<const Option> options, std::string_view key) {
  for (const Option& o : options)
    if (o.config_key != nullptr && key == o.config_key) return &o;
  return nullptr;
}

// The buffers are terminated strings: a zero byte read from the file ends them.
std::string_view as_text(const std::string& s) { return std::string_view(s.c_str()); }

// Applies the entries of the file `fname` in order, until one asks for
// something other than reading on (the help screen, the version, a refused
// value). An entry whose key is
// not one of the file's is told, with the line its key stands on, and left.
ParseOutcome apply_entries(Parsed& p, std::FILE* f, const char* fname, std::span<const Option> options) {
  Reader r(f);
  std::string key;
  std::string value;
  int c = r.get();
  for (;;) {
    // Where a key should begin: white space, and an "=" or apostrophe that
    // cannot begin one, are dropped.
    while (is_space(c) || c == '=' || c == '\'') c = r.get();
    if (c == EOF) return ParseOutcome::kRun;

    read_run(r, c, key, kKeyMax);
    lower_string(key.data());
    const Option* o = find_key(options, as_text(key));
    // A key ends at a line end at the latest: the reader is still on its line.
    if (o == nullptr)
      p.say("Ignored entry in %s, line %d: %s\n", p.shown(fname).c_str(), r.line_number(),
            p.shown(r.line_text()).c_str());
    skip_space(r, c);
    bool has_value = false;
    if (c == '=') {
      c = r.get();
      skip_space(r, c);
      if (is_run_char(c)) {
        read_run(r, c, value, std::string::npos);
        has_value = true;
      }
    }
    // A word without "=" and a value is still looked at as a key; the reading
    // goes on where the failed match stopped.

    if (o == nullptr) continue;
    std::string entry(as_text(key));
    if (has_value) (entry += '=') += as_text(value);
    const ParseOutcome outcome = o->set(p, {Form::kConfig, entry.c_str(), has_value ? value.c_str() : "", has_value});
    if (outcome != ParseOutcome::kRun) return outcome;
  }
}

}  // namespace

ConfigRead read_config_file(Parsed& parsed, const char* name, std::span<const Option> options) {
  // Read as bytes, so that both builds see the same line ends.
  File f = open_file(name, "rb");
  if (!f) {
    parsed.say("Config file %s not found.\n", parsed.shown(name).c_str());
    parsed.text += reason_line();
    return ConfigRead::kNotFound;
  }
  switch (apply_entries(parsed, f.get(), name, options)) {
    case ParseOutcome::kShowHelp:
      return ConfigRead::kHelp;
    case ParseOutcome::kShowVersion:
      return ConfigRead::kVersion;
    case ParseOutcome::kError:
      return ConfigRead::kRefused;
    case ParseOutcome::kRun:
      break;
  }
  return ConfigRead::kRead;
}

}  // namespace tarnwick
