// What a rewrite may never do: follow a link planted at the temporary name,
// replace a link named as the input by a plain file, hand the same file or
// folder to the policy twice in one run (a "-C -D" run would delete what it
// has just corrected), or take something other than a regular file for an
// input file. And empty packets, which Ogg allows, are no error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

// A sound file whose stream ends, as some encoders end it, with a page of
// empty packets (all lacing values 0).
Bytes ends_with_empty_packets() {
  fx_::VorbisShape shape;
  shape.comment.comments = {text_bytes("TITLE=tone")};
  shape.eos = false;
  auto pages = fx_::vorbis_pages(shape);
  fx_::PageShape last;
  last.flags = fx_::kEos;
  last.sequence = pages.back().sequence + 1;
  last.segments = {0, 0};
  pages.push_back(last);
  return fx_::render(pages);
}

const std::string kNotRegular = "  reason: not a regular file\n";

std::vector<Case> cases() {
  std::vector<Case> v;
  v.push_back({.name = "temp_name_link_not_followed",
               .args = {"-C", "a.ogg"},
               .files = {ogg("a.ogg", "no_block_tagged"), file("../victim.txt", std::string("not a sound\n")),
                         link("a.ogg~.tmp", "../victim.txt")},
               .out = con("no_block_tagged", "a.ogg") + kCompleted + fx("no_block_tagged").removed,
               .after = {becomes("a.ogg", fx("no_block_tagged").corrected), deleted("a.ogg~.tmp")},
               .needs = Needs::kLinux});
  v.push_back(
      {.name = "leftover_temp_file_replaced",
       .args = {"-C", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_reference_vendor"), file("a.ogg~.tmp", std::string("left by a killed run"))},
       .out = con("no_block_reference_vendor", "a.ogg") + kCompleted,
       .after = {becomes("a.ogg", fx("no_block_reference_vendor").corrected), deleted("a.ogg~.tmp")}});
  // A rewrite killed right after its replace leaves the old content under
  // the temporary name: a later correction run clears it, a report does not.
  v.push_back({.name = "leftover_beside_good_file_cleared",
               .args = {"-C", "a.ogg"},
               .files = {ogg("a.ogg", "good_reference_vendor"), file("a.ogg~.tmp", std::string("old content"))},
               .out = con("good_reference_vendor", "a.ogg"),
               .after = {deleted("a.ogg~.tmp")}});
  v.push_back({.name = "leftover_kept_by_a_report",
               .args = {"a.ogg"},
               .files = {ogg("a.ogg", "good_reference_vendor"), file("a.ogg~.tmp", std::string("old content"))},
               .out = con("good_reference_vendor", "a.ogg")});
  // The link stays a link; the file it points to is corrected, on both paths.
  v.push_back({.name = "link_input_rebuilt_at_target",
               .args = {"-C", "l.ogg"},
               .files = {ogg("real/t.ogg", "no_block_tagged"), link("l.ogg", "real/t.ogg")},
               .out = con("no_block_tagged", "l.ogg") + kCompleted + fx("no_block_tagged").removed,
               .after = {becomes("real/t.ogg", fx("no_block_tagged").corrected)},
               .needs = Needs::kLinux});
  v.push_back({.name = "link_input_patched_at_target",
               .args = {"-C", "l.ogg"},
               .files = {ogg("real/t.ogg", "not_legal_quality0"), link("l.ogg", "real/t.ogg")},
               .out = con("not_legal_quality0", "l.ogg") + good_con("not_legal_quality0", "l.ogg") + kCompleted,
               .after = {becomes("real/t.ogg", fx("not_legal_quality0").corrected)},
               .needs = Needs::kLinux});
  {
    const Bytes f = ends_with_empty_packets();
    const std::string size = std::to_string(f.size());
    v.push_back({.name = "empty_packets_at_the_end",
                 .args = {"-C", "e.ogg"},
                 .files = {file("e.ogg", f)},
                 .out = "file:e.ogg size: " + size + " \nNo ogg-comment or invalid version.\n" + kCompleted +
                        "Removed comments: TITLE\n",
                 .after = {becomes("e.ogg", rebuilt(f, fx_::initial_record()))}});
  }
  // An entry whose attributes cannot be read is named, never dropped in
  // silence; a link to nothing stays silent.
  {
    Case c{.name = "unreadable_entry_named",
           .args = {"-F"},
           .files = {ogg("a.ogg", "good_reference_vendor"), ogg("../locked/x.ogg", "good_reference_vendor"),
                     link("l.ogg", "../locked/x.ogg"), link("gone.ogg", "nowhere.ogg")},
           .out = con("good_reference_vendor", "{D}{S}a.ogg"),
           .err = "cannot read, skipped: {D}{S}l.ogg\n" + kNoAccess,
           .status = 1,
           .needs = Needs::kLinuxNonRoot};
    c.files.push_back(dir("../locked", true));
    v.push_back(c);
  }
  // A named folder is scanned; of anything else only a regular file is an
  // input file.
  v.push_back({.name = "folder_as_input_file",
               .args = {"-C", "d.ogg"},
               .files = {ogg("d.ogg/e.ogg", "no_block_tagged")},
               .out = con("no_block_tagged", "{D}{S}d.ogg{S}e.ogg") + kCompleted + fx("no_block_tagged").removed,
               .after = {becomes("d.ogg/e.ogg", fx("no_block_tagged").corrected)}});
  v.push_back({.name = "device_as_input_file",
               .args = {"-C", "/dev/null"},
               .out = "Cant open input file /dev/null\n" + kNotRegular + kCantCorrect,
               .status = 1,
               .needs = Needs::kLinux});
  v.push_back({.name = "device_as_input_file_with_Y",
               .args = {"-C", "-Y", "/dev/null"},
               .out = "Cant open input file /dev/null\n" + kNotRegular + kCantCorrect,
               .status = 1,
               .needs = Needs::kLinux});
  v.push_back({.name = "device_among_names",
               .args = {"/dev/null", "a.ogg"},
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = "Cant open input file /dev/null\n" + kNotRegular + con("good_reference_vendor", "a.ogg") +
                      handled({.good = 1, .unreadable = 1}),
               .status = 1,
               .needs = Needs::kLinux});
  return v;
}
TARNWICK_E2E_SUITE(Safety, cases());

// ---- order-free checks of one run over a tree -----------------------------

struct Tree {
  fs::path base;
  fs::path root;
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-safety-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) base = tmpl;
    root = base / "tree";
    fs::create_directories(root);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void put(const std::string& rel, const Bytes& b) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                      static_cast<std::streamsize>(b.size()));
  }
  Bytes get(const std::string& rel) const { return fx_::read_file(root / rel); }
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

std::vector<std::string> skipped(const std::string& err) {
  static const std::string kSkipped = "already handled in this run, skipped: ";
  std::vector<std::string> out;
  std::size_t p = 0;
  while ((p = err.find(kSkipped, p)) != std::string::npos) {
    p += kSkipped.size();
    const std::size_t nl = err.find('\n', p);
    out.push_back(err.substr(p, nl - p));
  }
  return out;
}

// Whichever way into a folder the listing yields first, the folder is
// scanned once: nothing corrected is deleted afterwards, and each further way
// in is reported once under its own name.
TEST(SafetyScan, FolderReachedThreeWaysIsScannedOnce) {
  if (windows_target()) GTEST_SKIP() << "symbolic links";
  const Tree t;
  t.put("sub/fix1.ogg", fx("no_block_tagged").bytes);
  t.put("sub/fix2.ogg", fx("not_legal_quality0").bytes);
  t.put("sub/good.ogg", fx("good_reference_vendor").bytes);
  fs::create_directory_symlink("sub", t.root / "l1");
  fs::create_directory_symlink("sub", t.root / "l2");
  // Two folders that lead to each other.
  t.put("a/x.ogg", fx("not_legal_reference_vendor").bytes);
  fs::create_directory_symlink("../b", t.root / "a" / "tob");
  t.put("b/y.ogg", fx("no_block_reference_vendor").bytes);
  fs::create_directory_symlink("../a", t.root / "b" / "toa");

  const Ran r = run_program(t.base.string(), {"-C", "-D", "-Ftree"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(t.get("sub/fix1.ogg"), fx("no_block_tagged").corrected);
  EXPECT_EQ(t.get("sub/fix2.ogg"), fx("not_legal_quality0").corrected);
  EXPECT_FALSE(fs::exists(t.root / "sub" / "good.ogg"));
  EXPECT_EQ(t.get("a/x.ogg"), fx("not_legal_reference_vendor").corrected);
  EXPECT_EQ(t.get("b/y.ogg"), fx("no_block_reference_vendor").corrected);
  EXPECT_EQ(count(r.out, kCompleted), 4u) << r.out;
  EXPECT_EQ(count(r.out, kDeleted), 1u) << r.out;

  const auto names = skipped(r.err);
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(names.size(), 4u) << r.err;  // two of sub, l1, l2; then toa or tob, and a or b
  EXPECT_EQ(distinct.size(), names.size()) << r.err;
  const std::string real = fs::canonical(t.root).string() + "/";
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) {
                            return n == real + "sub" || n == real + "l1" || n == real + "l2";
                          }),
            2)
      << r.err;
}

// Two names of one file: it is handled under the first and skipped under the
// second, which keeps the old content (a rebuilt file is a new file).
TEST(SafetyScan, FileUnderTwoNamesIsHandledOnce) {
  if (windows_target()) GTEST_SKIP() << "hard and symbolic links";
  const Tree t;
  t.put("one.ogg", fx("no_block_tagged").bytes);
  fs::create_hard_link(t.root / "one.ogg", t.root / "two.ogg");
  // Rebuilt, so a new file by the time the link to it is met.
  t.put("z/p.ogg", fx("no_block_reference_vendor").bytes);
  fs::create_symlink("z/p.ogg", t.root / "q.ogg");

  // One at a time, so that the link is met after its target was rebuilt
  // whatever the listing order.
  const Ran r = run_program(t.base.string(), {"-C", "-D", "-j1", "-Ftree"}, "y\n");
  EXPECT_EQ(r.status, 0);
  const std::set<Bytes> hard = {t.get("one.ogg"), t.get("two.ogg")};
  EXPECT_EQ(hard, (std::set<Bytes>{fx("no_block_tagged").bytes, fx("no_block_tagged").corrected}));
  EXPECT_EQ(t.get("z/p.ogg"), fx("no_block_reference_vendor").corrected);
  EXPECT_TRUE(fs::is_symlink(t.root / "q.ogg"));
  EXPECT_EQ(count(r.out, kCompleted), 2u) << r.out;
  EXPECT_EQ(count(r.out, kDeleted), 0u) << r.out;
  EXPECT_EQ(skipped(r.err).size(), 2u) << r.err;
}

// A rebuilt file keeps its permission bits, and its owner and group when the
// program runs as root.
TEST(SafetyRebuild, KeepsModeOwnerAndGroup) {
  if (windows_target()) GTEST_SKIP() << "POSIX owners";
  const Tree t;
  t.put("a.ogg", fx("no_block_tagged").bytes);
  const fs::path p = t.root / "a.ogg";
  ::chmod(p.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(p.c_str(), 4321, 8765), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);

  const Ran r = run_program(t.root.string(), {"-C", "a.ogg"}, "");
  EXPECT_EQ(r.out, con("no_block_tagged", "a.ogg") + kCompleted + fx("no_block_tagged").removed);
  EXPECT_EQ(t.get("a.ogg"), fx("no_block_tagged").corrected);
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a rebuilt file is a new file";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// A pipe named as the input file is no input: it is turned away at once
// instead of waiting for a writer.
TEST(SafetyInput, PipeIsNoInputFile) {
  if (windows_target()) GTEST_SKIP() << "named pipes of a POSIX file system";
  const Tree t;
  ASSERT_EQ(::mkfifo((t.root / "p.ogg").c_str(), 0644), 0);
  const Ran r = run_program(t.root.string(), {"-C", "p.ogg"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cant open input file p.ogg\n  reason: not a regular file\n" + kCantCorrect);
}

}  // namespace
}  // namespace tarnwick::e2e
