/*
 * Builds a file's report in memory out of the program's own messages and of text taken from files
 * and names. The variadic writers start a va_list and hand it to append_formatted, while foreign
 * text goes through append_shown, which sends it to the UTF-8 scan and the hex escapes only when
 * the console part goes to a terminal. The writers here that reach the log test log_open at each
 * call, so a message written before that flag is set never gets there.
 */
#include "record/report.h"

#include <cstdio>
#include <cstring>

namespace tarnwick {

void append_formatted(std::string& out, const char* format, std::va_list args) {
  // Most messages are fixed texts: they need no formatting at all.
  if (std::strchr(format, '%') == nullptr) {
    out += format;
    return;
  }
  std::va_list again;
  // The first vsnprintf uses up args, so a copy is kept for a second pass; each return after this
  // point has to end it.
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the closing NUL: 255 characters still fit in the buffer, 256 take the second
  // pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.append(small, static_cast<std::size_t>(n));
  } else {
    const std::size_t at = out.size();
    // vsnprintf also writes a NUL, so the string grows by n + 1 and is then cut back by one.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

// The lead byte sets the length and may narrow the second byte's range: after E0 it starts at A0,
// which shuts out overlong forms, and after ED it ends at 9F, which shuts out surrogates. E2 82 AC
// gives 3; E0 80 80 gives 0.
std::size_t utf8_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t n = 0;
  unsigned char lo = 0x80;  // the second byte's range; the others are 80 to BF
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  // The size is tested before at(1) is read, so a sequence cut off at the end of the text is not
  // read past it.
  if (n == 0 || text.size() < n || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  out.append(esc, sizeof esc);
}

void append_shown(std::string& out, std::string_view text, bool terminal) {
  if (terminal) {
    append_escaped(out, text);
  } else {
    out += text;
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Line feed and tab fall in this range too: a line feed comes out as \x0A and starts no new
      // line.
      if (c < 0x20 || c == 0x7F) {
        append_hex(out, c);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text.substr(i));
    if (n == 0) {
      // A byte that begins no character. 0x80 to 0x9F are C1 controls to a
      // terminal that reads bytes; the others command none.
      if (c <= 0x9F) {
        append_hex(out, c);
      } else {
        out += text[i];
      }
      // Only one byte is passed over, so a well-formed character right after a stray byte is still
      // recognised.
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, as characters.
      append_hex(out, c);
      append_hex(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
}

std::string shown_on(bool terminal, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_shown(out, text, terminal);
  return out;
}

std::string con_name(const Report& rep, std::string_view name) { return shown_on(rep.con_terminal, name); }

void content_to_both(Report& rep, std::string_view content) {
  append_shown(rep.con, content, rep.con_terminal);
  if (rep.log_open) rep.log += content;
}

void console_content(Report& rep, std::string_view content) { append_shown(rep.con, content, rep.con_terminal); }

void to_both(Report& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.con, format, args);
  va_end(args);
  if (rep.log_open) {
    // The console pass used up args, so the list is started anew.
    va_start(args, format);
    append_formatted(rep.log, format, args);
    va_end(args);
  }
}

void log_only(Report& rep, const char* format, ...) {
  if (!rep.log_open) return;
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.log, format, args);
  va_end(args);
}

std::string reason_line(const platform::Failure& why) { return "  reason: " + platform::failure_text(why) + "\n"; }

void add_reason(std::string& part, const platform::Failure& why) { part += reason_line(why); }

void reason_to_both(Report& rep, const platform::Failure& why) {
  add_reason(rep.con, why);
  if (rep.log_open) add_reason(rep.log, why);
}

void console(Report& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.con, format, args);
  va_end(args);
}

void error_line(Report& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.err, format, args);
  va_end(args);
}

}  // namespace tarnwick
