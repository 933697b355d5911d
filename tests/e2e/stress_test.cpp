// A tree of a couple of thousand files of every kind, corrected, deleted and
// reported with one file at a time and with many at once: the console output,
// the log and every file afterwards must be byte for byte the same, however
// the work was scheduled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeys[] = {"no_block_tagged",
                                 "no_block_reference_vendor",
                                 "not_legal_quality0",
                                 "good_other_vendor",
                                 "not_legal_reference_vendor",
                                 "good_reference_vendor",
                                 "too_small",
                                 "not_ogg",
                                 "no_comment_header"};
constexpr int kPerFolder = 170;
const std::vector<std::string> kFolders = {"", "a", "a/b", "a/b/c", "d", "d/e", "f", "g", "h", "i", "j", "k"};

void put(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The same tree every time it is built, down to the order in which the
// entries are made (which is the order a fresh folder lists them in).
void build_tree(const fs::path& root) {
  for (std::size_t f = 0; f < kFolders.size(); ++f) {
    const fs::path folder = root / kFolders[f];
    fs::create_directories(folder);
    for (int i = 0; i < kPerFolder; ++i) {
      const char* key = kKeys[(static_cast<std::size_t>(i) + f) % std::size(kKeys)];
      const std::string name = "n" + std::to_string(i) + (i % 13 == 0 ? ".OGG" : ".ogg");
      put(folder / name, fx(key).bytes);
      if (i % 17 == 0) put(folder / ("n" + std::to_string(i) + ".txt"), text_bytes("not a sound\n"));
    }
  }
  put(root / "x.ogg" / "inner.ogg", fx("no_block_tagged").bytes);  // a folder with the suffix
  put(root / "empty.ogg", Bytes{});
  put(root / "ro.ogg", fx("not_legal_quality0").bytes);
  fs::permissions(root / "ro.ogg", fs::perms::owner_read | fs::perms::group_read);
  put(root / "locked" / "hidden.ogg", fx("no_block_tagged").bytes);
  fs::permissions(root / "locked", fs::perms::none);
  // Second names for one file, and second ways into one folder.
  fs::create_hard_link(root / "n1.ogg", root / "a" / "hard.ogg");
  fs::create_symlink("../a/n5.ogg", root / "d" / "sym.ogg");
  fs::create_symlink("nowhere.ogg", root / "gone.ogg");
  fs::create_symlink("../d", root / "a" / "l1");
  fs::create_symlink("../d", root / "f" / "l2");
  fs::create_symlink(".", root / "g" / "self");
  ::mkfifo((root / "pipe.ogg").c_str(), 0644);
}

struct Node {
  char kind;  // 'f' file, 'd' folder, 'l' link, 'p' pipe
  std::string content;
  unsigned perms;
  bool operator==(const Node&) const = default;
};

std::map<std::string, Node> snapshot(const fs::path& root) {
  std::map<std::string, Node> s;
  fs::permissions(root / "locked", fs::perms::owner_all);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    const auto st = fs::symlink_status(p);
    Node n{'f', "", static_cast<unsigned>(st.permissions())};
    if (fs::is_symlink(st)) {
      n = {'l', fs::read_symlink(p).string(), 0};
    } else if (fs::is_directory(st)) {
      n.kind = 'd';
    } else if (fs::is_fifo(st)) {
      n.kind = 'p';
    } else {
      std::ifstream in(p, std::ios::binary);
      n.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    s[p.lexically_relative(root).generic_string()] = n;
  }
  return s;
}

// The log without its start and end stamps, which differ from run to run.
std::string log_messages(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t from = text.find('\n');
  const std::size_t to = text.rfind("\nEnd: ");
  if (from == std::string::npos || to == std::string::npos || to < from) return "unframed log:\n" + text;
  return text.substr(from, to - from);
}

// How often `text` holds `line`.
int count_of(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

struct Outcome {
  Ran ran;
  std::string log;
  std::map<std::string, Node> files;
};

Outcome run_with(const fs::path& work, const std::string& jobs) {
  const fs::path tree = work / "tree";
  fs::remove_all(tree);
  build_tree(tree);
  Outcome o;
  o.ran = run_program(work.string(), {"-C", "-D", "-IH", "-lrun.log", "-Ftree", jobs}, "y\n");
  o.log = log_messages(work / "run.log");
  o.files = snapshot(tree);
  fs::permissions(tree / "locked", fs::perms::owner_all);
  fs::remove_all(tree);
  return o;
}

TEST(Stress, OneAtATimeAndManyAtOnceGiveTheSameRun) {
  if (windows_target()) GTEST_SKIP() << "links, pipes and permission bits of a POSIX file system";
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-stress-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path work = tmpl;

  const Outcome one = run_with(work, "-j1");
  // Files that are not Ogg cannot be corrected: the run ends with status 1,
  // its last line counting what the reports told.
  EXPECT_EQ(one.ran.status, 1) << one.ran.err;
  const std::string& out = one.ran.out;
  const std::size_t last = out.rfind('\n', out.size() - 2) + 1;
  EXPECT_TRUE(out.compare(last, 8, "Handled ") == 0) << out.substr(last);
  const int failed = count_of(out, kCantCorrect) + count_of(out, kCorrectError);
  const std::string done = std::to_string(count_of(out, kCompleted)) + " written, " +
                           std::to_string(count_of(out, kDeleted)) + " deleted, " + std::to_string(failed) + " failed;";
  EXPECT_NE(out.find(done, last), std::string::npos) << out.substr(last);
  // The run did real work of every kind.
  for (const char* said : {"Correct ogg-comment completed.", "File deleted.", "Can't correct ogg-comment.",
                           "Very small file", "Incorrect OGG Header", "OGG Vendor not found"})
    EXPECT_NE(one.ran.out.find(said), std::string::npos) << said;
  EXPECT_NE(one.ran.err.find("already handled in this run, skipped: "), std::string::npos) << one.ran.err;
  EXPECT_NE(one.log.find("Correct ogg-comment completed."), std::string::npos);

  for (const std::string jobs : {"-j2", "-j16"}) {
    SCOPED_TRACE(jobs);
    const Outcome many = run_with(work, jobs);
    EXPECT_EQ(many.ran.status, one.ran.status);
    EXPECT_TRUE(many.ran.out == one.ran.out) << "console output differs";
    EXPECT_EQ(many.ran.err, one.ran.err);
    EXPECT_TRUE(many.log == one.log) << "log differs";
    EXPECT_TRUE(many.files == one.files) << "files differ";
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace tarnwick::e2e
