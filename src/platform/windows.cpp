// The platform layer on Windows: C runtime descriptors, positioned reads and
// writes that keep the descriptor's position, file identities from the volume
// serial number and file index, MoveFileEx for the replace, and a console
// switched to UTF-8 where the program's code page is, a console of its own
// held open at exit, the wildcards that Windows shells leave to the program,
// and Ctrl-C and Ctrl-Break caught to stop a run. The calls that open, look
// at, replace and remove files by name are the wide ones, so that a path past
// MAX_PATH characters reaches the file (see wide_path).
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/shortage.h"
#include "platform/wildcard.h"

namespace tarnwick::platform {

namespace {

// Windows reads at most INT_MAX bytes per call.
unsigned int chunk(std::size_t n) { return static_cast<unsigned int>(std::min<std::size_t>(n, INT_MAX)); }

// Records the C runtime's error (errno), or the system's (GetLastError), for
// the calling thread, and gives `result`: the failing call's value.
template <class T>
T crt_failed(T result) {
  record_errno();
  return result;
}
template <class T>
T system_failed(T result) {
  record_failure(failure_of_system_code(GetLastError()));
  return result;
}

// What the file open in `h` is, all of it from the handle, so that every
// look at a file, by name or by descriptor, gives the same figures.
bool info_of(HANDLE h, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return system_failed(false);
  info.id.dev = bi.dwVolumeSerialNumber;
  info.id.ino = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  // 100-nanosecond units since 1601.
  const std::uint64_t written =
      (static_cast<std::uint64_t>(bi.ftLastWriteTime.dwHighDateTime) << 32) | bi.ftLastWriteTime.dwLowDateTime;
  info.mtime_ns = (static_cast<std::int64_t>(written) - 116444736000000000) * 100;
  info.folder = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.folder && GetFileType(h) == FILE_TYPE_DISK;
  info.mode = (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return true;
}

bool identity_of(HANDLE h, FileId& id) {
  FileInfo info;
  if (!info_of(h, info)) return false;
  id = info.id;
  return true;
}

HANDLE handle_of(const Fd& fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get())); }

// The program's narrow text in UTF-16, and back, through the process code
// page, which the narrow calls use too.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The absolute form of `w`; empty when the system cannot make one.
std::wstring full_path(const std::wstring& w) {
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return system_failed(std::wstring());
  std::wstring out(n, L'\0');
  const DWORD m = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  if (m == 0 || m >= n) return system_failed(std::wstring());
  out.resize(m);
  return out;
}

// `name` for the wide calls. The plain calls stop at MAX_PATH characters
// (the whole path, the working folder included); a longer path goes whole,
// with the prefix that lifts the limit. Shorter ones go as they are given.
std::wstring wide_path(const std::string& name) {
  std::wstring w = widen(name);
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  std::wstring full = full_path(w);
  if (full.size() < MAX_PATH) return w;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

// The path of `name` in `dir`.
std::string in_folder(const Folder& dir, const std::string& name) {
  const std::string& p = dir.path();
  if (!p.empty() && p.back() != '\\' && p.back() != '/') return p + '\\' + name;
  return p + name;
}

bool stat_wide(const std::wstring& name, FileInfo& info) {
  const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return system_failed(false);
  const bool ok = info_of(h, info);
  CloseHandle(h);
  return ok;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

// _wopen of a name for the wide calls (see wide_path), waiting for a free
// descriptor when the runtime's table is full.
int open_waiting(const std::wstring& name, int flags, int mode = 0) {
  ShortageWait wait;
  for (;;) {
    const int fd = _wopen(name.c_str(), flags, mode);
    if (fd >= 0 || !wait.again(out_of_descriptors())) return fd;
  }
}

// A descriptor for the lock on `name`, from a handle of its own (see
// lock_file); it waits for a free one when the system or the runtime's table
// has none. -1 when the file cannot be opened, with the failure recorded.
int open_for_lock(const char* name) {
  ShortageWait wait;
  for (;;) {
    // Others may still read, write, rename and delete the file.
    const HANDLE h = CreateFileW(wide_path(name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) return system_failed(-1);
      errno = EMFILE;  // recorded as the runtime's own shortage is
      if (!wait.again(true)) return crt_failed(-1);
      continue;
    }
    const int raw = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_NOINHERIT);
    if (raw >= 0) return raw;
    record_errno();
    CloseHandle(h);
    if (!wait.again(is_shortage(last_failure()))) return -1;
  }
}

}  // namespace

void record_errno_for(const char* name) {
  const int e = errno;
  const DWORD a = GetFileAttributesW(wide_path(name).c_str());
  // A folder refuses to be opened or created as a file with "access denied"
  // or "exists", where POSIX says "is a folder".
  if ((e == EACCES || e == EEXIST) && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    record_failure({Cause::kIsFolder, e});
    return;
  }
  errno = e;
  record_errno();
}

bool Fd::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  const bool closed = _close(fd) == 0 || crt_failed(false);
  descriptor_closed();
  return closed;
}

void Fd::reset() { (void)close(); }

Fd open_regular(const char* name, Access access, FileInfo* info) {
  const int flags = (access == Access::kRead ? _O_RDONLY : _O_RDWR) | _O_BINARY | _O_NOINHERIT;
  Fd fd(open_waiting(wide_path(name), flags));
  if (!fd) {
    record_errno_for(name);
    return fd;
  }
  FileInfo got;
  if (!info_of(handle_of(fd), got)) return Fd();
  if (!got.regular) {
    record_failure(failure_of_kind(got));
    return Fd();
  }
  if (info != nullptr) *info = got;
  return fd;
}

Locked lock_file(const char* name, Fd& out, FileInfo* info) {
  for (int tries = 0; tries < 8; ++tries) {
    // The lock is the one byte at the far end of the range a file can have,
    // which no read or write of the data ever reaches.
    const int raw = open_for_lock(name);
    if (raw < 0) return Locked::kFailed;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(raw));
    Fd fd(raw);  // owns the handle from here on
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING
                 ? Locked::kBusy
                 : system_failed(Locked::kFailed);
    FileInfo named;
    FileId held;
    if (!identity_of(h, held) || !stat_path(name, named)) return Locked::kFailed;
    if (held == named.id) {
      if (info != nullptr) {
        *info = named;
        info->id = held;
      }
      out = std::move(fd);
      return Locked::kYes;
    }
  }
  return Locked::kBusy;
}

// A lock needs a handle that lets others rename the file: one of its own.
Locked lock_created(const Fd&, const Folder& dir, const std::string& name, Fd& out) {
  return lock_file(in_folder(dir, name).c_str(), out);
}

// The C runtime's table of descriptors.
unsigned open_file_limit() { return 2048; }

// The descriptors have no limit below the table's; streams (the log) have
// one of their own, raised to match.
void raise_open_file_limit() { (void)_setmaxstdio(2048); }

// The standard streams: the runtime hands a program no others.
unsigned open_descriptors() { return 3; }

void Folder::reset() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  path_.clear();
}

// Windows' calls that create, rename and remove files take whole paths (the
// native calls that take a folder handle are not part of its documented
// interface), so the copy cannot follow a moved folder as on POSIX. Instead
// the folder is held open without sharing its deletion, which Windows asks
// of anyone who would move, rename or remove it, and its file systems refuse
// to move a folder above it while anything within is open: while the
// rebuild holds the folder, its path stays right. What cannot be told here
// is a file system (a network share, say) that lets a folder above be moved
// all the same: the names then miss, as the path calls of any program would.
Folder open_folder(const std::string& path) {
  Folder dir;
  const std::wstring full = full_path(widen(path));
  if (full.empty()) return dir;
  const std::string narrow_full = narrow(full);
  const HANDLE h = CreateFileW(wide_path(narrow_full).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return system_failed(std::move(dir));
  dir.handle_ = reinterpret_cast<std::intptr_t>(h);
  dir.path_ = narrow_full;
  return dir;
}

bool stat_folder(const Folder& dir, FileInfo& info) { return info_of(reinterpret_cast<HANDLE>(dir.handle()), info); }

// The file systems Windows writes to take names of up to 255 UTF-16 units.
bool name_fits(const Folder&, const std::string& name) {
  const std::size_t units = widen(name).size();
  return units > 0 && units <= 255;
}

Fd create_fresh(const Folder& dir, const std::string& name) {
  const std::string named = in_folder(dir, name);
  const std::wstring path = wide_path(named);
  (void)_wunlink(path.c_str());
  Fd fd(open_waiting(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  if (!fd) record_errno_for(named.c_str());
  return fd;
}

Fd create_new(const Folder& dir, const std::string& name, bool& taken) {
  const std::string named = in_folder(dir, name);
  Fd fd(open_waiting(wide_path(named), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  taken = !fd && errno == EEXIST;
  if (!fd) record_errno_for(named.c_str());
  return fd;
}

bool stat_entry(const Folder& dir, const std::string& name, FileInfo& info) {
  const HANDLE h = CreateFileW(wide_path(in_folder(dir, name)).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return system_failed(false);
  const bool ok = info_of(h, info);
  CloseHandle(h);
  return ok;
}

std::string path_in(const Folder& dir, const std::string& name) { return in_folder(dir, name); }

std::int64_t read_some(const Fd& fd, std::span<std::uint8_t> buf) {
  const int n = _read(fd.get(), buf.data(), chunk(buf.size()));
  return n >= 0 ? n : crt_failed(-1);
}

// Windows has no positioned read or write on a C runtime descriptor: the
// position is moved there and back, so that a sequential reader of the same
// descriptor goes on where it was, as with POSIX pread and pwrite.
class PositionKept {
 public:
  explicit PositionKept(const Fd& fd) : fd_(fd), at_(_telli64(fd.get())) {}
  ~PositionKept() {
    if (at_ >= 0) (void)_lseeki64(fd_.get(), at_, SEEK_SET);
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;
  bool ok() const { return at_ >= 0; }

 private:
  const Fd& fd_;
  const __int64 at_;
};

std::int64_t read_full_at(const Fd& fd, std::int64_t offset, std::span<std::uint8_t> buf, std::int64_t* failed_at) {
  *failed_at = offset;
  const PositionKept kept(fd);
  if (!kept.ok() || _lseeki64(fd.get(), offset, SEEK_SET) < 0) return crt_failed(-1);
  std::size_t got = 0;
  while (got < buf.size()) {
    const int n = _read(fd.get(), buf.data() + got, chunk(buf.size() - got));
    if (n < 0) {
      *failed_at = offset + static_cast<std::int64_t>(got);
      return crt_failed(-1);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int n = _write(fd.get(), bytes.data(), chunk(bytes.size()));
    if (n < 0) return crt_failed(false);
    // A write of no bytes means there was no room for any.
    if (n == 0) {
      record_failure(failure_of_errno(ENOSPC));
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at(const Fd& fd, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  const PositionKept kept(fd);
  if (!kept.ok() || _lseeki64(fd.get(), offset, SEEK_SET) < 0) return crt_failed(false);
  return write_all(fd, bytes);
}

bool write_all_parts(const Fd& fd, std::span<const std::span<const std::uint8_t>> parts) {
  for (const auto& p : parts)
    if (!write_all(fd, p)) return false;
  return true;
}

bool sync(const Fd& fd) { return _commit(fd.get()) == 0 || crt_failed(false); }

void start_writeback(const Fd&) {}

// Windows keeps no owner or permission bits that a replacement must take over
// here: a read-only file never reaches a rewrite, since it cannot be opened
// for update.
bool copy_access(const Fd&, const FileInfo&, const FileInfo&) { return true; }

bool stat_path(const char* name, FileInfo& info) { return stat_wide(wide_path(name), info); }

bool stat_fd(const Fd& fd, FileInfo& info) { return info_of(handle_of(fd), info); }

bool is_link(const char* name) {
  const DWORD a = GetFileAttributesW(wide_path(name).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool real_path(const char* name, std::string& out) {
  const DWORD n = GetFullPathNameA(name, 0, nullptr, nullptr);
  if (n == 0) return system_failed(false);
  std::string buf(n, '\0');
  const DWORD m = GetFullPathNameA(name, n, buf.data(), nullptr);
  if (m == 0 || m >= n) return system_failed(false);
  buf.resize(m);
  // "C:\dir\" names the folder "C:\dir"; only a drive's root keeps its separator.
  while (buf.size() > 3 && (buf.back() == '\\' || buf.back() == '/')) buf.pop_back();
  out = std::move(buf);
  return true;
}

Replaced replace_unchanged(const Folder& dir, const std::string& from, const std::string& to, const FileInfo& was,
                           Fd& to_lock) {
  const std::wstring from_path = wide_path(in_folder(dir, from));
  const std::wstring to_path = wide_path(in_folder(dir, to));
  // Windows has no atomic exchange of two names: the test comes right
  // before the replace. A file that cannot be looked at is not known to
  // have changed.
  FileInfo now;
  if (!stat_wide(to_path, now)) return last_failure().cause == Cause::kMissing ? Replaced::kChanged : Replaced::kFailed;
  if (!same_file_state(now, was)) return Replaced::kChanged;
  // An open file cannot be replaced here, even one open for sharing: its lock
  // goes, and the copy's lock, which moves with it, holds the name from now on.
  to_lock.reset();
  return MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
             ? Replaced::kDone
             : system_failed(Replaced::kFailed);
}

bool rename_in(const Folder& dir, const std::string& from, const std::string& to) {
  return MoveFileExW(wide_path(in_folder(dir, from)).c_str(), wide_path(in_folder(dir, to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         system_failed(false);
}

bool remove_file(const char* name) { return _wunlink(wide_path(name).c_str()) == 0 || crt_failed(false); }

bool remove_file(const Folder& dir, const std::string& name) { return remove_file(in_folder(dir, name).c_str()); }

bool remove_gone(const Folder& dir, const std::string& name) {
  const std::wstring path = wide_path(in_folder(dir, name));
  return _wunlink(path.c_str()) == 0 || errno == ENOENT || _wunlink(path.c_str()) == 0 || errno == ENOENT ||
         crt_failed(false);
}

std::string folder_of(const std::string& name) {
  const std::size_t at = name.find_last_of("\\/");
  if (at == std::string::npos) return ".";
  return name.substr(0, at + 1);
}

std::string name_in_folder(const std::string& name) {
  const std::size_t at = name.find_last_of("\\/");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool ends_in_separator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || (path.size() == 2 && path[1] == ':'));
}

bool sync_file_system(const Fd&) { return false; }
bool sync_file_system(const Folder&) { return false; }

// The replace is written through to disk (MOVEFILE_WRITE_THROUGH).
std::string path_from(const std::string& folder, const std::string& name) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = name.size() >= 3 && name[1] == ':' && sep(name[2]);
  if (drive || (name.size() >= 2 && sep(name[0]) && sep(name[1])) || folder.empty()) return name;
  return ends_in_separator(folder) ? folder + name : folder + '\\' + name;
}

bool sync_folder(const Folder&) { return true; }

bool list_folder(const std::string& folder, std::vector<DirEntry>& out) {
  // The wide call, so that a folder whose path is past MAX_PATH is listed
  // too (see wide_path).
  std::wstring pattern = folder.empty() ? std::wstring() : wide_path(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd{};
  const HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return system_failed(false);
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry e;
    e.name = narrow(name);
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      e.type = DirEntry::kLink;
    else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      e.type = DirEntry::kFolder;
    else
      e.type = DirEntry::kFile;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

bool can_enter(const std::string&) { return true; }

bool last_error_is_missing() { return errno == ENOENT; }

std::uint64_t process_id() { return GetCurrentProcessId(); }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

std::tm utc_time(std::time_t t) {
  std::tm out{};
  gmtime_s(&out, &t);
  return out;
}

bool user_state_folder(std::string& out) {
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) {
    out = "%LOCALAPPDATA%";
    record_failure({Cause::kMissing, ERROR_ENVVAR_NOT_FOUND});
    return false;
  }
  std::wstring w(n, L'\0');
  const DWORD m = GetEnvironmentVariableW(L"LOCALAPPDATA", w.data(), n);
  if (m == 0 || m >= n) return system_failed(false);
  w.resize(m);
  out = narrow(w);
  return true;
}

bool current_folder(std::string& out) {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return system_failed(false);
  std::wstring w(n, L'\0');
  const DWORD m = GetCurrentDirectoryW(n, w.data());
  if (m == 0 || m >= n) return system_failed(false);
  w.resize(m);
  out = narrow(w);
  return true;
}

bool make_folders(const std::string& path) {
  const std::wstring w = wide_path(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    record_failure({Cause::kNotRegular, ERROR_DIRECTORY});
    return false;
  }
  const std::size_t cut = path.find_last_of("\\/");
  // A drive's own folder ("C:") or a share's stands, or is none to make.
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && !make_folders(path.substr(0, cut))) return false;
  return CreateDirectoryW(w.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS || system_failed(false);
}

namespace {

UINT console_cp_at_start = 0;

void restore_console_cp() { SetConsoleOutputCP(console_cp_at_start); }

}  // namespace

// Windows does not count a thread's waits.
std::int64_t thread_waits() { return -1; }

namespace {

// _isatty is true for the NUL device too; only a console has a mode.
bool is_console(DWORD std_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(std_handle), &mode) != 0;
}

}  // namespace

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

void init_console() {
  // Without the manifest's UTF-8 code page the program's bytes are legacy
  // code page text, which the console already shows as before.
  if (GetACP() != CP_UTF8) return;
  // A pipe or file takes the bytes as they are; only a console converts them.
  // The code page is the console's, shared by both streams: standard error
  // (the scan's messages name files too) may be the console on its own.
  if (!stdout_is_terminal() && !stderr_is_terminal()) return;
  const UINT cp = GetConsoleOutputCP();
  if (cp == CP_UTF8 || cp == 0 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The code page belongs to the console, which outlives the program: the
  // shell that started it gets its own back, on every normal way out.
  console_cp_at_start = cp;
  std::atexit(restore_console_cp);
}

namespace {

void wait_for_enter() {
  std::fputs("Press Enter to close this window.\n", stdout);
  std::fflush(stdout);
  int c = 0;
  do {
    c = std::getchar();
  } while (c != EOF && c != '\n');
}

}  // namespace

void hold_console_at_exit() {
  // Two slots: any count but one is enough to know.
  DWORD ids[2];
  DWORD mode = 0;
  if (GetConsoleProcessList(ids, 2) != 1 || !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  std::atexit(wait_for_enter);
}

namespace {

// What `arg` stands for, appended to `out`: the matching entries of its
// folder, or the argument itself.
void expand_into(const std::string& arg, std::vector<std::string>& out) {
  const PathParts parts = split_last_part(arg);
  std::vector<DirEntry> entries;
  if (arg.empty() || arg.front() == '-' || !has_wildcard(parts.name) || has_wildcard(parts.folder) ||
      !list_folder(parts.folder.empty() ? std::string(".") : std::string(parts.folder), entries)) {
    out.push_back(arg);
    return;
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirEntry& e : entries) names.push_back(std::move(e.name));
  const std::vector<std::string> found = matching_names(parts.name, names);
  if (found.empty()) out.push_back(arg);
  for (const std::string& name : found) out.push_back(std::string(parts.folder) + name);
}

}  // namespace

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  if (argc > 0) out.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) expand_into(argv[i], out);
  return out;
}

namespace {

// The console's handlers run on a thread of their own: this one only notes
// the cause, and tells the system that the program ends on its own.
BOOL WINAPI note_console_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      request_stop(StopCause::kInterrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
      request_stop(StopCause::kBreak);
      return TRUE;
    default:
      return FALSE;
  }
}

// What a shell shows for a program that ended on a closed pipe.
constexpr int kBrokenPipeStatus = 141;

}  // namespace

void catch_stop_signals() { (void)SetConsoleCtrlHandler(note_console_stop, TRUE); }

void ignore_broken_pipe() {}

const char* stop_signal_name(StopCause cause) {
  // By cause, in the order of the enum.
  static constexpr const char* kNames[] = {"", "Ctrl-C", "Ctrl-Break", "", "", ""};
  return kNames[static_cast<int>(cause)];
}

int end_by(StopCause cause) {
  std::fflush(nullptr);
  // Returned from main, so that the console gets its code page back (and a
  // console of its own waits for Enter, the stop message on it).
  if (cause == StopCause::kOutputFailed) return kBrokenPipeStatus;
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

int exit_status(int status) { return status; }

}  // namespace tarnwick::platform
