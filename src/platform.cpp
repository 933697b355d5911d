#include "platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef TARNWICK_X86_SIMD
#include <cpuid.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick::platform {

namespace {

bool same_file_state(const FileInfo& a, const FileInfo& b) {
  return a.id == b.id && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

}  // namespace

#ifdef _WIN32

namespace {

// Windows reads at most INT_MAX bytes per call.
unsigned int chunk(std::size_t n) { return static_cast<unsigned int>(std::min<std::size_t>(n, INT_MAX)); }

bool identity_of(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return false;
  id.dev = bi.dwVolumeSerialNumber;
  id.ino = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  return true;
}

void fill_info(const struct _stat64& st, FileInfo& info) {
  info.size = st.st_size;
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
  info.mode = st.st_mode & 0777;
  info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info.folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
}

}  // namespace

bool Fd::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return _close(fd) == 0;
}

void Fd::reset() { (void)close(); }

Fd open_regular(const char* name, Access access, FileInfo* info) {
  const int flags = (access == Access::kRead ? _O_RDONLY : _O_RDWR) | _O_BINARY | _O_NOINHERIT;
  Fd fd(_open(name, flags));
  if (!fd) return fd;
  struct _stat64 st {};
  if (_fstat64(fd.get(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return Fd();
  if (info != nullptr) {
    fill_info(st, *info);
    if (!identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd.get())), info->id)) return Fd();
  }
  return fd;
}

Fd create_fresh(const char* name) {
  (void)_unlink(name);
  return Fd(_open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
}

std::int64_t read_some(const Fd& fd, std::span<std::uint8_t> buf) {
  return _read(fd.get(), buf.data(), chunk(buf.size()));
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
  if (!kept.ok() || _lseeki64(fd.get(), offset, SEEK_SET) < 0) return -1;
  std::size_t got = 0;
  while (got < buf.size()) {
    const int n = _read(fd.get(), buf.data() + got, chunk(buf.size() - got));
    if (n < 0) {
      *failed_at = offset + static_cast<std::int64_t>(got);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int n = _write(fd.get(), bytes.data(), chunk(bytes.size()));
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at(const Fd& fd, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  const PositionKept kept(fd);
  return kept.ok() && _lseeki64(fd.get(), offset, SEEK_SET) >= 0 && write_all(fd, bytes);
}

bool sync(const Fd& fd) { return _commit(fd.get()) == 0; }

// Windows keeps no owner or permission bits that a replacement must take over
// here: a read-only file never reaches a rewrite, since it cannot be opened
// for update.
bool copy_access(const Fd&, const FileInfo&) { return true; }

bool stat_path(const char* name, FileInfo& info) {
  struct _stat64 st {};
  if (_stat64(name, &st) != 0) return false;
  fill_info(st, info);
  const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity_of(h, info.id);
  CloseHandle(h);
  return ok;
}

bool is_link(const char* name) {
  const DWORD a = GetFileAttributesA(name);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool real_path(const char* name, std::string& out) {
  const DWORD n = GetFullPathNameA(name, 0, nullptr, nullptr);
  if (n == 0) return false;
  std::string buf(n, '\0');
  const DWORD m = GetFullPathNameA(name, n, buf.data(), nullptr);
  if (m == 0 || m >= n) return false;
  buf.resize(m);
  // "C:\dir\" names the folder "C:\dir"; only a drive's root keeps its separator.
  while (buf.size() > 3 && (buf.back() == '\\' || buf.back() == '/')) buf.pop_back();
  out = std::move(buf);
  return true;
}

Replaced replace_unchanged(const char* from, const char* to, const FileInfo& was) {
  // Windows has no atomic exchange of two names: the test comes right
  // before the replace.
  FileInfo now;
  if (!stat_path(to, now) || !same_file_state(now, was)) return Replaced::kChanged;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ? Replaced::kDone
                                                                                        : Replaced::kFailed;
}

bool remove_file(const char* name) { return _unlink(name) == 0; }

bool remove_gone(const char* name) {
  return _unlink(name) == 0 || errno == ENOENT || _unlink(name) == 0 || errno == ENOENT;
}

std::string folder_of(const std::string& name) {
  const std::size_t at = name.find_last_of("\\/");
  if (at == std::string::npos) return ".";
  return name.substr(0, at + 1);
}

bool sync_file_system(const Fd&) { return false; }

// The replace is written through to disk (MOVEFILE_WRITE_THROUGH).
bool sync_folder(const std::string&) { return true; }

bool list_folder(const std::string& folder, std::vector<DirEntry>& out) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA fd{};
  const HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      e.type = DirEntry::kLink;
    else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      e.type = DirEntry::kFolder;
    else
      e.type = DirEntry::kFile;
    out.push_back(std::move(e));
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
}

bool can_enter(const std::string&) { return true; }

bool last_error_is_missing() { return errno == ENOENT; }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

namespace {

UINT console_cp_at_start = 0;

void restore_console_cp() { SetConsoleOutputCP(console_cp_at_start); }

}  // namespace

void init_console() {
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
}

int exit_status(int status) { return status; }

#else  // POSIX

namespace {

void fill_info(const struct stat& st, FileInfo& info) {
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
}

}  // namespace

bool Fd::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Not retried after EINTR: on Linux the descriptor is gone either way.
  return ::close(fd) == 0;
}

void Fd::reset() { (void)close(); }

Fd open_regular(const char* name, Access access, FileInfo* info) {
  // Non-blocking, so that naming a pipe cannot hang the run before the
  // type test turns it away; it changes nothing for a regular file.
  const int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  Fd fd(::open(name, flags));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return Fd();
  }
  if (info != nullptr) fill_info(st, *info);
  return fd;
}

Fd create_fresh(const char* name) {
  (void)::unlink(name);
  return Fd(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::int64_t read_some(const Fd& fd, std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::int64_t read_full_at(const Fd& fd, std::int64_t offset, std::span<std::uint8_t> buf, std::int64_t* failed_at) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const off_t at = static_cast<off_t>(offset + static_cast<std::int64_t>(got));
    const ssize_t n = ::pread(fd.get(), buf.data() + got, buf.size() - got, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      *failed_at = at;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at(const Fd& fd, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

bool sync(const Fd& fd) { return ::fsync(fd.get()) == 0; }

bool copy_access(const Fd& fd, const FileInfo& like) {
  // Owner and group first: a change of owner may clear the set-id bits that
  // the mode then puts back. Only root, or an owner giving a group of its
  // own, may change them; otherwise the replacement stays the runner's.
  if (::fchown(fd.get(), like.uid, like.gid) != 0 && errno != EPERM) return false;
  return ::fchmod(fd.get(), like.mode) == 0;
}

bool stat_path(const char* name, FileInfo& info) {
  struct stat st {};
  if (::stat(name, &st) != 0) return false;
  fill_info(st, info);
  return true;
}

bool is_link(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool real_path(const char* name, std::string& out) {
  char* r = ::realpath(name, nullptr);
  if (r == nullptr) return false;
  out = r;
  std::free(r);
  return true;
}

namespace {

bool exchange(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0; }

}  // namespace

Replaced replace_unchanged(const char* from, const char* to, const FileInfo& was) {
  FileInfo now;
  if (!stat_path(to, now) || !same_file_state(now, was)) return Replaced::kChanged;
  // Between that test and a plain rename another program could still put
  // its version in place, and the rename would destroy it. The two names are
  // exchanged instead, and the file that comes out is tested: if it is not
  // the one that was read, it goes back.
  if (!exchange(from, to)) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)  // no exchange on this file system
      return std::rename(from, to) == 0 ? Replaced::kDone : Replaced::kFailed;
    return errno == ENOENT && !stat_path(to, now) ? Replaced::kChanged : Replaced::kFailed;
  }
  // The old content now stands under `from`, for the caller to remove.
  if (stat_path(from, now) && same_file_state(now, was)) return Replaced::kDone;
  if (exchange(from, to) || exchange(from, to)) return Replaced::kChanged;
  return Replaced::kStuck;
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

bool remove_gone(const char* name) {
  // Once more if the first try fails: what stays behind is litter.
  return ::unlink(name) == 0 || errno == ENOENT || ::unlink(name) == 0 || errno == ENOENT;
}

std::string folder_of(const std::string& name) {
  const std::size_t at = name.rfind('/');
  if (at == std::string::npos) return ".";
  if (at == 0) return "/";
  return name.substr(0, at);
}

bool sync_file_system(const Fd& fd) { return ::syncfs(fd.get()) == 0; }

bool sync_folder(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  const bool synced = ::fsync(fd.get()) == 0;
  return fd.close() && synced;
}

bool list_folder(const std::string& folder, std::vector<DirEntry>& out) {
  DIR* dp = ::opendir(folder.c_str());
  if (dp == nullptr) return false;
  // Regular files take the folder's device: their identity then needs no
  // further call (a file cannot be a mount point of its own here).
  struct stat st {};
  const bool dev_known = ::fstat(::dirfd(dp), &st) == 0;
  while (const dirent* d = ::readdir(dp)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    switch (d->d_type) {
      case DT_REG:
        e.type = DirEntry::kFile;
        e.id_known = dev_known;
        e.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(d->d_ino)};
        break;
      case DT_DIR:
        e.type = DirEntry::kFolder;
        break;
      case DT_LNK:
        e.type = DirEntry::kLink;
        break;
      default:
        e.type = DirEntry::kUnknown;
        break;
    }
    out.push_back(std::move(e));
  }
  ::closedir(dp);
  return true;
}

bool can_enter(const std::string& folder) { return ::access(folder.c_str(), X_OK) == 0; }

bool last_error_is_missing() { return errno == ENOENT || errno == ENOTDIR || errno == ELOOP; }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

void init_console() {}

int exit_status(int status) { return status & 0xFF; }

#endif

// ---- the processor ----------------------------------------------------------

namespace {

CpuFeatures read_cpu_features() {
  CpuFeatures f;
#ifdef TARNWICK_X86_SIMD
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return f;
  const unsigned max_leaf = a;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  f.pclmul = sse41 && (c & bit_PCLMUL) != 0;
  // XGETBV is only there when the system has turned on XSAVE (OSXSAVE).
  std::uint64_t xcr0 = 0;
  if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (std::uint64_t{hi} << 32) | lo;
  }
  const bool ymm_state = (xcr0 & 0x06u) == 0x06u;               // SSE and AVX state
  const bool zmm_state = ymm_state && (xcr0 & 0xE0u) == 0xE0u;  // opmask, upper zmm0-15, zmm16-31
  if (max_leaf < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm_state && (b & bit_AVX2) != 0;
  f.vpclmul = (c & bit_VPCLMULQDQ) != 0;
  f.avx512 = zmm_state && f.avx2 && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

}  // namespace tarnwick::platform
