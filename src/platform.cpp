#include "platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick::platform {

#ifdef _WIN32
namespace {

UINT console_cp_at_start = 0;

void restore_console_cp() { SetConsoleOutputCP(console_cp_at_start); }

}  // namespace
#endif

void init_console() {
#ifdef _WIN32
  // Without the manifest's UTF-8 code page the program's bytes are legacy
  // code page text, which the console already shows as before.
  if (GetACP() != CP_UTF8) return;
  // A pipe or file takes the bytes as they are; only a console converts them.
  // The code page is the console's, shared by both streams: standard error
  // (the scan's messages name files too) may be the console on its own.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) && !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
    return;
  const UINT cp = GetConsoleOutputCP();
  if (cp == CP_UTF8 || cp == 0 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The code page belongs to the console, which outlives the program: the
  // shell that started it gets its own back, on every normal way out.
  console_cp_at_start = cp;
  std::atexit(restore_console_cp);
#endif
}

bool seek_to(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool seek_end(std::FILE* f) {
#ifdef _WIN32
  return _fseeki64(f, 0, SEEK_END) == 0;
#else
  return fseeko(f, 0, SEEK_END) == 0;
#endif
}

std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<std::int64_t>(ftello(f));
#endif
}

bool sync_file(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return fsync(fileno(f)) == 0;
#endif
}

bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  struct stat st {};
  if (stat(to, &st) == 0) {
    // Best effort: a replacement that cannot take the bits still replaces.
    (void)chmod(from, st.st_mode & 07777);
  }
  return std::rename(from, to) == 0;
#endif
}

bool current_dir(std::string& out) {
  std::string buf(4096, '\0');
  for (;;) {
#ifdef _WIN32
    const char* r = _getcwd(buf.data(), static_cast<int>(buf.size()));
#else
    const char* r = getcwd(buf.data(), buf.size());
#endif
    if (r != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      out = std::move(buf);
      return true;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

bool change_dir(const char* dir) {
#ifdef _WIN32
  return _chdir(dir) == 0;
#else
  return chdir(dir) == 0;
#endif
}

std::tm local_time(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

int exit_status(int status) {
#ifdef _WIN32
  return status;
#else
  return status & 0xFF;
#endif
}

}  // namespace tarnwick::platform
