#include "record/report.h"

#include <cstdio>

namespace tarnwick {

void append_formatted(std::string& out, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.append(small, static_cast<std::size_t>(n));
  } else {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

namespace {

// A control byte (0x00 to 0x1F, 0x7F) as the four characters \xHH.
void append_shown(std::string& out, std::string_view content, bool escape) {
  if (!escape) {
    out += content;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : content) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    } else {
      out += ch;
    }
  }
}

}  // namespace

void output_content(char mod, Report& rep, std::string_view content) {
  if (mod != 0) append_shown(rep.con, content, rep.con_terminal);
  if (rep.log_open) rep.log += content;
}

void console_content(Report& rep, std::string_view content) { append_shown(rep.con, content, rep.con_terminal); }

void output_log(char mod, Report& fp, const char* format, ...) {
  std::va_list args;
  if (mod != 0) {
    va_start(args, format);
    append_formatted(fp.con, format, args);
    va_end(args);
  }
  if (fp.log_open) {
    va_start(args, format);
    append_formatted(fp.log, format, args);
    va_end(args);
  }
}

std::string reason_line(const platform::Failure& why) { return "  reason: " + platform::failure_text(why) + "\n"; }

void add_reason(std::string& part, const platform::Failure& why) { part += reason_line(why); }

void output_reason(char mod, Report& rep, const platform::Failure& why) {
  if (mod != 0) add_reason(rep.con, why);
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
