// The progress line of a long run, on a terminal's standard error: once the
// run has gone on for a second, "N files" while a scan is still finding the
// files, "N of M files" for files named and once the scan has found them all,
// written over in place no more than ten times a second, cleared before any
// report that goes to the same terminal and at the end; never on standard
// error that is redirected.
//
// Each run really lasts: its standard output is a pipe of one page that the
// test reads only after a while, and then a page at a time, so that the
// program waits in its writes, as it does behind a slow terminal or a pager.
// Where both streams go to the terminal, it is the terminal that is read so.
// What the terminal was given is then taken apart: every line drawn, every
// clearing, and the reports between them, which must be exactly those of a
// run without a terminal.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPipePage = 4096;
constexpr auto kGuard = std::chrono::seconds(120);

// Where the program's streams go: standard error to a terminal (or to a
// file), standard output to the slow pipe; or both to one slow terminal.
enum class Streams { kErrOnTerminal, kErrRedirected, kBothOnTerminal };

struct Watched {
  int status = -1;
  std::string out;  // what the pipe delivered
  std::string tty;  // what the terminal was given, its line ends as LF
  std::string err;  // standard error redirected
  double seconds = 0;
  bool timed_out = false;
};

// How the test reads the slow side: nothing for `hold`, then a page each `pace`.
struct Pace {
  milliseconds hold;
  milliseconds pace;
};

// The child: its streams in place, on a terminal of its own as a session
// leader, then the program through the shell.
[[noreturn]] void start_child(const fs::path& cwd, const std::string& cmd, Streams streams, int out_fd,
                              const char* slave, const fs::path& err_file) {
  ::setsid();
  const int tty = ::open(slave, O_RDWR);
  const int in = ::open("/dev/null", O_RDONLY);
  if (tty < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
  const winsize wide{.ws_row = 50, .ws_col = 400, .ws_xpixel = 0, .ws_ypixel = 0};
  (void)::ioctl(tty, TIOCSWINSZ, &wide);
  ::dup2(in, 0);
  ::dup2(streams == Streams::kBothOnTerminal ? tty : out_fd, 1);
  if (streams == Streams::kErrRedirected) {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0) ::_exit(126);
    ::dup2(err, 2);
  } else {
    ::dup2(tty, 2);
  }
  ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// Reads what `fd` has, up to a page: false at its end.
bool read_page(int fd, std::string& into) {
  char buf[kPipePage];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Whether a read of `fd` would not wait, now or within `ms`: there is
// something to read, or its end.
bool ready(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 && p.revents != 0;
}

// Reads the terminal as it comes and the slow side as `pace` says, until the
// program has ended and its pipe is read to its end; then what is left on
// the terminal.
void read_until_ended(pid_t pid, int master, int pipe_in, bool slow_terminal, Pace pace, Watched& w,
                      Clock::time_point start) {
  bool pipe_open = pipe_in >= 0;
  bool ended = false;
  int wait_status = 0;
  auto next_slow = start + pace.hold;
  while (!(ended && !pipe_open)) {
    if (!w.timed_out && Clock::now() > start + kGuard) {
      ::kill(pid, SIGKILL);
      w.timed_out = true;
    }
    const bool slow_due = Clock::now() >= next_slow;
    if ((!slow_terminal || slow_due) && ready(master, 5)) {
      (void)read_page(master, w.tty);
      if (slow_terminal) next_slow = Clock::now() + pace.pace;
    }
    if (pipe_open && slow_due && ready(pipe_in, 5)) {
      pipe_open = read_page(pipe_in, w.out);
      next_slow = Clock::now() + pace.pace;
    }
    if (!ended && ::waitpid(pid, &wait_status, WNOHANG) == pid) {
      ended = true;
      w.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (WIFEXITED(wait_status)) w.status = WEXITSTATUS(wait_status);
    }
  }
  while (ready(master, 0) && read_page(master, w.tty)) {
  }
}

Watched run_watched(const fs::path& cwd, const std::vector<std::string>& args, Streams streams, Pace pace) {
  Watched w;
  (void)windows_target();  // the runner's environment for wine, before the program starts
  const char* prog = std::getenv("TARNWICK_CMD");
  if (prog == nullptr) return w;
  std::string cmd = "exec " + std::string(prog);
  for (const std::string& a : args) cmd += " " + sh_quote(a);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int out[2] = {-1, -1};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return w;
  (void)::fcntl(out[0], F_SETPIPE_SZ, kPipePage);
  const std::string slave = ::ptsname(master);
  // The terminal stays open on this side too, so that it reads as open
  // before the program has it and after it is gone.
  const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const fs::path err_file = cwd / "stderr.txt";
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) start_child(cwd, cmd, streams, out[1], slave.c_str(), err_file);
  ::close(out[1]);
  const bool both = streams == Streams::kBothOnTerminal;
  read_until_ended(pid, master, both ? -1 : out[0], both, pace, w, start);
  ::close(held);
  ::close(master);
  ::close(out[0]);
  w.tty = terminal_text(w.tty);
  w.out = lf(w.out);
  if (streams == Streams::kErrRedirected) w.err = lf(slurp(err_file));
  return w;
}

// What a terminal was given, taken apart. A line is drawn as a carriage
// return, its text and blanks over what is left of a longer one before it;
// it is cleared as a carriage return, blanks and a carriage return. Nothing
// but another drawing or a clearing may follow a line drawn.
struct Taken {
  std::vector<std::string> drawn;
  std::string reports;
  std::string fault;
};

const std::regex kCounting("([0-9]+) files");
const std::regex kOfAll("([0-9]+) of ([0-9]+) files");

// Whether the text from `at` to the next carriage return is a line drawn.
bool drawn_at(const std::string& tty, std::size_t at) {
  const std::string piece = tty.substr(at, tty.find('\r', at) - at);
  const std::string text = piece.substr(0, piece.find_last_not_of(' ') + 1);
  return std::regex_match(text, kCounting) || std::regex_match(text, kOfAll);
}

Taken take_apart(const std::string& tty) {
  Taken t;
  bool shown = false;
  bool line_start = true;  // the cursor at the start of an empty line
  std::size_t i = 0;
  while (i < tty.size()) {
    const bool cr = tty[i] == '\r';
    // wine's console leaves out a carriage return where the cursor already
    // stands at the start of the line.
    if (!cr && !(windows_target() && line_start && drawn_at(tty, i))) {
      line_start = tty[i] == '\n';
      t.reports += tty[i++];
      continue;
    }
    const std::size_t from = cr ? i + 1 : i;
    const std::size_t next = tty.find('\r', from);
    const std::string piece = tty.substr(from, next == std::string::npos ? std::string::npos : next - from);
    if (cr && !piece.empty() && piece.find_first_not_of(' ') == std::string::npos && next != std::string::npos) {
      shown = false;  // cleared
      line_start = true;
      i = next + 1;
      continue;
    }
    if (piece.find('\n') != std::string::npos) {
      t.fault = "a report written over the line drawn, at byte " + std::to_string(i);
      break;
    }
    t.drawn.push_back(piece.substr(0, piece.find_last_not_of(' ') + 1));
    shown = true;
    line_start = false;
    i = next == std::string::npos ? tty.size() : next;
  }
  if (t.fault.empty() && shown) t.fault = "the line is left on the terminal at the end";
  return t;
}

// What the lines drawn must count: the files a scan finds, then against all
// of them once it has found them; or the files named, against their number
// from the start.
enum class Counting { kScanThenAll, kScanMaybeAll, kNamed };

// Every line drawn says how far the run is: "N files" only before any
// "N of M files", whose M is `files`; N never goes back, nor past `files`;
// no more than ten lines a second. At least one line was drawn.
void expect_progress(const Taken& t, int files, double seconds, Counting counting) {
  const bool scan = counting != Counting::kNamed;
  EXPECT_EQ(t.fault, "");
  ASSERT_FALSE(t.drawn.empty()) << "no progress line drawn in a run of " << seconds << " s";
  EXPECT_LE(static_cast<double>(t.drawn.size()), seconds * 10 + 1) << "more than ten lines a second";
  int before = 0;
  bool counted = false;
  bool of_all = false;
  for (const std::string& line : t.drawn) {
    std::smatch m;
    if (std::regex_match(line, m, kOfAll)) {
      of_all = true;
      EXPECT_EQ(std::stoi(m[2]), files) << line;
    } else if (std::regex_match(line, m, kCounting)) {
      EXPECT_TRUE(scan && !of_all) << line << ": counts without the number of files";
      counted = true;
    } else {
      ADD_FAILURE() << "not a progress line: '" << line << "'";
      continue;
    }
    const int done = std::stoi(m[1]);
    EXPECT_GE(done, before) << line;
    EXPECT_LE(done, files) << line;
    before = done;
  }
  EXPECT_TRUE(counted || !scan) << "a scan that never counted the files found";
  EXPECT_TRUE(of_all || counting == Counting::kScanMaybeAll) << "never counted against the number of files";
}

// A tree of `n` good files, and their reports in the order a scan gives them.
struct Library {
  fs::path root;
  std::vector<std::string> names;  // as the scan names them, in its order
};

Library make_library(const fs::path& root, int n) {
  Library lib{root / "tree", {}};
  fs::create_directories(lib.root);
  const fs::path real = fs::canonical(lib.root);
  for (int i = 0; i < n; ++i) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "n%04d.ogg", i);
    fixtures::write_file(lib.root / leaf, fx("good_reference_vendor").bytes);
    lib.names.push_back(seen(real / leaf));
  }
  return lib;
}

std::string reports_of(const Library& lib) {
  std::string out;
  for (const std::string& name : lib.names) out += con("good_reference_vendor", name);
  return out + handled({.good = static_cast<int>(lib.names.size())});
}

// A correcting run handles its files side by side: its scan finds the last
// file while the reports before it still wait to be printed. The line counts
// "N files", then, once the scan is over, "N of M files".
TEST(ProgressLine, ScanCountsFilesThenCountsAgainstThemAll) {
  const fixtures::TempDir work;
  const Library lib = make_library(work.path(), 600);
  const Watched w = run_watched(lib.root.parent_path(), {"-C", "-Ftree"}, Streams::kErrOnTerminal,
                                {milliseconds(1300), milliseconds(200)});
  ASSERT_FALSE(w.timed_out);
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(w.out == reports_of(lib)) << w.out.substr(0, 400);
  const Taken t = take_apart(w.tty);
  EXPECT_EQ(t.reports, "");
  expect_progress(t, 600, w.seconds, Counting::kScanThenAll);
}

// Files named, here by a configuration file: counted against their number
// from the start.
TEST(ProgressLine, NamedFilesCountAgainstTheirNumber) {
  const fixtures::TempDir work;
  const Library lib = make_library(work.path(), 400);
  std::string cfg;
  std::string reports;
  for (int i = 0; i < 400; ++i) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "tree/n%04d.ogg", i);
    cfg += std::string("inp_file = ") + leaf + "\n";
    reports += con("good_reference_vendor", leaf);
  }
  std::ofstream(work.file("names.cfg")) << cfg;
  const Watched w =
      run_watched(work.path(), {"-fnames.cfg"}, Streams::kErrOnTerminal, {milliseconds(1300), milliseconds(200)});
  ASSERT_FALSE(w.timed_out);
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(w.out == "Config file: names.cfg\n" + reports + handled({.good = 400})) << w.out.substr(0, 400);
  const Taken t = take_apart(w.tty);
  EXPECT_EQ(t.reports, "");
  expect_progress(t, 400, w.seconds, Counting::kNamed);
}

// Both streams on one terminal: the reports read there exactly as they are
// written elsewhere, the line cleared before each and drawn between them.
TEST(ProgressLine, ReportsOnTheSameTerminalReadWhole) {
  if (windows_target()) GTEST_SKIP() << "the console of its own asks for Enter at its end";
  const fixtures::TempDir work;
  const Library lib = make_library(work.path(), 2000);
  const Watched w =
      run_watched(lib.root.parent_path(), {"-Ftree"}, Streams::kBothOnTerminal, {milliseconds(1300), milliseconds(50)});
  ASSERT_FALSE(w.timed_out);
  EXPECT_EQ(w.status, 0);
  const Taken t = take_apart(w.tty);
  EXPECT_TRUE(t.reports == reports_of(lib)) << t.reports.substr(0, 400);
  // One file at a time, the scan finds the last file as it is printed.
  expect_progress(t, 2000, w.seconds, Counting::kScanMaybeAll);
}

// Standard error redirected: not a byte of progress, in as long a run.
TEST(ProgressLine, NeverOnRedirectedStandardError) {
  const fixtures::TempDir work;
  const Library lib = make_library(work.path(), 300);
  const Watched w = run_watched(lib.root.parent_path(), {"-C", "-Ftree"}, Streams::kErrRedirected,
                                {milliseconds(1300), milliseconds(200)});
  ASSERT_FALSE(w.timed_out);
  EXPECT_GT(w.seconds, 1.3);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(w.tty, "");
  EXPECT_TRUE(w.out == reports_of(lib)) << w.out.substr(0, 400);
}

}  // namespace
}  // namespace tarnwick::e2e
