// Deletion ("-D") acts on names, as rm does: a symbolic link deleted goes
// alone, and the file it led to is judged under its own name; after one hard
// link is deleted, the other name is judged and deleted too. A file is
// skipped as "already handled" only when the run judged it under its own name
// or changed it. And a file another run holds for its correction is never
// deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

std::string skipped(const std::string& name) { return "already handled in this run, skipped: " + name + "\n"; }

// Named files, and the files a link or a second name leads to.
std::vector<Case> named() {
  std::vector<Case> v;
  const auto good_pair = [] {
    return std::vector<Entry>{ogg("a.ogg", "good_reference_vendor"), link("ln.ogg", "a.ogg")};
  };
  const auto bad_pair = [] { return std::vector<Entry>{ogg("a.ogg", "no_block_tagged"), link("ln.ogg", "a.ogg")}; };
  const auto hard_pair = [](const char* key) {
    return std::vector<Entry>{ogg("a.ogg", key), hard_link("b.ogg", "a.ogg")};
  };

  v.push_back({.name = "link_then_target",
               .args = {"-D", "ln.ogg", "a.ogg"},
               .input = "y\n",
               .files = good_pair(),
               .out = kPrompt + con("good_reference_vendor", "ln.ogg") + kDeleted +
                      con("good_reference_vendor", "a.ogg") + kDeleted + handled({.deleted = 2}),
               .after = {deleted("ln.ogg"), deleted("a.ogg")},
               .needs = Needs::kLinux});
  // The link leads nowhere once its target is gone: it stays, and says so; a
  // name that reaches nothing ends the run with status 1.
  v.push_back({.name = "target_then_link",
               .args = {"-D", "a.ogg", "ln.ogg"},
               .input = "y\n",
               .files = good_pair(),
               .out = kPrompt + con("good_reference_vendor", "a.ogg") + kDeleted + con("missing", "ln.ogg") +
                      handled({.deleted = 1, .unreadable = 1}),
               .status = 1,
               .after = {deleted("a.ogg")},
               .needs = Needs::kLinux});
  // A bad file is kept; judged through the link, it is judged again under
  // its own name, while judged under its own name it was handled.
  v.push_back(
      {.name = "link_to_bad_then_target",
       .args = {"-D", "ln.ogg", "a.ogg"},
       .input = "y\n",
       .files = bad_pair(),
       .out = kPrompt + con("no_block_tagged", "ln.ogg") + con("no_block_tagged", "a.ogg") + handled({.no_block = 2}),
       .needs = Needs::kLinux});
  v.push_back({.name = "bad_target_then_link",
               .args = {"-D", "a.ogg", "ln.ogg"},
               .input = "y\n",
               .files = bad_pair(),
               .out = kPrompt + con("no_block_tagged", "a.ogg"),
               .err = skipped("ln.ogg"),
               .needs = Needs::kLinux});
  v.push_back({.name = "hard_links_both_deleted",
               .args = {"-D", "a.ogg", "b.ogg"},
               .input = "y\n",
               .files = hard_pair("good_reference_vendor"),
               .out = kPrompt + con("good_reference_vendor", "a.ogg") + kDeleted +
                      con("good_reference_vendor", "b.ogg") + kDeleted + handled({.deleted = 2}),
               .after = {deleted("a.ogg"), deleted("b.ogg")}});
  v.push_back({.name = "hard_links_bad_judged_once",
               .args = {"-D", "a.ogg", "b.ogg"},
               .input = "y\n",
               .files = hard_pair("no_block_tagged"),
               .out = kPrompt + con("no_block_tagged", "a.ogg"),
               .err = skipped("b.ogg")});
  // One name written two ways is one name: deleted once.
  v.push_back({.name = "same_name_twice",
               .args = {"-D", "a.ogg", "." + std::string("{S}") + "a.ogg"},
               .input = "y\n",
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = kPrompt + con("good_reference_vendor", "a.ogg") + kDeleted,
               .err = skipped(".{S}a.ogg"),
               .after = {deleted("a.ogg")}});

  // A correction follows the link: the file is handled once, whichever way
  // it was reached, unless its good block has it deleted.
  v.push_back({.name = "correct_through_link",
               .args = {"-C", "ln.ogg", "a.ogg"},
               .files = bad_pair(),
               .out = con("no_block_tagged", "ln.ogg") + kCompleted + fx("no_block_tagged").removed,
               .err = skipped("a.ogg"),
               .after = {becomes("a.ogg", fx("no_block_tagged").corrected)},
               .needs = Needs::kLinux});
  v.push_back({.name = "correct_good_through_link",
               .args = {"-C", "ln.ogg", "a.ogg"},
               .files = good_pair(),
               .out = con("good_reference_vendor", "ln.ogg"),
               .err = skipped("a.ogg"),
               .needs = Needs::kLinux});
  v.push_back({.name = "correct_and_delete_through_link",
               .args = {"-C", "-D", "ln.ogg", "a.ogg"},
               .input = "y\n",
               .files = bad_pair(),
               .out = kPrompt + con("no_block_tagged", "ln.ogg") + kCompleted + fx("no_block_tagged").removed,
               .err = skipped("a.ogg"),
               .after = {becomes("a.ogg", fx("no_block_tagged").corrected)},
               .needs = Needs::kLinux});
  v.push_back({.name = "correct_and_delete_good_through_link",
               .args = {"-C", "-D", "ln.ogg", "a.ogg"},
               .input = "y\n",
               .files = good_pair(),
               .out = kPrompt + con("good_reference_vendor", "ln.ogg") + kDeleted +
                      con("good_reference_vendor", "a.ogg") + kDeleted + handled({.deleted = 2}),
               .after = {deleted("ln.ogg"), deleted("a.ogg")},
               .needs = Needs::kLinux});
  return v;
}
TARNWICK_E2E_SUITE(DeleteNames, named());

// A file another run holds for its correction: left to it, good or bad, with
// the message a correcting run gives (on the console only). Only a run that
// corrects adds that it could not. A good file left so was not deleted as
// asked: status 1.
std::vector<Case> held_files() {
  std::vector<Case> v;
  v.push_back({.name = "delete_held_good",
               .args = {"-D", "-lrun.log", "a.ogg"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "good_reference_vendor"))},
               .out = kPrompt + con("good_reference_vendor", "a.ogg") + kInUse,
               .status = 1,
               .log = "run.log",
               .log_body = log_of("good_reference_vendor", "a.ogg")});
  v.push_back({.name = "delete_held_bad",
               .args = {"-D", "a.ogg"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "no_block_tagged"))},
               .out = kPrompt + con("no_block_tagged", "a.ogg")});
  v.push_back({.name = "correct_and_delete_held_good",
               .args = {"-C", "-D", "a.ogg"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "good_reference_vendor"))},
               .out = kPrompt + con("good_reference_vendor", "a.ogg") + kInUse,
               .status = 1});
  v.push_back({.name = "correct_and_delete_held_bad",
               .args = {"-C", "-D", "a.ogg"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "no_block_tagged"))},
               .out = kPrompt + con("no_block_tagged", "a.ogg") + kInUse + kCantCorrect,
               .status = 1});
  // The lock is on the file a link leads to.
  v.push_back({.name = "delete_held_through_link",
               .args = {"-D", "ln.ogg", "a.ogg"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "good_reference_vendor")), link("ln.ogg", "a.ogg")},
               .out = kPrompt + con("good_reference_vendor", "ln.ogg") + kInUse +
                      con("good_reference_vendor", "a.ogg") + kInUse + handled({.failed = 2, .good = 2}),
               .status = 1,
               .needs = Needs::kLinux});
  v.push_back({.name = "scan_deletes_all_but_the_held",
               .args = {"-D", "-F"},
               .input = "y\n",
               .files = {held(ogg("a.ogg", "good_reference_vendor")), ogg("b.ogg", "good_reference_vendor")},
               .out = kPrompt + con("good_reference_vendor", "{D}{S}a.ogg") + kInUse +
                      con("good_reference_vendor", "{D}{S}b.ogg") + kDeleted +
                      handled({.deleted = 1, .failed = 1, .good = 1}),
               .status = 1,
               .after = {deleted("b.ogg")},
               .blocks = true,
               .out_prefix = kPrompt});
  return v;
}
TARNWICK_E2E_SUITE(DeleteHeld, held_files());

std::vector<Case> scanned() {
  std::vector<Case> v;
  v.push_back({.name = "scan_hard_links_both_deleted",
               .args = {"-D", "-F"},
               .input = "y\n",
               .files = {ogg("a.ogg", "good_reference_vendor"), hard_link("sub/b.ogg", "a.ogg")},
               .out = kPrompt + con("good_reference_vendor", "{D}{S}a.ogg") + kDeleted +
                      con("good_reference_vendor", "{D}{S}sub{S}b.ogg") + kDeleted + handled({.deleted = 2}),
               .after = {deleted("a.ogg"), deleted("sub/b.ogg")},
               .blocks = true,
               .out_prefix = kPrompt});
  return v;
}
TARNWICK_E2E_SUITE(DeleteScan, scanned());

// Links and their targets met in one folder: what the run does depends on
// which name comes first, so the expected output is worked out from that
// order (the byte order of the names), name by name.
TEST(DeleteScanLinks, EachNameJudgedInNameOrder) {
  if (windows_target()) GTEST_SKIP() << "symbolic links";
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    fx_::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.path());
    fx_::write_file(dir / "a.ogg", fx("good_reference_vendor").bytes);
    fs::create_symlink("a.ogg", dir / "ln.ogg");
    fx_::write_file(dir / "b.ogg", fx("no_block_tagged").bytes);
    fs::create_symlink("b.ogg", dir / "lb.ogg");
    fx_::write_file(dir / "h1.ogg", fx("good_reference_vendor").bytes);
    fs::create_hard_link(dir / "h1.ogg", dir / "h2.ogg");

    std::string out = kPrompt;
    std::string err;
    bool a_gone = false;     // a.ogg deleted
    bool b_handled = false;  // b.ogg judged under its own name
    bool ln_stays = false;   // ln.ogg met once a.ogg was gone
    Tally tally;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = (dir / name).string();
      if (name == "a.ogg") {
        out += con("good_reference_vendor", full) + kDeleted;
        ++tally.deleted;
        a_gone = true;
      } else if (name == "ln.ogg") {
        // A link to nothing is passed over without a word.
        if (a_gone) {
          ln_stays = true;
        } else {
          out += con("good_reference_vendor", full) + kDeleted;
          ++tally.deleted;
        }
      } else if (name == "b.ogg" || name == "lb.ogg") {
        if (b_handled) {
          err += skipped(full);
        } else {
          out += con("no_block_tagged", full);
          ++tally.no_block;
          b_handled = name == "b.ogg";
        }
      } else {
        out += con("good_reference_vendor", full) + kDeleted;
        ++tally.deleted;
      }
    }
    out += handled(tally);
    const Ran r = run_program(dir.string(), {jobs, "-D", "-F"}, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(fs::exists(dir / "a.ogg"));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / "ln.ogg")), ln_stays);
    EXPECT_EQ(fx_::read_file(dir / "b.ogg"), fx("no_block_tagged").bytes);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "lb.ogg")));
    EXPECT_FALSE(fs::exists(dir / "h1.ogg"));
    EXPECT_FALSE(fs::exists(dir / "h2.ogg"));
  }
}

}  // namespace
}  // namespace tarnwick::e2e
