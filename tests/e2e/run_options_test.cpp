// The options of a whole run: the order a folder's files are handled in,
// --check's summary and status, --dry-run's confirmation, and a
// configuration file that holds a run's whole plan.
#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

// The name of a file in the case folder as a folder scan gives it.
std::string in_case(const std::string& rel) {
  std::string s = "{D}{S}";
  for (const char c : rel) s += c == '/' ? std::string("{S}") : std::string(1, c);
  return s;
}

// The probe reports of the files, in the order given.
std::string reports(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [path, key] : files) out += con(key, in_case(path));
  return out;
}

// A folder's entries come in the byte order of their names, whatever order
// the file system lists them in: digits before capitals before small letters
// before UTF-8, "10" before "9", a subfolder where its name falls.
std::vector<Case> name_order() {
  std::vector<Entry> files = {ogg("b.ogg", "good_reference_vendor"),
                              ogg("C.ogg", "good_other_vendor"),
                              ogg("a.ogg", "no_block_tagged"),
                              ogg("\xC3\xA4.ogg", "not_legal_quality0"),
                              ogg("10.ogg", "not_legal_reference_vendor"),
                              ogg("9.ogg", "good_reference_vendor"),
                              ogg("m/x.ogg", "good_other_vendor"),
                              ogg("m/A.ogg", "no_block_tagged")};
  const std::vector<std::pair<std::string, std::string>> order = {
      {"10.ogg", "not_legal_reference_vendor"}, {"9.ogg", "good_reference_vendor"},
      {"C.ogg", "good_other_vendor"},           {"a.ogg", "no_block_tagged"},
      {"b.ogg", "good_reference_vendor"},       {"m/A.ogg", "no_block_tagged"},
      {"m/x.ogg", "good_other_vendor"},         {"\xC3\xA4.ogg", "not_legal_quality0"}};
  std::vector<Entry> with_twin = files;
  with_twin.push_back(ogg("B.ogg", "not_legal_quality0"));
  std::vector<std::pair<std::string, std::string>> twin_order = order;
  twin_order.insert(twin_order.begin() + 2, {"B.ogg", "not_legal_quality0"});
  return {
      {.name = "folder_option",
       .args = {"-F."},
       .files = files,
       .out = reports(order) + handled({.good = 4, .not_legal = 2, .no_block = 2})},
      {.name = "folder_named",
       .args = {"."},
       .files = files,
       .out = reports(order) + handled({.good = 4, .not_legal = 2, .no_block = 2})},
      // Names that differ only in case: a Windows folder cannot hold both.
      {.name = "case_twins",
       .args = {"-F."},
       .files = with_twin,
       .out = reports(twin_order) + handled({.good = 4, .not_legal = 3, .no_block = 2}),
       .needs = Needs::kLinux},
  };
}
TARNWICK_E2E_SUITE(NameOrder, name_order());

// The line a check ends with.
std::string checked(int files, int good, int not_legal, int no_block, int not_ogg, int damaged, int unreadable) {
  char line[200];
  std::snprintf(line, sizeof line,
                "Checked %d %s: %d good, %d not legal, %d without a block, %d not Ogg, %d damaged, %d not readable.\n",
                files, files == 1 ? "file" : "files", good, not_legal, no_block, not_ogg, damaged, unreadable);
  return line;
}

const std::string kCheckConflict = "CONFLICT. --check & -C/-D/-Y/--apply is set.\n";
const std::string kNamed = "Config file: cfg.txt\n";

// A check ends with its summary, on the console and in the log, and with
// status 0 only when every file is good. Options that write refuse to go
// with it, before a deletion's question; usage errors keep their statuses.
std::vector<Case> check() {
  auto conflict = [](std::string name, std::vector<std::string> args, std::vector<Entry> files = {}) {
    files.push_back(ogg("a.ogg", "no_block_tagged"));
    return Case{.name = std::move(name), .args = std::move(args), .files = std::move(files),
                .out = kCheckConflict, .status = -5};
  };
  return {
      {.name = "empty_folder",
       .args = {"--check", "-lrun.log", "-Fsub"},
       .files = {dir("sub")},
       .out = checked(0, 0, 0, 0, 0, 0, 0),
       .log = "run.log",
       .log_body = checked(0, 0, 0, 0, 0, 0, 0)},
      {.name = "missing_file",
       .args = {"--check", "-lrun.log", "nope.ogg"},
       .out = con("missing", "nope.ogg") + checked(1, 0, 0, 0, 0, 0, 1),
       .status = 1,
       .log = "run.log",
       .log_body = log_of("missing", "nope.ogg") + checked(1, 0, 0, 0, 0, 0, 1)},
      // A folder the scan cannot read is no file, but the check is not whole.
      {.name = "folder_not_read",
       .args = {"--check", "-Fnope"},
       .out = checked(0, 0, 0, 0, 0, 0, 0),
       .err = "cannot open directory: nope\n" + kMissing,
       .status = 1},
      {.name = "from_config",
       .args = {"-fcfg.txt"},
       .files = {file("cfg.txt", "check\nfolder = sub\n"), dir("sub")},
       .out = kNamed + checked(0, 0, 0, 0, 0, 0, 0)},
      conflict("with_correct", {"--check", "-C", "a.ogg"}),
      conflict("with_values", {"-C3;1;24;1;0x08000080;24", "--check", "a.ogg"}),
      conflict("with_delete_asks_nothing", {"-D", "--check", "a.ogg"}),
      conflict("with_yes", {"--check", "-Y", "a.ogg"}),
      {.name = "with_correct_in_config",
       .args = {"-fcfg.txt", "--check"},
       .files = {file("cfg.txt", "correct\ninp_file = a.ogg\n"), ogg("a.ogg", "no_block_tagged")},
       .out = kNamed + kCheckConflict,
       .status = -5},
      {.name = "no_input", .args = {"--check"}, .out = kNoInput, .status = -4},
      {.name = "file_and_folder",
       .args = {"--check", "-F.", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = kConflict,
       .status = -5},
  };
}
TARNWICK_E2E_SUITE(CheckRuns, check());

// A dry run of a deleting run asks nothing: the answer given is never read.
// Alone, --dry-run leaves a run that only reports as it is.
std::vector<Case> dry_run() {
  return {
      // A good file would be deleted: the run says so, asks nothing and
      // leaves it.
      {.name = "delete_asks_nothing",
       .args = {"-D", "--dry-run", "a.ogg"},
       .input = "n\n",
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = con("good_reference_vendor", "a.ogg") + "Would delete the file.\n"},
      {.name = "delete_asks_nothing_from_config",
       .args = {"-fcfg.txt"},
       .input = "n\n",
       .files = {ogg("a.ogg", "good_reference_vendor"), file("cfg.txt", "delete\ndry-run = yes\ninp_file = a.ogg\n")},
       .out = kNamed + con("good_reference_vendor", "a.ogg") + "Would delete the file.\n"},
      // "dry-run = no" leaves a deleting run as it was: it asks.
      {.name = "dry_run_no_asks",
       .args = {"-fcfg.txt"},
       .input = "n\n",
       .files = {file("cfg.txt", "delete\ndry-run = no\ninp_file = nope.ogg\n")},
       .out = kNamed + kPrompt},
      {.name = "alone",
       .args = {"--dry-run", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = con("good_reference_vendor", "a.ogg")},
  };
}
TARNWICK_E2E_SUITE(DryRunRuns, dry_run());

// A configuration file holds a whole run: the folder, the record with its
// sound type in hex, the jobs and the log. Relative names count from the
// working folder, wherever the file is; arguments after it still win; a
// refused value ends the run as on the command line.
std::vector<Case> plans() {
  const std::string size =
      "file:" + in_case("sub/a.ogg") + " size: " + std::to_string(fx("not_legal_quality0").bytes.size()) + " \n";
  const auto talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const std::string talk_q = "Q: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n";
  const std::string talk_log = "Q: 3 MinD: 2.0000 MaxD: 30.0000 BsVl: 0.5000 | NPC talking MaxAID: 12.0000\n";
  const std::string initial_q = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const std::string a_size = "file:a.ogg size: " + std::to_string(fx("not_legal_quality0").bytes.size()) + " \n";
  return {
      {.name = "whole_plan",
       .args = {"-fcfg.txt"},
       .files = {file("cfg.txt", "folder = sub\ncorrect = 3;2;30;0.5;0x20004000;12\njobs = 2\nlog_file = plan.log\n"),
                 ogg("sub/a.ogg", "not_legal_quality0"), ogg("sub/b.ogg", "good_reference_vendor")},
       .out = kNamed + con("not_legal_quality0", in_case("sub/a.ogg")) + size + talk_q + kCompleted +
              con("good_reference_vendor", in_case("sub/b.ogg")) + handled({.written = 1, .good = 2}),
       .log = "plan.log",
       .log_body = log_of("not_legal_quality0", in_case("sub/a.ogg")) + size + talk_log + kCompleted +
                   log_of("good_reference_vendor", in_case("sub/b.ogg")) + handled({.written = 1, .good = 2}),
       .after = {becomes("sub/a.ogg", with_record("not_legal_quality0", talk))}},
      {.name = "names_from_working_folder",
       .args = {"-fplans/cfg.txt"},
       .files = {file("plans/cfg.txt", "inp_file = a.ogg\nlog_file = run.log\n"), ogg("a.ogg", "good_reference_vendor"),
                 ogg("plans/a.ogg", "no_block_tagged")},
       .out = "Config file: plans/cfg.txt\n" + con("good_reference_vendor", "a.ogg"),
       .log = "run.log",
       .log_body = log_of("good_reference_vendor", "a.ogg")},
      {.name = "command_line_after_wins",
       .args = {"-fcfg.txt", "--correct=3;1;24;1;0X08000080;24"},
       .files = {file("cfg.txt", "correct = 3;2;30;0.5;0x20004000;12\ninp_file = a.ogg\n"),
                 ogg("a.ogg", "not_legal_quality0")},
       .out = kNamed + con("not_legal_quality0", "a.ogg") + a_size + initial_q + kCompleted,
       .after = {becomes("a.ogg", with_record("not_legal_quality0", fx_::initial_record()))}},
      {.name = "refused_value_ends_run",
       .args = {"-fcfg.txt"},
       .files = {file("cfg.txt", "inp_file = a.ogg\nJobs = 0\n"), ogg("a.ogg", "not_legal_quality0")},
       .out = kNamed + "Error in command: jobs=0\n" + kWrong,
       .status = -2},
      {.name = "refused_record_ends_run",
       .args = {"--cfg_file=cfg.txt", "a.ogg"},
       .files = {file("cfg.txt", "correct = 3;1;24;1;0x1FFFFFFFF;24\n"), ogg("a.ogg", "not_legal_quality0")},
       .out = "Error in command: correct=3;1;24;1;0x1FFFFFFFF;24\n" + kWrong,
       .status = -2},
      {.name = "version_entry",
       .args = {"-fcfg.txt", "a.ogg"},
       .files = {file("cfg.txt", "version\n")},
       .out = kNamed + kVersion},
  };
}
TARNWICK_E2E_SUITE(ConfigPlan, plans());

}  // namespace
}  // namespace tarnwick::e2e
