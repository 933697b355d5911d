// Runs the built program as a subprocess on one case: a fresh folder holding
// the case's files, its arguments and standard input, then the exact output,
// the exit status, the log file and every file's bytes afterwards.
//
// The program is the shell command prefix in TARNWICK_CMD; TARNWICK_TARGET is
// "linux" (default) or "windows" (the .exe under wine). Everything that differs
// between the two is settled here, once: the folder as the program sees it,
// the path separator, CR LF line ends and how an exit status reaches the shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::e2e {

using Bytes = std::vector<std::uint8_t>;

// Something in the case folder before the run. Paths are relative to the
// case folder with "/" between parts; "../x" lies beside it, outside the tree.
struct Entry {
  enum Kind { kFile, kDir, kLink, kHardLink };
  Kind kind = kFile;
  std::string path{};
  Bytes bytes{};        // file content; for a link its target text, for a hard link the other name's path
  bool locked = false;  // folder that may not be listed, or file that may not be written
  // A file another run holds while this one goes on: the runner takes the
  // lock a correcting run takes on Linux (flock) for the whole run.
  bool held = false;
};
Entry file(std::string path, Bytes bytes);
Entry file(std::string path, const std::string& text);
Entry dir(std::string path, bool locked = false);
Entry link(std::string path, std::string target);
// A second name of the file `target` (a path in the case folder, created before).
Entry hard_link(std::string path, std::string target);
Entry read_only(std::string path, Bytes bytes);
// A file held by another run (Linux cases only).
Entry held(Entry e);

// What a file is expected to be after the run; files not named stay as they were.
struct After {
  std::string path{};
  bool deleted = false;
  Bytes bytes{};
  bool placeholders = false;  // `bytes` is a text with the placeholders of Case (a table's names)
};
After deleted(std::string path);
After becomes(std::string path, Bytes bytes);
// A text file, its placeholders filled in as the expected output's are.
After becomes_text(std::string path, const std::string& text);

// Which of the program's streams are a terminal (a pseudo-terminal; under
// wine, the console wine draws on it). The others go to files.
enum class OnTerminal {
  kNone,
  kOut,   // standard output only
  kErr,   // standard error only
  kBoth,  // both, into one terminal
};

enum class Needs {
  kAny,
  kLinux,         // symbolic links, odd names or paths past the Windows limit
  kLinuxNonRoot,  // permission bits that root ignores
  kNonRoot,
  kWindows,       // what only the Windows program does (wildcards it expands itself)
};

// Expected texts may hold placeholders: {D} the case folder as the program
// sees it, {B} the folder that holds it, {S} the path separator. Expected
// texts use LF line ends on every platform.
struct Case {
  std::string name{};
  std::vector<std::string> args{};  // placeholders allowed
  std::string input{};              // standard input
  std::vector<Entry> files{};
  std::string out{};
  std::string err{};
  enum ErrCheck { kErrExact, kErrSome, kErrAny };
  ErrCheck err_check = kErrExact;  // kErrSome: a message whose words are not fixed
  int status = 0;                  // as the program returns it (may be negative)
  std::string log{};               // log file name; empty: no log is checked
  std::string log_body{};          // the messages between the stamps
  std::string log_before{};        // what the log held before the run, kept before its start stamp (--append)
  std::vector<After> after{};
  // For a folder scan the listing order is the file system's: out and
  // log_body are then compared as multisets of blocks, a block beginning at
  // each line that begins "file:". out_prefix must stand before them, and the
  // run's closing line (its summary) after them.
  bool blocks = false;
  std::string out_prefix{};
  Needs needs = Needs::kAny;
  // Files given a modification time long past before the run, which they
  // must still have afterwards: a run that writes nothing leaves it.
  std::vector<std::string> keeps_time{};
  // A stream on a terminal is checked for what the terminal was given, its
  // line ends as LF (kBoth: both streams in `out`, in the order written).
  OnTerminal terminal = OnTerminal::kNone;
};

// Runs the case and reports every difference through GoogleTest.
void run_case(const Case& c);

// One run of the program in `cwd`: its exit status as the shell sees it, and
// what it wrote (line ends as written).
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};
// `prefix` is put before the program's command (a tracer, for one).
Ran run_program(const std::string& cwd, const std::vector<std::string>& args, const std::string& input,
                const std::string& prefix = "");
// The same with standard output (and error, and input) on a pseudo-terminal:
// what the terminal shows, its CR LF line ends turned into LF, in `out`.
// The Windows program, alone in the console wine gives it there, asks for
// Enter before it ends (console_pause()): Enter is typed once it asks.
Ran run_on_terminal(const std::string& cwd, const std::vector<std::string>& args);
// What a terminal shows of what the program gave it, `raw`: its CR LF line
// ends as LF, and under wine the commands the console is drawn with undone.
std::string terminal_text(const std::string& raw);
// True when the program under test is the Windows one (under wine).
bool windows_target();
// What a program alone in its console shows last on the Windows target: the
// question, then the Enter typed; empty on Linux.
std::string console_pause();
// A file's bytes as a string.
std::string slurp(const std::filesystem::path& p);
// The text with its CR LF line ends turned into LF.
std::string lf(std::string s);

// A path as the program sees it: wine shows the Unix root as drive Z:.
std::string seen(const std::filesystem::path& p);
// A word for the shell, quoted.
std::string sh_quote(const std::string& s);
// The local time `t` as the log's stamps give it.
std::string local_stamp(std::time_t t);
// Splits a folder scan's report into per-file blocks, sorted; a block begins
// at each line that begins "file:".
std::vector<std::string> blocks_of(const std::string& text);
// Compares a stream's text with the expected one: exactly, or as blocks
// after `prefix` (see Case::blocks).
void expect_text(const std::string& what, const std::string& actual, const std::string& expected, bool blocks,
                 const std::string& prefix = "");
// Checks the log's frame, its stamps (taken between `before` and `after`) and
// its line ends; returns the messages between the stamps.
std::string log_messages(const std::string& raw, const std::string& before, const std::string& after);

// Whether this run of the end-to-end program may run a case of the table of
// `suite` ("E2E/Name"): not when GoogleTest's filter names cases one by one
// (CTest runs each case so) and none of them is one of the suite's. Every
// table, fixtures and all, takes many times as long to build as one case
// takes to run: a run builds only the tables it can use.
bool suite_wanted(const std::string& suite);

// gtest parameter names, and what gtest prints for a case.
std::string case_name(const Case& c);
// A case name made of `what` and the arguments (or input) that set the case
// apart, in letters, digits and "_": "help" and {"--HELP=x"} give
// "help__HELP_is_x".
std::string named_by(const std::string& what, const std::vector<std::string>& args);
void PrintTo(const Case& c, std::ostream* os);

}  // namespace tarnwick::e2e

// One parameterised suite over a table of cases; a run that cannot use the
// table leaves it unbuilt and the suite empty (suite_wanted).
#define TARNWICK_E2E_SUITE(Suite, table)                                                                      \
  class Suite : public ::testing::TestWithParam<::tarnwick::e2e::Case> {};                                    \
  TEST_P(Suite, Run) { ::tarnwick::e2e::run_case(GetParam()); }                                               \
  GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Suite);                                                       \
  INSTANTIATE_TEST_SUITE_P(                                                                                   \
      E2E, Suite,                                                                                             \
      ::testing::ValuesIn(::tarnwick::e2e::suite_wanted("E2E/" #Suite) ? (table)                              \
                                                                        : std::vector<::tarnwick::e2e::Case>{}), \
      [](const ::testing::TestParamInfo<::tarnwick::e2e::Case>& i) { return ::tarnwick::e2e::case_name(i.param); })
