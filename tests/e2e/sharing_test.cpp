// Other programs, and a file's own content, on a shared disk and a shared
// terminal: what a crafted file prints, two runs at one file, and files that
// another program replaces while a run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

// A vendor string that sets a terminal's title and colour.
const std::string kHostileVendor = "\x1b]0;TITLE\x07\x1b[31m red";
const std::string kHostileShown = "\\x1B]0;TITLE\\x07\\x1B[31m red";

// Another vendor's file whose record is not legal (quality 0), so a
// correction goes the patch path, with bytes after its last page that begin
// with terminal commands and a NUL.
Bytes hostile_file(bool tail) {
  fx_::VorbisShape shape;
  shape.comment.vendor = kHostileVendor;
  shape.comment.comments = {fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))};
  Bytes b = fx_::vorbis_file(shape);
  if (tail) {
    const std::string junk("\x1b[2J\0\x07 tail", 10);
    b.insert(b.end(), junk.begin(), junk.end());
  }
  return b;
}

bool has_control_bytes(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\n') || c == 0x7F;
  });
}

class Terminal : public testing::Test {
 protected:
  fx_::TempDir dir;
};

TEST_F(Terminal, ControlBytesOfAFileReachATerminalEscapedAndTheLogAsTheyAre) {
  fx_::write_file(dir.file("v.ogg"), hostile_file(false));
  const std::string size = "file:v.ogg size: " + std::to_string(fs::file_size(dir.file("v.ogg"))) + " \n";
  const std::string rest = "Warning: !!! File can't edit from Vantorel.exe\n"
                           "Warning! Not legal ogg-comment !!!\n"
                           "Q: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const Ran tty = run_on_terminal(dir.path().string(), {"-I", "-lrun.log", "v.ogg"});
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.out, size + "vendor: " + kHostileShown + "\n" + rest + console_pause());
  const Bytes log_bytes = fx_::read_file(dir.file("run.log"));
  const std::string log = lf(std::string(log_bytes.begin(), log_bytes.end()));
  EXPECT_NE(log.find("vendor: " + kHostileVendor + "\n"), std::string::npos) << log;

  // Redirected, the bytes are the file's, as scripts and stored logs know them.
  const Ran piped = run_program(dir.path().string(), {"-I", "v.ogg"}, "");
  EXPECT_EQ(lf(piped.out), size + "vendor: " + kHostileVendor + "\n" + rest);
}

TEST_F(Terminal, NoControlByteOfACorrectedFileReachesATerminal) {
  fx_::write_file(dir.file("v.ogg"), hostile_file(true));
  const Ran tty = run_on_terminal(dir.path().string(), {"-IH", "-C", "v.ogg"});
  EXPECT_EQ(tty.status, 0);
  const std::string& seen = tty.out;
  EXPECT_FALSE(has_control_bytes(seen)) << seen;
  EXPECT_NE(seen.find("is '\\x1B[2J' ---\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(kCompleted), std::string::npos) << seen;

  fx_::write_file(dir.file("v.ogg"), hostile_file(true));
  const Ran piped = run_program(dir.path().string(), {"-IH", "-C", "v.ogg"}, "");
  EXPECT_NE(lf(piped.out).find("is '\x1b[2J' ---\n"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace tarnwick::e2e

namespace tarnwick::e2e {
namespace {

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// A sanitizer build's leak check cannot run under a tracer (it ends the
// program before its output is flushed): the traced runs go without it.

std::uint64_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Waits up to 30 s for `done`.
template <class Pred>
bool wait_for(Pred done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Two runs at one file: the first holds it while it waits to put its copy
// in place; the second, started meanwhile, leaves the file to it and says so,
// and ends with status 1: it did not correct the file.
TEST(TwoRuns, OneCorrectsTheOtherLeavesTheFileInUseAlone) {
  if (windows_target() || !have_strace()) GTEST_SKIP() << "needs strace and the Linux program";
  fx_::TempDir dir;
  fx_::write_file(dir.file("a.ogg"), fx("no_block_tagged").bytes);
  auto first = std::async(std::launch::async, [&] {
    return run_program(dir.path().string(), {"-C", "a.ogg"}, "",
                       "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e inject=renameat2:delay_enter=3000000");
  });
  // The copy exists once the first run holds the file.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir.file("a.ogg~.tmp")); }));
  const Ran second = run_program(dir.path().string(), {"-C", "a.ogg"}, "");
  const Ran one = first.get();
  EXPECT_EQ(one.out, con("no_block_tagged", "a.ogg") + kCompleted + fx("no_block_tagged").removed);
  EXPECT_EQ(second.out, con("no_block_tagged", "a.ogg") + kInUse + kCantCorrect);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(fx_::read_file(dir.file("a.ogg")), fx("no_block_tagged").corrected);
  EXPECT_FALSE(fs::exists(dir.file("a.ogg~.tmp")));
}

// A rebuild frees its file's old inode number; another program's new file
// can get it and take the place of a file the scan has not reached yet. That
// file is another file, and is handled.
TEST(ScanWhileAnotherProgramWrites, AFileUnderAReusedInodeNumberIsHandled) {
  if (windows_target() || !have_strace()) GTEST_SKIP() << "needs strace and the Linux program";
  fx_::TempDir dir;
  // Two folders, the one listed first holding the file to rebuild.
  fs::create_directory(dir.file("P"));
  fs::create_directory(dir.file("Q"));
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(dir.path())) order.push_back(e.path().filename().string());
  const fs::path first = dir.file(order[0]);
  const fs::path second = dir.file(order[1]);
  fx_::write_file(first / "a1.ogg", fx("no_block_tagged").bytes);
  fx_::write_file(second / "b1.ogg", fx("good_reference_vendor").bytes);
  const std::uint64_t old_ino = inode_of(first / "a1.ogg");

  // The scan waits before it opens the second folder.
  auto run = std::async(std::launch::async, [&] {
    return run_program(dir.path().string(), {"-C", "-F" + dir.path().string()}, "",
                       "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P " + second.string() + " -e inject=openat:delay_enter=5000000");
  });
  ASSERT_TRUE(wait_for([&] {
    return inode_of(first / "a1.ogg") != old_ino && inode_of(first / "a1.ogg") != 0 &&
           !fs::exists(first / "a1.ogg~.tmp");
  }));
  // Meanwhile another program writes new files there until one gets the
  // freed number, and puts it in place of b1.ogg.
  bool reused = false;
  for (int i = 0; i < 500 && !reused; ++i) {
    const fs::path p = second / ("new" + std::to_string(i));
    fx_::write_file(p, fx("no_block_tagged").bytes);
    if (inode_of(p) == old_ino) {
      fs::rename(p, second / "b1.ogg");
      reused = true;
    }
  }
  const Ran r = run.get();
  if (!reused) GTEST_SKIP() << "this file system did not hand out the freed inode number again";
  const std::string a1 = (first / "a1.ogg").string();
  const std::string b1 = (second / "b1.ogg").string();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, con("no_block_tagged", a1) + kCompleted + fx("no_block_tagged").removed +
                       con("no_block_tagged", b1) + kCompleted + fx("no_block_tagged").removed +
                       handled({.written = 2, .good = 2}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx_::read_file(second / "b1.ogg"), fx("no_block_tagged").corrected);
}

}  // namespace
}  // namespace tarnwick::e2e
