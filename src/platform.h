// Everything that differs between the Linux and the Windows build lives here:
// the path separator, 64-bit file positions, flushing a file to disk, the
// atomic replace of a file, the working directory, local time and how an exit
// status reaches the shell. Nothing else in the program tests the platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace tarnwick::platform {

// Makes the console show the program's text as the characters it stands for.
// On Windows the program's narrow text (names included) is in the process
// code page, UTF-8 where the manifest takes effect; a console behind standard
// output or error is then switched to UTF-8, and set back at exit. Where the
// system keeps a legacy code page the console stays as it is. Linux writes
// bytes to the terminal as they are: nothing to do. Call first in main().
void init_console();

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif

// The log file is a text file: "w" gives CR LF line ends on Windows and LF
// elsewhere, as the platform's own text files have them.
inline constexpr const char* kLogMode = "w";

// Absolute seek and current position with 64-bit offsets on every platform.
bool seek_to(std::FILE* f, std::int64_t offset);
bool seek_end(std::FILE* f);
std::int64_t tell(std::FILE* f);

// Flushes the stream's buffer and asks the system to put the file on disk.
bool sync_file(std::FILE* f);

// Puts `from` in place of `to` in one step: there is no moment at which
// neither file stands under `to`. The replacement takes over the permission
// bits of `to`. False when the replace did not happen.
bool replace_file(const char* from, const char* to);

// The working directory, as the system reports it. False when it cannot be read.
bool current_dir(std::string& out);
bool change_dir(const char* dir);

// Local broken-down time of `t`.
std::tm local_time(std::time_t t);

// The status main() returns for a run status of the program (which may be
// negative). Windows hands the value itself to the caller; POSIX shells see
// its low 8 bits (-2 as 254).
int exit_status(int status);

}  // namespace tarnwick::platform
