// A run stopped from outside: by SIGINT, SIGTERM or SIGHUP (Ctrl-C under
// wine), or by its standard output closing, as under `| head -1`.
//
// Each run corrects a tree of files that all need their header rebuilt. Its
// standard output is a pipe of one page: the test reads the first report,
// then stops reading, so that the program soon waits in a write and cannot
// end on its own; only then does the signal go out (or the pipe close). A
// pending signal is handled before the program does anything more, so the
// run always stops part way, with no timing involved.
//
// Afterwards every file must be as it was or exactly corrected (judged
// against the fixture builder's bytes), nothing else may stand in the tree
// (no temporary file), the reports on standard output and in the log must be
// exactly those of the corrected files, the stop message must stand on
// standard error and at the end of the log, before its end stamp, and the
// program must end as the signal asks. The run writes a table over an old
// one: the old table must stay exactly as it was, with no temporary file
// beside it, and standard error must say so.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// More files than one batch of copies holds with one file at a time, and far
// more reports than the pipe and the program's buffer hold together.
constexpr int kFolders = 3;
constexpr int kPerFolder = 250;
constexpr int kPipePage = 4096;
constexpr auto kGuard = std::chrono::seconds(120);

const std::string kLeftAsTheyAre = ": files not yet started are left as they are.\n";
const std::string kOldTable = "file,verdict\r\nold.ogg,good\r\n";
const std::string kTableLeft = "Table t.csv left as it was: the run did not finish.\n";
const std::string kOutputFailed = "Can't write to standard output, stopped" + kLeftAsTheyAre;
// What Windows gives a program that Ctrl-C ended; a POSIX shell sees its low
// 8 bits. And what the program gives on a closed pipe there.
constexpr int kControlCExit = 0xC000013A & 0xFF;
constexpr int kBrokenPipeExit = 141;

struct StopCase {
  std::string name;
  int sig = 0;  // 0: standard output closes after the first line
  std::string sig_name;
  std::vector<std::string> jobs;
  bool windows_too = false;
};

const std::vector<StopCase> kCases = {
    {"sigint", SIGINT, "SIGINT", {}, true},
    {"sigint_one_at_a_time", SIGINT, "SIGINT", {"-j1"}, true},
    {"sigterm", SIGTERM, "SIGTERM", {}, false},
    {"sigterm_one_at_a_time", SIGTERM, "SIGTERM", {"-j1"}, false},
    {"sighup", SIGHUP, "SIGHUP", {}, false},
    {"closed_pipe", 0, "", {}, true},
    {"closed_pipe_one_at_a_time", 0, "", {"-j1"}, true},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> build_tree(const fs::path& tree) {
  std::vector<std::string> names;
  for (int f = 0; f < kFolders; ++f) {
    for (int i = 0; i < kPerFolder; ++i) {
      const std::string rel = "d" + std::to_string(f) + "/n" + std::to_string(i) + ".ogg";
      fs::create_directories((tree / rel).parent_path());
      fixtures::write_file(tree / rel, fx("no_block_tagged").bytes);
      names.push_back(rel);
    }
  }
  return names;
}

struct Ended {
  int wait_status = -1;
  std::string out;
  bool timed_out = false;
};

bool readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

// Reads what is there: false at the end of the stream or the deadline.
bool read_some(int fd, std::string& out, Clock::time_point deadline) {
  if (!readable(fd, deadline)) return false;
  char buf[kPipePage];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Runs the program in `cwd` with its standard output into a pipe of one
// page and its standard error into `err_file`. Once the first line is out,
// sends `sig`, or with 0 closes the pipe; then reads the rest and waits.
Ended run_and_stop(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& err_file, int sig) {
  const char* prog = std::getenv("TARNWICK_CMD");
  if (prog == nullptr) return {};
  std::string cmd = "exec " + std::string(prog);
  for (const std::string& a : args) cmd += " " + sh_quote(a);
  Ended e;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return e;
  (void)::fcntl(out[0], F_SETPIPE_SZ, kPipePage);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The signals as a fresh shell would leave them to the program.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const auto deadline = Clock::now() + kGuard;
  bool open = true;
  while (e.out.find('\n') == std::string::npos && (open = read_some(out[0], e.out, deadline))) {
  }
  if (sig != 0) {
    ::kill(pid, sig);
    while (open && read_some(out[0], e.out, deadline)) {
    }
  }
  ::close(out[0]);
  while (::waitpid(pid, &e.wait_status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &e.wait_status, 0);
      e.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return e;
}

void expect_ended_by(const StopCase& c, int wait_status) {
  if (windows_target()) {
    ASSERT_TRUE(WIFEXITED(wait_status)) << "wait status " << wait_status;
    EXPECT_EQ(WEXITSTATUS(wait_status), c.sig == 0 ? kBrokenPipeExit : kControlCExit);
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(wait_status)) << "not ended by a signal; wait status " << wait_status;
  EXPECT_EQ(WTERMSIG(wait_status), c.sig == 0 ? SIGPIPE : c.sig);
}

std::string stop_line(const StopCase& c) {
  if (c.sig == 0) return kOutputFailed;
  // wine hands SIGINT to the program as Ctrl-C.
  return "Stopped by " + (windows_target() ? std::string("Ctrl-C") : c.sig_name) + kLeftAsTheyAre;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, FinishesWhatIsUnderWayAndEndsAsTheSignalAsks) {
  const StopCase& c = GetParam();
  if (std::getenv("TARNWICK_CMD") == nullptr) GTEST_FAIL() << "TARNWICK_CMD names no program";
  if (windows_target() && !c.windows_too) GTEST_SKIP() << "a POSIX signal";
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  const std::vector<std::string> names = build_tree(tree);
  std::vector<std::string> args = c.jobs;
  for (const char* a : {"-C", "-lrun.log", "-Ftree", "--table=t.csv"}) args.push_back(a);
  fixtures::write_file(work.path() / "t.csv", text_bytes(kOldTable));

  const std::string before = local_stamp(std::time(nullptr) - (windows_target() ? 1 : 0));
  const Ended e = run_and_stop(work.path(), args, work.path() / "err.txt", c.sig);
  const std::string after = local_stamp(std::time(nullptr) + (windows_target() ? 1 : 0));
  ASSERT_FALSE(e.timed_out) << "the program did not end";
  expect_ended_by(c, e.wait_status);
  EXPECT_EQ(lf(slurp(work.path() / "err.txt")), stop_line(c) + kTableLeft);
  EXPECT_EQ(slurp(work.path() / "t.csv"), kOldTable);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(work.path())) beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"err.txt", "run.log", "t.csv", "tree"}));

  // Every file as it was or exactly corrected; nothing else in the tree.
  std::map<std::string, bool> corrected;
  for (const std::string& rel : names) {
    const Bytes now = fixtures::read_file(tree / rel);
    if (now == fx("no_block_tagged").corrected) {
      corrected[rel] = true;
    } else if (now == fx("no_block_tagged").bytes) {
      corrected[rel] = false;
    } else {
      ADD_FAILURE() << rel << ": neither as it was nor corrected";
    }
  }
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) ++entries;
  EXPECT_EQ(entries, names.size()) << "files left beside the sound files";
  std::size_t done = 0;
  for (const auto& [rel, yes] : corrected) done += yes ? 1 : 0;
  EXPECT_GT(done, 0u) << "nothing corrected before the stop";
  EXPECT_LT(done, names.size()) << "the run was not stopped";

  // The reports of exactly the corrected files.
  std::string con_reports;
  std::string log_reports;
  for (const auto& [rel, yes] : corrected) {
    if (!yes) continue;
    std::string shown = seen(tree / rel);
    con_reports += con("no_block_tagged", shown) + kCompleted + fx("no_block_tagged").removed;
    log_reports += log_of("no_block_tagged", shown) + kCompleted + fx("no_block_tagged").removed;
  }
  const std::string out = lf(e.out);
  if (c.sig != 0) {
    expect_text("stdout", out, con_reports, true);
  } else {
    EXPECT_EQ(out.rfind("file:", 0), 0u) << "first line: " << out;
  }
  const std::string log = log_messages(slurp(work.path() / "run.log"), before, after);
  const std::string stop = stop_line(c);
  ASSERT_TRUE(log.size() >= stop.size() && log.compare(log.size() - stop.size(), stop.size(), stop) == 0)
      << "the log does not end with the stop message:\n"
      << log.substr(log.size() > 400 ? log.size() - 400 : 0);
  expect_text("log messages", log.substr(0, log.size() - stop.size()), log_reports, true);
}

INSTANTIATE_TEST_SUITE_P(E2E, Stop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tarnwick::e2e
