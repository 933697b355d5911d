// The platform layer, the lowest of the program. Everything that differs
// between the Linux and the Windows build, or between processors, lives
// behind this header: the path separator, opening, reading and writing files
// by descriptor, creating a fresh file, putting a file in place of another
// and making that durable, file identities, folder listings, local time, the
// console, the signals that stop a run, how an exit status reaches the shell,
// and which vector instructions the processor offers. posix.cpp and
// windows.cpp implement it, one of them chosen by the build, stop.cpp the
// stop requests they share, and cpu.cpp the processor part; nothing above
// this layer tests the platform.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Defined where the compiler can build x86 vector code behind per-function
// target attributes (GCC or clang for x86-64); code using such instructions
// compiles only under it and still asks cpu_features() before running them.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TARNWICK_X86_SIMD 1
#endif

namespace tarnwick::platform {

// The path separator, and the program's name as it is called here.
#ifdef _WIN32
inline constexpr char kPathSep = '\\';
inline constexpr const char* kProgramName = "tarnwick.exe";
#else
inline constexpr char kPathSep = '/';
inline constexpr const char* kProgramName = "tarnwick";
#endif

// The log file is a text file: "w" gives CR LF line ends on Windows and LF
// elsewhere, as the platform's own text files have them; "a" the same at the
// end of what a log held.
inline constexpr const char* kLogMode = "w";
inline constexpr const char* kLogAppendMode = "a";

// Why a call of this layer failed, in the words a message gives: the
// system's error sorted into the causes a user can act on, and its number
// for any other. Every call below that fails records its failure for the
// calling thread at the moment it fails, before any cleanup can overwrite
// the system's error; last_failure() gives it back to the message that
// reports the failure. Files are handled on several threads: each thread
// has its own record.
enum class Cause {
  kNone,
  kNoPermission,  // EACCES, EPERM; ERROR_ACCESS_DENIED
  kMissing,       // ENOENT, ENOTDIR; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME
  kReadOnly,      // EROFS; ERROR_WRITE_PROTECT
  kNoSpace,       // ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
  kInUse,         // EBUSY, ETXTBSY; ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
  kNameTooLong,   // ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE
  kIsFolder,      // EISDIR, or a folder where a file was to be opened
  kNotRegular,    // opened, but a device, pipe or socket rather than a file
  kExists,        // EEXIST; ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS: a name to be made new is taken
  kShortage,      // EMFILE, ENFILE; ERROR_TOO_MANY_OPEN_FILES: no descriptor free, the program's want
  kOther,         // any other: `code` is the system's number
};
struct Failure {
  Cause cause = Cause::kNone;
  long code = 0;  // the system's error number (errno, or GetLastError on Windows)
  bool operator==(const Failure&) const = default;
};
// The failure the calling thread's last failing call of this layer recorded.
Failure last_failure();
// Records `f` as the calling thread's last failure: a failure met on another
// thread on this one's behalf, or one found by a test rather than a call.
void record_failure(Failure f);
// Records the failure the system's error number (errno) tells, as it is now.
void record_errno();
// The same for a failed open or create of `name`: where the system refuses a
// folder as a file without saying so (Windows), the folder is named.
void record_errno_for(const char* name);
// The failures that an errno value and a Windows system error code stand
// for. Both tables are there on every build.
Failure failure_of_errno(int e);
Failure failure_of_system_code(unsigned long code);
// The words for a failure: "no permission", ..., "system error 28".
std::string failure_text(const Failure& f);
// True for a failure for want of a free descriptor, the program's or the
// system's, rather than for anything about the file: the opens of this layer
// have then already waited for others to be closed.
bool is_shortage(const Failure& f);

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Closes now and tells whether the system reported success.
  bool close();
  void reset();

 private:
  int fd_ = -1;
};

// What names one file on its volume: device and inode, or on Windows the
// volume serial number and the file index. A file system hands a freed inode
// number to the next file it creates, so on Linux the file's birth time goes
// with it, where the file system keeps one: a new file under a reused number
// is then another file. (Windows' 64-bit file index already carries a
// sequence number that changes when an index is reused.)
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t birth = 0;  // nanoseconds since the epoch; 0 where unknown
  auto operator<=>(const FileId&) const = default;
};

struct FileInfo {
  FileId id;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool regular = false;
  bool folder = false;
};

// Why a file that opened is still none to handle: a folder, or a device,
// pipe or socket.
inline Failure failure_of_kind(const FileInfo& info) {
  return {info.folder ? Cause::kIsFolder : Cause::kNotRegular, 0};
}

// The same file in the same state: identity, size and modification time.
inline bool same_file_state(const FileInfo& a, const FileInfo& b) {
  return a.id == b.id && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// An open folder: files in it are then created, put in place and removed by
// their names within it, so that a folder moved or renamed meanwhile still
// holds them (POSIX: a descriptor of the folder and the ...at calls). On
// Windows, whose calls take whole paths, the folder is held open in a way
// that keeps it from being moved, renamed or removed while it is open, and
// each name is joined to its path. Closed when it goes.
class Folder {
 public:
  Folder() = default;
  ~Folder() { reset(); }
  Folder(Folder&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = kNone; }
  Folder& operator=(Folder&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = o.handle_;
      path_ = std::move(o.path_);
      o.handle_ = kNone;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  explicit operator bool() const { return handle_ != kNone; }
  void reset();
  // The system's own: a descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t handle() const { return handle_; }
  // On Windows the folder's absolute path, to which names are joined.
  const std::string& path() const { return path_; }

 private:
  friend Folder open_folder(const std::string& path);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  std::string path_;
};
// Opens the folder `path` names; false (empty) when it cannot.
Folder open_folder(const std::string& path);
// What the open folder is.
bool stat_folder(const Folder& dir, FileInfo& info);
// True when the file system of `dir` takes `name` as the name of a file in
// it: not longer than its names may be (POSIX: in bytes, NAME_MAX or what the
// folder's file system tells; Windows: in UTF-16 units).
bool name_fits(const Folder& dir, const std::string& name);

// Opens an existing regular file for reading, or for reading and writing.
// Anything else (a folder, a device, a pipe) does not open. `info`, when
// given, receives what the open file is.
enum class Access { kRead, kUpdate };
Fd open_regular(const char* name, Access access, FileInfo* info = nullptr);

// What the file open in `fd` is.
bool stat_fd(const Fd& fd, FileInfo& info);

// An exclusive lock on the file `name` stands for, held as long as `out` is
// open, so that two runs correcting one file take turns: flock on POSIX; on
// Windows a lock on a byte far past any data, which keeps the program's own
// reads and writes of the file free. Never waits: kBusy when another holder
// has it. The lock is on the file that the name still stands for once it is
// taken. kFailed when the file cannot be opened for it.
enum class Locked { kYes, kBusy, kFailed };
// `info`, when given, receives what the locked file is; `out` is open for
// reading.
Locked lock_file(const char* name, Fd& out, FileInfo* info = nullptr);
// The same lock on a file this run has just created, open in `fd` under
// `name` in `dir`: no other program can hold it yet, so there is nothing to
// check.
Locked lock_created(const Fd& fd, const Folder& dir, const std::string& name, Fd& out);

// How many files the program may hold open at once.
unsigned open_file_limit();
// Raises that number as far as the system lets the program raise it itself
// (the soft limit to the hard one). Called once, at start.
void raise_open_file_limit();
// How many descriptors the program holds open now, the standard streams and
// any it was started with included.
unsigned open_descriptors();

// Removes whatever stands at `name` in `dir` (a leftover file, or a link
// itself but never what it points to), then creates a new file there that
// only its owner may read and write, open for writing (and, where the system
// allows, for reading). Fails rather than open anything that already exists.
Fd create_fresh(const Folder& dir, const std::string& name);
// Creates a new file under `name` in `dir`, open for reading and writing,
// with the permission bits any new file of the program gets (0666 less the
// umask; on Windows writable). Fails where anything stands under the name
// already, a link included, and then sets `taken`: a name that is to be one
// run's alone is never taken over from whatever holds it.
Fd create_new(const Folder& dir, const std::string& name, bool& taken);
// What the entry `name` of `dir` itself is: a symbolic link is not followed.
bool stat_entry(const Folder& dir, const std::string& name, FileInfo& info);
// The path of `name` in `dir`, for the calls that take a path.
std::string path_in(const Folder& dir, const std::string& name);

// Reads from the current position: the number of bytes read, 0 at the end of
// the file, -1 on an error.
std::int64_t read_some(const Fd& fd, std::span<std::uint8_t> buf);
// Reads until `buf` is full or the file ends: the number read, or -1 with
// the offset of the read that failed in `failed_at`.
std::int64_t read_full_at(const Fd& fd, std::int64_t offset, std::span<std::uint8_t> buf, std::int64_t* failed_at);
// Writes all of `bytes`, at the current position or at `offset`.
bool write_all(const Fd& fd, std::span<const std::uint8_t> bytes);
bool write_all_at(const Fd& fd, std::int64_t offset, std::span<const std::uint8_t> bytes);
// Writes all of `parts`, one after the other, at the current position, in as
// few calls as the system allows.
bool write_all_parts(const Fd& fd, std::span<const std::span<const std::uint8_t>> parts);
// Asks the system to put the file's content on disk.
bool sync(const Fd& fd);
// Asks the system to start writing the file's content to disk, without
// waiting: a sync that follows then finds most of it there. Nothing where the
// system has no such call.
void start_writeback(const Fd& fd);

// Gives the file open in `fd`, which is `now`, the permission bits of `like`
// and, where the system allows it, its owner and group. False when the bits
// could not be set.
bool copy_access(const Fd& fd, const FileInfo& like, const FileInfo& now);

// The file that `name` stands for, links followed.
bool stat_path(const char* name, FileInfo& info);
// True when `name` itself is a symbolic link.
bool is_link(const char* name);
// The absolute path of `name` with every link resolved.
bool real_path(const char* name, std::string& out);

// Puts `from` in place of `to`, both names in `dir`, in one step (there is
// no moment at which neither file stands under `to`), unless `to` is no
// longer the file `was` describes (its identity, size and modification
// time): a newer version put there by another program meanwhile stays where
// it is. After kDone the old content may stand under `from`, for the caller
// to remove.
enum class Replaced {
  kDone,
  kChanged,  // `to` was not the file read, or is gone; nothing replaced
  kFailed,   // the system refused, or could not tell what `to` is; nothing replaced
  kStuck,    // `to` changed and the other file could not be put back: it stands under `from`
};
// `to_lock` holds a lock on `to` (or nothing): where the system cannot put a
// file in place of one that is open (Windows), it is let go right before.
Replaced replace_unchanged(const Folder& dir, const std::string& from, const std::string& to, const FileInfo& was,
                           Fd& to_lock);
// Puts the file `from` in place of `to`, both names in `dir`, in one step,
// whatever stands under `to`: a link there is replaced, never followed.
bool rename_in(const Folder& dir, const std::string& from, const std::string& to);
bool remove_file(const char* name);
bool remove_file(const Folder& dir, const std::string& name);
// Makes sure nothing stands under `name` in `dir` any more (trying twice);
// true when nothing does.
bool remove_gone(const Folder& dir, const std::string& name);

// Puts everything written to the file system that holds `fd` (or `dir`) on
// disk, in one go. False where the system cannot (Windows) or when it failed.
bool sync_file_system(const Fd& fd);
bool sync_file_system(const Folder& dir);

// The folder that holds `name`, as a path to open (not resolved), and the
// last part of `name`, the file's name within it.
std::string folder_of(const std::string& name);
std::string name_in_folder(const std::string& name);
// True when a name may follow `path` as it is written, with no separator put
// between: `path` ends in a separator (on Windows a backslash or "/"), or
// on Windows it is a drive's own folder ("D:").
bool ends_in_separator(const std::string& path);
// `name` as it is where it is absolute (on Windows: with a drive and a
// separator, or a share's "\\\\"), else `name` within the folder `folder`.
std::string path_from(const std::string& folder, const std::string& name);
// Makes the folder's entries durable (after a rename into it).
bool sync_folder(const Folder& dir);

// One entry of a folder listing. The type is what the listing tells without
// asking the file system again; `id` is filled where that is free, which
// leaves out the birth time (0).
struct DirEntry {
  enum Type { kFile, kFolder, kLink, kUnknown };
  std::string name;
  Type type = kUnknown;
  bool id_known = false;
  FileId id;
};
// The entries of `folder` in listing order, "." and ".." left out. False when
// the folder cannot be listed.
bool list_folder(const std::string& folder, std::vector<DirEntry>& out);
// True when the folder's entries can be reached (POSIX: search permission).
bool can_enter(const std::string& folder);
// The last system error, as "why" for messages that want one.
bool last_error_is_missing();

// True when standard output, or standard error, is a terminal: on Windows, a
// console.
bool stdout_is_terminal();
bool stderr_is_terminal();

// How many times the calling thread has waited for something (a read from
// the disk, above all) so far; -1 where the system cannot tell. Time the
// thread lost to other programs, or to the machine's host, is no such wait.
std::int64_t thread_waits();

// Requests that the run stop early, and why: a signal from the user or the
// system, or standard output that can no longer be written.
enum class StopCause { kNone, kInterrupt, kBreak, kTerminate, kHangup, kOutputFailed };
// Catches the signals that ask a run to stop: SIGINT, SIGTERM and SIGHUP on
// POSIX, Ctrl-C and Ctrl-Break on Windows. The handler only notes the cause,
// which the run reads with stop_requested() in its own flow. A signal the
// program was started with ignored stays ignored.
void catch_stop_signals();
// A write into a closed pipe fails (EPIPE) instead of ending the process, so
// that the run can notice and end in order. Nothing to do on Windows.
void ignore_broken_pipe();
// The first cause noted, kNone while nothing asked the run to stop.
StopCause stop_requested();
// Notes a cause unless one is noted already. Safe in a signal handler.
void request_stop(StopCause cause);
// The name of the signal behind a cause, as the system's users know it
// ("SIGINT", "Ctrl-C"); empty for kNone and kOutputFailed.
const char* stop_signal_name(StopCause cause);
// Ends the run as the cause asks, after flushing every stream. On POSIX the
// signal itself ends the process, its default action restored, so that the
// caller sees the program ended by it (a shell shows 128 plus its number;
// SIGPIPE for kOutputFailed, 141). On Windows a program ends by its status:
// the status comes back, for main to return, STATUS_CONTROL_C_EXIT for
// Ctrl-C and Ctrl-Break, as the system's own handler ends a program, and 141
// for kOutputFailed.
int end_by(StopCause cause);

// The number the system knows the running program by.
std::uint64_t process_id();

// Local broken-down time of `t`.
std::tm local_time(std::time_t t);
// The same in UTC, which a change of the clock's time zone or summer time
// never turns back.
std::tm utc_time(std::time_t t);
// The folder a user's programs keep their state in, where the system names
// one: $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state;
// on Windows %LOCALAPPDATA%. False, with the failure kMissing recorded, when
// the environment names none: `out` then says where it would be, in words
// ("~/.local/state").
bool user_state_folder(std::string& out);
// The working folder, absolute.
bool current_folder(std::string& out);
// Makes the folder `path` with every folder above it that is missing, each
// new one for its owner alone (0700 on POSIX). True when the folder stands
// at the end, made or found.
bool make_folders(const std::string& path);

// On Windows the program's narrow text (names included) is in the process
// code page, UTF-8 where the manifest takes effect; a console behind standard
// output or error is then switched to UTF-8, and set back at exit. Where the
// system keeps a legacy code page the console stays as it is. Linux writes
// bytes to the terminal as they are: nothing to do. Call first in main().
void init_console();

// A program started by a double click has a console of its own, which closes
// with it before its text can be read. On Windows, when the program is the
// only process in its console and its output goes there, it ends by asking
// for Enter (a line on standard input, or its end), on every way out that
// calls exit handlers; a program started from a shell, a batch file or a pipe
// shares its console, or has none, and ends as it is. Nothing elsewhere. Call
// right after init_console().
void hold_console_at_exit();

// The arguments the program reads. A Windows shell hands wildcards on as
// typed, and there the program expands them as a Linux shell would have: an
// argument that does not begin with "-" and has a "*" or "?" in its last part
// (not in its folder part) stands for the entries of its folder that match,
// in name_before order (see wildcard.h), each with the folder part as typed;
// where none matches it stays as it is. Elsewhere the shell has done that:
// the arguments as they are. argv[0] comes first.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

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
  bool sha = false;      // the SHA-256 instructions (SHA-NI) with SSE4.1
};
const CpuFeatures& cpu_features();

}  // namespace tarnwick::platform
