// The platform layer on Linux and other POSIX systems: descriptors, the
// exchange of two names that a replace is built on, files made, replaced and
// removed within a folder held open, folder listings read with the
// identities of regular files, signals that stop a run, and exit statuses
// cut to eight bits.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"
#include "platform/shortage.h"

namespace tarnwick::platform {

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

FileId id_of(const struct statx& st) {
  FileId id;
  id.dev = ::makedev(st.stx_dev_major, st.stx_dev_minor);
  id.ino = st.stx_ino;
  if ((st.stx_mask & STATX_BTIME) != 0)
    id.birth = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
  return id;
}

void fill_info(const struct statx& st, FileInfo& info) {
  info.id = id_of(st);
  info.size = static_cast<std::int64_t>(st.stx_size);
  info.mtime_ns = static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
  info.mode = st.stx_mode & 07777;
  info.uid = st.stx_uid;
  info.gid = st.stx_gid;
  info.regular = S_ISREG(st.stx_mode);
  info.folder = S_ISDIR(st.stx_mode);
}

// Records the system's error for the calling thread, and gives `result`:
// the failing call's value, returned as the failure is recorded.
template <class T>
T failed(T result) {
  record_errno();
  return result;
}

// A write that failed, or wrote nothing: a write of no bytes means there was
// no room for any.
bool write_failed(ssize_t n) {
  if (n == 0) errno = ENOSPC;
  return failed(false);
}

// Every identity comes from statx, so that all of them carry the birth time
// or none does.
bool statx_at(int dirfd, const char* name, int flags, struct statx& st) {
  return ::statx(dirfd, name, flags, kStatxMask, &st) == 0 || failed(false);
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

// openat(2) (a name in the folder open in `dirfd`, or AT_FDCWD), waiting for
// a free descriptor when there is none.
int open_waiting(int dirfd, const char* name, int flags, mode_t mode = 0) {
  ShortageWait wait;
  for (;;) {
    const int fd = ::openat(dirfd, name, flags, mode);
    if (fd >= 0 || !wait.again(out_of_descriptors())) return fd;
  }
}
int open_waiting(const char* name, int flags, mode_t mode = 0) { return open_waiting(AT_FDCWD, name, flags, mode); }

}  // namespace

void record_errno_for(const char*) { record_errno(); }

bool Fd::close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Not retried after EINTR: on Linux the descriptor is gone either way.
  const bool closed = ::close(fd) == 0 || failed(false);
  descriptor_closed();
  return closed;
}

void Fd::reset() { (void)close(); }

Fd open_regular(const char* name, Access access, FileInfo* info) {
  // Non-blocking, so that naming a pipe cannot hang the run before the
  // type test turns it away; it changes nothing for a regular file.
  const int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  Fd fd(open_waiting(name, flags));
  if (!fd) return failed(std::move(fd));
  struct statx st {};
  if (!statx_at(fd.get(), "", AT_EMPTY_PATH, st)) return Fd();
  if (!S_ISREG(st.stx_mode)) {
    record_failure({S_ISDIR(st.stx_mode) ? Cause::kIsFolder : Cause::kNotRegular, 0});
    return Fd();
  }
  if (info != nullptr) fill_info(st, *info);
  return fd;
}

Locked lock_file(const char* name, Fd& out, FileInfo* info) {
  // Another run may put a new file under the name between the open and the
  // lock: the lock must then be taken on that one.
  for (int tries = 0; tries < 8; ++tries) {
    Fd fd(open_waiting(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return failed(Locked::kFailed);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? Locked::kBusy : failed(Locked::kFailed);
    struct statx held {};
    struct statx named {};
    if (!statx_at(fd.get(), "", AT_EMPTY_PATH, held)) return Locked::kFailed;
    if (!statx_at(AT_FDCWD, name, 0, named)) return Locked::kFailed;
    if (id_of(held) == id_of(named)) {
      if (info != nullptr) fill_info(held, *info);
      out = std::move(fd);
      return Locked::kYes;
    }
  }
  return Locked::kBusy;
}

Locked lock_created(const Fd& fd, const Folder&, const std::string&, Fd& out) {
  // A second descriptor of the same open file: it holds the lock after the
  // first is closed.
  ShortageWait wait;
  Fd dup(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  while (!dup && wait.again(out_of_descriptors())) dup = Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!dup) return failed(Locked::kFailed);
  if (::flock(dup.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Locked::kBusy : failed(Locked::kFailed);
  out = std::move(dup);
  return Locked::kYes;
}

unsigned open_file_limit() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 1u << 20) return 1u << 20;
  return static_cast<unsigned>(r.rlim_cur);
}

void raise_open_file_limit() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &r);  // where the system refuses, the limit stays as it was
}

unsigned open_descriptors() {
  // The listing's own descriptor is among the entries, as are "." and "..".
  unsigned n = 0;
  if (DIR* dp = ::opendir("/proc/self/fd")) {
    while (const dirent* d = ::readdir(dp))
      if (d->d_name[0] != '.') ++n;
    ::closedir(dp);
    return n > 0 ? n - 1 : 0;
  }
  // No /proc: each descriptor number asked in turn, up to a bound.
  const unsigned bound = std::min(open_file_limit(), 4096u);
  for (unsigned fd = 0; fd < bound; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++n;
  return n;
}

namespace {

int dir_fd(const Folder& dir) { return static_cast<int>(dir.handle()); }

}  // namespace

void Folder::reset() {
  if (handle_ == kNone) return;
  (void)::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Folder open_folder(const std::string& path) {
  Folder dir;
  // Open for reading, not as a bare path: the folder is synced through it.
  const int fd = open_waiting(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(std::move(dir));
  dir.handle_ = fd;
  dir.path_ = path;
  return dir;
}

bool stat_folder(const Folder& dir, FileInfo& info) {
  struct statx st {};
  if (!statx_at(dir_fd(dir), "", AT_EMPTY_PATH, st)) return false;
  fill_info(st, info);
  return true;
}

bool name_fits(const Folder& dir, const std::string& name) {
  // The file system may allow less than NAME_MAX, never more here.
  long most = ::fpathconf(dir_fd(dir), _PC_NAME_MAX);
  if (most <= 0 || most > NAME_MAX) most = NAME_MAX;
  return !name.empty() && name.size() <= static_cast<std::size_t>(most);
}

Fd create_fresh(const Folder& dir, const std::string& name) {
  // Open for reading too: a second descriptor of it may read what was written.
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const char* at = name.c_str();
  Fd fd(open_waiting(dir_fd(dir), at, kFlags, 0600));
  if (fd || errno != EEXIST) return fd ? std::move(fd) : failed(std::move(fd));
  // Something stands there already (a leftover, or a link): it goes first.
  // When it cannot go (a folder), that is why the name cannot be created.
  const bool removed = ::unlinkat(dir_fd(dir), at, 0) == 0;
  const int unlink_error = errno;
  Fd again(open_waiting(dir_fd(dir), at, kFlags, 0600));
  if (again) return again;
  if (errno == EEXIST && !removed) errno = unlink_error;
  return failed(std::move(again));
}

Fd create_new(const Folder& dir, const std::string& name, bool& taken) {
  Fd fd(open_waiting(dir_fd(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  taken = !fd && errno == EEXIST;
  return fd ? std::move(fd) : failed(std::move(fd));
}

bool stat_entry(const Folder& dir, const std::string& name, FileInfo& info) {
  struct statx st {};
  if (!statx_at(dir_fd(dir), name.c_str(), AT_SYMLINK_NOFOLLOW, st)) return false;
  fill_info(st, info);
  return true;
}

std::string path_in(const Folder& dir, const std::string& name) {
  const std::string& p = dir.path();
  return p.empty() || p.back() == '/' ? p + name : p + '/' + name;
}

std::int64_t read_some(const Fd& fd, std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n >= 0) return n;
    if (errno != EINTR) return failed(n);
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
      return failed(-1);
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
    if (n <= 0) return write_failed(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at(const Fd& fd, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return write_failed(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

bool write_all_parts(const Fd& fd, std::span<const std::span<const std::uint8_t>> parts) {
  constexpr std::size_t kMaxParts = 8;
  if (parts.size() > kMaxParts) {
    for (const auto& p : parts)
      if (!write_all(fd, p)) return false;
    return true;
  }
  std::array<struct iovec, kMaxParts> iov{};
  std::size_t n = 0;
  for (const auto& p : parts)
    if (!p.empty()) iov[n++] = {const_cast<std::uint8_t*>(p.data()), p.size()};
  std::size_t first = 0;
  while (first < n) {
    const ssize_t w = ::writev(fd.get(), iov.data() + first, static_cast<int>(n - first));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return write_failed(w);
    // Past what was written: whole parts, then into the one cut short.
    auto left = static_cast<std::size_t>(w);
    while (first < n && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < n) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

bool sync(const Fd& fd) { return ::fsync(fd.get()) == 0 || failed(false); }

void start_writeback(const Fd& fd) { (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

bool copy_access(const Fd& fd, const FileInfo& like, const FileInfo& now) {
  // Owner and group first: a change of owner may clear the set-id bits that
  // the mode then puts back. Only root, or an owner giving a group of its
  // own, may change them; otherwise the replacement stays the runner's.
  if ((now.uid != like.uid || now.gid != like.gid) && ::fchown(fd.get(), like.uid, like.gid) != 0 && errno != EPERM)
    return failed(false);
  return ::fchmod(fd.get(), like.mode) == 0 || failed(false);
}

bool stat_path(const char* name, FileInfo& info) {
  struct statx st {};
  if (!statx_at(AT_FDCWD, name, 0, st)) return false;
  fill_info(st, info);
  return true;
}

bool stat_fd(const Fd& fd, FileInfo& info) {
  struct statx st {};
  if (!statx_at(fd.get(), "", AT_EMPTY_PATH, st)) return false;
  fill_info(st, info);
  return true;
}

bool is_link(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool real_path(const char* name, std::string& out) {
  char* r = ::realpath(name, nullptr);
  if (r == nullptr) return failed(false);
  out = r;
  std::free(r);
  return true;
}

namespace {

bool exchange(const Folder& dir, const std::string& a, const std::string& b) {
  return ::renameat2(dir_fd(dir), a.c_str(), dir_fd(dir), b.c_str(), RENAME_EXCHANGE) == 0 || failed(false);
}

// What `name` in `dir` stands for, links followed.
bool stat_in(const Folder& dir, const std::string& name, FileInfo& info) {
  struct statx st {};
  if (!statx_at(dir_fd(dir), name.c_str(), 0, st)) return false;
  fill_info(st, info);
  return true;
}

}  // namespace

Replaced replace_unchanged(const Folder& dir, const std::string& from, const std::string& to, const FileInfo& was,
                           Fd&) {
  FileInfo now;
  // A file that cannot be looked at is not known to have changed.
  if (!stat_in(dir, to, now)) return last_failure().cause == Cause::kMissing ? Replaced::kChanged : Replaced::kFailed;
  if (!same_file_state(now, was)) return Replaced::kChanged;
  // Between that test and a plain rename another program could still put
  // its version in place, and the rename would destroy it. The two names are
  // exchanged instead, and the file that comes out is tested: if it is not
  // the one that was read, it goes back.
  if (!exchange(dir, from, to)) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)  // no exchange on this file system
      return ::renameat(dir_fd(dir), from.c_str(), dir_fd(dir), to.c_str()) == 0 ? Replaced::kDone
                                                                                 : failed(Replaced::kFailed);
    const Failure refused = last_failure();
    if (errno == ENOENT && !stat_in(dir, to, now)) return Replaced::kChanged;
    record_failure(refused);
    return Replaced::kFailed;
  }
  // The old content now stands under `from`, for the caller to remove.
  if (stat_in(dir, from, now) && same_file_state(now, was)) return Replaced::kDone;
  if (exchange(dir, from, to) || exchange(dir, from, to)) return Replaced::kChanged;
  return Replaced::kStuck;
}

bool rename_in(const Folder& dir, const std::string& from, const std::string& to) {
  return ::renameat(dir_fd(dir), from.c_str(), dir_fd(dir), to.c_str()) == 0 || failed(false);
}

bool remove_file(const char* name) { return ::unlink(name) == 0 || failed(false); }

bool remove_file(const Folder& dir, const std::string& name) {
  return ::unlinkat(dir_fd(dir), name.c_str(), 0) == 0 || failed(false);
}

bool remove_gone(const Folder& dir, const std::string& name) {
  // Once more if the first try fails: what stays behind is litter.
  const auto unlink = [&] { return ::unlinkat(dir_fd(dir), name.c_str(), 0) == 0; };
  return unlink() || errno == ENOENT || unlink() || errno == ENOENT || failed(false);
}

std::string folder_of(const std::string& name) {
  const std::size_t at = name.rfind('/');
  if (at == std::string::npos) return ".";
  if (at == 0) return "/";
  return name.substr(0, at);
}

std::string name_in_folder(const std::string& name) {
  const std::size_t at = name.rfind('/');
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool ends_in_separator(const std::string& path) { return !path.empty() && path.back() == '/'; }

bool sync_file_system(const Fd& fd) { return ::syncfs(fd.get()) == 0 || failed(false); }

bool sync_file_system(const Folder& dir) { return ::syncfs(dir_fd(dir)) == 0 || failed(false); }

std::string path_from(const std::string& folder, const std::string& name) {
  if (name.starts_with('/') || folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool sync_folder(const Folder& dir) { return ::fsync(dir_fd(dir)) == 0 || failed(false); }

bool list_folder(const std::string& folder, std::vector<DirEntry>& out) {
  ShortageWait wait;
  DIR* dp = ::opendir(folder.c_str());
  while (dp == nullptr && wait.again(out_of_descriptors())) dp = ::opendir(folder.c_str());
  if (dp == nullptr) return failed(false);
  // Regular files take the folder's device: their number then needs no
  // further call (a file cannot be a mount point of its own here).
  struct statx st {};
  const bool dev_known = statx_at(::dirfd(dp), "", AT_EMPTY_PATH, st);
  const FileId folder_id = id_of(st);
  while (const dirent* d = ::readdir(dp)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    switch (d->d_type) {
      case DT_REG:
        e.type = DirEntry::kFile;
        e.id_known = dev_known;
        e.id = {folder_id.dev, static_cast<std::uint64_t>(d->d_ino), 0};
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
  descriptor_closed();
  return true;
}

bool can_enter(const std::string& folder) { return ::access(folder.c_str(), X_OK) == 0 || failed(false); }

bool last_error_is_missing() { return errno == ENOENT || errno == ENOTDIR || errno == ELOOP; }

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm utc_time(std::time_t t) {
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

bool user_state_folder(std::string& out) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    out = state;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    out = "~/.local/state";
    record_failure({Cause::kMissing, ENOENT});
    return false;
  }
  out = home;
  if (out.back() != '/') out += '/';
  out += ".local/state";
  return true;
}

bool current_folder(std::string& out) {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return failed(false);
    buf.resize(buf.size() * 2);
  }
  out = buf.data();
  return true;
}

bool make_folders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    record_failure({Cause::kNotRegular, ENOTDIR});
    return false;
  }
  const std::size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !make_folders(path.substr(0, cut))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST || failed(false);
}

std::int64_t thread_waits() {
  struct rusage r {};
  if (::getrusage(RUSAGE_THREAD, &r) != 0) return -1;
  return r.ru_nvcsw;  // the times it gave up the processor itself
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

StopCause cause_of(int sig) {
  switch (sig) {
    case SIGINT:
      return StopCause::kInterrupt;
    case SIGTERM:
      return StopCause::kTerminate;
    case SIGHUP:
      return StopCause::kHangup;
    default:
      return StopCause::kNone;
  }
}

int signal_of(StopCause cause) {
  switch (cause) {
    case StopCause::kInterrupt:
    case StopCause::kBreak:
      return SIGINT;
    case StopCause::kTerminate:
      return SIGTERM;
    case StopCause::kHangup:
      return SIGHUP;
    case StopCause::kOutputFailed:
    case StopCause::kNone:
      break;
  }
  return SIGPIPE;
}

// Only notes the cause: everything else happens in the run's own flow.
extern "C" void note_stop_signal(int sig) { request_stop(cause_of(sig)); }

void set_action(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(sig, &sa, nullptr);
}

}  // namespace

void catch_stop_signals() {
  for (const int sig : kStopSignals) {
    // A program started in the background by a shell without job control
    // has SIGINT ignored: it stays so.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    // A call waiting when the signal comes goes on: the run ends in order.
    set_action(sig, note_stop_signal, SA_RESTART);
  }
}

void ignore_broken_pipe() { set_action(SIGPIPE, SIG_IGN, 0); }

const char* stop_signal_name(StopCause cause) {
  // By cause, in the order of the enum.
  static constexpr const char* kNames[] = {"", "SIGINT", "SIGINT", "SIGTERM", "SIGHUP", ""};
  return kNames[static_cast<int>(cause)];
}

int end_by(StopCause cause) {
  std::fflush(nullptr);
  const int sig = signal_of(cause);
  set_action(sig, SIG_DFL, 0);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
  // Not reached while the default action ends the process.
  return 128 + sig;
}

void init_console() {}

int exit_status(int status) { return status & 0xFF; }

// The shell has expanded the wildcards, and a terminal outlives the program.
void hold_console_at_exit() {}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tarnwick::platform
