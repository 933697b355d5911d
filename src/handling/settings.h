// The run settings. They are process-wide: the command line and the
// configuration file fill them before any file is handled, and afterwards
// they are only read, by the per-file policy and the run above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "record/comment.h"
#include "record/record.h"

namespace tarnwick {

// Whether a run corrects files, and whether the record it writes was given
// on the command line (-C with values, -CH, --correct=..., --correcthex=...)
// rather than the program's own.
enum class Correction { kNone, kCorrect, kCorrectGiven };

// What the handling of each file does, the same for every file of a run.
struct FileSettings {
  Correction correction = Correction::kNone;
  Record record = kInitialRecord;  // the record a correction writes
  bool correct_always = false;     // -Y: a good record is written over too
  bool delete_good = false;        // -D: a file found good is deleted
  InfoLevel info_level = InfoLevel::kPlain;
};

// Names of files and folders, each kept whole as given; empty when none
// was given.
extern std::string inp_file;  // the last input named
// Every input (a file or a folder) named, on the command line or in a
// configuration file, in the order named.
extern std::vector<std::string> inp_files;
extern std::string inp_Folder;
extern std::string log_file;
extern std::string config_file;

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

// Whether standard output, and standard error, is a terminal (a console on
// Windows); set by the run driver before its first message.
extern bool con_terminal;
extern bool err_terminal;

// The open log, or null. The run driver owns the stream; only the printer
// of reports writes to it while files are handled.
extern std::FILE* flog;
extern std::time_t log_time;
extern std::tm tml;

// Names one more input; an empty name names none.
void add_input(std::string_view name);

// Back to the state the program starts in, the target record included
// (tests run several runs in one process).
void reset_settings();

}  // namespace tarnwick
