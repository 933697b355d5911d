// The configuration file. The entries are read by hand, one character at a
// time: a key, white space, "=", white space, a value. A key or a value is a
// run that ends only at a space, CR, LF, "=" or an apostrophe, so a tab
// belongs to it; a value may also stand in double quotes, and then holds
// every character up to the closing quote on its line. White space between
// the parts may cross lines. A "#" where a key or a value would begin starts
// a comment to the end of its line, which ends the entry it stands in.
#include "frontend/config.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/handles.h"
#include "record/report.h"

namespace tarnwick {

namespace {

// A key fits a 256-byte buffer; a value is kept whole.
constexpr std::size_t kKeyMax = 255;

bool is_space(int c) { return c != EOF && std::isspace(c) != 0; }
bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_run_char(int c) { return c != EOF && c != ' ' && !is_line_end(c) && c != '=' && c != '\''; }

// The file a character at a time, as fgetc gives it, with the number of the
// line the last character came from. A UTF-8 byte order mark at its start,
// which Windows editors may write, is passed over: it would be part of the
// first key, and keep a "#" there from beginning a comment.
class Reader {
 public:
  explicit Reader(std::FILE* f) : f_(f) {
    static constexpr std::array<int, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};
    while (held_ < kByteOrderMark.size() && (start_[held_] = std::fgetc(f_)) != EOF) ++held_;
    if (held_ == kByteOrderMark.size() && start_ == kByteOrderMark) held_ = 0;
  }

  int get() {
    if (last_ == '\n') ++line_;
    last_ = next_ < held_ ? start_[next_++] : std::fgetc(f_);
    return last_;
  }
  int line_number() const { return line_; }

 private:
  std::FILE* f_;
  std::array<int, 3> start_{};  // the first bytes, read ahead
  std::size_t held_ = 0;
  std::size_t next_ = 0;
  int last_ = EOF;
  int line_ = 1;
};

// One entry as read, and its text as it stands in the file.
struct Entry {
  int line = 0;       // of its key
  std::string key;    // its first 255 characters, in lower case
  std::string value;  // whole, without the quotes around it
  bool has_value = false;
  bool unclosed = false;  // the value opens a double quote that its line does not close
  // From the key to the end of the value; white space that crosses a line
  // end as one space.
  std::string text;
};

// Skips white space from `c` on, into `gap` as `Entry::text` shows it.
void skip_space(Reader& r, int& c, std::string& gap) {
  gap.clear();
  bool crosses = false;
  for (; is_space(c); c = r.get()) {
    crosses = crosses || is_line_end(c);
    if (!crosses) gap.push_back(static_cast<char>(c));
  }
  if (crosses) {
    gap.clear();
    gap.push_back(' ');
  }
}

// Reads the run that starts with `c` into `out`, keeping its first `keep`
// characters, and every one into `text`; `c` is left on the first character
// after the run.
void read_run(Reader& r, int& c, std::string& out, std::size_t keep, std::string& text) {
  for (; is_run_char(c); c = r.get()) {
    if (out.size() < keep) out.push_back(static_cast<char>(c));
    text.push_back(static_cast<char>(c));
  }
}

// A value in double quotes, `c` on the opening one: up to the closing quote,
// or to the end of the line when there is none.
void read_quoted(Reader& r, Entry& e, int& c) {
  e.has_value = true;
  e.text.push_back('"');
  for (c = r.get(); c != EOF && c != '"' && !is_line_end(c); c = r.get()) {
    e.value.push_back(static_cast<char>(c));
    e.text.push_back(static_cast<char>(c));
  }
  e.unclosed = c != '"';
  if (e.unclosed) return;
  e.text.push_back('"');
  c = r.get();
}

// An entry from its key's first character `c` on; `c` is left on the first
// character after it.
Entry read_entry(Reader& r, int& c) {
  Entry e;
  e.line = r.line_number();
  read_run(r, c, e.key, kKeyMax, e.text);
  fold_to_lower(e.key);
  std::string gap;
  skip_space(r, c, gap);
  if (c != '=') return e;
  (e.text += gap) += '=';
  c = r.get();
  skip_space(r, c, gap);
  if (c == '"') {
    e.text += gap;
    read_quoted(r, e, c);
  } else if (is_run_char(c) && c != '#') {
    e.text += gap;
    read_run(r, c, e.value, std::string::npos, e.text);
    e.has_value = true;
  }
  return e;
}

// The row of `options` whose key is `key`; null when none.
const Option* find_key(std::span<const Option> options, std::string_view key) {
  for (const Option& o : options)
    if (o.config_key != nullptr && same_option_name(key, o.config_key)) return &o;
  return nullptr;
}

// The buffers are terminated strings: a zero byte read from the file ends them.
std::string_view as_text(const std::string& s) { return std::string_view(s.c_str()); }

// Applies one entry by its row, or tells that it is ignored. A value whose
// quote is not closed is refused, shown with its opening quote.
ParseOutcome apply_entry(Parsed& p, const Entry& e, const char* fname, std::span<const Option> options) {
  const Option* o = find_key(options, as_text(e.key));
  if (o == nullptr) {
    p.say("Ignored entry in %s, line %d: %s\n", p.shown(fname).c_str(), e.line, p.shown(e.text).c_str());
    return ParseOutcome::kRun;
  }
  std::string entry(as_text(e.key));
  if (e.has_value) ((entry += '=') += e.unclosed ? "\"" : "") += as_text(e.value);
  if (e.unclosed) return refuse_command(p, entry.c_str());
  return o->set(p, {Form::kConfig, entry.c_str(), e.has_value ? e.value.c_str() : "", e.has_value});
}

// Applies the entries of the file `fname` in order, until one asks for
// something other than reading on (the help screen, the version, a refused
// value).
ParseOutcome apply_entries(Parsed& p, std::FILE* f, const char* fname, std::span<const Option> options) {
  Reader r(f);
  int c = r.get();
  for (;;) {
    // Where a key should begin: white space, and an "=" or apostrophe that
    // cannot begin one, are dropped; a "#" begins a comment.
    while (is_space(c) || c == '=' || c == '\'' || c == '#') {
      if (c == '#') {
        while (c != EOF && c != '\n') c = r.get();
      } else {
        c = r.get();
      }
    }
    if (c == EOF) return ParseOutcome::kRun;
    const ParseOutcome outcome = apply_entry(p, read_entry(r, c), fname, options);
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
