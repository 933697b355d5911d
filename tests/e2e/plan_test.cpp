// What a run says is true: "completed" only for a file that then holds its
// record in every link, a file that holds it already kept with a word, a row
// that describes the file as the run left it, and a dry run that tells what
// the run then does, line and row, for every kind of file the tests build.
#include <gtest/gtest.h>
#include <stdlib.h>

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

const std::string kTableHeader =
    "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,max_ai_distance,"
    "vendor,other_comments\r\n";
const std::string kOtherVendor = "Tarnwick test encoder";
const std::string kInitialCells = "3,1,24,1,0x08000080,World ambient,24";

std::vector<Case> truth_cases() {
  const Bytes good_chain_half = [] {
    // Link 1 holds the default block, link 2 only a title.
    fx_::VorbisShape link;
    link.serial = 0x200;
    link.comment.vendor = kOtherVendor;
    link.comment.comments = {text_bytes("TITLE=x")};
    return fx_::concat({fx("good_other_vendor").corrected, fx_::vorbis_file(link)});
  }();
  const Bytes truncated = cut_short(fx("no_block_tagged").bytes, 20);
  const std::string good = named(fx("good_other_vendor").good_con, "a.ogg", good_chain_half.size());
  const std::string talk_hex = hex_of(fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12));
  return {
      // A file that already holds the record to be written is not written,
      // and not called corrected.
      {.name = "holds_its_record_kept",
       .args = {"-Y", "-C", "--table=t.csv", "a.ogg"},
       .files = {file("a.ogg", fx("good_other_vendor").corrected)},
       .out = good_con("good_other_vendor", "a.ogg") + kKeptAsGiven,
       .after = {becomes(
           "t.csv", text_bytes(kTableHeader + "a.ogg,good,kept," + kInitialCells + "," + kOtherVendor + ",0\r\n"))},
       .keeps_time = {"a.ogg"}},
      {.name = "holds_its_record_dry_run",
       .args = {"--dry-run", "-Y", "-C", "--table=t.csv", "a.ogg"},
       .files = {file("a.ogg", fx("good_other_vendor").corrected)},
       .out = good_con("good_other_vendor", "a.ogg") + "Would leave the file as it is.\n",
       .after = {becomes(
           "t.csv", text_bytes(kTableHeader + "a.ogg,good,kept," + kInitialCells + "," + kOtherVendor + ",0\r\n"))},
       .keeps_time = {"a.ogg"}},
      // A file cut short: the dry run says the problem the run meets, and that
      // the run would fail; so does the run. Both end with status 1.
      {.name = "cut_short_dry_run_would_fail",
       .args = {"--dry-run", "-C", "a.ogg"},
       .files = {file("a.ogg", truncated)},
       .out = named(fx("no_block_tagged").con, "a.ogg", truncated.size()) + "!!! --- Error reading page content\n" +
              "Would fail to correct the file.\n",
       .status = 1,
       .keeps_time = {"a.ogg"}},
      {.name = "cut_short_run_fails",
       .args = {"-C", "a.ogg"},
       .files = {file("a.ogg", truncated)},
       .out = named(fx("no_block_tagged").con, "a.ogg", truncated.size()) + "!!! --- Error reading page content\n" +
              kCantCorrect,
       .status = 1,
       .keeps_time = {"a.ogg"}},
      // The row after a correction is the file as it now is, not as it was.
      {.name = "row_after_the_patch",
       .args = {"-C", "--table=t.csv", "a.ogg"},
       .files = {ogg("a.ogg", "not_legal_quality0")},
       .out = con("not_legal_quality0", "a.ogg") + good_con("not_legal_quality0", "a.ogg") + kCompleted,
       .after = {becomes("a.ogg", fx("not_legal_quality0").corrected),
                 becomes("t.csv", text_bytes(kTableHeader + "a.ogg,good,patched," + kInitialCells + "," + kOtherVendor +
                                             ",0\r\n"))}},
      {.name = "row_of_a_dry_run_is_the_file_as_it_would_be",
       .args = {"-C", "--dry-run", "--table=t.csv", "a.ogg"},
       .files = {ogg("a.ogg", "not_legal_quality0")},
       .out = con("not_legal_quality0", "a.ogg") + "Would write the block in place.\n",
       .after = {becomes(
           "t.csv", text_bytes(kTableHeader + "a.ogg,good,patched," + kInitialCells + "," + kOtherVendor + ",0\r\n"))},
       .keeps_time = {"a.ogg"}},
      // A chained file whose second link has no block and whose last page is
      // cut short cannot be rebuilt: not "completed", and left as it is.
      {.name = "chain_half_with_a_record_cut_short",
       .args = {"-C", "-Y", "a.ogg"},
       .files = {file("a.ogg", cut_short(good_chain_half, 20))},
       .out = named(fx("good_other_vendor").good_con, "a.ogg", good_chain_half.size() - 20) +
              "!!! --- Error reading page content\n" + kCantCorrect,
       .status = 1,
       .keeps_time = {"a.ogg"}},
      {.name = "chain_half_with_a_record_copy_not_made",
       .args = {"-C", "-Y", "a.ogg"},
       .files = {file("a.ogg", good_chain_half), dir("a.ogg~.tmp")},
       .out = good + "!!! Error opening new_file: a.ogg~.tmp\n" + kIsFolder + kCantCorrect,
       .status = 1,
       .keeps_time = {"a.ogg"}},
      // A record from the arguments stays the one written after a plain -C:
      // a good file kept is told it differs.
      {.name = "given_record_then_plain_C",
       .args = {"-CH" + talk_hex, "-C", "a.ogg"},
       .files = {file("a.ogg", fx("good_other_vendor").corrected)},
       .out = good_con("good_other_vendor", "a.ogg") + "Block already legal, kept; -Y writes the given one.\n",
       .keeps_time = {"a.ogg"}},
  };
}
TARNWICK_E2E_SUITE(WhatIsTold, truth_cases());

// A write that fails leaves a good file good: the run says the correction
// failed, and why, never "completed".
TEST(WhatIsToldOfAFailedWrite, ErrorWithItsReasonNeverCompleted) {
  if (windows_target() || std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs strace and the Linux program";
  fixtures::TempDir work;
  const Bytes good = fx("good_other_vendor").corrected;
  fx_::write_file(work.file("a.ogg"), good);
  const std::string given = "-C3;2;40;0.8;0x08000080;30";
  const Ran ran = run_program(work.path().string(), {"-Y", given, "a.ogg"}, "",
                              "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e inject=pwrite64:error=EIO");
  EXPECT_EQ(ran.out, good_con("good_other_vendor", "a.ogg") + good_con("good_other_vendor", "a.ogg") + kCorrectError +
                         "  reason: system error 5\n");
  EXPECT_EQ(ran.out.find("completed"), std::string::npos);
  EXPECT_EQ(fx_::read_file(work.file("a.ogg")), good);
}

// ---- the dry run foretells the run ------------------------------------------

// What a dry run's line says a file's row must then say it did.
const std::map<std::string, std::string> kWouldDo = {
    {"Would rebuild the comment header.", "rebuilt"}, {"Would write the block in place.", "patched"},
    {"Would leave the file as it is.", "kept|none"},  {"Would delete the file.", "deleted"},
    {"Would fail to correct the file.", "failed"},
};

// The rows of a CSV table after its header, by line.
std::vector<std::string> rows_of(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t at = table.find("\r\n");
  while (at != std::string::npos && at + 2 < table.size()) {
    const std::size_t end = table.find("\r\n", at + 2);
    rows.push_back(table.substr(at + 2, end - at - 2));
    at = end;
  }
  return rows;
}

// The verdict and the action of a table's row.
std::pair<std::string, std::string> verdict_and_action(const std::string& row) {
  const std::size_t verdict = row.find(',') + 1;
  const std::size_t action = row.find(',', verdict) + 1;
  return {row.substr(verdict, action - 1 - verdict), row.substr(action, row.find(',', action) - action)};
}

// What a run's closing line counts, worked out from its table's rows: what
// was done, and the verdicts of the files it left.
Tally tally_of(const std::vector<std::string>& rows) {
  Tally t;
  const std::map<std::string, int Tally::*> done = {{"patched", &Tally::written},
                                                     {"rebuilt", &Tally::written},
                                                     {"deleted", &Tally::deleted},
                                                     {"failed", &Tally::failed}};
  const std::map<std::string, int Tally::*> health = {
      {"good", &Tally::good},       {"not-legal", &Tally::not_legal}, {"no-block", &Tally::no_block},
      {"not-ogg", &Tally::not_ogg}, {"damaged", &Tally::damaged},     {"unreadable", &Tally::unreadable}};
  for (const std::string& row : rows) {
    const auto [verdict, action] = verdict_and_action(row);
    if (const auto it = done.find(action); it != done.end()) ++(t.*(it->second));
    if (action != "deleted") ++(t.*(health.at(verdict)));
  }
  return t;
}

// The "Would ..." line of each file's report in a dry run's output, in order.
std::vector<std::string> would_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool told = line.rfind("Would ", 0) == 0 && line.rfind("Would remove comments: ", 0) != 0 &&
                      line.rfind("Would handle ", 0) != 0;
    if (told) lines.push_back(line);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

TEST(DryRunForetellsTheRun, EveryKindOfFileUnderEveryJob) {
  const auto files = every_kind();
  const std::string talk_hex = hex_of(fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12));
  std::string plan = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
  int n = 0;
  int left_alone = 0;  // rows without values: their files are not handed in
  for (const auto& [name, bytes] : files) {
    // A record of its own, one that is not legal, the default, or none.
    const char* values[] = {"3,2,40,0.8,NPC step,30", "0,1,24,1,World ambient,24", "3,1,24,1,World ambient,24",
                            ",,,,,"};
    if (n % 4 == 3) ++left_alone;
    plan += name + "," + values[n++ % 4] + "\r\n";
  }
  struct Job {
    const char* label;
    std::vector<std::string> args;
  };
  const std::vector<Job> jobs = {
      {"correct", {"-C", "-F."}},
      {"correct always", {"-C", "-Y", "-F."}},
      {"not legal record given", {"-C0;1;24;1;0x08000080;24", "-F."}},
      {"hex record given", {"-CH" + talk_hex, "-F."}},
      {"hex record given always", {"-Y", "-CH" + talk_hex, "-F."}},
      {"delete", {"-D", "-F."}},
      {"correct and delete", {"-C", "-D", "-F."}},
      {"delete kept by -Y", {"-D", "-Y", "-F."}},
      {"apply", {"--apply=plan.csv"}},
  };
  fixtures::TempDir work;
  const fs::path tree = work.path() / "tree";
  int compared = 0;
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.label);
    put_tree(tree, files);
    fx_::write_file(tree / "plan.csv", text_bytes(plan));
    std::vector<std::string> dry_args = job.args;
    dry_args.insert(dry_args.end(), {"--dry-run", "--table=dry.csv"});
    const Ran dry = run_program(tree.string(), dry_args, "");
    EXPECT_EQ(read_tree(tree), files) << "the dry run changed a file";
    std::vector<std::string> run_args = job.args;
    run_args.push_back("--table=run.csv");
    const Ran ran = run_program(tree.string(), run_args, "y\n");
    EXPECT_EQ(dry.status, ran.status);
    const std::string dry_table = slurp(tree / "dry.csv");
    const std::string run_table = slurp(tree / "run.csv");
    const auto dry_rows = rows_of(dry_table);
    const auto run_rows = rows_of(run_table);
    ASSERT_EQ(dry_rows.size(), run_rows.size());
    for (std::size_t i = 0; i < dry_rows.size(); ++i) EXPECT_EQ(dry_rows[i], run_rows[i]) << "the run differs";
    // Both end with the same counts, which are those of the rows, and with
    // status 1 where a file failed or could not be read.
    const Tally tally = tally_of(run_rows);
    EXPECT_TRUE(lf(dry.out).ends_with(would_handle(tally))) << dry.out;
    EXPECT_TRUE(lf(ran.out).ends_with(handled(tally))) << ran.out;
    EXPECT_EQ(ran.status, tally.failed + tally.unreadable > 0 ? 1 : 0);
    // Each line of the dry run names the action its row, and the run's, say.
    const auto lines = would_lines(dry.out);
    ASSERT_EQ(lines.size(), dry_rows.size()) << dry.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& row = dry_rows[i];
      const std::string action = verdict_and_action(row).second;
      EXPECT_NE(("|" + kWouldDo.at(lines[i]) + "|").find("|" + action + "|"), std::string::npos) << lines[i] << " / " << row;
    }
    compared += static_cast<int>(dry_rows.size());
  }
  // Every job over every file.
  EXPECT_EQ(compared, static_cast<int>(jobs.size() * files.size()) - left_alone);
  std::printf("dry runs compared with runs: %d files\n", compared);
}

}  // namespace
}  // namespace tarnwick::e2e
