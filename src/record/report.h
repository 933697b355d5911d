// What handling one file prints. Every message goes into that file's own
// report, which the run prints whole, in the order the files were handed in:
// the probe, the patch and the walker write here, never to a stream.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarnwick {

// A report's console part, its log part and its standard error part, kept
// until it is printed.
struct Report {
  bool log_open = false;  // whether the log part is kept at all
  // Whether the console part goes to a terminal: text that does not come
  // from the program itself (a file's content, the name of a file or folder)
  // then shows its control bytes as \xHH, so that neither a file nor a name
  // can send the terminal commands. The log and redirected output get the
  // bytes as they are. (Standard error is judged on its own: see
  // err_terminal in the settings.)
  bool con_terminal = false;
  std::string con;
  std::string log;
  std::string err;
};

#if defined(__MINGW_PRINTF_FORMAT)
// The C99 formatting of the mingw runtime (%lld, %zu), not the system DLL's.
#define TARNWICK_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define TARNWICK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TARNWICK_PRINTF(f, a)
#endif

// Writes one message to the report's console part, then to its log part when
// the run has a log. Adds no line end.
void to_both(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);
// The log part only (when the run has a log).
void log_only(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);
// The console part only, and the standard error part only.
void console(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);
void error_line(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);

// Appends `content`, text taken from a file, to the report's console part
// (escaped for a terminal), and as it is to its log part when the run has a
// log.
void content_to_both(Report& rep, std::string_view content);
// The same for the console part only (a file's content, or a name).
void console_content(Report& rep, std::string_view content);

// The line that follows a message reporting a failed call, and says why:
// "  reason: no permission\n". `why` is by default the failure the calling
// thread's last failing platform call recorded, which is taken where it
// happened.
std::string reason_line(const platform::Failure& why = platform::last_failure());
// Appends the reason line to one part of a report (rep.con, rep.log or
// rep.err): the part the message went to.
void add_reason(std::string& part, const platform::Failure& why = platform::last_failure());
// After a message written by to_both: the reason line where that message
// went.
void reason_to_both(Report& rep, const platform::Failure& why = platform::last_failure());
// Appends `text` as a terminal may safely show it: every control byte as the
// four characters \xHH. Control bytes are 0x00 to 0x1F and 0x7F, the C1
// controls U+0080 to U+009F in UTF-8 (C2 80 to C2 9F), and the bytes 0x80 to
// 0x9F that are no part of a well-formed UTF-8 character (a terminal that
// reads bytes takes them as C1 controls). Well-formed UTF-8 of any other
// character stays as it is; so do other bytes, which command no terminal.
void append_escaped(std::string& out, std::string_view text);
// `text` escaped as above when `terminal` is true, else as it is: a name
// ready for a message that goes to a terminal or not.
std::string shown_on(bool terminal, std::string_view text);
// A name as the report's console part shows it.
std::string con_name(const Report& rep, std::string_view name);

// The length of the well-formed multi-byte UTF-8 sequence that begins
// `text` (which is not empty), 0 when none does, an ASCII byte included: no
// overlong form, no surrogate, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view text);
// True when all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Appends the formatted message to `out`.
void append_formatted(std::string& out, const char* format, std::va_list args) TARNWICK_PRINTF(2, 0);

}  // namespace tarnwick
