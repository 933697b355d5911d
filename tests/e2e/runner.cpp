#include "runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tarnwick::e2e {

Entry file(std::string path, Bytes bytes) { return {Entry::kFile, std::move(path), std::move(bytes), false}; }
Entry file(std::string path, const std::string& text) {
  return {Entry::kFile, std::move(path), Bytes(text.begin(), text.end()), false};
}
Entry dir(std::string path, bool locked) { return {Entry::kDir, std::move(path), {}, locked}; }
Entry link(std::string path, std::string target) {
  return {Entry::kLink, std::move(path), Bytes(target.begin(), target.end()), false};
}
Entry hard_link(std::string path, std::string target) {
  return {Entry::kHardLink, std::move(path), Bytes(target.begin(), target.end()), false};
}
Entry read_only(std::string path, Bytes bytes) { return {Entry::kFile, std::move(path), std::move(bytes), true}; }
Entry held(Entry e) {
  e.held = true;
  return e;
}

After deleted(std::string path) { return {std::move(path), true, {}}; }
After becomes(std::string path, Bytes bytes) { return {std::move(path), false, std::move(bytes)}; }
After becomes_text(std::string path, const std::string& text) {
  return {std::move(path), false, Bytes(text.begin(), text.end()), true};
}

namespace {

constexpr int kGuardSeconds = 120;
constexpr int kTimedOut = 124;  // timeout(1)'s status for a command it stopped
// script(1) runs its command with $SHELL, which differs between callers (bash
// runs the last command in its own process, sh in a child): the same shell
// for every caller.
const std::string kScript = "SHELL=/bin/sh script ";

struct Target {
  std::string cmd;
  std::string jobs;  // TARNWICK_E2E_JOBS: files at once, put before every case's arguments
  bool windows = false;
  bool root = false;
};

void use_own_state_folder(bool windows);

const Target& target() {
  static const Target t = [] {
    Target r;
    const char* cmd = std::getenv("TARNWICK_CMD");
    if (cmd != nullptr) r.cmd = cmd;
    const char* jobs = std::getenv("TARNWICK_E2E_JOBS");
    if (jobs != nullptr) r.jobs = jobs;
    const char* tgt = std::getenv("TARNWICK_TARGET");
    r.windows = tgt != nullptr && std::string(tgt) == "windows";
    r.root = ::geteuid() == 0;
    // wine's own diagnostics would otherwise land in the program's stderr.
    if (r.windows) ::setenv("WINEDEBUG", "-all", 0);
    // wine turns the Unix names of files and the command line into Windows
    // names through the Unix locale's character set; only UTF-8 carries every
    // name a case holds (under "C", "é" would reach the program as two
    // unrelated ASCII characters). The Linux program takes names as bytes.
    if (r.windows) ::setenv("LC_ALL", "C.UTF-8", 1);
    use_own_state_folder(r.windows);
    return r;
  }();
  return t;
}

// Every run that writes keeps a journal in the user's state folder: the
// programs these tests start keep theirs in a folder of the test process's
// own, never in the home folder of whoever runs the tests. It goes when the
// process ends. Under wine the Windows program finds it in %LOCALAPPDATA%.
class StateFolder {
 public:
  explicit StateFolder(bool windows) {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-state-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    ::setenv("XDG_STATE_HOME", path_.c_str(), 1);
    std::string local = path_.string();
    std::replace(local.begin(), local.end(), '/', '\\');
    if (windows) ::setenv("LOCALAPPDATA", ("Z:" + local).c_str(), 1);
  }
  ~StateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

 private:
  fs::path path_;
};

void use_own_state_folder(bool windows) { static const StateFolder folder(windows); }

}  // namespace

// A path as the program sees it: wine shows the Unix root as drive Z:.
std::string seen(const fs::path& p) {
  // For the Windows program /tmp/x/case becomes Z:\tmp\x\case.
  std::string s = p.string();
  if (!target().windows) return s;
  std::replace(s.begin(), s.end(), '/', '\\');
  return "Z:" + s;
}

namespace {

// The search resumes behind the inserted text, so `to` may itself contain `from`, as it does in
// sh_quote. `from` must not be empty: an empty string matches everywhere and the loop would not
// end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// Binary mode keeps the bytes exact. A failed open or write throws, so a case does not go on with
// a missing input file.
void spill(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) { return "'" + replace_all(s, "'", "'\\''") + "'"; }

namespace {

// The shell command that runs `program` (with its arguments, behind a
// timeout) with standard input from `in`, and each output stream to its file
// or to a pseudo-terminal whose text goes to `tty`. script(1) runs a command
// on a new pseudo-terminal and copies what it writes there; -e hands on the
// command's exit status. The terminal is wide enough that no line of the
// program's wraps (a console wraps its lines at its width). In one-stream
// modes script's own messages are dropped; with both streams on the
// terminal they go to `err`.
std::string stream_command(const std::string& program, const fs::path& in, const fs::path& out, const fs::path& err,
                           const fs::path& tty, OnTerminal streams) {
  const std::string to_out = " >" + sh_quote(out.string());
  const std::string to_err = " 2>" + sh_quote(err.string());
  const std::string from_in = " <" + sh_quote(in.string());
  std::string inner = program + from_in;
  switch (streams) {
    case OnTerminal::kNone:
      return inner + to_out + to_err;
    case OnTerminal::kOut:
      inner += to_err;
      break;
    case OnTerminal::kErr:
      inner += to_out;
      break;
    case OnTerminal::kBoth:
      break;
  }
  return kScript + "-qec " + sh_quote("stty cols 400 2>/dev/null; " + inner) + " /dev/null </dev/null >" +
         sh_quote(tty.string()) + (streams == OnTerminal::kBoth ? to_err : std::string(" 2>/dev/null"));
}

// What a terminal shows of `raw`, line ends as LF. wine draws its console on
// a Unix terminal with commands of its own (the cursor hidden and shown around
// each character, a blank as "erase, one to the right"); those are undone
// here, so that the text is the program's. Its line ends are the Windows
// program's CR LF with the terminal's CR put before the LF.
std::string shown(const std::string& raw) {
  if (!target().windows) return lf(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b' || i + 1 >= raw.size() || raw[i + 1] != '[') {
      out += raw[i];
      continue;
    }
    std::size_t j = i + 2;
    while (j < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[j])) || raw[j] == ';' || raw[j] == '?')) ++j;
    if (j >= raw.size()) break;
    if (raw[j] == 'C') out.append(static_cast<std::size_t>(std::max(1, std::atoi(raw.c_str() + i + 2))), ' ');
    i = j;
  }
  return lf(lf(out));
}

// A text as a console shows it: a tab as the blanks to the next column of
// eight (wine draws a console's tab so on the terminal below it).
std::string console_tabs(const std::string& text) {
  if (!target().windows) return text;
  std::string out;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\t') {
      const std::size_t blanks = 8 - column % 8;
      out.append(blanks, ' ');
      column += blanks;
    } else {
      out += c;
      column = c == '\n' ? 0 : column + 1;
    }
  }
  return out;
}

// What each stream of a run delivered: a stream on the terminal as the
// terminal shows it (both in `out` when both are there), the others as their
// files hold them.
void take_streams(Ran& r, const fs::path& out, const fs::path& err, const fs::path& tty, OnTerminal streams) {
  r.out = slurp(out);
  r.err = slurp(err);
  if (streams == OnTerminal::kOut || streams == OnTerminal::kBoth) r.out = shown(slurp(tty));
  if (streams == OnTerminal::kErr) r.err = shown(slurp(tty));
}

}  // namespace

std::string terminal_text(const std::string& raw) { return shown(raw); }

// Fields run from year to second and are padded with zeros, 17 characters in all, so log_messages
// can order stamps by comparing them as strings.
std::string local_stamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &tm);
  return buf;
}

namespace {

// "YYYYMMDD HH:MM:SS" with every field in range.
bool is_stamp(const std::string& s) {
  // The length is tested first, which keeps the fixed indexes below within the string.
  if (s.size() != 17 || s[8] != ' ' || s[11] != ':' || s[14] != ':') return false;
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  // Every position read here is known to hold a digit by now, so stoi cannot throw.
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
  // The day is not checked against the month: 20230231 passes. Second 60 allows for a leap second.
  return num(4, 2) >= 1 && num(4, 2) <= 12 && num(6, 2) >= 1 && num(6, 2) <= 31 && num(9, 2) <= 23 &&
         num(12, 2) <= 59 && num(15, 2) <= 60;
}

}  // namespace

// Splits a folder scan's report into per-file blocks, sorted.
std::vector<std::string> blocks_of(const std::string& text) {
  // The first block starts at 0 whatever its first line says. For "file:a\nx\nfile:b\n" the starts
  // are 0 and 9, and the closing 16 is the text's length.
  std::vector<std::size_t> starts{0};
  for (std::size_t pos = 0; pos < text.size();) {
    if (pos > 0 && text.compare(pos, 5, "file:") == 0) starts.push_back(pos);
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  starts.push_back(text.size());
  std::vector<std::string> out;
  // An empty stretch is dropped, so an empty text gives no blocks at all.
  for (std::size_t i = 0; i + 1 < starts.size(); ++i)
    if (starts[i + 1] > starts[i]) out.push_back(text.substr(starts[i], starts[i + 1] - starts[i]));
  // Sorting keeps duplicates, so a file reported twice does not match one reported once.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The separator line keeps block borders visible, so text moved from one block to its neighbour
// still counts as a difference.
std::string joined(const std::vector<std::string>& blocks) {
  std::string s;
  for (const auto& b : blocks) s += "----\n" + b;
  return s;
}

}  // namespace

namespace {

// The line a run of several files ends with, after every report: the text
// from the start of that last line, or nothing.
std::string closing_line(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "";
  const std::size_t nl = text.rfind('\n', text.size() - 2);
  const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
  for (const char* lead : {"Handled ", "Would handle ", "Checked "})
    if (text.compare(start, std::strlen(lead), lead) == 0) return text.substr(start);
  return "";
}

}  // namespace

void expect_text(const std::string& what, const std::string& actual, const std::string& expected, bool blocks,
                 const std::string& prefix) {
  if (!blocks) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  if (actual.compare(0, prefix.size(), prefix) != 0) {
    ADD_FAILURE() << what << ": does not begin with\n" << prefix << "\nactual:\n" << actual;
    return;
  }
  // The expected text may spell the prefix out too.
  std::string rest = expected.compare(0, prefix.size(), prefix) == 0 ? expected.substr(prefix.size()) : expected;
  std::string got = actual.substr(prefix.size());
  // The run's closing line counts every block: it stands last, exactly.
  const std::string closing = closing_line(rest);
  EXPECT_EQ(closing_line(got), closing) << what << " (its last line)";
  got.resize(got.size() - closing_line(got).size());
  rest.resize(rest.size() - closing.size());
  EXPECT_EQ(joined(blocks_of(got)), joined(blocks_of(rest))) << what << " (blocks, sorted)";
}

namespace {

// Equality covers kind and content. Permissions and times are not recorded, so a change in them
// goes unnoticed.
struct Node {
  Entry::Kind kind;
  Bytes bytes;
  bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

// Every entry below `base` except the runner's own files, named as the case
// names them; links are recorded, never followed.
Snapshot snapshot(const fs::path& base) {
  Snapshot s;
  const fs::path work = base / "case";
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    // Only direct children of the base are left out; a file named io.something inside the case
    // folder is still recorded.
    if (p.parent_path() == base && p.filename().string().rfind("io.", 0) == 0) continue;
    // Just the entry for the case folder is skipped; the walk still goes down into it.
    if (p == work) continue;
    // Names are relative to the case folder: base/case/a/b.ogg becomes "a/b.ogg", and base/x
    // beside it becomes "../x".
    std::string name = p.lexically_relative(work).generic_string();
    // symlink_status looks at the link itself, so a link whose target does not exist is recorded
    // like any other.
    const auto st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      const std::string t = fs::read_symlink(p).string();
      s[name] = {Entry::kLink, Bytes(t.begin(), t.end())};
    } else if (fs::is_directory(st)) {
      s[name] = {Entry::kDir, {}};
    } else {
      const std::string b = slurp(p);
      s[name] = {Entry::kFile, Bytes(b.begin(), b.end())};
    }
  }
  return s;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Entry::kDir:
      return "folder";
    case Entry::kLink:
      return "link to " + std::string(n.bytes.begin(), n.bytes.end());
    case Entry::kFile:
    case Entry::kHardLink:  // a file like any other once made
      break;
  }
  return "file of " + std::to_string(n.bytes.size()) + " bytes";
}

std::string first_difference(const Bytes& a, const Bytes& b) {
  // With both ends given, mismatch stops at the shorter one: a file cut from 10 bytes to its first
  // 4 reports offset 4.
  const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "first difference at offset " + std::to_string(m.first - a.begin());
}

// Two passes are needed: the first finds missing and changed entries, the second those nobody
// expected.
void compare_files(const Snapshot& actual, const Snapshot& expected) {
  for (const auto& [name, node] : expected) {
    const auto it = actual.find(name);
    if (it == actual.end()) {
      ADD_FAILURE() << name << ": missing after the run (expected " << describe(node) << ")";
    } else if (!(it->second == node)) {
      ADD_FAILURE() << name << ": is " << describe(it->second) << ", expected " << describe(node) << "; "
                    << first_difference(it->second.bytes, node.bytes);
    }
  }
  for (const auto& [name, node] : actual)
    if (!expected.count(name)) ADD_FAILURE() << name << ": unexpected after the run (" << describe(node) << ")";
}

}  // namespace

// Checks the log's frame, stamps and line ends; returns the messages between the stamps.
std::string log_messages(const std::string& raw, const std::string& before, const std::string& after) {
  std::string text = raw;
  if (target().windows) {
    // Text mode on Windows: every line end is CR LF, and no CR stands alone.
    const std::string rest = replace_all(raw, "\r\n", "");
    if (rest.find('\r') != std::string::npos || rest.find('\n') != std::string::npos)
      ADD_FAILURE() << "log lines must end in CR LF:\n" << raw;
    text = lf(raw);
  } else if (raw.find('\r') != std::string::npos) {
    ADD_FAILURE() << "log holds a CR:\n" << raw;
  }
  static const std::string kStart = "Start: ";
  static const std::string kEnd = "\nEnd: ";
  // The head is "Start: " (7), a stamp (17) and two line ends: 26 characters. The tail is a line
  // end with "End: " (6), a stamp (17) and a line end: 24.
  const std::size_t head = kStart.size() + 17 + 2;
  const std::size_t tail = kEnd.size() + 17 + 1;
  // The length test must come first: in a shorter text the offsets below would fall outside it or
  // wrap below zero.
  if (text.size() < head + tail || text.compare(0, kStart.size(), kStart) != 0 ||
      text.compare(head - 2, 2, "\n\n") != 0 || text.compare(text.size() - tail, kEnd.size(), kEnd) != 0 ||
      text.back() != '\n') {
    ADD_FAILURE() << "log is not framed by its start and end stamps:\n" << text;
    return text;
  }
  const std::string start = text.substr(kStart.size(), 17);
  // The last 18 characters are the stamp and its line end.
  const std::string end = text.substr(text.size() - 18, 17);
  EXPECT_TRUE(is_stamp(start)) << "start stamp: " << start;
  EXPECT_TRUE(is_stamp(end)) << "end stamp: " << end;
  // The stamps are local times taken while the program ran.
  EXPECT_LE(before, start) << "start stamp before the program was started";
  EXPECT_LE(start, end) << "start stamp after the end stamp";
  EXPECT_LE(end, after) << "end stamp after the program ended";
  // The line end just before "End: " belongs to the tail and is not part of the returned messages.
  return text.substr(head, text.size() - head - tail);
}

namespace {

class Workspace {
 public:
  Workspace() {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    base_ = fs::canonical(tmpl);
    fs::create_directory(base_ / "case");
  }
  ~Workspace() {
    // Without this, remove_all could not enter a folder of mode 0 unless run as root.
    unlock();
    if (std::getenv("TARNWICK_E2E_KEEP") != nullptr) return;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& base() const { return base_; }
  fs::path work() const { return base_ / "case"; }

  void create(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      const fs::path p = (work() / e.path).lexically_normal();
      fs::create_directories(p.parent_path());
      switch (e.kind) {
        case Entry::kFile:
          spill(p, e.bytes);
          break;
        case Entry::kDir:
          fs::create_directories(p);
          break;
        case Entry::kLink:
          fs::create_symlink(std::string(e.bytes.begin(), e.bytes.end()), p);
          break;
        case Entry::kHardLink:
          fs::create_hard_link((work() / std::string(e.bytes.begin(), e.bytes.end())).lexically_normal(), p);
          break;
      }
      if (e.locked) locked_.push_back({p, e.kind == Entry::kDir});
      if (e.held) held_.push_back(p);
    }
  }

  // After the snapshot of the start, which must be able to look inside.
  void lock() {
    for (const auto& [p, is_dir] : locked_) ::chmod(p.c_str(), is_dir ? 0 : 0444);
    for (const fs::path& p : held_) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot hold " + p.string());
      holds_.push_back(fd);
    }
  }

  void unlock() {
    for (const auto& [p, is_dir] : locked_) ::chmod(p.c_str(), is_dir ? 0755 : 0644);
    for (const int fd : holds_) ::close(fd);
    holds_.clear();
  }

 private:
  fs::path base_;
  std::vector<std::pair<fs::path, bool>> locked_;
  std::vector<fs::path> held_;
  std::vector<int> holds_;  // open, with the lock taken
};

// A case that hands the program a device (/dev/null) shares it with every
// other process: two runners side by side (the tables with and without a
// given number of files at once) would find it locked by each other's runs.
// Such cases take turns across runners.
class DevicesHeld {
 public:
  explicit DevicesHeld(const std::vector<std::string>& args) {
    if (std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("/dev/", 0) == 0; })) return;
    fd_ = ::open((fs::temp_directory_path() / "tarnwick-e2e-devices.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~DevicesHeld() {
    if (fd_ >= 0) ::close(fd_);
  }
  DevicesHeld(const DevicesHeld&) = delete;
  DevicesHeld& operator=(const DevicesHeld&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::string slurp(const fs::path& p) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lf(std::string s) { return replace_all(std::move(s), "\r\n", "\n"); }

bool windows_target() { return target().windows; }

std::string console_pause() { return windows_target() ? "Press Enter to close this window.\n\n" : ""; }

namespace {

// Runs a shell command whose program writes its streams to `out` and `err`.
// Under wine a run can end with status 1 before the program has started,
// having written nothing at all (wine's own failure to start a process on a
// loaded machine): such a run is told as wine's, and made once more. The
// program itself never ends with 1 without a word: a failed file is always
// reported.
int run_shell(const std::string& cmd, const fs::path& out, const fs::path& err) {
  int rc = std::system(cmd.c_str());
  const auto wine_did_not_start = [&] {
    std::error_code ec;
    return target().windows && rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 1 && fs::file_size(out, ec) == 0 &&
           fs::file_size(err, ec) == 0;
  };
  if (wine_did_not_start()) {
    std::fprintf(stderr, "wine ended with status 1 before the program wrote anything; running it again: %s\n",
                 cmd.c_str());
    rc = std::system(cmd.c_str());
    if (wine_did_not_start()) ADD_FAILURE() << "wine twice ended with status 1 and nothing written: " << cmd;
  }
  return rc;
}

}  // namespace

Ran run_program(const std::string& cwd, const std::vector<std::string>& args, const std::string& input,
                const std::string& prefix) {
  const Target& t = target();
  Ran r;
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-io-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return r;
  const fs::path io = tmpl;
  spill(io / "in", Bytes(input.begin(), input.end()));
  std::string cmd =
      "cd " + sh_quote(cwd) + " && timeout -k 10 " + std::to_string(kGuardSeconds * 5) + " " + prefix + " " + t.cmd;
  for (const std::string& a : args) cmd += " " + sh_quote(a);
  cmd += " <" + sh_quote((io / "in").string()) + " >" + sh_quote((io / "out").string()) + " 2>" +
         sh_quote((io / "err").string());
  const int rc = run_shell(cmd, io / "out", io / "err");
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  r.out = slurp(io / "out");
  r.err = slurp(io / "err");
  std::error_code ec;
  fs::remove_all(io, ec);
  return r;
}

Ran run_on_terminal(const std::string& cwd, const std::vector<std::string>& args) {
  const Target& t = target();
  Ran r;
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-io-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return r;
  const fs::path io = tmpl;
  // The program reads the terminal here: it stays in the terminal's
  // foreground process group, where timeout would otherwise take it out.
  std::string inner = "timeout --foreground -k 10 " + std::to_string(kGuardSeconds) + " " + t.cmd;
  for (const std::string& a : args) inner += " " + sh_quote(a);
  // script(1) runs the command on a new pseudo-terminal and copies what it
  // writes there; -e hands on the command's exit status.
  const std::string out = sh_quote((io / "out").string());
  std::string cmd = "cd " + sh_quote(cwd) + " && ";
  if (!t.windows) {
    cmd += kScript + "-qec " + sh_quote(inner) + " /dev/null </dev/null >" + out + " 2>" + sh_quote((io / "err").string());
  } else {
    // wine gives the program a console of its own on the terminal, so it asks
    // for Enter before it ends. Enter is typed once the question shows: a CR,
    // which the terminal is told to pass on as it is (wine sets it up so only
    // once the program reads). The question is looked for with wine's drawing
    // commands and blanks taken out. wine may set the terminal up for reading
    // after the question shows and drop what was typed before; so Enter is
    // typed again each second until the program ends; the terminal itself
    // echoes nothing, so that an Enter typed as wine gives the terminal back
    // does not show (the console echoes what the program reads). The keys
    // stay open until then: at their end script types a ^D, which the
    // console would show.
    const std::string keys = sh_quote((io / "keys").string());
    cmd += "trap '' PIPE; mkfifo " + keys + " && { " + kScript + "-qefc " + sh_quote("stty -icrnl -echo; " + inner) + " /dev/null <" +
           keys + " >" + out + " 2>" + sh_quote((io / "err").string()) + " & pid=$!; exec 3>" + keys +
           "; until sed 's/\\x1b\\[[0-9;?]*[A-Za-z]//g; s/ //g' " + out +
           " | grep -q 'PressEntertoclosethiswindow\\.'; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
           "while kill -0 $pid 2>/dev/null; do printf '\\r' >&3 2>/dev/null; "
           "for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; done; "
           "wait $pid; rc=$?; exec 3>&-; exit $rc; }";
  }
  const int rc = std::system(cmd.c_str());
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  r.out = shown(slurp(io / "out"));
  r.err = slurp(io / "err");
  std::error_code ec;
  fs::remove_all(io, ec);
  return r;
}

std::string named_by(const std::string& what, const std::vector<std::string>& args) {
  std::string n = what;
  for (const std::string& a : args) {
    n += '_';
    if (a.empty()) n += "nothing";
    for (const char ch : a) {
      if (std::isalnum(static_cast<unsigned char>(ch))) {
        n += ch;
      } else {
        switch (ch) {
          case '?': n += "Q"; break;
          case '=': n += "_is_"; break;
          case '\n': n += "_LF"; break;
          case '\r': n += "_CR"; break;
          case '\t': n += "_TAB"; break;
          case ' ': n += "_blank_"; break;
          case '{': case '}': break;
          default: n += '_'; break;
        }
      }
    }
  }
  return n;
}

// gtest accepts only letters, digits and underscores here, and the names in a suite must differ:
// "a b" and "a-b" both become a_b and would clash.
std::string case_name(const Case& c) {
  std::string n = c.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool suite_wanted(const std::string& suite) {
  const std::string filter = GTEST_FLAG_GET(filter);
  // Patterns with wildcards, or cases left out, may reach any table.
  if (filter.find_first_of("*?-") != std::string::npos) return true;
  const std::string prefix = suite + ".";
  for (std::size_t at = 0; at <= filter.size();) {
    const std::size_t end = std::min(filter.find(':', at), filter.size());
    if (end - at >= prefix.size() && filter.compare(at, prefix.size(), prefix) == 0) return true;
    at = end + 1;
  }
  return false;
}

void run_case(const Case& c) {
  const Target& t = target();
  if (t.cmd.empty()) GTEST_FAIL() << "TARNWICK_CMD names no program";
  const bool holds = std::any_of(c.files.begin(), c.files.end(), [](const Entry& e) { return e.held; });
  const bool linux_only = holds || c.needs == Needs::kLinux || c.needs == Needs::kLinuxNonRoot;
  const bool non_root = c.needs == Needs::kNonRoot || c.needs == Needs::kLinuxNonRoot;
  if (linux_only && t.windows) GTEST_SKIP() << "Linux only";
  if (c.needs == Needs::kWindows && !t.windows) GTEST_SKIP() << "Windows only";
  if (non_root && t.root) GTEST_SKIP() << "root ignores permission bits";

  Workspace ws;
  const std::string sep = t.windows ? "\\" : "/";
  const std::string d = seen(ws.work());
  const std::string b = seen(ws.base());
  auto fill = [&](const std::string& s) {
    return replace_all(replace_all(replace_all(s, "{D}", d), "{B}", b), "{S}", sep);
  };

  ws.create(c.files);
  // Whole seconds, far from now: any write would leave another time.
  const fs::file_time_type old_time = fs::last_write_time(ws.work()) - std::chrono::hours(24 * 1000) -
                                      fs::last_write_time(ws.work()).time_since_epoch() % std::chrono::seconds(1);
  for (const std::string& f : c.keeps_time) fs::last_write_time(ws.work() / f, old_time);
  Snapshot expected = snapshot(ws.base());
  for (const After& a : c.after) {
    if (a.deleted) {
      EXPECT_TRUE(expected.count(a.path)) << "case names a file it does not create: " << a.path;
      expected.erase(a.path);
    } else if (a.placeholders) {
      const std::string text = fill(std::string(a.bytes.begin(), a.bytes.end()));
      expected[a.path] = {Entry::kFile, Bytes(text.begin(), text.end())};
    } else {
      expected[a.path] = {Entry::kFile, a.bytes};
    }
  }
  ws.lock();

  const fs::path in = ws.base() / "io.stdin";
  const fs::path out = ws.base() / "io.stdout";
  const fs::path err = ws.base() / "io.stderr";
  const fs::path tty = ws.base() / "io.tty";
  spill(in, Bytes(c.input.begin(), c.input.end()));
  // A guard against a run that never ends (a scan caught in a loop), not a
  // measure of speed: far above what any case needs, even under wine.
  std::string program = "timeout -k 10 " + std::to_string(kGuardSeconds) + " " + t.cmd;
  // The same tables run once more with a given number of files at once: a
  // leading -j changes nothing else the program does.
  if (!t.jobs.empty() && !c.args.empty()) program += " -j" + t.jobs;
  for (const std::string& a : c.args) program += " " + sh_quote(fill(a));
  const std::string cmd =
      "cd " + sh_quote(ws.work().string()) + " && " + stream_command(program, in, out, err, tty, c.terminal);
  SCOPED_TRACE(cmd);

  // The Windows runtime under wine may round its clock to the next second
  // where the host truncates: allow it one second either way.
  const std::time_t slack = t.windows ? 1 : 0;
  const DevicesHeld devices(c.args);
  const std::string before = local_stamp(std::time(nullptr) - slack);
  const int rc = c.terminal == OnTerminal::kNone ? run_shell(cmd, out, err) : std::system(cmd.c_str());
  const std::string after = local_stamp(std::time(nullptr) + slack);
  ws.unlock();
  // A case that fails shows what the program wrote to standard error and how it ended.
  SCOPED_TRACE("the program's exit status " + std::to_string(rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1) +
               ", its standard error: " + (fs::exists(err) ? slurp(err) : std::string("(none)")));

  ASSERT_TRUE(rc != -1 && WIFEXITED(rc)) << "the shell did not run the program to its end";
  ASSERT_NE(WEXITSTATUS(rc), kTimedOut) << "the program did not end within " << kGuardSeconds << " s";
  // POSIX shells, and wine's exit, keep the low 8 bits: -2 reaches them as 254.
  EXPECT_EQ(WEXITSTATUS(rc), c.status & 0xFF) << "exit status";

  Ran got;
  take_streams(got, out, err, tty, c.terminal);
  std::string got_out = t.windows ? lf(got.out) : got.out;
  std::string got_err = t.windows ? lf(got.err) : got.err;
  const bool out_shown = c.terminal == OnTerminal::kOut || c.terminal == OnTerminal::kBoth;
  // The Windows program alone in the console wine gives it asks for Enter at
  // its end, and reads the case's input, where no Enter comes.
  const std::string question = t.windows && out_shown ? "Press Enter to close this window.\n" : "";
  const std::string want_out = out_shown ? console_tabs(fill(c.out)) + question : fill(c.out);
  const std::string want_err = c.terminal == OnTerminal::kErr ? console_tabs(fill(c.err)) : fill(c.err);
  if (c.blocks) {
    expect_text("stdout", got_out, want_out, true, fill(c.out_prefix));
  } else {
    expect_text("stdout", got_out, want_out, false);
  }
  if (c.err_check == Case::kErrSome) {
    EXPECT_FALSE(got_err.empty()) << "stderr: expected a message";
  } else if (c.err_check == Case::kErrExact) {
    expect_text("stderr", got_err, want_err, false);
  }

  Snapshot actual = snapshot(ws.base());
  if (!c.log.empty()) {
    const auto it = actual.find(c.log);
    if (it == actual.end() || it->second.kind != Entry::kFile) {
      ADD_FAILURE() << "log file " << c.log << " was not written";
    } else {
      std::string raw(it->second.bytes.begin(), it->second.bytes.end());
      if (!c.log_before.empty()) {
        EXPECT_TRUE(raw.starts_with(c.log_before)) << "the log does not begin with what it held:\n" << raw;
        raw.erase(0, std::min(raw.size(), c.log_before.size()));
      }
      expect_text("log messages", log_messages(raw, before, after), fill(c.log_body), c.blocks);
      actual.erase(it);
    }
    expected.erase(c.log);
  }
  compare_files(actual, expected);
  for (const std::string& f : c.keeps_time) {
    std::error_code ec;
    EXPECT_TRUE(fs::last_write_time(ws.work() / f, ec) == old_time && !ec) << f << ": modification time changed";
  }
}

}  // namespace tarnwick::e2e
