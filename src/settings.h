// The run settings, the target record and the reports. The settings are
// process-wide: the command line and the configuration file fill them before
// any file is handled, and afterwards they are only read. Everything that
// handling one file prints goes into that file's own report, which the run
// prints whole, in the order the files were handed in.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace tarnwick {

// A path text: a 255-byte buffer that holds at most 254 characters.
inline constexpr std::size_t kPathBuf = 255;
inline constexpr std::size_t kPathMax = kPathBuf - 1;
using PathText = std::array<char, kPathBuf>;

extern PathText inp_file;
extern PathText inp_Folder;
extern PathText log_file;
extern PathText config_file;

extern std::uint8_t del_file;
extern std::uint8_t cor_file;  // 0 none, 1 with the current record, 2 record from the arguments
extern std::uint8_t cor_alws;
extern std::int8_t info_ogg;  // 0, 1 or 2
extern std::uint8_t bat_log;  // accepted, read by nothing
// Files of a folder handled at once (1 to 64); 0 until an option sets it.
extern std::uint8_t job_cnt;
#ifndef TARNWICK_DEFAULT_JOBS
#define TARNWICK_DEFAULT_JOBS 4
#endif
inline constexpr unsigned kDefaultJobs = TARNWICK_DEFAULT_JOBS;
inline constexpr unsigned kMaxJobs = 64;
static_assert(kDefaultJobs >= 1 && kDefaultJobs <= kMaxJobs);

// The open log, or null. The run driver owns the stream; only the printer
// of reports writes to it while files are handled.
extern std::FILE* flog;
extern std::time_t log_time;
extern std::tm tml;

// The sound parameter record the program writes: six little-endian 32-bit
// fields in file order.
inline constexpr std::size_t kRecordSize = 24;
using Record = std::array<std::uint8_t, kRecordSize>;
inline constexpr Record kInitialRecord = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x41,
                                          0x00, 0x00, 0x80, 0x3F, 0x80, 0x00, 0x00, 0x08, 0x00, 0x00, 0xC0, 0x41};
extern Record ogg_corr;

// Copies `src` into a path text, cut to 254 characters.
void set_text(PathText& dst, std::string_view src);
inline bool is_empty(const PathText& t) { return t[0] == '\0'; }

// What handling one file (or one step of the folder scan) prints: its console
// part, its log part and its standard error part, kept until it is printed.
struct Report {
  bool log_open = false;  // whether the log part is kept at all
  std::string con;
  std::string log;
  std::string err;
};
// A report that keeps its log part when the run has a log.
Report new_report();

#if defined(__MINGW_PRINTF_FORMAT)
// The C99 formatting of the mingw runtime (%lld, %zu), not the system DLL's.
#define TARNWICK_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define TARNWICK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TARNWICK_PRINTF(f, a)
#endif

// Writes one message to the report's console part when `mod` is non-zero,
// then to its log part when the run has a log. Adds no line end.
void output_log(char mod, Report& fp, const char* format, ...) TARNWICK_PRINTF(3, 4);
// The console part only, and the standard error part only.
void console(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);
void error_line(Report& rep, const char* format, ...) TARNWICK_PRINTF(2, 3);

// Appends the formatted message to `out`.
void append_formatted(std::string& out, const char* format, std::va_list args) TARNWICK_PRINTF(2, 0);

// Prints a report: its console part to standard output, its log part to the
// log, its standard error part to standard error (after what stands on
// standard output before it).
void print_report(const Report& rep);

// Back to the state the program starts in (tests run several runs in one process).
void reset_settings();

}  // namespace tarnwick
