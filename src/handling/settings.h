// The run settings. They are process-wide: the command line and the
// configuration file fill them before any file is handled, and afterwards
// they are only read, by the per-file policy and the run above it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A path text: a 255-byte buffer that holds at most 254 characters.
inline constexpr std::size_t kPathBuf = 255;
inline constexpr std::size_t kPathMax = kPathBuf - 1;
using PathText = std::array<char, kPathBuf>;

extern PathText inp_file;  // the last input file named
// Every input file named, on the command line or in a configuration file, in
// the order named; each cut to 254 characters as inp_file is.
extern std::vector<std::string> inp_files;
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
// The build sets it (TARNWICK_DEFAULT_JOBS in CMakeLists.txt); this is the
// same value for a build without CMake.
#ifndef TARNWICK_DEFAULT_JOBS
#define TARNWICK_DEFAULT_JOBS 16
#endif
inline constexpr unsigned kDefaultJobs = TARNWICK_DEFAULT_JOBS;
inline constexpr unsigned kMaxJobs = 64;
// Readers a run that only reports brings in once its reads wait for the disk.
inline constexpr unsigned kProbeReaders = kDefaultJobs;
static_assert(kDefaultJobs >= 1 && kDefaultJobs <= kMaxJobs);

// Whether standard output is a terminal (a console on Windows); set by the
// run driver before the first file.
extern bool con_terminal;

// The open log, or null. The run driver owns the stream; only the printer
// of reports writes to it while files are handled.
extern std::FILE* flog;
extern std::time_t log_time;
extern std::tm tml;

// Copies `src` into a path text, cut to 254 characters.
void set_text(PathText& dst, std::string_view src);
inline bool is_empty(const PathText& t) { return t[0] == '\0'; }
// Names one more input file; an empty name names none.
void add_input(std::string_view name);

// Back to the state the program starts in, the target record included
// (tests run several runs in one process).
void reset_settings();

}  // namespace tarnwick
