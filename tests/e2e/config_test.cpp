// The configuration file: its entry grammar, its keys, how it is named on the
// command line, and where its entries stand among the arguments.
#include <algorithm>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// A file of a name part of more than 255 characters: too long on Linux;
// Windows opens it as one that is not there.
std::string too_long() { return windows_target() ? kMissing : "  reason: the name is too long\n"; }

// Printed for the short form "-f" even when the file is then not found; "--cfg_file" does not
// print it.
const std::string kNamed = "Config file: cfg.txt\n";

// The report of an entry whose key the file does not take.
std::string ignored(int line, const std::string& text, const std::string& cfg = "cfg.txt") {
  return "Ignored entry in " + cfg + ", line " + std::to_string(line) + ": " + text + "\n";
}

// a.ogg (good, reference vendor) and b.ogg (good, another vendor) beside cfg.txt.
std::vector<Entry> with_cfg(const std::string& cfg) {
  return {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor"), file("cfg.txt", cfg)};
}

// The config names a.ogg and c.log; the run probes a.ogg and logs it.
// `told` is what the file's ignored entries print.
Case reads(std::string name, const std::string& cfg, std::vector<std::string> args = {"-fcfg.txt"},
           std::string log = "c.log", const std::string& told = "") {
  const bool short_form = args.front() == "-fcfg.txt";
  return {.name = std::move(name),
          .args = std::move(args),
          .files = with_cfg(cfg),
          .out = (short_form ? kNamed : "") + told + con("good_reference_vendor", "a.ogg"),
          .log = std::move(log),
          .log_body = log_of("good_reference_vendor", "a.ogg")};
}

// The run ends up probing the files `probed` (a.ogg and b.ogg, both good), in
// that order, without a log.
Case probes(std::string name, const std::string& cfg, std::vector<std::string> args,
            const std::vector<std::string>& probed, const std::string& told = "") {
  const bool named = std::find(args.begin(), args.end(), "-fcfg.txt") != args.end();
  std::string out = (named ? kNamed : "") + told;
  for (const std::string& p : probed) out += con(p == "a.ogg" ? "good_reference_vendor" : "good_other_vendor", p);
  if (probed.size() > 1) out += handled({.good = static_cast<int>(probed.size())});
  return {.name = std::move(name), .args = std::move(args), .files = with_cfg(cfg), .out = out};
}

std::vector<Case> grammar() {
  const std::string x300(300, 'x');
  return {
      reads("lf", "inp_file=a.ogg\nlog_file=c.log\n"),
      reads("crlf", "inp_file=a.ogg\r\nlog_file=c.log\r\n"),
      reads("no_final_line_end", "inp_file=a.ogg\nlog_file=c.log"),
      reads("blanks_around_equals", "inp_file = a.ogg\n  log_file  =  c.log\n"),
      reads("value_on_later_lines", "inp_file\n=\n\na.ogg log_file=c.log"),
      reads("key_in_capitals", "INP_FILE=a.ogg\nLog_File=c.log\n"),
      reads("value_keeps_case", "inp_file=a.ogg\nlog_file=Run.LOG\n", {"-fcfg.txt"}, "Run.LOG"),
      reads("second_log_wins", "log_file=one.log\ninp_file=a.ogg\nlog_file=c.log\n"),
      reads("leading_white_space", "  \n\t \r\ninp_file=a.ogg\nlog_file=c.log\n"),
      reads("equals_where_key_begins", "=x\ninp_file=a.ogg\n=\nlog_file=c.log\n", {"-fcfg.txt"}, "c.log",
            ignored(1, "x")),
      reads("apostrophes_skipped", "'quoted'\ninp_file=a.ogg\n'\nlog_file=c.log\n", {"-fcfg.txt"}, "c.log",
            ignored(1, "quoted")),
      reads("equals_ends_value", "inp_file=a.ogg=b.ogg\nlog_file=c.log\n", {"-fcfg.txt"}, "c.log", ignored(1, "b.ogg")),
      // Comments: a "#" where a key or a value would begin, to the end of its line.
      reads("comments", "# the plan\ninp_file = a.ogg  # the door\n# log_file = x.log\nlog_file=c.log #\n"),
      // Values in double quotes (below: with blanks, "#", "=" and apostrophes).
      reads("quoted_values", "inp_file = \"a.ogg\"\nlog_file=\"c.log\""),
      // Keys are matched as long names are: any case, "_" and "-" alike or left out.
      reads("keys_forgive_separators", "Inp-File = a.ogg\nlogfile = c.log\n"),
      // As a Windows editor may save it: a byte order mark, CR LF line ends.
      reads("byte_order_mark", "\xEF\xBB\xBF# the plan\r\ninp_file=a.ogg\r\nlog_file=c.log\r\n"),
      reads("other_keys_ignored", "folders=sub\ndel=1\ncorrected=1\ninp_file=a.ogg\nlog_file=c.log\n", {"-fcfg.txt"},
            "c.log", ignored(1, "folders=sub") + ignored(2, "del=1") + ignored(3, "corrected=1")),
      // The line as it stands in the file, not the key as far as it is read.
      reads("long_key_ignored", x300 + "=1\ninp_file=a.ogg\nlog_file=c.log\n", {"-fcfg.txt"}, "c.log",
            ignored(1, x300 + "=1")),
      reads("long_form", "inp_file=a.ogg\nlog_file=c.log\n", {"--cfg_file=cfg.txt"}),
      reads("long_form_capitals", "inp_file=a.ogg\nlog_file=c.log\n", {"--CFG_FILE=cfg.txt"}),
      {.name = "tab_in_key",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file\t=a.ogg\n"),
       .out = kNamed + ignored(1, "inp_file\t=a.ogg") + kNoInput,
       .status = -4},
      {.name = "tab_after_value",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file=a.ogg\t\n"),
       .out = kNamed + "Cant open input file a.ogg\t\n" + kMissing,
       .status = 1},
      {.name = "value_cut_at_space",
       .args = {"-fcfg.txt"},
       .files = {ogg("my file.ogg", "good_reference_vendor"), file("cfg.txt", std::string("inp_file=my file.ogg\n"))},
       .out = kNamed + ignored(1, "file.ogg") + "Cant open input file my\n" + kMissing,
       .status = 1},
      {.name = "quoted_value_holds_blanks",
       .args = {"-fcfg.txt"},
       .files = {ogg("my file #1 = 'x'.ogg", "good_reference_vendor"),
                 file("cfg.txt", std::string("inp_file = \"my file #1 = 'x'.ogg\"\n"))},
       .out = kNamed + con("good_reference_vendor", "my file #1 = 'x'.ogg")},
      {.name = "quoted_folder",
       .args = {"-fcfg.txt"},
       .files = {ogg("npc voices/a.ogg", "good_reference_vendor"),
                 file("cfg.txt", std::string("folder = \"npc voices\"\n"))},
       .out = kNamed + con("good_reference_vendor", "{D}{S}npc voices{S}a.ogg")},
      // A quote its line does not close is refused, before any file is touched.
      {.name = "unclosed_quote",
       .args = {"-fcfg.txt"},
       .files = {ogg("npc voices/a.ogg", "no_block_tagged"),
                 file("cfg.txt", std::string("correct\nfolder = \"npc voices\ndry-run\n"))},
       .out = kNamed + "Error in command: folder=\"npc voices\n" + kWrong,
       .status = -2},
      {.name = "long_value_whole",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file=" + x300 + "\n"),
       .out = kNamed + "Cant open input file " + x300 + "\n" + too_long(),
       .status = 1},
      {.name = "long_log_value_whole",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file=a.ogg\nlog_file=nodir/" + x300 + "\n"),
       .out = kNamed + "Can't open log file nodir/" + x300 + "\n" + kMissing,
       .status = -3},
      {.name = "folder_key_scans",
       .args = {"-fcfg.txt"},
       .files = with_cfg("folder=.\n"),
       .out = kNamed + con("good_reference_vendor", "{D}{S}a.ogg") + con("good_other_vendor", "{D}{S}b.ogg") +
              handled({.good = 2})},
      // Keys without a value, or a value in apostrophes, change nothing.
      probes("value_in_apostrophes", "inp_file='a.ogg'\n", {"b.ogg", "-fcfg.txt"}, {"b.ogg"}, ignored(1, "a.ogg")),
      probes("key_without_value", "inp_file\n", {"b.ogg", "-fcfg.txt"}, {"b.ogg"}),
      probes("key_with_empty_value", "inp_file=", {"b.ogg", "-fcfg.txt"}, {"b.ogg"}),
      probes("empty_file", "", {"-fcfg.txt", "a.ogg"}, {"a.ogg"}),
  };
}
TARNWICK_E2E_SUITE(ConfigGrammar, grammar());

// Every entry whose key the file does not take is told once, with the number
// of the line its key stands on and its own text as it is in the file, on
// the console; the run goes on as if it were not there.
std::vector<Case> typos() {
  const std::string long_key = std::string(300, 'k');
  return {
      probes("after_valid_entry", "inp_file=a.ogg lgfile=c.log\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(1, "lgfile=c.log")),
      probes("two_on_one_line", "\n\ninp_fil=b.ogg inp_file=a.ogg  log_fil = c.log\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(3, "inp_fil=b.ogg") + ignored(3, "log_fil = c.log")),
      probes("crlf_lines", "inp_file=a.ogg\r\nfolders=sub\r\n\r\n  Deleted\r\nlog\r\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(2, "folders=sub") + ignored(4, "Deleted") + ignored(5, "log")),
      probes("no_final_line_end", "inp_file=a.ogg\njob=4", {"-fcfg.txt"}, {"a.ogg"}, ignored(2, "job=4")),
      // An entry's value may stand on a later line; its key's line is told.
      probes("value_on_later_line", "colour\n=\n\nred inp_file=a.ogg\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(1, "colour = red")),
      probes("key_past_255", long_key + " inp_file=a.ogg\n", {"-fcfg.txt"}, {"a.ogg"}, ignored(1, long_key)),
      // A comment is no entry; each word of a line is one.
      probes("comment_and_words", "# a comment\nstray words inp_file=a.ogg # and more\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(2, "stray") + ignored(2, "words")),
      probes("quoted_value_of_unknown_key", "colour = \"dark red\" inp_file=a.ogg\n", {"-fcfg.txt"}, {"a.ogg"},
             ignored(1, "colour = \"dark red\"")),
      // The file's name as it was given, in either form.
      probes("long_form_name", "inp_file=a.ogg\ncolor=red\n", {"--cfg_file=./cfg.txt"}, {"a.ogg"},
             ignored(2, "color=red", "./cfg.txt")),
      // Nothing after "help" is read.
      {.name = "before_help_only",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file=a.ogg hepl\nhelp oops\n"),
       .out = kNamed + ignored(1, "hepl") + kHelp},
  };
}
TARNWICK_E2E_SUITE(ConfigTypos, typos());

// A dry run asked for in any spelling of its key is one: nothing written.
std::vector<Case> dry_run_keys() {
  std::vector<Case> v;
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"underscore", "dry_run"}, {"dash_yes", "Dry-Run = yes"}, {"none", "DRYRUN"}};
  for (const auto& [how, key] : keys)
    v.push_back(
        {.name = "dry_run_" + how,
         .args = {"-fcfg.txt"},
         .files = {ogg("a.ogg", "no_block_tagged"), file("cfg.txt", "correct\n" + key + "\ninp_file = a.ogg\n")},
         .out = kNamed + con("no_block_tagged", "a.ogg") +
                "Would rebuild the comment header.\nWould remove comments: TITLE\n",
         .keeps_time = {"a.ogg"}});
  return v;
}
TARNWICK_E2E_SUITE(ConfigDryRun, dry_run_keys());

std::vector<Case> naming_and_order() {
  return {
      // Each "inp_file" entry names one more file, where the configuration
      // file stands among the arguments.
      probes("names_after_earlier_name", "inp_file=a.ogg\n", {"b.ogg", "-fcfg.txt"}, {"b.ogg", "a.ogg"}),
      probes("names_before_later_name", "inp_file=a.ogg\n", {"-fcfg.txt", "b.ogg"}, {"a.ogg", "b.ogg"}),
      probes("long_form_after_earlier", "inp_file=a.ogg\n", {"b.ogg", "--cfg_file=cfg.txt"}, {"b.ogg", "a.ogg"}),
      probes("long_form_before_later", "inp_file=a.ogg\n", {"--cfg_file=cfg.txt", "b.ogg"}, {"a.ogg", "b.ogg"}),
      probes("every_entry_names_one", "inp_file=b.ogg inp_file=a.ogg\n", {"-fcfg.txt"}, {"b.ogg", "a.ogg"}),
      {.name = "same_file_once",
       .args = {"a.ogg", "-fcfg.txt", "b.ogg"},
       .files = with_cfg("inp_file=a.ogg\n"),
       .out = kNamed + con("good_reference_vendor", "a.ogg") + con("good_other_vendor", "b.ogg") + handled({.good = 2}),
       .err = "already handled in this run, skipped: a.ogg\n"},
      // An entry naming a folder scans it where the entry stands.
      {.name = "entry_names_folder",
       .args = {"-fcfg.txt", "b.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor"),
                 ogg("sub/c.ogg", "no_block_tagged"), file("cfg.txt", "inp_file=sub\n")},
       .out = kNamed + con("no_block_tagged", "{D}{S}sub{S}c.ogg") + con("good_other_vendor", "b.ogg") +
              handled({.good = 1, .no_block = 1})},
      {.name = "entry_names_working_folder",
       .args = {"-fcfg.txt", "a.ogg"},
       .files = with_cfg("inp_file=.\n"),
       .out = kNamed + con("good_reference_vendor", "{D}{S}a.ogg") + con("good_other_vendor", "{D}{S}b.ogg") +
              handled({.good = 2}),
       .err = "already handled in this run, skipped: a.ogg\n",
       .blocks = true,
       .out_prefix = kNamed},
      {.name = "overrides_earlier_log",
       .args = {"-lfirst.log", "-fcfg.txt"},
       .files = with_cfg("inp_file=a.ogg\nlog_file=c.log\n"),
       .out = kNamed + con("good_reference_vendor", "a.ogg"),
       .log = "c.log",
       .log_body = log_of("good_reference_vendor", "a.ogg")},
      {.name = "later_log_overrides",
       .args = {"-fcfg.txt", "-lsecond.log"},
       .files = with_cfg("inp_file=a.ogg\nlog_file=c.log\n"),
       .out = kNamed + con("good_reference_vendor", "a.ogg"),
       .log = "second.log",
       .log_body = log_of("good_reference_vendor", "a.ogg")},
      // "help" ends the run where it stands, with or without a value.
      {.name = "help_after_inp_file",
       .args = {"-fcfg.txt"},
       .files = with_cfg("inp_file=a.ogg\nhelp\ninp_file=b.ogg\n"),
       .out = kNamed + kHelp},
      {.name = "help_with_value",
       .args = {"-D", "--cfg_file=cfg.txt", "-x"},
       .files = with_cfg("HELP=yes\n"),
       .out = kHelp},
      {.name = "refusal_before_help",
       .args = {"-x", "-fcfg.txt"},
       .files = with_cfg("help\n"),
       .out = unknown("-x") + kWrong,
       .status = -2},
      // A missing file: "-f" stops the command line, "--cfg_file" goes on.
      {.name = "short_missing",
       .args = {"-fnope.cfg", "a.ogg"},
       .files = with_cfg(""),
       .out = "Config file: nope.cfg\nConfig file nope.cfg not found.\n" + kMissing +
              "Config file nope.cfg not found\n" + kMissing + kWrong,
       .status = -2},
      {.name = "short_empty_name",
       .args = {"-f", "a.ogg"},
       .files = with_cfg(""),
       .out = "Config file: \nConfig file  not found.\n" + kMissing + "Config file  not found\n" + kMissing + kWrong,
       .status = -2},
      {.name = "long_missing",
       .args = {"--cfg_file=nope.cfg", "a.ogg"},
       .files = with_cfg(""),
       .out = "Config file nope.cfg not found.\n" + kMissing + con("good_reference_vendor", "a.ogg")},
      {.name = "long_no_value",
       .args = {"--cfg_file", "a.ogg"},
       .files = with_cfg(""),
       .out = "Error in command: --cfg_file\n" + kWrong,
       .status = -2},
      {.name = "long_empty_value",
       .args = {"--cfg_file=", "a.ogg"},
       .files = with_cfg(""),
       .out = "Error in command: --cfg_file=\n" + kWrong,
       .status = -2},
      {.name = "short_long_name_whole",
       .args = {"-f" + std::string(300, 'x'), "a.ogg"},
       .files = with_cfg(""),
       .out = "Config file: " + std::string(300, 'x') + "\nConfig file " + std::string(300, 'x') + " not found.\n" +
              too_long() + "Config file " + std::string(300, 'x') + " not found\n" + too_long() + kWrong,
       .status = -2},
      {.name = "long_long_value_whole",
       .args = {"--cfg_file=" + std::string(300, 'x'), "a.ogg"},
       .files = with_cfg(""),
       .out = "Config file " + std::string(300, 'x') + " not found.\n" + too_long() +
              con("good_reference_vendor", "a.ogg")},
  };
}
TARNWICK_E2E_SUITE(ConfigNaming, naming_and_order());

}  // namespace
}  // namespace tarnwick::e2e
