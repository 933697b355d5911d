// Everything that differs between the Linux and the Windows build, or between
// processors, lives here: the path separator, 64-bit file positions, flushing
// a file to disk, the atomic replace of a file, the working directory, local
// time, how an exit status reaches the shell, and which vector instructions
// the processor offers. Nothing else in the program tests the platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// Defined where the compiler can build x86 vector code behind per-function
// target attributes (GCC or clang for x86-64); code using such instructions
// compiles only under it and still asks cpu_features() before running them.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TARNWICK_X86_SIMD 1
#endif

namespace tarnwick::platform {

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

// Instruction sets that are both reported by the processor and usable under
// the running system: the wide ones also need the system to save their
// registers on a task switch, which it announces in XCR0. All false outside
// TARNWICK_X86_SIMD builds. Read once; cheap to call again.
struct CpuFeatures {
  bool pclmul = false;   // PCLMULQDQ with SSE4.1
  bool avx2 = false;     // AVX2 with the ymm state enabled
  bool vpclmul = false;  // VPCLMULQDQ (only useful together with avx2 or avx512)
  bool avx512 = false;   // AVX-512 F and BW with the zmm and mask state enabled
};
const CpuFeatures& cpu_features();

}  // namespace tarnwick::platform
