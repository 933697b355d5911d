// Why a failure happened: every message that reports a failed open, create,
// read, write, sync, rename or remove is followed by "  reason: ..." where the
// message itself went (console only, console and log, or standard error), in
// the same words on every build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<Case> reasons() {
  const std::string r1 = con("no_block_tagged", "a.ogg");
  const std::string l1 = log_of("no_block_tagged", "a.ogg");
  const std::string r3 = con("not_legal_quality0", "a.ogg");
  const std::string l3 = log_of("not_legal_quality0", "a.ogg");
  // 251 bytes: "<name>~.tmp", 256 bytes, is one more than a name may have.
  const std::string longest = std::string(247, 'n') + ".ogg";
  return {
      // The probe's message goes to the console only, and so does its reason.
      {.name = "missing_input",
       .args = {"-l", "a.ogg"},
       .out = "Cant open input file a.ogg\n" + kMissing,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = ""},
      // A named folder is scanned; a device named is no file to read.
      {.name = "device_as_input",
       .args = {"/dev/null"},
       .out = "Cant open input file /dev/null\n  reason: not a regular file\n",
       .status = 1,
       .needs = Needs::kLinux},
      // The file reads but may not be written: the walk over its pages opens
      // it as a correction does, and cannot.
      {.name = "read_only_input",
       .args = {"-C", "-l", "a.ogg"},
       .files = {read_only("a.ogg", fx("not_legal_quality0").bytes)},
       .out = r3 + "!!! Error opening file: a.ogg\n" + kNoAccess + kCantCorrect,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = l3 + kCantCorrect,
       .needs = Needs::kNonRoot},
      {.name = "temporary_name_is_a_folder",
       .args = {"-C", "-l", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), dir("a.ogg~.tmp")},
       .out = r1 + "!!! Error opening new_file: a.ogg~.tmp\n" + kIsFolder + kCantCorrect,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = l1 + kCantCorrect},
      // The copy then takes a shorter name: no failure to tell.
      {.name = "temporary_name_too_long",
       .args = {"-C", longest},
       .files = {ogg(longest, "no_block_tagged")},
       .out = con("no_block_tagged", longest) + kCompleted + fx("no_block_tagged").removed,
       .after = {becomes(longest, fx("no_block_tagged").corrected)},
       .needs = Needs::kLinux},
      {.name = "log_folder_missing",
       .args = {"-lnodir/x.log", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = "Can't open log file nodir/x.log\n" + kMissing,
       .status = -3},
      {.name = "log_is_a_folder",
       .args = {"-llogs", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir("logs")},
       .out = "Can't open log file logs\n" + kIsFolder,
       .status = -3},
      {.name = "config_file_missing",
       .args = {"--cfg_file=nope.cfg", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = "Config file nope.cfg not found.\n" + kMissing + con("good_reference_vendor", "a.ogg")},
      // The scan's notes go to standard error, and so do their reasons.
      {.name = "scan_folder_missing",
       .args = {"-l", "-Fnope"},
       .err = "cannot open directory: nope\n" + kMissing,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = ""},
      {.name = "scan_folder_unreadable",
       .args = {"-l", "-F"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir("locked", true),
                 ogg("locked/b.ogg", "good_reference_vendor")},
       .out = con("good_reference_vendor", "{D}{S}a.ogg"),
       .err = "cannot open directory: locked\n" + kNoAccess,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = log_of("good_reference_vendor", "{D}{S}a.ogg"),
       .needs = Needs::kLinuxNonRoot},
  };
}
TARNWICK_E2E_SUITE(Reasons, reasons());

// The messages between the log's start and end stamps.
std::string log_body(const std::string& log) {
  const std::size_t from = log.find("\n\n");
  const std::size_t to = log.rfind("\nEnd: ");
  if (from == std::string::npos || to == std::string::npos || to < from + 2) return "(no stamps) " + log;
  return log.substr(from + 2, to - from - 2);
}

// A good file in a folder that may not be changed: the deletion fails, and
// its reason goes to the console and the log, as the message does.
TEST(ReasonsDelete, FolderThatMayNotChangeKeepsTheFile) {
  if (windows_target()) GTEST_SKIP() << "a folder's permission bits are POSIX's";
  if (::geteuid() == 0) GTEST_SKIP() << "root may change any folder";
  const fs::path base = fs::temp_directory_path() / ("tarnwick-reasons-" + std::to_string(::getpid()));
  const fs::path root = base / "tree";
  fs::create_directories(root);
  fixtures::write_file(root / "a.ogg", fx("good_reference_vendor").bytes);
  ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
  const Ran r = run_program(root.string(), {"-D", "-l../run.log", "a.ogg"}, "y\n");
  ::chmod(root.c_str(), 0755);
  const std::string log = lf(slurp(base / "run.log"));
  const bool kept = fs::exists(root / "a.ogg");
  std::error_code ec;
  fs::remove_all(base, ec);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lf(r.out), kPrompt + con("good_reference_vendor", "a.ogg") + "Error in deleting a file.\n" + kNoAccess);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_body(log), log_of("good_reference_vendor", "a.ogg") + "Error in deleting a file.\n" + kNoAccess);
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace tarnwick::e2e
