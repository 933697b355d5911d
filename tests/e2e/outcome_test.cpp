// What a run tells at its end. Its status is 1 when a file was not handled
// as asked: a name that reaches nothing, a file that could not be read,
// corrected or deleted, a folder that could not be read; a dry run's status
// is the run's. A run of several files ends with a line that counts what was
// done and what the files are, on the console and in the log before its end
// stamp. -q leaves out the reports of the files that are good and that the
// run left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

// A folder of every kind of file, by name in the order the scan takes them:
// a block that is not legal in a file whose audio page is damaged, two good
// files, one without a block, one with a block that is not legal, one that
// is not Ogg.
struct Mixed {
  std::string name;
  Bytes bytes;
  std::string_view key;  // the fixture whose reports the file gives
  // What -C tells after the first report, on the console and in the log, and
  // what a dry run tells.
  std::string done_con;
  std::string done_log;
  std::string would;
  bool good = false;  // left as it was, good: -q leaves its report out
};

std::string in_lib(const std::string& leaf) { return "{D}{S}lib{S}" + leaf; }

std::vector<Mixed> mixed() {
  const Bytes not_legal = fx("not_legal_quality0").bytes;
  const Bytes damaged = flipped(not_legal, fx_::split_pages(not_legal).size() - 1);
  const std::string left = left_line(fx_::split_pages(not_legal).back().offset);
  const auto fresh = [](const std::string& leaf, std::size_t size, bool console) {
    return named(console ? fx("not_legal_quality0").good_con : fx("not_legal_quality0").good_log, in_lib(leaf), size) +
           kCompleted;
  };
  return {
      {"damaged.ogg", damaged, "not_legal_quality0", left + fresh("damaged.ogg", damaged.size(), true),
       left + fresh("damaged.ogg", damaged.size(), false), left + kWouldPatch},
      {"good.ogg", fx("good_reference_vendor").bytes, "good_reference_vendor", "", "", kWouldLeave, true},
      {"good2.ogg", fx("good_other_vendor").bytes, "good_other_vendor", "", "", kWouldLeave, true},
      {"no_block.ogg", fx("no_block_tagged").bytes, "no_block_tagged", kCompleted + fx("no_block_tagged").removed,
       kCompleted + fx("no_block_tagged").removed, would_rebuild("no_block_tagged")},
      {"not_legal.ogg", not_legal, "not_legal_quality0", fresh("not_legal.ogg", not_legal.size(), true),
       fresh("not_legal.ogg", not_legal.size(), false), kWouldPatch},
      {"not_ogg.ogg", fx("not_ogg").bytes, "not_ogg", kCantCorrect, kCantCorrect, kWouldFail},
  };
}

// The corrected file of status 3 with its last page damaged.
Bytes damaged_corrected() {
  return flipped(fx("not_legal_quality0").corrected, fx_::split_pages(fx("not_legal_quality0").corrected).size() - 1);
}

// After -C: three files written, the one that is not Ogg failed.
const Tally kCorrected = {.written = 3, .failed = 1, .good = 4, .not_ogg = 1, .damaged = 1};

enum class Mode { kReport, kCorrect, kDryRun };

// A run over the mixed folder, with a log: each file's report and what
// `mode` tells of it (the good files' left out under -q), then the closing
// line.
Case over_mixed(std::string name, Mode mode, bool quiet) {
  Case c{.name = std::move(name), .args = {"-Flib", "-lrun.log"}, .log = "run.log"};
  if (mode != Mode::kReport) c.args.push_back("-C");
  if (mode == Mode::kDryRun) c.args.push_back("--dry-run");
  if (quiet) c.args.push_back("-q");
  for (const Mixed& m : mixed()) {
    c.files.push_back(file("lib/" + m.name, m.bytes));
    if (mode != Mode::kCorrect) c.keeps_time.push_back("lib/" + m.name);
    if (quiet && m.good) continue;
    c.out += named(fx(m.key).con, in_lib(m.name), m.bytes.size());
    c.log_body += named(fx(m.key).log, in_lib(m.name), m.bytes.size());
    if (mode == Mode::kCorrect) {
      c.out += m.done_con;
      c.log_body += m.done_log;
    } else if (mode == Mode::kDryRun) {
      c.out += m.would;
      c.log_body += m.would;
    }
  }
  const std::string closing = mode == Mode::kReport ? handled({.good = 2, .not_legal = 2, .no_block = 1, .not_ogg = 1})
                              : mode == Mode::kDryRun ? would_handle(kCorrected)
                                                      : handled(kCorrected);
  c.out += closing;
  c.log_body += closing;
  // The file that is not Ogg cannot be corrected: the run, and the dry run
  // that foretells it, end with status 1. A report of it is what was asked.
  c.status = mode == Mode::kReport ? 0 : 1;
  if (mode == Mode::kCorrect) {
    c.after = {becomes("lib/damaged.ogg", damaged_corrected()),
               becomes("lib/no_block.ogg", fx("no_block_tagged").corrected),
               becomes("lib/not_legal.ogg", fx("not_legal_quality0").corrected)};
  }
  return c;
}

std::vector<Case> closing_lines() {
  return {
      over_mixed("report", Mode::kReport, false),
      over_mixed("correct", Mode::kCorrect, false),
      over_mixed("dry_run", Mode::kDryRun, false),
      // -q: the good files left as they were say nothing; the others, and
      // the closing line, are told as without it.
      over_mixed("report_quiet", Mode::kReport, true),
      over_mixed("correct_quiet", Mode::kCorrect, true),
      over_mixed("dry_run_quiet", Mode::kDryRun, true),
  };
}
TARNWICK_E2E_SUITE(ClosingLine, closing_lines());

// -q on its own terms: a deletion is told, as a change; one file alone and
// good says nothing at all, in the log neither; a good file kept with the
// word that its block differs from the one given is still good and left as
// it was; the key in a configuration file.
std::vector<Case> quiet_runs() {
  return {
      {.name = "deletion_told",
       .args = {"-q", "-D", "a.ogg", "b.ogg"},
       .input = "y\n",
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "no_block_tagged")},
       .out = kPrompt + con("good_reference_vendor", "a.ogg") + kDeleted + con("no_block_tagged", "b.ogg") +
              handled({.deleted = 1, .no_block = 1}),
       .after = {deleted("a.ogg")}},
      {.name = "one_good_file",
       .args = {"--quiet", "-C", "-lrun.log", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .log = "run.log",
       .log_body = "",
       .keeps_time = {"a.ogg"}},
      {.name = "given_record_kept",
       .args = {"-q", "-C3;2;40;0.8;NPC step;30", "a.ogg", "b.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "no_block_tagged")},
       .out = con("no_block_tagged", "b.ogg") + kCompleted + fx("no_block_tagged").removed +
              handled({.written = 1, .good = 2}),
       .after = {becomes("b.ogg", with_record("no_block_tagged", fx_::make_record(3, 2, 40, 0.8f, 0x20008000, 30)))}},
      // Of two files that hold the block to write, the one whose page is
      // damaged is not whole: it is told.
      {.name = "damaged_file_kept",
       .args = {"-q", "-Y", "-C3;1;24;1;World ambient;24", "a.ogg", "b.ogg"},
       .files = {file("a.ogg", damaged_corrected()), file("b.ogg", fx("not_legal_quality0").corrected)},
       .out = named(fx("not_legal_quality0").good_con, "a.ogg", damaged_corrected().size()) +
              left_line(fx_::split_pages(damaged_corrected()).back().offset) + kKeptAsGiven +
              handled({.good = 1, .damaged = 1}),
       .keeps_time = {"a.ogg", "b.ogg"}},
      {.name = "config_key",
       .args = {"-fcfg.txt"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "not_legal_quality0"),
                 file("cfg.txt", "quiet\ninp_file = a.ogg\ninp_file = b.ogg\n")},
       .out = "Config file: cfg.txt\n" + con("not_legal_quality0", "b.ogg") + handled({.good = 1, .not_legal = 1})},
  };
}
TARNWICK_E2E_SUITE(Quiet, quiet_runs());

// The statuses: 1 for a file or folder not handled as asked, whether one
// file or many; 0 for a run that did all it was asked, and for a declined
// deletion, whatever the files; the usage statuses before any file.
std::vector<Case> statuses() {
  return {
      {.name = "one_file_not_corrected",
       .args = {"-C", "a.ogg"},
       .files = {ogg("a.ogg", "not_ogg")},
       .out = con("not_ogg", "a.ogg") + kCantCorrect,
       .status = 1},
      {.name = "name_that_reaches_nothing_in_a_correction",
       .args = {"-C", "a.ogg", "nope.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = con("no_block_tagged", "a.ogg") + kCompleted + fx("no_block_tagged").removed +
              con("missing", "nope.ogg") + kCantCorrect +
              handled({.written = 1, .failed = 1, .good = 1, .unreadable = 1}),
       .status = 1,
       .after = {becomes("a.ogg", fx("no_block_tagged").corrected)}},
      {.name = "folder_that_does_not_exist_among_files",
       .args = {"a.ogg", "nope{S}"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = con("good_reference_vendor", "a.ogg") + con("missing", "nope{S}") + handled({.good = 1, .unreadable = 1}),
       .status = 1},
      // Reported as asked, files that are not right yet are no failure.
      {.name = "report_of_files_not_right",
       .args = {"a.ogg", "b.ogg", "c.ogg"},
       .files = {ogg("a.ogg", "not_ogg"), ogg("b.ogg", "no_block_tagged"), ogg("c.ogg", "no_comment_header")},
       .out = con("not_ogg", "a.ogg") + con("no_block_tagged", "b.ogg") + con("no_comment_header", "c.ogg") +
              handled({.no_block = 2, .not_ogg = 1})},
      {.name = "deletion_declined",
       .args = {"-D", "a.ogg", "nope.ogg"},
       .input = "n\n",
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = kPrompt,
       .keeps_time = {"a.ogg"}},
      {.name = "log_that_cannot_be_opened_first",
       .args = {"-C", "-lnodir{S}x.log", "nope.ogg"},
       .out = "Can't open log file nodir{S}x.log\n" + kMissing,
       .status = -3},
      {.name = "wrong_argument_first",
       .args = {"-j0", "nope.ogg"},
       .out = "Error in command: -j0\n" + kWrong,
       .status = -2},
      {.name = "conflict_first", .args = {"nope.ogg", "-Fnope"}, .out = kConflict, .status = -5},
  };
}
TARNWICK_E2E_SUITE(Status, statuses());

// A table whose row names a file that cannot be opened, a pipe: that file
// fails, the others get their rows' blocks, and the run ends with status 1.
TEST(StatusApply, RowThatCannotBeOpenedFails) {
  if (windows_target()) GTEST_SKIP() << "named pipes of a POSIX file system";
  const fx_::TempDir dir;
  fx_::write_file(dir.file("a.ogg"), fx("no_block_tagged").bytes);
  ASSERT_EQ(::mkfifo(dir.file("p.ogg").c_str(), 0644), 0);
  fx_::write_file(dir.file("t.csv"),
                  text_bytes("file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n"
                             "p.ogg,3,1,24,1,World ambient,24\r\na.ogg,3,1,24,1,World ambient,24\r\n"));
  const Ran r = run_program(dir.path().string(), {"--apply=t.csv"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cant open input file p.ogg\n  reason: not a regular file\n" + kCantCorrect +
                       con("no_block_tagged", "a.ogg") + kCompleted + fx("no_block_tagged").removed +
                       handled({.written = 1, .failed = 1, .good = 1, .unreadable = 1}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fx_::read_file(dir.file("a.ogg")), fx("no_block_tagged").corrected);
  EXPECT_TRUE(fs::is_fifo(dir.file("p.ogg")));
}

}  // namespace
}  // namespace tarnwick::e2e
