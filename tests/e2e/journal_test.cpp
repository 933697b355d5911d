// The journal of a writing run and --undo: every file a run changed put back
// byte for byte, and the undo undone, over a folder of every kind of file
// under each job that writes (the committed encoder files, chained files and
// headers over many pages among them); a file changed since and a missing
// one told and left; the dry run; where journals live, how many stay, and a
// journal that cannot be written, which leaves every file as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

const std::string kPutBack = "Put back as it was before the run of ";

// Files whose headers run over many pages: one holding a record the patch
// writes in place, one chained after another link.
std::map<std::string, Bytes> with_long_headers(std::map<std::string, Bytes> files) {
  fx_::VorbisShape s;
  s.header_segments = 6;
  s.comment.comments = {fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))};
  s.setup_size = 5000;
  files["many_pages_record.ogg"] = fx_::vorbis_file(s);
  s.serial = 0x300;
  files["many_pages_chained.ogg"] = fx_::concat({fx("not_legal_quality0").bytes, fx_::vorbis_file(s)});
  files["enc_stereo.ogg"] = data_file("tone_stereo.ogg");
  files["enc_long_comment.ogg"] = data_file("long_comment.ogg");
  return files;
}

// A folder name as the program takes it, ending in its separator.
std::string folder_arg(const fs::path& p) { return seen(p) + (windows_target() ? "\\" : "/"); }

// The names whose bytes differ between two states of a folder.
std::vector<std::string> changed(const std::map<std::string, Bytes>& a, const std::map<std::string, Bytes>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a)
    if (b.at(name) != bytes) names.push_back(name);
  return names;
}

// What --undo says of each file it puts back, in the order of `names`.
std::string put_back_lines(const std::vector<std::string>& names, const std::map<std::string, Bytes>& now,
                           const std::string& prefix, const std::string& stamp, const std::string& word = kPutBack) {
  std::string out;
  for (const std::string& name : names)
    out += "file:" + prefix + name + " size: " + std::to_string(now.at(name).size()) + " \n" + word + stamp + ".\n";
  return out;
}

// The stamp the first line of the undo's report names, checked to lie
// between `from` and `to`.
std::string stamp_in(const std::string& out, const std::string& from, const std::string& to) {
  const std::string before = "as it was before the run of ";
  const std::size_t at = out.find(before);
  if (at == std::string::npos) return "";
  const std::string stamp = out.substr(at + before.size(), 17);
  EXPECT_LE(from, stamp);
  EXPECT_LE(stamp, to);
  return stamp;
}

struct Job {
  const char* label;
  std::vector<std::string> args;
  std::string prefix;  // what the run's names put before a file's name
};

// Each job that writes, over every kind of file: the run, then --undo puts
// every file it changed back as it was, then --undo once more puts them back
// as the run left them. Every file the run changed has its entry.
TEST(Undo, EveryChangeOfEveryJobGoesBackAndForth) {
  const auto files = with_long_headers(every_kind());
  std::string plan = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
  for (const auto& [name, bytes] : files) plan += name + ",3,2,40,0.8,NPC step,30\r\n";
  const std::vector<Job> jobs = {
      {"correct", {"-C", "-F."}, "./"},
      {"correct always", {"-C", "-Y", "-F."}, "./"},
      {"apply", {"--apply=plan.csv"}, ""},
  };
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  const std::string journals = folder_arg(work.path() / "journals");
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.label);
    put_tree(tree, files);
    fx_::write_file(tree / "plan.csv", text_bytes(plan));
    std::vector<std::string> args = job.args;
    args.push_back("--journal=" + journals);
    const std::string from = local_stamp(std::time(nullptr) - 1);
    const Ran ran = run_program(tree.string(), args, "");
    const std::string to = local_stamp(std::time(nullptr) + 1);
    // The folder holds files no correction can take: the run says so.
    ASSERT_EQ(ran.status, 1) << ran.out;
    const auto after = read_tree(tree);
    const auto names = changed(files, after);
    ASSERT_GE(names.size(), 10u) << ran.out;

    const Ran undo = run_program(tree.string(), {"--undo", "--journal=" + journals}, "");
    EXPECT_EQ(undo.status, 0);
    const std::string stamp = stamp_in(lf(undo.out), from, to);
    EXPECT_EQ(lf(undo.out), put_back_lines(names, after, job.prefix, stamp));
    EXPECT_EQ(read_tree(tree), files) << "not every file is as it was";

    const Ran redo = run_program(tree.string(), {"--undo", "--journal=" + journals}, "");
    EXPECT_EQ(redo.status, 0);
    EXPECT_EQ(read_tree(tree), after) << "the undo, undone, does not leave the files as the run did";
  }
}

// A file changed since the run is left as it is, a missing one is told, and
// every other is put back; the dry run tells the same and changes nothing.
TEST(Undo, ChangedAndMissingFilesAreToldAndLeft) {
  std::map<std::string, Bytes> files = {{"a.ogg", fx("no_block_tagged").bytes},
                                        {"b.ogg", fx("not_legal_quality0").bytes},
                                        {"c.ogg", fx("no_block_reference_vendor").bytes}};
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  put_tree(tree, files);
  const std::string journal = "--journal=" + folder_arg(work.path() / "journals");
  const std::string from = local_stamp(std::time(nullptr) - 1);
  ASSERT_EQ(run_program(tree.string(), {"-C", "a.ogg", "b.ogg", "c.ogg", journal}, "").status, 0);
  const std::string to = local_stamp(std::time(nullptr) + 1);
  auto after = read_tree(tree);
  Bytes touched = after.at("b.ogg");
  touched.back() ^= 1;
  fx_::write_file(tree / "b.ogg", touched);
  fs::remove(tree / "c.ogg");

  const Ran dry = run_program(tree.string(), {"--undo", "--dry-run", journal}, "");
  const std::string stamp = stamp_in(lf(dry.out), from, to);
  const std::string rest = "file:b.ogg size: " + std::to_string(touched.size()) +
                           " \nFile changed since that run, left as it is.\nCant open input file c.ogg\n" + kMissing;
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(lf(dry.out),
            put_back_lines({"a.ogg"}, after, "", stamp, "Would put back as it was before the run of ") + rest);
  EXPECT_EQ(fx_::read_file(tree / "a.ogg"), after.at("a.ogg")) << "the dry run changed a file";

  const Ran undo = run_program(tree.string(), {"--undo", journal}, "");
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(lf(undo.out), put_back_lines({"a.ogg"}, after, "", stamp) + rest);
  EXPECT_EQ(fx_::read_file(tree / "a.ogg"), files.at("a.ogg"));
  EXPECT_EQ(fx_::read_file(tree / "b.ogg"), touched);
}

// The journals' folder: one journal per run that changed a file, named by
// its start, the newest 20 kept; a run that changed nothing, a dry run and
// --journal=none leave none.
TEST(Undo, JournalsFolderKeepsTheNewestTwenty) {
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  const fs::path folder = work.path() / "journals";
  fs::create_directories(folder);
  for (int n = 0; n < 25; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "20200101-0000%02d-00.journal", n);
    fx_::write_file(folder / name, text_bytes("an old run's"));
  }
  fx_::write_file(folder / "notes.txt", text_bytes("not a journal"));
  put_tree(tree, {{"a.ogg", fx("no_block_tagged").bytes}});
  const std::string journal = "--journal=" + folder_arg(folder);
  for (const auto& args : std::vector<std::vector<std::string>>{{"-C", "--dry-run", "a.ogg", journal},
                                                                {"-C", "a.ogg", "--journal=none"}}) {
    run_program(tree.string(), args, "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 26) << "a journal was written";
  put_tree(tree, {{"a.ogg", fx("no_block_tagged").bytes}});
  ASSERT_EQ(run_program(tree.string(), {"-C", "a.ogg", journal}, "").status, 0);
  ASSERT_EQ(run_program(tree.string(), {"-C", "a.ogg", journal}, "").status, 0);  // kept: no change
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names.front(), "20200101-000006-00.journal");
  EXPECT_EQ(names.back(), "notes.txt");
  const std::string ours = names[names.size() - 2];
  EXPECT_TRUE(ours.size() == 26 && ours.ends_with("-00.journal") && ours[8] == '-') << ours;
}

// By default the journal goes to $XDG_STATE_HOME/tarnwick, else to
// ~/.local/state/tarnwick, and --undo finds it there; without either the
// run changes nothing.
TEST(Undo, StateFolderByDefault) {
  if (windows_target()) GTEST_SKIP() << "wine keeps its own %LOCALAPPDATA%";
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  put_tree(tree, {{"a.ogg", fx("no_block_tagged").bytes}});
  const std::string home = sh_quote((work.path() / "home").string());
  const std::string in_home = "env -u XDG_STATE_HOME HOME=" + home;
  ASSERT_EQ(run_program(tree.string(), {"-C", "a.ogg"}, "", in_home).status, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path() / "home/.local/state/tarnwick"), fs::directory_iterator()),
            1);
  const Ran undo = run_program(tree.string(), {"--undo"}, "", in_home);
  EXPECT_NE(undo.out.find(kPutBack), std::string::npos) << undo.out;
  EXPECT_EQ(fx_::read_file(tree / "a.ogg"), fx("no_block_tagged").bytes);

  const Ran none = run_program(tree.string(), {"-C", "a.ogg"}, "", "env -u XDG_STATE_HOME -u HOME");
  EXPECT_EQ(none.status, 253);
  EXPECT_EQ(none.out, "Can't write journal ~/.local/state/tarnwick\n" + kMissing);
  EXPECT_EQ(fx_::read_file(tree / "a.ogg"), fx("no_block_tagged").bytes);
}

std::vector<Case> undo_cases() {
  const std::string talk = "--journal=j.journal";
  return {
      // A journal that cannot be written: no file is touched.
      {.name = "journal_in_no_folder",
       .args = {"-C", "--journal=nodir{S}j.journal", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = "Can't write journal nodir{S}j.journal\n" + kMissing,
       .status = -3,
       .keeps_time = {"a.ogg"}},
      {.name = "journal_name_taken",
       .args = {"-C", talk, "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), file("j.journal", "a journal kept")},
       .out = "Can't write journal j.journal\n  reason: a file of that name exists already\n",
       .status = -3,
       .keeps_time = {"a.ogg"}},
      {.name = "journal_name_taken_dry_run_writes_none",
       .args = {"-C", "--dry-run", talk, "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), file("j.journal", "a journal kept")},
       .out = con("no_block_tagged", "a.ogg") + "Would rebuild the comment header.\nWould remove comments: TITLE\n",
       .keeps_time = {"a.ogg"}},
      // What goes with --undo, and what does not.
      {.name = "undo_with_a_file",
       .args = {"--undo", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = "CONFLICT. --undo & files/-F/-C/-D/-Y/--apply/--check/--table is set.\n",
       .status = -5},
      {.name = "undo_with_C",
       .args = {"-C", "--undo=j.journal"},
       .out = "CONFLICT. --undo & files/-F/-C/-D/-Y/--apply/--check/--table is set.\n",
       .status = -5},
      {.name = "undo_of_no_journal",
       .args = {"--undo=j.journal"},
       .out = "Can't read journal j.journal\n" + kMissing,
       .status = -3},
      {.name = "undo_of_a_sound_file",
       .args = {"--undo=a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = "Error in journal a.ogg: not a journal of this program\n",
       .status = -2},
      {.name = "undo_in_an_empty_folder",
       .args = {"--undo", "--journal=jdir{S}"},
       .files = {dir("jdir")},
       .out = "No journal to undo in jdir{S}\n",
       .status = -4},
      // A configuration file read by every run takes no undo.
      {.name = "undo_in_config_is_ignored",
       .args = {"-fu.cfg"},
       .files = {file("u.cfg", "undo\n")},
       .out = "Config file: u.cfg\nIgnored entry in u.cfg, line 1: undo\n" + kNoInput,
       .status = -4},
  };
}
TARNWICK_E2E_SUITE(UndoMessages, undo_cases());

}  // namespace
}  // namespace tarnwick::e2e
