// The command line and the configuration file, in process: argument tables
// into the settings value, record bytes, outcome (a run, the help screen, the
// version, a refusal) and the text to print; and the table of options
// against the help screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/cmdline.h"
#include "frontend/config.h"
#include "frontend/options.h"
#include "platform/ascii.h"
#include "handling/settings.h"
#include "record/record.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using enum ParseOutcome;
using enum Correction;
using enum InfoLevel;

// Lays six values out as the 24 bytes of a record, in argument order: q at offset 0, mind at 4,
// maxd at 8, vol at 12, type at 16 and maxai at 20. Floats go in by bit pattern, not by value, so
// mind = 2 becomes 0x40000000 and bytes 4 to 7 read 00 00 00 40.
Record rec(std::int32_t q, float mind, float maxd, float vol, std::uint32_t type, float maxai) {
  const std::uint32_t w[6] = {static_cast<std::uint32_t>(q), std::bit_cast<std::uint32_t>(mind),
                              std::bit_cast<std::uint32_t>(maxd), std::bit_cast<std::uint32_t>(vol), type,
                              std::bit_cast<std::uint32_t>(maxai)};
  Record r{};
  for (std::size_t k = 0; k < 6; ++k) {
    // Shifting puts the low byte first whatever the byte order of the machine running the test. A
    // type of 0x80100000 (k = 4) fills bytes 16 to 19 with 00 00 10 80.
    for (std::size_t b = 0; b < 4; ++b) r[4 * k + b] = static_cast<std::uint8_t>(w[k] >> (8 * b));
  }
  return r;
}

// Each byte holds its own index, so a hex dump stored with a byte swapped, shifted or dropped
// can't compare equal by chance.
Record counting_record() {
  Record r{};
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<std::uint8_t>(k);
  return r;
}
// Must stay in step with counting_record(): two digits per byte in storage order, so the third
// pair, "02", is byte 2.
const char* const kCountingHex = "000102030405060708090a0b0c0d0e0f1011121314151617";

// What a run of the parser comes to.
struct State {
  ParseOutcome outcome = kRun;
  std::vector<std::string> inputs = {};
  std::string folder = {};
  std::string log_name = {};
  std::string config_name = {};
  bool delete_good = false;
  Correction correction = kNone;
  bool correct_always = false;
  InfoLevel info_level = kPlain;
  unsigned jobs = 0;
  Record record = kInitialRecord;
  std::string out = {};
  bool check = false;
  bool dry_run = false;
  bool quiet = false;
  bool append = false;
  // Comparing all members means a row also fails when an option disturbs a setting it doesn't
  // mention. A new member needs a line in current() as well, or it will keep its default and hide
  // changes.
  bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* os) {
  *os << "{outcome " << static_cast<int>(s.outcome) << ", inputs";
  for (const std::string& i : s.inputs) *os << " '" << i << "'";
  *os << ", folder '" << s.folder << "', log '" << s.log_name << "', config '" << s.config_name << "', delete "
      << s.delete_good << ", correction " << static_cast<int>(s.correction) << ", always " << s.correct_always
      << ", info " << static_cast<int>(s.info_level) << ", jobs " << s.jobs << ", record";
  for (auto b : s.record) *os << ' ' << static_cast<int>(b);
  *os << ", out '" << s.out << "', check " << s.check << ", dry run " << s.dry_run << ", quiet " << s.quiet
      << ", append " << s.append << "}";
}

State state_of(const Parsed& p) {
  const RunSettings& r = p.settings;
  return {p.outcome,          r.inputs,         r.folder,           r.log_name,    r.config_name,
          r.file.delete_good, r.file.correction, r.file.correct_always, r.file.info_level, r.jobs,
          r.file.record,      p.text,           r.file.check,       r.file.dry_run, r.file.quiet,
          r.append_log};
}

Parsed parse_args(const std::vector<std::string>& args, bool terminal = false) {
  std::vector<const char*> argv{"tarnwick"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), terminal);
}

State parse(const std::vector<std::string>& args) { return state_of(parse_args(args)); }

std::string unknown(const std::string& arg) {
  return std::string("Quillarn v.0.07 build 2015.0204\nERROR:UNKNOWN COMMAND: ") + arg +
         "\nTRY '-h' FOR HELP\nError unknown command - " + arg + "\n";
}
std::string bad_command(const std::string& arg) { return "Error in command: " + arg + "\n"; }
const std::string kHexError = "HEX DUMP Error - must be 24 byte (48 Chars)\n";
const std::string kHexDigitError = "HEX DUMP Error - only hexadecimal digits 0-9, A-F\n";
const std::string kNotFinite =
    "Error in record: MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more.\n";
const std::string kMinAboveMax = "Error in record: MinDist must not be greater than MaxDist.\n";
const std::string kPastSix = "Error in record: MaxAIDist must be the last of the six values.\n";
const std::string kNegativeType = "Error in record: GameTypes must not be negative.\n";

struct CmdCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // The arguments without the program name, which parse() adds.
  std::vector<std::string> args;
  State want;
};

// Prints the name alone, since the arguments of some rows run to hundreds of characters.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

const std::string k300(300, 'n');
const std::string kHex48 = "030000000000803F0000C0410000803F800000080000C041";

// A name part of 300 characters: too long for Linux; Windows finds no such file.
#ifdef _WIN32
const std::string kReasonTooLong = "  reason: no such file or folder\n";
#else
const std::string kReasonTooLong = "  reason: the name is too long\n";
#endif

const std::vector<CmdCase> kCmdCases = {
    // Plain arguments.
    {"file", {"a.ogg"}, {.inputs = {"a.ogg"}}},
    {"every_file_kept_in_order", {"a.ogg", "b.ogg", "a.ogg"}, {.inputs = {"a.ogg", "b.ogg", "a.ogg"}}},
    {"empty_argument_names_nothing", {"a.ogg", ""}, {.inputs = {"a.ogg"}}},
    {"file_long_kept_whole", {k300}, {.inputs = {k300}}},
    // Short options.
    {"log_default", {"-l"}, {.log_name = "tarnwick.log"}},
    {"log_verbatim", {"-lmy log.txt"}, {.log_name = "my log.txt"}},
    {"log_long_kept_whole", {"-l" + k300}, {.log_name = k300}},
    {"folder_default", {"-F"}, {.folder = "."}},
    {"folder_verbatim", {"-Fdir x"}, {.folder = "dir x"}},
    {"folder_long_kept_whole", {"-F" + k300}, {.folder = k300}},
    {"bat", {"-B"}, {}},
    {"delete_ignores_rest", {"-Dxyz"}, {.delete_good = true}},
    {"yes", {"-Y"}, {.correct_always = true}},
    {"info", {"-I"}, {.info_level = kInfo}},
    {"info_hex", {"-IH"}, {.info_level = kInfoHex}},
    {"info_lower_h", {"-Ih"}, {.info_level = kInfo}},
    {"info_hex_then_info", {"-IH", "-I"}, {.info_level = kInfo}},
    // A value is ignored, as every switch's is on the command line.
    {"check", {"--CHECK=no"}, {.check = true}},
    {"quiet", {"-q"}, {.quiet = true}},
    {"quiet_long", {"--Quiet"}, {.quiet = true}},
    {"dry_run", {"--Dry-Run"}, {.dry_run = true}},
    {"dry_run_underscore", {"--dry_run"}, {.dry_run = true}},
    {"dry_run_no_separator", {"--DRYRUN"}, {.dry_run = true}},
    {"log_file_dash", {"--log-file=a.log"}, {.log_name = "a.log"}},
    {"correcthex_with_separator", {std::string("--Correct_Hex=") + kCountingHex},
     {.correction = kCorrectGiven, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"dry_run_blank_unknown", {"--dry run"}, {.outcome = kError, .out = unknown("--dry run")}},
    {"dry_run_dot_unknown", {"--dry.run"}, {.outcome = kError, .out = unknown("--dry.run")}},
    // The log is added to; a value is ignored, as every switch's is.
    {"append", {"-l", "--append"}, {.log_name = "tarnwick.log", .append = true}},
    {"append_any_form", {"--APPEND=no"}, {.append = true}},
    // Unknown commands; nothing after the refused argument is looked at.
    {"lone_dash", {"-"}, {.outcome = kError, .out = unknown("-")}},
    {"unknown_letter", {"-x"}, {.outcome = kError, .out = unknown("-x")}},
    {"lower_c", {"-c"}, {.outcome = kError, .out = unknown("-c")}},
    {"lower_d", {"-d", "a.ogg"}, {.outcome = kError, .out = unknown("-d")}},
    {"earlier_effects_stay", {"-D", "-x", "-Y"}, {.outcome = kError, .delete_good = true, .out = unknown("-x")}},
    {"two_dashes", {"--"}, {.outcome = kError, .out = unknown("--")}},
    {"dashes_then_equals", {"--=x"}, {.outcome = kError, .out = unknown("--=x")}},
    {"dashes_then_space", {"-- delete"}, {.outcome = kError, .out = unknown("-- delete")}},
    {"dashes_then_apostrophe", {"--'delete'"}, {.outcome = kError, .out = unknown("--'delete'")}},
    {"short_long_name", {"--del"}, {.outcome = kError, .out = unknown("--del")}},
    {"tab_in_long_name", {"--delete\t=1"}, {.outcome = kError, .out = unknown("--delete\t=1")}},
    {"long_name_over_255", {"--" + k300}, {.outcome = kError, .out = unknown("--" + k300)}},
    // Long options.
    {"long_delete_any_case", {"--DeLeTe"}, {.delete_good = true}},
    {"long_delete_value_ignored", {"--delete=no"}, {.delete_good = true}},
    {"long_bat", {"--bat"}, {}},
    {"long_info", {"--INFO"}, {.info_level = kInfo}},
    {"long_yes", {"--yes=1"}, {.correct_always = true}},
    {"long_log", {"--log_file=Run.LOG"}, {.log_name = "Run.LOG"}},
    {"long_log_blanks_around_equals", {"--LOG_FILE = run.log"}, {.log_name = "run.log"}},
    {"long_log_value_ends_at_blank", {"--log_file=a b"}, {.log_name = "a"}},
    {"long_log_no_value", {"--log_file"}, {.log_name = "tarnwick.log"}},
    {"long_log_empty_value", {"--log_file="}, {.log_name = "tarnwick.log"}},
    {"long_log_blank_value", {"--log_file=  "}, {.log_name = "tarnwick.log"}},
    {"long_log_apostrophe", {"--log_file'x'"}, {.log_name = "tarnwick.log"}},
    {"long_log_no_leftover", {"--folder=dir", "--log_file"}, {.folder = "dir", .log_name = "tarnwick.log"}},
    {"long_log_long_kept_whole", {"--log_file=" + k300}, {.log_name = k300}},
    {"long_folder", {"--folder=Some/Dir"}, {.folder = "Some/Dir"}},
    {"long_folder_no_value", {"--folder"}, {.folder = "."}},
    {"long_folder_empty_value", {"--Folder="}, {.folder = "."}},
    {"cfg_file_no_value", {"--cfg_file", "a.ogg"}, {.outcome = kError, .out = bad_command("--cfg_file")}},
    {"cfg_file_empty_value", {"--cfg_file="}, {.outcome = kError, .out = bad_command("--cfg_file=")}},
    {"cfg_file_missing_goes_on",
     {"--cfg_file=/nonexistent/tarnwick.cfg", "a.ogg"},
     {.inputs = {"a.ogg"},
      .config_name = "/nonexistent/tarnwick.cfg",
      .out = "Config file /nonexistent/tarnwick.cfg not found.\n  reason: no such file or folder\n"}},
    {"f_missing_stops",
     {"-f/nonexistent/x.cfg", "a.ogg"},
     {.outcome = kError,
      .config_name = "/nonexistent/x.cfg",
      .out = "Config file: /nonexistent/x.cfg\nConfig file /nonexistent/x.cfg not found.\n"
             "  reason: no such file or folder\n"
             "Config file /nonexistent/x.cfg not found\n  reason: no such file or folder\n"}},
    {"f_name_long_kept_whole",
     {"-f/" + k300},
     {.outcome = kError,
      .config_name = "/" + k300,
      .out = "Config file: /" + k300 + "\nConfig file /" + k300 + " not found.\n" + kReasonTooLong + "Config file /" +
             k300 + " not found\n" + kReasonTooLong}},
    // "-C" and its six values.
    {"correct", {"-C"}, {.correction = kCorrect}},
    {"correct_default_values", {"-C3;1;24;1;134217856;24"}, {.correction = kCorrectGiven}},
    {"correct_values", {"-C1;2;3;4;5;6"}, {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_values_fractions",
     {"-C-7;0.5;1e2;1.25;2148532224;24.5"},
     {.correction = kCorrectGiven, .record = rec(-7, 0.5f, 100.0f, 1.25f, 0x80100000u, 24.5f)}},
    {"correct_text_after_sixth",
     {"-C-7;0.5;1e2;1.25;2148532224;24.5xyz"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C-7;0.5;1e2;1.25;2148532224;24.5xyz")}},
    // Values read but senseless are the record's error; the record stays.
    {"correct_negative_volume",
     {"-C-7;0.5;1e2;-1.25;2148532224;24.5"},
     {.outcome = kError, .correction = kCorrectGiven, .out = kNotFinite}},
    {"correct_seventh_value",
     {"-C1;2;3;4;5;6", "-C3;1;24;1;134217856;24;7", "a.ogg"},
     {.outcome = kError, .correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6), .out = kPastSix}},
    {"correct_min_above_max", {"-C3;2;1;1;5;1", "a.ogg"}, {.outcome = kError, .correction = kCorrectGiven, .out = kMinAboveMax}},
    {"correct_min_equals_max", {"-C3;2;2;0;5;0"}, {.correction = kCorrectGiven, .record = rec(3, 2, 2, 0, 5, 0)}},
    {"correct_negative_zeros_taken", {"-C3;-0;-0;-0;5;-0"}, {.correction = kCorrectGiven, .record = rec(3, -0.0f, -0.0f, -0.0f, 5, -0.0f)}},
    {"correct_tiny_negative", {"-C3;1;2;1;5;-1e-45"}, {.outcome = kError, .correction = kCorrectGiven, .out = kNotFinite}},
    {"correct_senseless_keeps_record",
     {"-C1;2;3;4;5;6", "--correct=1;3;2;4;5;6"},
     {.outcome = kError, .correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6), .out = kMinAboveMax}},
    {"correct_unreadable_before_senseless",
     {"-C3;-1;2;1;5"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;-1;2;1;5")}},
    {"correct_blanks_before_numbers",
     {"-C 1; 2;\t3; 4; 5; 6"},
     {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_negative_type", {"-C3;1;24;1;-1;24"}, {.outcome = kError, .correction = kCorrectGiven, .out = kNegativeType}},
    {"correct_type_by_name",
     {"-C3;2;40;0.8;npc STEP;30"},
     {.correction = kCorrectGiven, .record = rec(3, 2, 40, 0.8f, 0x20008000u, 30)}},
    {"correct_type_unknown_name",
     {"-C3;2;40;0.8;NPC stop;30"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;2;40;0.8;NPC stop;30")}},
    {"correct_int_range_ends",
     {"-C-2147483648;1;24;1;4294967295;24"},
     {.correction = kCorrectGiven, .record = rec(INT32_MIN, 1, 24, 1, 0xFFFFFFFFu, 24)}},
    {"correct_five_values",
     {"-C1;2;3;4;5", "a.ogg"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C1;2;3;4;5")}},
    {"correct_blank_before_separator",
     {"-C1 ;2;3;4;5;6"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C1 ;2;3;4;5;6")}},
    {"correct_type_too_big",
     {"-C3;1;24;1;4294967296;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;1;24;1;4294967296;24")}},
    {"correct_type_far_below_zero",
     {"-C3;1;24;1;-2147483649;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = kNegativeType}},
    // The sound type, a bit set, also in hexadecimal; the quality only in decimal.
    {"correct_hex_type", {"-C3;1;24;1;0x08000080;24"}, {.correction = kCorrectGiven}},
    {"correct_hex_type_capital_x_and_blank",
     {"-C1;2;3;4; 0XfFfFfFfF;6"},
     {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 0xFFFFFFFFu, 6)}},
    {"correct_hex_type_leading_zeros", {"-C1;2;3;4;0x000000008;6"}, {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 8, 6)}},
    {"correct_hex_type_too_big",
     {"-C3;1;24;1;0x100000000;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;1;24;1;0x100000000;24")}},
    {"correct_hex_type_no_digits",
     {"-C3;1;24;1;0x;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;1;24;1;0x;24")}},
    {"correct_hex_type_signed",
     {"-C3;1;24;1;-0x1;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;1;24;1;-0x1;24")}},
    {"correct_hex_type_not_a_digit",
     {"-C3;1;24;1;0x8g;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C3;1;24;1;0x8g;24")}},
    {"correct_hex_quality_refused",
     {"-C0x3;1;24;1;5;24"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-C0x3;1;24;1;5;24")}},
    {"correct_quality_not_a_number", {"-Cx"}, {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("-Cx")}},
    {"correct_keeps_record", {"-C1;2;3;4;5;6", "-C"}, {.correction = kCorrect, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_refused_keeps_record",
     {"-C1;2;3;4;5;6", "-C9;9;9;9;9"},
     {.outcome = kError, .correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6), .out = bad_command("-C9;9;9;9;9")}},
    // "--correct" and its length window.
    {"long_correct", {"--CORRECT"}, {.correction = kCorrect}},
    {"long_correct_empty_value", {"--correct="}, {.outcome = kError, .correction = kCorrect, .out = bad_command("--correct=")}},
    {"long_correct_five_values",
     {"--correct=1;2;3;4;5"},
     {.outcome = kError, .correction = kCorrect, .out = bad_command("--correct=1;2;3;4;5")}},
    {"long_correct_18",
     {"--correct=1234567890"},
     {.outcome = kError, .correction = kCorrect, .out = bad_command("--correct=1234567890")}},
    {"long_correct_six_values", {"--correct=1;2;3;4;5;6"}, {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"long_correct_blanks_around_equals",
     {"--correct = 3;1;24;1;134217856;24"},
     {.correction = kCorrectGiven}},
    {"long_correct_unreadable_value",
     {"--correct=1;2;3;4;5;x;"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("--correct=1;2;3;4;5;x;")}},
    {"long_correct_long_no_value",
     {"--correct            "},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("--correct            ")}},
    {"long_correct_value_ends_at_blank",
     {"--correct=1;2;3;4;5; 6"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("--correct=1;2;3;4;5; 6")}},
    {"long_correct_name_cut_at_blank",
     {"--correct=3;2;40;0.8;NPC step;30"},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("--correct=3;2;40;0.8;NPC step;30")}},
    {"long_correct_seventh_value",
     {"--correct=3;1;24;1;0x08000080;24;7"},
     {.outcome = kError, .correction = kCorrectGiven, .out = kPastSix}},
    // Hex dumps.
    {"hex_initial", {"-CH" + kHex48}, {.correction = kCorrectGiven}},
    {"hex_counting", {std::string("-CH") + kCountingHex}, {.correction = kCorrectGiven, .record = counting_record()}},
    {"hex_47", {"-CH" + kHex48.substr(1)}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"hex_49", {"-CH" + kHex48 + "0"}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"hex_nothing", {"-CH"}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"hex_mixed_case", {"-CHabABfF" + std::string(42, '0')},
     {.correction = kCorrectGiven, .record = {0xAB, 0xAB, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    // Anything but a hex digit refuses the dump, after the length test, and
    // leaves the record as it was: a letter O for a zero, letters past F, a
    // sign or a blank inside a pair, a digit beyond the ASCII ones.
    {"hex_letter_o", {"-CH" + kHex48.substr(0, 14) + "8O" + kHex48.substr(16)},
     {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"hex_zz_last", {"-CH" + kHex48.substr(0, 46) + "ZZ"}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"hex_sign", {"-CH+f" + kHex48.substr(2)}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"hex_blank", {"-CH a" + kHex48.substr(2)}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"hex_high_byte", {"-CH\xB9" "0" + kHex48.substr(2)}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"hex_47_non_digits", {"-CH" + std::string(47, 'z')}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"long_hex_non_digit", {"--correcthex=" + kHex48.substr(0, 47) + "g"},
     {.outcome = kError, .correction = kCorrectGiven, .out = kHexDigitError}},
    {"long_hex",
     {std::string("--correcthex=") + kCountingHex},
     {.correction = kCorrectGiven, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"long_hex_blanks_around_equals",
     {std::string("--CorrectHex = ") + kCountingHex},
     {.correction = kCorrectGiven, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"long_hex_47", {"--correcthex=" + kHex48.substr(1)}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"long_hex_49", {"--correcthex=" + kHex48 + "0"}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"long_hex_no_value", {"--correcthex"}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    {"long_hex_over_255", {"--correcthex=" + k300}, {.outcome = kError, .correction = kCorrectGiven, .out = kHexError}},
    // Files handled at once: digits only, 1 to 64.
    {"jobs_short", {"-j4"}, {.jobs = 4}},
    {"jobs_leading_zeros", {"-j007"}, {.jobs = 7}},
    {"jobs_bounds", {"-j1", "--jobs=64"}, {.jobs = 64}},
    {"jobs_long_any_case", {"--JOBS=16"}, {.jobs = 16}},
    {"jobs_no_value", {"-j", "-D"}, {.outcome = kError, .out = bad_command("-j")}},
    {"jobs_zero", {"-j0"}, {.outcome = kError, .out = bad_command("-j0")}},
    {"jobs_too_many", {"-j65"}, {.outcome = kError, .out = bad_command("-j65")}},
    {"jobs_huge", {"-j99999999999999999999"}, {.outcome = kError, .out = bad_command("-j99999999999999999999")}},
    {"jobs_not_digits", {"-j4x"}, {.outcome = kError, .out = bad_command("-j4x")}},
    {"jobs_signed", {"-j+4"}, {.outcome = kError, .out = bad_command("-j+4")}},
    {"jobs_blank", {"-j 4"}, {.outcome = kError, .out = bad_command("-j 4")}},
    {"jobs_long_no_value", {"--jobs"}, {.outcome = kError, .out = bad_command("--jobs")}},
    {"jobs_long_empty", {"--jobs="}, {.outcome = kError, .out = bad_command("--jobs=")}},
    {"jobs_long_zero", {"--jobs=00"}, {.outcome = kError, .out = bad_command("--jobs=00")}},
    // The help screen and the version end the reading where they stand: what
    // came before stays set and said, nothing after is read.
    {"help_short", {"-h"}, {.outcome = kShowHelp}},
    {"help_question_mark_with_rest", {"-?x"}, {.outcome = kShowHelp}},
    {"help_long_any_case_with_value", {"--HeLp=no"}, {.outcome = kShowHelp}},
    {"help_after_settings", {"a.ogg", "-D", "-h", "-x", "b.ogg"}, {.outcome = kShowHelp, .inputs = {"a.ogg"}, .delete_good = true}},
    {"help_after_message",
     {std::string("--correcthex=") + kCountingHex, "-h"},
     {.outcome = kShowHelp, .correction = kCorrectGiven, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"version", {"--VERSION", "-x"}, {.outcome = kShowVersion}},
    {"version_short_unknown", {"-V"}, {.outcome = kError, .out = unknown("-V")}},
    {"refusal_before_help", {"-x", "-h"}, {.outcome = kError, .out = unknown("-x")}},
    {"refusal_before_version", {"-j0", "--version"}, {.outcome = kError, .out = bad_command("-j0")}},
};

class ParseCommandLine : public testing::TestWithParam<CmdCase> {};

TEST_P(ParseCommandLine, Table) {
  const CmdCase& c = GetParam();
  EXPECT_EQ(parse(c.args), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, testing::ValuesIn(kCmdCases),
                         [](const testing::TestParamInfo<CmdCase>& i) { return std::string(i.param.name); });

// A scratch file that is removed with the object.
class TempFile {
 public:
  // Writes `content` to a new file in the temporary directory and closes it, so that it can be
  // opened by name straight away. ASSERT macros can't be used in a constructor; a failure here is
  // recorded with EXPECT and the test carries on with a path that may not exist.
  explicit TempFile(const std::string& content) {
    // Test processes run side by side: the name must differ between them.
    static const unsigned process_tag = std::random_device{}();
    // Tells files of the same process apart: the first name ends in "_0.cfg", the second in
    // "_1.cfg". The counter isn't synchronised, so create these objects from one thread.
    static int counter = 0;
    path_ = (fs::temp_directory_path() /
             ("tarnwick_frontend_" + std::to_string(process_tag) + "_" + std::to_string(counter++) + ".cfg"))
                .string();
    // Binary mode keeps line ends exactly as given; on a platform that translates them, the cases
    // with "\r\n" and bare "\n" would otherwise test something else.
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // Writes by size, not up to the first zero, which the case with a zero byte inside its value
      // depends on.
      EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
      // Closing flushes the data, so a full disk may show only here, and the parser would see an
      // incomplete file if it opened it earlier.
      EXPECT_EQ(std::fclose(f), 0);
    }
  }
  ~TempFile() {
    std::error_code ec;
    // The error_code form reports failure without throwing, which matters in a destructor. A file
    // that is already gone is no error.
    fs::remove(path_, ec);
  }
  // A copy would remove the file while the other object still used it. Deleting the copy
  // operations also leaves the class without a move.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ConfigCase {
  const char* name;
  std::string content;
  std::string input;  // expected: the input the file names, or "keep" for none
  std::string log_name;  // expected; the log name starts as "keep"
  std::string out;  // expected on the console, "{F}" standing for the file's name
};

// The report of an entry whose key the file does not take.
std::string ignored(int line, const std::string& text) {
  return "Ignored entry in {F}, line " + std::to_string(line) + ": " + text + "\n";
}

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// One character more than is kept, the smallest value that gets cut.
const std::string k255(255, 'v');

const std::vector<ConfigCase> kConfigCases = {
    {"empty", "", "keep", "keep", ""},
    {"both_keys", "inp_file=a.ogg\nlog_file=b.log\n", "a.ogg", "b.log", ""},
    {"keys_any_case_values_keep_case", "INP_File = MyFile.OGG\nLOG_FILE=Run.Log", "MyFile.OGG", "Run.Log", ""},
    {"second_entry_wins", "log_file=one.log log_file=two.log", "keep", "two.log", ""},
    {"other_keys_ignored", "colour=x\nhelpme=1\ncfg_file=y\n", "keep", "keep",
     ignored(1, "colour=x") + ignored(2, "helpme=1") + ignored(3, "cfg_file=y")},
    {"value_ends_at_space", "inp_file=a b.ogg\nlog_file=l", "a", "l", ignored(1, "b.ogg")},
    {"tab_before_equals_joins_key", "inp_file\t=a.ogg\nlog_file=l", "keep", "l", ignored(1, "inp_file\t=a.ogg")},
    {"tab_after_value_joins_value", "inp_file=a.ogg\t\nlog_file=l", "a.ogg\t", "l", ""},
    {"crlf_line_ends", "inp_file=a.ogg\r\nlog_file=b.log\r\n", "a.ogg", "b.log", ""},
    {"value_on_next_line", "inp_file\n  =\n\n   a.ogg   log_file=\r\nb.log", "a.ogg", "b.log", ""},
    {"white_space_at_start", " \n\t\r\n  inp_file=a.ogg", "a.ogg", "keep", ""},
    {"equals_where_key_begins", "=inp_file=a.ogg", "a.ogg", "keep", ""},
    {"apostrophes_skipped", "'quoted' inp_file=a.ogg", "a.ogg", "keep", ignored(1, "quoted")},
    {"apostrophe_after_key", "'inp_file'=a.ogg", "keep", "keep", ignored(1, "a.ogg")},
    {"value_in_apostrophes", "inp_file='a.ogg'\nlog_file=l", "keep", "l", ignored(1, "a.ogg")},
    {"value_with_equals", "inp_file=a=b\nlog_file=l", "a", "l", ignored(1, "b")},
    {"key_without_equals", "inp_file\nlog_file=l", "keep", "l", ""},
    {"key_equals_at_end", "log_file=l\ninp_file=", "keep", "l", ""},
    {"key_equals_then_equals", "inp_file==x.ogg", "keep", "keep", ignored(1, "x.ogg")},
    {"each_word_without_equals_told_once", "stray word log_file=l", "keep", "l",
     ignored(1, "stray") + ignored(1, "word")},
    {"value_255_kept_whole", "inp_file=" + k255, k255, "keep", ""},
    {"value_300_kept_whole", "inp_file=" + std::string(300, 'v') + " log_file=l", std::string(300, 'v'), "l", ""},
    {"log_value_70000_kept_whole", "log_file=" + std::string(70000, 'w') + "\ninp_file=a", "a",
     std::string(70000, 'w'), ""},
    {"key_300_ignored", std::string(300, 'k') + "=v log_file=l", "keep", "l", ignored(1, std::string(300, 'k') + "=v")},
    {"zero_byte_ends_value", std::string("inp_file=ab\0cd log_file=l", 25), "ab", "l", ""},
    // The line a key stands on, counted from 1 at each LF; the entry as it
    // stands, white space within it that crosses a line as one space.
    {"line_numbers", "\n\r\n  \n\tinp_file=a.ogg\n\n  colour = red\n", "a.ogg", "keep", ignored(6, "colour = red")},
    {"value_lines_below_key", "colour\n=\n\nred\nsize\t=  1", "keep", "keep",
     ignored(1, "colour = red") + ignored(5, "size\t=  1")},
    {"crlf_lines_told_without_cr", "a=1\r\n\r\nb\r\n", "keep", "keep", ignored(1, "a=1") + ignored(3, "b")},
    {"lone_cr_is_white_space", "a=1\r\r\nb\rc\n", "keep", "keep", ignored(1, "a=1") + ignored(2, "b") + ignored(2, "c")},
    {"cr_at_end_without_lf", "log_file=l\nx\r", "keep", "l", ignored(2, "x")},
    // A value in double quotes holds white space and every other character
    // up to the closing quote; a backslash is a backslash.
    {"quoted_value", "inp_file = \"a b.ogg\"\nlog_file=\"l\"", "a b.ogg", "l", ""},
    {"quoted_value_holds_anything", "inp_file=\"#1 = 'x'\t\"", "#1 = 'x'\t", "keep", ""},
    {"quoted_windows_path", "inp_file = \"C:\\Game\\npc voices\\\"", "C:\\Game\\npc voices\\", "keep", ""},
    {"quoted_value_on_later_line", "inp_file\n=\n  \"a b\"\r\nlog_file=l", "a b", "l", ""},
    {"quoted_empty_names_nothing", "inp_file = \"\"\nlog_file=l", "keep", "l", ""},
    {"quote_ends_value", "inp_file=\"a\"b.ogg", "a", "keep", ignored(1, "b.ogg")},
    {"quote_inside_run_kept", "inp_file=a\"b", "a\"b", "keep", ""},
    {"quoted_value_of_ignored_entry", "colour = \"dark red\" inp_file=a", "a", "keep", ignored(1, "colour = \"dark red\"")},
    {"unclosed_quote_of_ignored_entry", "colour = \"dark red\ninp_file=a", "a", "keep", ignored(1, "colour = \"dark red")},
    // A "#" where a key or a value would begin starts a comment to the end
    // of its line, which ends the entry; elsewhere it is a character.
    {"comments", "# a comment\ninp_file=a.ogg # the file\n#log_file=x\n  ## log_file=y\n", "a.ogg", "keep", ""},
    {"comment_ends_entry", "inp_file = # later\na.ogg\nlog_file=l#1", "keep", "l#1", ignored(2, "a.ogg")},
    {"comment_before_equals", "inp_file # x\n= a.ogg", "keep", "keep", ignored(2, "a.ogg")},
    {"hash_inside_word", "inp_file=a#b.ogg log_file=#", "a#b.ogg", "keep", ""},
    {"hash_in_key_ignored", "log#file=l", "keep", "keep", ignored(1, "log#file=l")},
    // A UTF-8 byte order mark at the start is no part of the first entry;
    // anywhere else it is.
    {"byte_order_mark_skipped", "\xEF\xBB\xBF# plan\ninp_file=a.ogg", "a.ogg", "keep", ""},
    {"byte_order_mark_only", "\xEF\xBB\xBF", "keep", "keep", ""},
    {"byte_order_mark_later", "inp_file=a.ogg \xEF\xBB\xBF#", "a.ogg", "keep", ignored(1, "\xEF\xBB\xBF#")},
    {"short_file", "l", "keep", "keep", ignored(1, "l")},
    // A key is read whole and kept as its first 255 characters: what lies
    // past them does not become a key of its own.
    {"key_past_255_is_one_entry", std::string(255, 'k') + "inp_file=a.ogg", "keep", "keep",
     ignored(1, std::string(255, 'k') + "inp_file=a.ogg")},
};

class ConfigFile : public testing::TestWithParam<ConfigCase> {};

// The entries apply to the settings read so far: the inputs named before
// stay first, a log named before stays unless an entry names another.
TEST_P(ConfigFile, Table) {
  const ConfigCase& c = GetParam();
  const TempFile cfg(c.content);
  Parsed p;
  p.settings.inputs = {"keep"};
  p.settings.log_name = "keep";
  EXPECT_EQ(read_config_file(p, cfg.path().c_str(), all_options()), ConfigRead::kRead);
  std::string want = c.out;
  for (std::size_t at = want.find("{F}"); at != std::string::npos; at = want.find("{F}", at))
    want.replace(at, 3, cfg.path());
  EXPECT_EQ(p.text, want);
  EXPECT_EQ(p.outcome, kRun);
  std::vector<std::string> inputs = {"keep"};
  if (c.input != "keep") inputs.push_back(c.input);
  EXPECT_EQ(p.settings.inputs, inputs);
  EXPECT_EQ(p.settings.log_name, c.log_name);
  EXPECT_TRUE(p.settings.folder.empty());
  EXPECT_EQ(p.settings.file.record, kInitialRecord);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

TEST(ConfigFileMissing, MessageAndNoChange) {
  Parsed p;
  p.settings.inputs = {"keep"};
  EXPECT_EQ(read_config_file(p, "/nonexistent/tarnwick.cfg", all_options()), ConfigRead::kNotFound);
  EXPECT_EQ(p.text, "Config file /nonexistent/tarnwick.cfg not found.\n  reason: no such file or folder\n");
  EXPECT_EQ(p.settings.inputs, std::vector<std::string>{"keep"});
  EXPECT_TRUE(p.settings.log_name.empty());
}

// The configuration file takes effect where it stands among the arguments.
class ConfigOnCommandLine : public testing::Test {
 protected:
  TempFile cfg{"inp_file=from_cfg.ogg\nlog_file=cfg.log\n"};
};

// Every input named is kept, in the order named: arguments and the
// configuration file's "inp_file" entries alike.
TEST_F(ConfigOnCommandLine, FileNameAfterConfigComesAfter) {
  const State s = parse({"-f" + cfg.path(), "arg.ogg"});
  EXPECT_EQ(s.outcome, kRun);
  EXPECT_EQ(s.out, "Config file: " + cfg.path() + "\n");
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"from_cfg.ogg", "arg.ogg"}));
  EXPECT_EQ(s.log_name, "cfg.log");
  EXPECT_EQ(s.config_name, cfg.path());
}

TEST_F(ConfigOnCommandLine, ConfigAfterFileNameComesAfter) {
  const State s = parse({"arg.ogg", "-larg.log", "--CFG_FILE=" + cfg.path(), "-D", "", "x.ogg", "arg.ogg"});
  EXPECT_EQ(s.outcome, kRun);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"arg.ogg", "from_cfg.ogg", "x.ogg", "arg.ogg"}));
  EXPECT_EQ(s.log_name, "cfg.log");
  EXPECT_TRUE(s.delete_good);
}

TEST_F(ConfigOnCommandLine, ConfigAfterFileNameSetsTheLast) {
  const State s = parse({"arg.ogg", "-larg.log", "--CFG_FILE=" + cfg.path(), "-D"});
  EXPECT_EQ(s.outcome, kRun);
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"arg.ogg", "from_cfg.ogg"}));
  EXPECT_EQ(s.log_name, "cfg.log");
  EXPECT_TRUE(s.delete_good);
}

// Every option under its long name, the switches bare or with "yes" or "no".
// A refused value is told as the command line tells it, the entry shown as
// key=value, and ends the reading; arguments after the file still win.
struct ConfigKeyCase {
  const char* name;
  std::string content;
  std::vector<std::string> before;  // arguments before "--cfg_file="
  std::vector<std::string> after;   // and after it
  State want;                       // inputs, config_name and out are filled in
};

void PrintTo(const ConfigKeyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ConfigKeyCase> kConfigKeyCases = {
    {"folder", "folder = sounds", {}, {}, {.folder = "sounds"}},
    {"folder_bare_is_working_folder", "FOLDER", {}, {}, {.folder = "."}},
    {"correct_bare", "correct", {}, {}, {.correction = kCorrect}},
    {"correct_values_hex_type", "correct = 1;2;3;4;0x08000080;6", {}, {},
     {.correction = kCorrectGiven, .record = rec(1, 2, 3, 4, 0x08000080u, 6)}},
    {"correct_too_few_values", "correct = 1;2;3\ndelete", {}, {},
     {.outcome = kError, .correction = kCorrectGiven, .out = bad_command("correct=1;2;3")}},
    {"correct_senseless", "Correct=3;2;1;1;5;1", {}, {},
     {.outcome = kError, .correction = kCorrectGiven, .out = kMinAboveMax}},
    {"correcthex", std::string("correcthex = ") + kCountingHex, {}, {},
     {.correction = kCorrectGiven, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"switches_bare", "delete\nyes\ncheck\ndry-run\nbat", {}, {},
     {.delete_good = true, .correct_always = true, .check = true, .dry_run = true}},
    {"switches_yes_any_case", "delete = YES\nyes=Yes\ndry-run=yes", {}, {},
     {.delete_good = true, .correct_always = true, .dry_run = true}},
    {"switch_no_turns_off", "delete = no\ncheck=NO", {"-D"}, {}, {}},
    {"switch_other_value_refused", "dry-run\ndelete = maybe\nyes", {}, {},
     {.outcome = kError, .out = bad_command("delete=maybe"), .dry_run = true}},
    {"info", "info", {}, {}, {.info_level = kInfo}},
    {"info_hex", "info = HEX", {}, {}, {.info_level = kInfoHex}},
    {"info_no", "info = no", {"-IH"}, {}, {}},
    {"info_refused", "info = h", {}, {}, {.outcome = kError, .out = bad_command("info=h")}},
    {"jobs", "jobs = 8", {}, {}, {.jobs = 8}},
    {"jobs_refused_in_lower_case", "JOBS = 99", {}, {}, {.outcome = kError, .out = bad_command("jobs=99")}},
    {"jobs_without_value", "jobs", {}, {}, {.outcome = kError, .out = bad_command("jobs")}},
    {"command_line_after_wins", "jobs = 8\nfolder = a", {"-j2"}, {"-j3", "-Fb"}, {.folder = "b", .jobs = 3}},
    {"command_line_before_loses", "jobs = 8", {"-j2"}, {}, {.jobs = 8}},
    {"version_ends_reading", "version\njobs = 8", {}, {"-j2"}, {.outcome = kShowVersion}},
    {"cfg_file_not_a_key", "cfg_file = other.cfg", {}, {}, {.out = "Ignored entry in {F}, line 1: cfg_file = other.cfg\n"}},
    // Keys are matched as long names are: a dry run spelt like log_file is one.
    {"dry_run_underscore", "dry_run\ncorrect", {}, {}, {.correction = kCorrect, .dry_run = true}},
    {"append", "log_file = a.log\nAppend = yes", {}, {}, {.log_name = "a.log", .append = true}},
    {"append_no", "append = no", {"--append"}, {}, {}},
    // A value in quotes is refused as any other value, the quotes left out;
    // one whose quote its line does not close is refused with the quote.
    {"quoted_value_refused", "jobs = \"8 \"\ndelete", {}, {}, {.outcome = kError, .out = bad_command("jobs=8 ")}},
    {"quoted_folder", "folder = \"npc voices\"", {}, {}, {.folder = "npc voices"}},
    {"unclosed_quote_refused", "delete\nfolder = \"npc voices\r\nyes", {}, {},
     {.outcome = kError, .delete_good = true, .out = bad_command("folder=\"npc voices")}},
    {"unclosed_quote_at_end", "folder=\"", {}, {}, {.outcome = kError, .out = bad_command("folder=\"")}},
};

class ConfigKeys : public testing::TestWithParam<ConfigKeyCase> {};

TEST_P(ConfigKeys, Table) {
  const ConfigKeyCase& c = GetParam();
  const TempFile cfg(c.content);
  std::vector<std::string> args = c.before;
  args.push_back("--cfg_file=" + cfg.path());
  args.insert(args.end(), c.after.begin(), c.after.end());
  State want = c.want;
  want.config_name = cfg.path();
  for (std::size_t at = want.out.find("{F}"); at != std::string::npos; at = want.out.find("{F}", at))
    want.out.replace(at, 3, cfg.path());
  EXPECT_EQ(parse(args), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigKeys, testing::ValuesIn(kConfigKeyCases),
                         [](const testing::TestParamInfo<ConfigKeyCase>& i) { return std::string(i.param.name); });

// A "help" entry ends the reading of the file and of the arguments, in both
// forms, after what the reading has said so far; a file that cannot be
// opened refuses "-f" but not "--cfg_file".
TEST(ConfigOutcome, HelpEntryAndMissingFileByForm) {
  const TempFile cfg{"inp_file=a.ogg colour=red\nhelp\ninp_file=b.ogg\n"};
  const std::string ignored_line = "Ignored entry in " + cfg.path() + ", line 1: colour=red\n";
  const std::string missing = "Config file /nonexistent/x.cfg not found.\n  reason: no such file or folder\n";
  struct Row {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::vector<std::string> inputs;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{"-f" + cfg.path(), "-x"}, kShowHelp, {"a.ogg"}, "Config file: " + cfg.path() + "\n" + ignored_line},
      {{"--cfg_file=" + cfg.path(), "-x"}, kShowHelp, {"a.ogg"}, ignored_line},
      {{"-f/nonexistent/x.cfg", "c.ogg"}, kError, {}, "Config file: /nonexistent/x.cfg\n" + missing +
                                                       "Config file /nonexistent/x.cfg not found\n  reason: no such file or folder\n"},
      {{"--cfg_file=/nonexistent/x.cfg", "c.ogg"}, kRun, {"c.ogg"}, missing},
  };
  for (const Row& r : rows) {
    const State s = parse(r.args);
    EXPECT_EQ(s.outcome, r.outcome) << r.args[0];
    EXPECT_EQ(s.inputs, r.inputs) << r.args[0];
    EXPECT_EQ(s.out, r.out) << r.args[0];
  }
}

// Text a NaN or an infinity does not take ends it, and a ";" must then
// follow: the command is refused as unreadable, before its values are judged.
TEST(ParseRecordValues, UnreadableSpecialsAreTheCommandsError) {
  for (const std::string bad : {"nan(1", "nan(-1)", "nan(1)x", "nanx", "inf(1)", "infin"}) {
    const State s = parse({"-C3;1;" + bad + ";1;5;1"});
    EXPECT_EQ(s.out, bad_command("-C3;1;" + bad + ";1;5;1")) << bad;
    EXPECT_EQ(s.record, kInitialRecord) << bad;
  }
}

TEST(FoldToLower, FoldsOnlyAsciiCapitals) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"INP_FILE", "inp_file"},
      {"Log_File1=Z", "log_file1=z"},
      {"az@[`{AZ", "az@[`{az"},
      {"\xC4\xD6\xDC-\xE4", "\xC4\xD6\xDC-\xE4"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    fold_to_lower(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// The spellings a long name or a key may take: as written, in capitals, with
// "_" and "-" swapped, without them, and with one after every letter.
std::vector<std::string> spellings(const std::string& name) {
  std::string upper = name;
  std::string swapped = name;
  std::string bare;
  std::string spread = "-";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : swapped) c = c == '_' ? '-' : c == '-' ? '_' : c;
  for (const char c : name) {
    if (c == '_' || c == '-') continue;
    bare += c;
    (spread += c) += '_';
  }
  return {name, upper, swapped, bare, spread};
}

// Every long name of the table is found in every spelling; other text is not.
TEST(OptionNames, EveryLongNameInAnyCaseWithOrWithoutSeparators) {
  for (const Option& o : all_options()) {
    if (o.long_name == nullptr) continue;
    for (const std::string& n : spellings(o.long_name)) EXPECT_EQ(find_long_option(n), &o) << n;
  }
  for (const char* n : {"dry run", "dry.run", "dryrun2", "correc", "correcthexx", "", "_-", "inp_file", "log_fil"})
    EXPECT_EQ(find_long_option(n), nullptr) << n;
}

// A setter for row `Row` that says which row it is.
template <std::size_t Row>
ParseOutcome tell_row(Parsed& p, const Given&) {
  p.say("row %zu\n", Row);
  return kRun;
}
template <std::size_t... Rows>
constexpr std::array<OptionSetter, sizeof...(Rows)> row_tellers(std::index_sequence<Rows...>) {
  return {tell_row<Rows>...};
}

// Every key of the table reaches its row in every spelling, as the long
// names do; "cfg_file" is no key in any.
TEST(OptionNames, EveryKeyInAnyCaseWithOrWithoutSeparators) {
  constexpr auto kTellers = row_tellers(std::make_index_sequence<32>());
  std::vector<Option> rows(all_options().begin(), all_options().end());
  ASSERT_LE(rows.size(), kTellers.size());
  std::string content;
  std::string want;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    rows[k].set = kTellers[k];
    if (rows[k].config_key == nullptr) continue;
    for (const std::string& n : spellings(rows[k].config_key)) {
      content += n + "\n";
      want += "row " + std::to_string(k) + "\n";
    }
  }
  const TempFile cfg(content + "cfg-file\nCfgFile\n");
  want += "Ignored entry in " + cfg.path() + ", line " + std::to_string(std::count(content.begin(), content.end(), '\n') + 1) +
          ": cfg-file\n";
  want += "Ignored entry in " + cfg.path() + ", line " + std::to_string(std::count(content.begin(), content.end(), '\n') + 2) +
          ": CfgFile\n";
  Parsed p;
  EXPECT_EQ(read_config_file(p, cfg.path().c_str(), rows), ConfigRead::kRead);
  EXPECT_EQ(p.text, want);
}

// Each reading starts from the program's defaults, whatever an earlier one set.
TEST(ParseCommandLineStart, NothingCarriesOverFromAnEarlierReading) {
  const State first = parse({"-D", "-C1;2;3;4;5;6", "-Fdir", "-lrun.log", "-j4", "a.ogg"});
  ASSERT_EQ(first.outcome, kRun);
  EXPECT_EQ(parse({"b.ogg"}), (State{.inputs = {"b.ogg"}}));
}

// Names in the messages show their control bytes as \xHH when standard
// output is a terminal, and stay as they are otherwise.
TEST(ParseCommandLineText, NamesEscapedOnlyForATerminal) {
  EXPECT_EQ(parse_args({"-j\x1b"}, true).text, "Error in command: -j\\x1B\n");
  EXPECT_EQ(parse_args({"-j\x1b"}, false).text, "Error in command: -j\x1b\n");
}

// The help screen: the banner, the line that names the program, the text.
TEST(HelpScreen, BannerProgramLineAndText) {
  const std::string help = help_screen();
  EXPECT_EQ(help.rfind(std::string(kBanner) + "\n" + platform::kProgramName + " - fix comment in ogg file(s)\nUsage: ", 0),
            0u);
  EXPECT_TRUE(help.ends_with("-h,--help\t\t- show this screen.\n\n"));
  EXPECT_EQ(version_line().rfind("tarnwick ", 0), 0u);
}

// Whether `help` names the option `name` as a word of its own: not inside a
// longer name, and not as the tail of one ("-C" in "--correct").
bool help_names(const std::string& help, const std::string& name) {
  auto in_name = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  for (std::size_t at = help.find(name); at != std::string::npos; at = help.find(name, at + 1)) {
    const bool starts = at == 0 || (help[at - 1] != '-' && !in_name(help[at - 1]));
    const std::size_t end = at + name.size();
    if (starts && (end == help.size() || !in_name(help[end]))) return true;
  }
  return false;
}

// The options the help screen names: each "-x" or "--name" at the start of
// a line or after a blank or a comma.
std::vector<std::string> options_named(const std::string& help) {
  std::vector<std::string> out;
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '?'; };
  for (std::size_t i = 0; i + 1 < help.size(); ++i) {
    if (help[i] != '-' || (i > 0 && help[i - 1] != ' ' && help[i - 1] != ',' && help[i - 1] != '\n')) continue;
    if (help[i + 1] == '-') {
      std::size_t end = i + 2;
      // A long name: a letter, then letters, "_" and "-".
      while (end < help.size() &&
             ((help[end] >= 'a' && help[end] <= 'z') || help[end] == '_' || (end > i + 2 && help[end] == '-')))
        ++end;
      if (end > i + 2) out.push_back(help.substr(i, end - i));
    } else if (letter(help[i + 1])) {
      out.push_back(help.substr(i, 2));
    }
  }
  return out;
}

// The rows of the table and the help screen name the same options: every
// row it lists shows each of its letters and its long name there, no other
// row shows up, and every option the screen names has a row.
TEST(HelpScreen, NamesTheOptionsOfTheTable) {
  const std::string help = help_screen();
  for (const Option& o : all_options()) {
    std::vector<std::string> names;
    for (const char* l = o.letters; *l != '\0'; ++l) names.push_back(std::string("-") + *l);
    if (o.long_name != nullptr) names.push_back(std::string("--") + o.long_name);
    for (const std::string& n : names) EXPECT_EQ(help_names(help, n), o.on_help_screen) << n;
  }
  const std::vector<std::string> named = options_named(help);
  EXPECT_FALSE(named.empty());
  for (const std::string& n : named) {
    const Option* o = n[1] == '-' ? find_long_option(n.substr(2)) : find_short_option(n[1]);
    ASSERT_NE(o, nullptr) << n;
    EXPECT_TRUE(o->on_help_screen) << n;
  }
}

}  // namespace
}  // namespace tarnwick
