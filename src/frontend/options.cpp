#include "frontend/options.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "frontend/config.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "record/record.h"
#include "record/values.h"
#include "record/values_text.h"
#include "run/table.h"

namespace tarnwick {
namespace {

using enum ParseOutcome;

constexpr const char* kDefaultLog = "tarnwick.log";
constexpr const char* kDefaultFolder = ".";
constexpr const char* kHexError = "HEX DUMP Error - must be 24 byte (48 Chars)\n";
constexpr const char* kHexDigitError = "HEX DUMP Error - only hexadecimal digits 0-9, A-F\n";
constexpr std::size_t kHexDigits = 48;
constexpr std::size_t kHexArgLen = 3 + kHexDigits;  // "-CH" and the dump
// "--correct" by the length of the text after the dashes: up to this the bare
// name, below kCorrectRead a value too short to hold six values.
constexpr std::size_t kCorrectBare = 7;
constexpr std::size_t kCorrectRead = 19;

// Six values from `s` into the record. Values that cannot all be read are
// the command's error, values that make no sense (a seventh one among them)
// the record's; either leaves the record as it was.
ParseOutcome correct_from_values(Parsed& p, const char* s, const char* arg) {
  RecordValues v;
  const std::optional<ValuesVerdict> verdict = read_record_values(s, v);
  if (!verdict) return refuse_command(p, arg);
  if (*verdict != ValuesVerdict::kMeaningful) {
    p.say("Error in record: %s\n", verdict_text(*verdict));
    return kError;
  }
  p.settings.file.record = record_of(v);
  p.settings.file.record_given = true;
  return kRun;
}

// 48 hex digits into the 24 bytes of the record, two digits a byte. Any
// other character (a letter O for a zero, a sign, white space) refuses the
// whole dump, with its message, and leaves the record as it was.
ParseOutcome correct_from_hex(Parsed& p, const char* digits) {
  Record rec{};
  for (std::size_t k = 0; k < kRecordSize; ++k) {
    const int hi = hex_digit(digits[2 * k]);
    const int lo = hex_digit(digits[2 * k + 1]);
    if (hi < 0 || lo < 0) {
      p.text += kHexDigitError;
      return kError;
    }
    rec[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  p.settings.file.record = rec;
  p.settings.file.record_given = true;
  return kRun;
}

ParseOutcome take_input(Parsed& p, const Given& g) {
  if (g.has_value) add_input(p.settings, g.value);
  return kRun;
}

// "-f" says which file it reads, and a file it cannot open refuses the
// argument; "--cfg_file" needs a value, and goes on past a file it cannot
// open (the reader has said so).
ParseOutcome read_config(Parsed& p, const Given& g) {
  if (g.form == Form::kLong && !g.has_value) return refuse_command(p, g.arg);
  p.settings.config_name = g.value;
  const std::string shown = p.shown(p.settings.config_name);
  if (g.form == Form::kShort) p.say("Config file: %s\n", shown.c_str());
  switch (read_config_file(p, p.settings.config_name.c_str(), all_options())) {
    case ConfigRead::kRead:
      return kRun;
    case ConfigRead::kHelp:
      return kShowHelp;
    case ConfigRead::kVersion:
      return kShowVersion;
    case ConfigRead::kRefused:
      return kError;
    case ConfigRead::kNotFound:
      break;
  }
  if (g.form == Form::kShort) {
    p.say("Config file %s not found\n", shown.c_str());
    p.text += reason_line();
    return kError;
  }
  return kRun;
}

// Without a value the command line names the default log; an entry of a
// configuration file without one leaves the log as it was.
ParseOutcome set_log(Parsed& p, const Given& g) {
  if (g.form == Form::kConfig) {
    if (g.has_value) p.settings.log_name = g.value;
  } else {
    p.settings.log_name = *g.value != '\0' ? g.value : kDefaultLog;
  }
  return kRun;
}

ParseOutcome set_folder(Parsed& p, const Given& g) {
  p.settings.folder = *g.value != '\0' ? g.value : kDefaultFolder;
  return kRun;
}

ParseOutcome accept_bat(Parsed&, const Given&) { return kRun; }

// "-C" alone, "-C" with six values, or "-CH" with a dump of 48 hex digits.
ParseOutcome short_correct(Parsed& p, const Given& g) {
  FileSettings& file = p.settings.file;
  if (!g.has_value) {
    file.correction = Correction::kCorrect;
    return kRun;
  }
  file.correction = Correction::kCorrectGiven;
  if (*g.value == 'H') {
    if (std::strlen(g.arg) != kHexArgLen) {
      p.text += kHexError;
      return kError;
    }
    return correct_from_hex(p, g.value + 1);
  }
  return correct_from_values(p, g.value, g.arg);
}

// "--correct" is told apart by the length of what was typed after the
// dashes, blanks and all. An entry of a configuration file corrects to the
// program's record bare, and to its value's six values.
ParseOutcome set_correct(Parsed& p, const Given& g) {
  if (g.form == Form::kShort) return short_correct(p, g);
  if (g.form == Form::kConfig) {
    p.settings.file.correction = g.has_value ? Correction::kCorrectGiven : Correction::kCorrect;
    return g.has_value ? correct_from_values(p, g.value, g.arg) : kRun;
  }
  p.settings.file.correction = Correction::kCorrect;
  const std::size_t typed = std::strlen(g.arg + 2);
  if (typed <= kCorrectBare) return kRun;
  if (typed < kCorrectRead) return refuse_command(p, g.arg);
  p.settings.file.correction = Correction::kCorrectGiven;
  return correct_from_values(p, g.value, g.arg);
}

ParseOutcome set_correct_hex(Parsed& p, const Given& g) {
  p.settings.file.correction = Correction::kCorrectGiven;
  const std::size_t digits = std::strlen(g.value);
  if (digits != kHexDigits) {
    p.text += kHexError;
    return kError;
  }
  if (correct_from_hex(p, g.value) != kRun) return kError;
  p.say("strlen -correcthex: %d\n", static_cast<int>(digits));
  return kRun;
}

// The value of an entry of a configuration file that turns something on
// or off: bare or "yes" on, "no" off, letters in any case; anything else is
// refused. On the command line a switch is on whatever follows it.
enum class Switch { kOn, kOff, kRefused };
Switch switch_of(Parsed& p, const Given& g) {
  if (g.form != Form::kConfig || !g.has_value) return Switch::kOn;
  std::string v = g.value;
  fold_to_lower(v);
  if (v == "yes") return Switch::kOn;
  if (v == "no") return Switch::kOff;
  refuse_command(p, g.arg);
  return Switch::kRefused;
}

ParseOutcome set_switch(Parsed& p, const Given& g, bool& flag) {
  const Switch s = switch_of(p, g);
  if (s == Switch::kRefused) return kError;
  flag = s == Switch::kOn;
  return kRun;
}

ParseOutcome set_delete(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.file.delete_good); }
ParseOutcome set_correct_always(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.file.correct_always); }
ParseOutcome set_dry_run(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.file.dry_run); }
ParseOutcome set_append(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.append_log); }

ParseOutcome set_check(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.file.check); }
ParseOutcome set_quiet(Parsed& p, const Given& g) { return set_switch(p, g, p.settings.file.quiet); }

// "-IH" shows the record in hex; "-Ih" and "--info" do not. An entry of a
// configuration file takes "hex" besides a switch's values.
ParseOutcome set_info(Parsed& p, const Given& g) {
  InfoLevel& level = p.settings.file.info_level;
  if (g.form == Form::kConfig) {
    std::string v = g.value;
    fold_to_lower(v);
    if (v == "hex") {
      level = InfoLevel::kInfoHex;
      return kRun;
    }
    bool on = false;
    if (set_switch(p, g, on) != kRun) return kError;
    level = on ? InfoLevel::kInfo : InfoLevel::kPlain;
    return kRun;
  }
  level = g.form == Form::kShort && *g.value == 'H' ? InfoLevel::kInfoHex : InfoLevel::kInfo;
  return kRun;
}

// The number of files handled at once: digits only, 1 to 64. Anything else
// is refused like a wrong correction value.
ParseOutcome set_jobs(Parsed& p, const Given& g) {
  unsigned n = 0;
  const char* d = g.value;
  for (; *d >= '0' && *d <= '9'; ++d) {
    n = n * 10 + static_cast<unsigned>(*d - '0');
    if (n > kMaxJobs) break;
  }
  if (d == g.value || *d != '\0' || n < 1 || n > kMaxJobs) return refuse_command(p, g.arg);
  p.settings.jobs = n;
  return kRun;
}

// A table's name must say its format: it ends in ".csv" or ".json".
ParseOutcome take_table_name(Parsed& p, const Given& g, std::string& name) {
  if (!g.has_value || !table_format(g.value)) return refuse_command(p, g.arg);
  name = g.value;
  return kRun;
}

ParseOutcome set_table(Parsed& p, const Given& g) {
  p.settings.file.rows_show_vendor = true;
  return take_table_name(p, g, p.settings.table_name);
}

ParseOutcome set_apply(Parsed& p, const Given& g) { return take_table_name(p, g, p.settings.apply_name); }

// Where a writing run keeps its journal: a file, a folder of journals, or
// "none". A name is needed.
ParseOutcome set_journal(Parsed& p, const Given& g) {
  if (!g.has_value || *g.value == '\0') return refuse_command(p, g.arg);
  p.settings.journal_name = g.value;
  return kRun;
}

// "--undo" takes back the last run's changes, "--undo=FILE" those of that
// journal. A configuration file takes no undo: a file read by every run
// would take back every run's changes.
ParseOutcome set_undo(Parsed& p, const Given& g) {
  p.settings.undo = true;
  if (g.has_value) {
    if (*g.value == '\0') return refuse_command(p, g.arg);
    p.settings.undo_name = g.value;
  }
  return kRun;
}

ParseOutcome ask_help(Parsed&, const Given&) { return kShowHelp; }
ParseOutcome ask_version(Parsed&, const Given&) { return kShowVersion; }

constexpr bool kListed = true;
constexpr bool kUnlisted = false;

// A configuration file takes every option under its long name, but for
// "cfg_file": a file that named files could name itself. Long names and keys
// are matched by same_option_name, so no two of them may differ only in case,
// "_" or "-" (the unit tests find every row by every spelling).
constexpr Option kOptions[] = {
    // letters, long name, configuration key, setter, on the help screen
    {"", nullptr, "inp_file", take_input, kUnlisted},  // on the command line: any argument without a dash
    {"f", "cfg_file", nullptr, read_config, kListed},
    {"l", "log_file", "log_file", set_log, kListed},
    {"F", "folder", "folder", set_folder, kListed},
    {"B", "bat", "bat", accept_bat, kUnlisted},  // accepted, changes nothing
    {"C", "correct", "correct", set_correct, kListed},
    {"", "correcthex", "correcthex", set_correct_hex, kListed},
    {"D", "delete", "delete", set_delete, kListed},
    {"I", "info", "info", set_info, kListed},
    {"Y", "yes", "yes", set_correct_always, kListed},
    {"q", "quiet", "quiet", set_quiet, kUnlisted},
    {"j", "jobs", "jobs", set_jobs, kListed},
    {"", "check", "check", set_check, kListed},
    {"", "dry-run", "dry-run", set_dry_run, kListed},
    {"", "append", "append", set_append, kUnlisted},  // the README and the man page tell it
    {"", "table", "table", set_table, kListed},
    {"", "apply", "apply", set_apply, kListed},
    {"", "journal", "journal", set_journal, kListed},
    {"", "undo", nullptr, set_undo, kListed},
    {"h", "help", "help", ask_help, kListed},
    {"?", nullptr, nullptr, ask_help, kUnlisted},
    {"", "version", "version", ask_version, kListed},
};

}  // namespace

std::span<const Option> all_options() { return kOptions; }

const Option* find_long_option(std::string_view name) {
  for (const Option& o : all_options())
    if (o.long_name != nullptr && same_option_name(name, o.long_name)) return &o;
  return nullptr;
}

const Option* find_short_option(char letter) {
  for (const Option& o : all_options())
    if (letter != '\0' && std::string_view(o.letters).find(letter) != std::string_view::npos) return &o;
  return nullptr;
}

const char* const kBanner = "Quillarn v.0.07 build 2015.0204";

namespace {

// Follows the line that names the program.
const char* const kHelpText =
    "Usage: tarnwick -<command><value>...--<command>=<value>...[file.ogg]\n"
    "\n"
    "Commands:\n"
    "-l,--log_file\t\t- enable log file default: tarnwick.log;\n"
    "-f,--cfg_file=FILE\t- read options from a configuration file;\n"
    "-C,--correct\t\t- correct ogg comment (to default);\n"
    "-Cq;mid;mad;bv;gt;maid , --correct=q;mid;mad;bv;gt;maid -\n"
    " correct ogg comment to value Quality;MinDist;MaxDist;BaseVolume;GameTypes;MaxAIDist;\n"
    "-CHxxxxxxxxxxxxxxxx , --correcthex=xxxxxxxxxxxxxxxx -\n"
    " correct ogg comment to xxxxxxx value (xx - HEX dump 48 chars/24 Bytes);\n"
    "-D,--delete\t\t- delete file(s) if ogg comment correct !!!;\n"
    "-F,--folder\t\t- scan files in folder;\n"
    "-I,--info\t\t- output comment info;\n"
    "-IH\t\t\t- output comment info in HEX;\n"
    "-Y,--yes\t\t- correcting ogg comment always;\n"
    "-jN,--jobs=N\t\t- handle N files at once (1-64);\n"
    "--check\t\t\t- read every page of the file(s), change nothing, sum up;\n"
    "--dry-run\t\t- tell what -C, -D or --apply would do, do nothing;\n"
    "--table=FILE\t\t- write a table of the files handled (.csv or .json);\n"
    "--apply=FILE\t\t- give each file the block its row of a table names;\n"
    "--journal=FILE\t\t- keep the journal of what the run changes there (none: no journal);\n"
    "--undo[=FILE]\t\t- take back the changes of the last run (or of that journal);\n"
    "--version\t\t- show the program's version;\n"
    "-h,--help\t\t- show this screen.\n"
    "\n";

}  // namespace

std::string help_screen() {
  std::string s = kBanner;
  ((s += '\n') += platform::kProgramName) += " - fix comment in ogg file(s)\n";
  return s += kHelpText;
}

std::string version_line() { return std::string("tarnwick ") + TARNWICK_VERSION + "\n"; }

}  // namespace tarnwick
