// A correcting run under a low limit on open files: whatever the number of
// workers, every file ends corrected and the run reports exactly what it
// reports without the limit. A file whose rebuilt copy waits for its batch
// holds several descriptors, so a run that started files or let copies wait
// regardless of the limit would fail files for its own shortage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

// Three of every four files need their header rebuilt, the rest a record
// patched in place or nothing; a subfolder, so that the scan opens folders
// while files are in flight.
constexpr const char* kKeys[] = {
    "no_block_tagged",   "no_block_reference_vendor", "not_legal_quality0", "no_block_tagged",
    "good_other_vendor", "no_block_reference_vendor", "not_legal_quality0", "no_block_tagged"};
constexpr int kFiles = 320;

std::string file_name(int i) { return (i % 5 == 0 ? "sub/n" : "n") + std::to_string(i) + ".ogg"; }
const char* key_of(int i) { return kKeys[static_cast<std::size_t>(i) % std::size(kKeys)]; }

void build_tree(const fs::path& root) {
  fs::create_directories(root / "sub");
  for (int i = 0; i < kFiles; ++i) {
    const Bytes& b = fx(key_of(i)).bytes;
    std::ofstream out(root / file_name(i), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
}

struct Outcome {
  Ran ran;
  std::string log;
};

// Runs a correcting scan of a fresh tree under `prefix` and checks every
// file against the fixture builder's corrected bytes.
Outcome correct_tree(const fs::path& work, const std::string& jobs, const std::string& prefix) {
  const fs::path tree = work / "tree";
  fs::remove_all(tree);
  build_tree(tree);
  Outcome o;
  o.ran = run_program(work.string(), {"-C", "-IH", "-lrun.log", "-Ftree", jobs}, "", prefix);
  o.log = slurp(work / "run.log");
  // The stamps at the start and the end of the log differ from run to run.
  const std::size_t from = o.log.find('\n');
  const std::size_t to = o.log.rfind("\nEnd: ");
  if (from != std::string::npos && to != std::string::npos && to > from) o.log = o.log.substr(from, to - from);
  int wrong = 0;
  for (int i = 0; i < kFiles; ++i) {
    const Fixture& f = fx(key_of(i));
    // A legal record ("good_other_vendor") is kept as it is.
    const Bytes& want = std::string_view(key_of(i)) == "good_other_vendor" ? f.bytes : f.corrected;
    const std::string got = slurp(tree / file_name(i));
    if (got != std::string(want.begin(), want.end()) && ++wrong <= 3) ADD_FAILURE() << file_name(i) << " not corrected";
  }
  EXPECT_EQ(wrong, 0) << "files not corrected";
  for (const auto& e : fs::recursive_directory_iterator(tree))
    EXPECT_EQ(e.path().string().find("~.tmp"), std::string::npos) << "left behind: " << e.path();
  fs::remove_all(tree);
  return o;
}

fs::path fresh_work() {
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-fdlimit-XXXXXX").string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

TEST(OpenFileLimit, EveryJobCountCorrectsEveryFileAndReportsAsWithoutTheLimit) {
  if (windows_target()) GTEST_SKIP() << "the limit is set through a POSIX shell";
  const fs::path work = fresh_work();
  const Outcome free_run = correct_tree(work, "-j16", "");
  EXPECT_EQ(free_run.ran.status, 0) << free_run.ran.err;
  EXPECT_NE(free_run.ran.out.find("Correct ogg-comment completed."), std::string::npos);

  // Soft and hard limit; 64:1024 leaves the program room to raise the soft one.
  for (const std::string limit : {"64:64", "256:256", "64:1024"}) {
    for (const std::string jobs : {"-j1", "-j16", "-j64"}) {
      SCOPED_TRACE(limit + " " + jobs);
      const Outcome limited = correct_tree(work, jobs, "prlimit --nofile=" + limit);
      EXPECT_EQ(limited.ran.status, free_run.ran.status);
      EXPECT_TRUE(limited.ran.out == free_run.ran.out) << "console output differs:\n" << limited.ran.out.substr(0, 2000);
      EXPECT_EQ(limited.ran.err, free_run.ran.err);
      EXPECT_TRUE(limited.log == free_run.log) << "log differs";
    }
  }
  fs::remove_all(work);
}

// Under a limit too low for the descriptors a correction needs, a file that
// waited out the shortage in vain is left as it was and told so with the
// shortage's own words, never as a fault of the file's.
TEST(OpenFileLimit, TooLowALimitIsToldAsTheProgramsShortage) {
  if (windows_target()) GTEST_SKIP() << "the limit is set through a POSIX shell";
  const fs::path work = fresh_work();
  const Bytes& input = fx("no_block_tagged").bytes;
  int short_runs = 0;
  // Each limit that is too low costs the wait for a descriptor, some seconds.
  for (const int limit : {6, 8}) {
    SCOPED_TRACE(limit);
    fixtures::write_file(work / "a.ogg", input);
    const std::string n = std::to_string(limit);
    const Ran ran = run_program(work.string(), {"-C", "a.ogg"}, "", "prlimit --nofile=" + n + ":" + n);
    const Bytes after = fixtures::read_file(work / "a.ogg");
    EXPECT_EQ(ran.out.find("system error"), std::string::npos) << ran.out;
    if (after == fx("no_block_tagged").corrected) {
      EXPECT_NE(ran.out.find(kCompleted), std::string::npos) << ran.out;
      continue;
    }
    EXPECT_EQ(after, input);
    EXPECT_NE(ran.out.find("  reason: too many files open\n"), std::string::npos) << ran.out;
    ++short_runs;
  }
  EXPECT_GT(short_runs, 0) << "no limit was low enough to matter";
  fs::remove_all(work);
}

// The soft limit is raised to the hard one before any file is handled.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne) {
  if (windows_target()) GTEST_SKIP() << "the limit is set through a POSIX shell";
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const fs::path work = fresh_work();
  const fs::path trace = work / "trace";
  // The sanitizer's leak check cannot run under a tracer.
  const Ran ran = run_program(work.string(), {"-h"}, "",
                              "env ASAN_OPTIONS=detect_leaks=0 prlimit --nofile=64:1000 strace -qq "
                              "-e trace=setrlimit,prlimit64 -o " +
                                  trace.string());
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::string calls = slurp(trace);
  EXPECT_NE(calls.find("RLIMIT_NOFILE, {rlim_cur=1000, rlim_max=1000}"), std::string::npos) << calls;
  fs::remove_all(work);
}

}  // namespace
}  // namespace tarnwick::e2e
