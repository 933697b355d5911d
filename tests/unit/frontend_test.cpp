// The command line and the configuration file, in process: argument tables
// into settings, record bytes, result and console text. The help screen ends
// the process and is covered by the end-to-end tests.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "frontend/cmdline.h"
#include "frontend/config.h"
#include "frontend/options.h"
#include "handling/settings.h"
#include "record/record.h"
#include "record/values.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

Record rec(std::int32_t q, float mind, float maxd, float vol, std::uint32_t type, float maxai) {
  const std::uint32_t w[6] = {static_cast<std::uint32_t>(q), std::bit_cast<std::uint32_t>(mind),
                              std::bit_cast<std::uint32_t>(maxd), std::bit_cast<std::uint32_t>(vol), type,
                              std::bit_cast<std::uint32_t>(maxai)};
  Record r{};
  for (std::size_t k = 0; k < 6; ++k) {
    for (std::size_t b = 0; b < 4; ++b) r[4 * k + b] = static_cast<std::uint8_t>(w[k] >> (8 * b));
  }
  return r;
}

Record counting_record() {
  Record r{};
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<std::uint8_t>(k);
  return r;
}
const char* const kCountingHex = "000102030405060708090a0b0c0d0e0f1011121314151617";

// What a run of the parser leaves behind.
struct State {
  int result = 0;
  std::string inp_file = {};
  std::string inp_Folder = {};
  std::string log_file = {};
  std::string config_file = {};
  int del_file = 0, cor_file = 0, cor_alws = 0, info_ogg = 0, bat_log = 0, job_cnt = 0;
  Record record = kInitialRecord;
  std::string out = {};
  bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* os) {
  *os << "{result " << s.result << ", inp_file '" << s.inp_file << "', inp_Folder '" << s.inp_Folder
      << "', log_file '" << s.log_file << "', config_file '" << s.config_file << "', del " << s.del_file
      << ", cor " << s.cor_file << ", alws " << s.cor_alws << ", info " << s.info_ogg << ", bat " << s.bat_log
      << ", jobs " << s.job_cnt
      << ", record";
  for (auto b : s.record) *os << ' ' << static_cast<int>(b);
  *os << ", out '" << s.out << "'}";
}

State current(int result, std::string out) {
  State s;
  s.result = result;
  s.inp_file = inp_file;
  s.inp_Folder = inp_Folder;
  s.log_file = log_file;
  s.config_file = config_file;
  s.del_file = del_file;
  s.cor_file = cor_file;
  s.cor_alws = cor_alws;
  s.info_ogg = info_ogg;
  s.bat_log = bat_log;
  s.job_cnt = job_cnt;
  s.record = ogg_corr;
  s.out = std::move(out);
  return s;
}

State parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tarnwick"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int r = parse_cmd(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  return current(r, testing::internal::GetCapturedStdout());
}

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

struct CmdCase {
  const char* name;
  std::vector<std::string> args;
  State want;
};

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
    {"file", {"a.ogg"}, {.inp_file = "a.ogg"}},
    {"last_file_wins", {"a.ogg", "b.ogg"}, {.inp_file = "b.ogg"}},
    {"empty_argument_names_nothing", {"a.ogg", ""}, {.inp_file = "a.ogg"}},
    {"file_long_kept_whole", {k300}, {.inp_file = k300}},
    // Short options.
    {"log_default", {"-l"}, {.log_file = "tarnwick.log"}},
    {"log_verbatim", {"-lmy log.txt"}, {.log_file = "my log.txt"}},
    {"log_long_kept_whole", {"-l" + k300}, {.log_file = k300}},
    {"folder_default", {"-F"}, {.inp_Folder = "."}},
    {"folder_verbatim", {"-Fdir x"}, {.inp_Folder = "dir x"}},
    {"folder_long_kept_whole", {"-F" + k300}, {.inp_Folder = k300}},
    {"bat", {"-B"}, {.bat_log = 1}},
    {"delete_ignores_rest", {"-Dxyz"}, {.del_file = 1}},
    {"yes", {"-Y"}, {.cor_alws = 1}},
    {"info", {"-I"}, {.info_ogg = 1}},
    {"info_hex", {"-IH"}, {.info_ogg = 2}},
    {"info_lower_h", {"-Ih"}, {.info_ogg = 1}},
    {"info_hex_then_info", {"-IH", "-I"}, {.info_ogg = 1}},
    // Unknown commands; nothing after the refused argument is looked at.
    {"lone_dash", {"-"}, {.result = -1, .out = unknown("-")}},
    {"unknown_letter", {"-x"}, {.result = -1, .out = unknown("-x")}},
    {"lower_c", {"-c"}, {.result = -1, .out = unknown("-c")}},
    {"lower_d", {"-d", "a.ogg"}, {.result = -1, .out = unknown("-d")}},
    {"earlier_effects_stay", {"-D", "-x", "-Y"}, {.result = -1, .del_file = 1, .out = unknown("-x")}},
    {"two_dashes", {"--"}, {.result = -1, .out = unknown("--")}},
    {"dashes_then_equals", {"--=x"}, {.result = -1, .out = unknown("--=x")}},
    {"dashes_then_space", {"-- delete"}, {.result = -1, .out = unknown("-- delete")}},
    {"dashes_then_apostrophe", {"--'delete'"}, {.result = -1, .out = unknown("--'delete'")}},
    {"short_long_name", {"--del"}, {.result = -1, .out = unknown("--del")}},
    {"tab_in_long_name", {"--delete\t=1"}, {.result = -1, .out = unknown("--delete\t=1")}},
    {"long_name_over_255", {"--" + k300}, {.result = -1, .out = unknown("--" + k300)}},
    // Long options.
    {"long_delete_any_case", {"--DeLeTe"}, {.del_file = 1}},
    {"long_delete_value_ignored", {"--delete=no"}, {.del_file = 1}},
    {"long_bat", {"--bat"}, {.bat_log = 1}},
    {"long_info", {"--INFO"}, {.info_ogg = 1}},
    {"long_yes", {"--yes=1"}, {.cor_alws = 1}},
    {"long_log", {"--log_file=Run.LOG"}, {.log_file = "Run.LOG"}},
    {"long_log_blanks_around_equals", {"--LOG_FILE = run.log"}, {.log_file = "run.log"}},
    {"long_log_value_ends_at_blank", {"--log_file=a b"}, {.log_file = "a"}},
    {"long_log_no_value", {"--log_file"}, {.log_file = "tarnwick.log"}},
    {"long_log_empty_value", {"--log_file="}, {.log_file = "tarnwick.log"}},
    {"long_log_blank_value", {"--log_file=  "}, {.log_file = "tarnwick.log"}},
    {"long_log_apostrophe", {"--log_file'x'"}, {.log_file = "tarnwick.log"}},
    {"long_log_no_leftover", {"--folder=dir", "--log_file"}, {.inp_Folder = "dir", .log_file = "tarnwick.log"}},
    {"long_log_long_kept_whole", {"--log_file=" + k300}, {.log_file = k300}},
    {"long_folder", {"--folder=Some/Dir"}, {.inp_Folder = "Some/Dir"}},
    {"long_folder_no_value", {"--folder"}, {.inp_Folder = "."}},
    {"long_folder_empty_value", {"--Folder="}, {.inp_Folder = "."}},
    {"cfg_file_no_value", {"--cfg_file", "a.ogg"}, {.result = -1, .out = bad_command("--cfg_file")}},
    {"cfg_file_empty_value", {"--cfg_file="}, {.result = -1, .out = bad_command("--cfg_file=")}},
    {"cfg_file_missing_goes_on",
     {"--cfg_file=/nonexistent/tarnwick.cfg", "a.ogg"},
     {.inp_file = "a.ogg",
      .config_file = "/nonexistent/tarnwick.cfg",
      .out = "Config file /nonexistent/tarnwick.cfg not found.\n  reason: no such file or folder\n"}},
    {"f_missing_stops",
     {"-f/nonexistent/x.cfg", "a.ogg"},
     {.result = -1,
      .config_file = "/nonexistent/x.cfg",
      .out = "Config file: /nonexistent/x.cfg\nConfig file /nonexistent/x.cfg not found.\n"
             "  reason: no such file or folder\n"
             "Config file /nonexistent/x.cfg not found\n  reason: no such file or folder\n"}},
    {"f_name_long_kept_whole",
     {"-f/" + k300},
     {.result = -1,
      .config_file = "/" + k300,
      .out = "Config file: /" + k300 + "\nConfig file /" + k300 + " not found.\n" + kReasonTooLong + "Config file /" +
             k300 + " not found\n" + kReasonTooLong}},
    // "-C" and its six values.
    {"correct", {"-C"}, {.cor_file = 1}},
    {"correct_default_values", {"-C3;1;24;1;134217856;24"}, {.cor_file = 2}},
    {"correct_values", {"-C1;2;3;4;5;6"}, {.cor_file = 2, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_values_fractions",
     {"-C-7;0.5;1e2;1.25;2148532224;24.5xyz"},
     {.cor_file = 2, .record = rec(-7, 0.5f, 100.0f, 1.25f, 0x80100000u, 24.5f)}},
    // Values read but senseless are the record's error; the record stays.
    {"correct_negative_volume",
     {"-C-7;0.5;1e2;-1.25;2148532224;24.5xyz"},
     {.result = -1, .cor_file = 2, .out = kNotFinite}},
    {"correct_min_above_max", {"-C3;2;1;1;5;1", "a.ogg"}, {.result = -1, .cor_file = 2, .out = kMinAboveMax}},
    {"correct_min_equals_max", {"-C3;2;2;0;5;0"}, {.cor_file = 2, .record = rec(3, 2, 2, 0, 5, 0)}},
    {"correct_negative_zeros_taken", {"-C3;-0;-0;-0;5;-0"}, {.cor_file = 2, .record = rec(3, -0.0f, -0.0f, -0.0f, 5, -0.0f)}},
    {"correct_tiny_negative", {"-C3;1;2;1;5;-1e-45"}, {.result = -1, .cor_file = 2, .out = kNotFinite}},
    {"correct_senseless_keeps_record",
     {"-C1;2;3;4;5;6", "--correct=1;3;2;4;5;6"},
     {.result = -1, .cor_file = 2, .record = rec(1, 2, 3, 4, 5, 6), .out = kMinAboveMax}},
    {"correct_unreadable_before_senseless",
     {"-C3;-1;2;1;5"},
     {.result = -1, .cor_file = 2, .out = bad_command("-C3;-1;2;1;5")}},
    {"correct_blanks_before_numbers",
     {"-C 1; 2;\t3; 4; 5; 6"},
     {.cor_file = 2, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_negative_type", {"-C3;1;24;1;-1;24"}, {.cor_file = 2, .record = rec(3, 1, 24, 1, 0xFFFFFFFFu, 24)}},
    {"correct_int_range_ends",
     {"-C-2147483648;1;24;1;4294967295;24"},
     {.cor_file = 2, .record = rec(INT32_MIN, 1, 24, 1, 0xFFFFFFFFu, 24)}},
    {"correct_five_values",
     {"-C1;2;3;4;5", "a.ogg"},
     {.result = -1, .cor_file = 2, .out = bad_command("-C1;2;3;4;5")}},
    {"correct_blank_before_separator",
     {"-C1 ;2;3;4;5;6"},
     {.result = -1, .cor_file = 2, .out = bad_command("-C1 ;2;3;4;5;6")}},
    {"correct_type_too_big",
     {"-C3;1;24;1;4294967296;24"},
     {.result = -1, .cor_file = 2, .out = bad_command("-C3;1;24;1;4294967296;24")}},
    {"correct_type_too_small",
     {"-C3;1;24;1;-2147483649;24"},
     {.result = -1, .cor_file = 2, .out = bad_command("-C3;1;24;1;-2147483649;24")}},
    {"correct_quality_not_a_number", {"-Cx"}, {.result = -1, .cor_file = 2, .out = bad_command("-Cx")}},
    {"correct_keeps_record", {"-C1;2;3;4;5;6", "-C"}, {.cor_file = 1, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"correct_refused_keeps_record",
     {"-C1;2;3;4;5;6", "-C9;9;9;9;9"},
     {.result = -1, .cor_file = 2, .record = rec(1, 2, 3, 4, 5, 6), .out = bad_command("-C9;9;9;9;9")}},
    // "--correct" and its length window.
    {"long_correct", {"--CORRECT"}, {.cor_file = 1}},
    {"long_correct_empty_value", {"--correct="}, {.result = -1, .cor_file = 1, .out = bad_command("--correct=")}},
    {"long_correct_five_values",
     {"--correct=1;2;3;4;5"},
     {.result = -1, .cor_file = 1, .out = bad_command("--correct=1;2;3;4;5")}},
    {"long_correct_18",
     {"--correct=1234567890"},
     {.result = -1, .cor_file = 1, .out = bad_command("--correct=1234567890")}},
    {"long_correct_six_values", {"--correct=1;2;3;4;5;6"}, {.cor_file = 2, .record = rec(1, 2, 3, 4, 5, 6)}},
    {"long_correct_blanks_around_equals",
     {"--correct = 3;1;24;1;134217856;24"},
     {.cor_file = 2}},
    {"long_correct_unreadable_value",
     {"--correct=1;2;3;4;5;x;"},
     {.result = -1, .cor_file = 2, .out = bad_command("--correct=1;2;3;4;5;x;")}},
    {"long_correct_long_no_value",
     {"--correct            "},
     {.result = -1, .cor_file = 2, .out = bad_command("--correct            ")}},
    {"long_correct_value_ends_at_blank",
     {"--correct=1;2;3;4;5; 6"},
     {.result = -1, .cor_file = 2, .out = bad_command("--correct=1;2;3;4;5; 6")}},
    // Hex dumps.
    {"hex_initial", {"-CH" + kHex48}, {.cor_file = 2}},
    {"hex_counting", {std::string("-CH") + kCountingHex}, {.cor_file = 2, .record = counting_record()}},
    {"hex_47", {"-CH" + kHex48.substr(1)}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"hex_49", {"-CH" + kHex48 + "0"}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"hex_nothing", {"-CH"}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"hex_mixed_case", {"-CHabABfF" + std::string(42, '0')},
     {.cor_file = 2, .record = {0xAB, 0xAB, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    // Anything but a hex digit refuses the dump, after the length test, and
    // leaves the record as it was: a letter O for a zero, letters past F, a
    // sign or a blank inside a pair, a digit beyond the ASCII ones.
    {"hex_letter_o", {"-CH" + kHex48.substr(0, 14) + "8O" + kHex48.substr(16)},
     {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"hex_zz_last", {"-CH" + kHex48.substr(0, 46) + "ZZ"}, {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"hex_sign", {"-CH+f" + kHex48.substr(2)}, {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"hex_blank", {"-CH a" + kHex48.substr(2)}, {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"hex_high_byte", {"-CH\xB9" "0" + kHex48.substr(2)}, {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"hex_47_non_digits", {"-CH" + std::string(47, 'z')}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"long_hex_non_digit", {"--correcthex=" + kHex48.substr(0, 47) + "g"},
     {.result = -1, .cor_file = 2, .out = kHexDigitError}},
    {"long_hex",
     {std::string("--correcthex=") + kCountingHex},
     {.cor_file = 2, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"long_hex_blanks_around_equals",
     {std::string("--CorrectHex = ") + kCountingHex},
     {.cor_file = 2, .record = counting_record(), .out = "strlen -correcthex: 48\n"}},
    {"long_hex_47", {"--correcthex=" + kHex48.substr(1)}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"long_hex_49", {"--correcthex=" + kHex48 + "0"}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"long_hex_no_value", {"--correcthex"}, {.result = -1, .cor_file = 2, .out = kHexError}},
    {"long_hex_over_255", {"--correcthex=" + k300}, {.result = -1, .cor_file = 2, .out = kHexError}},
    // Files handled at once: digits only, 1 to 64.
    {"jobs_short", {"-j4"}, {.job_cnt = 4}},
    {"jobs_leading_zeros", {"-j007"}, {.job_cnt = 7}},
    {"jobs_bounds", {"-j1", "--jobs=64"}, {.job_cnt = 64}},
    {"jobs_long_any_case", {"--JOBS=16"}, {.job_cnt = 16}},
    {"jobs_no_value", {"-j", "-D"}, {.result = -1, .out = bad_command("-j")}},
    {"jobs_zero", {"-j0"}, {.result = -1, .out = bad_command("-j0")}},
    {"jobs_too_many", {"-j65"}, {.result = -1, .out = bad_command("-j65")}},
    {"jobs_huge", {"-j99999999999999999999"}, {.result = -1, .out = bad_command("-j99999999999999999999")}},
    {"jobs_not_digits", {"-j4x"}, {.result = -1, .out = bad_command("-j4x")}},
    {"jobs_signed", {"-j+4"}, {.result = -1, .out = bad_command("-j+4")}},
    {"jobs_blank", {"-j 4"}, {.result = -1, .out = bad_command("-j 4")}},
    {"jobs_long_no_value", {"--jobs"}, {.result = -1, .out = bad_command("--jobs")}},
    {"jobs_long_empty", {"--jobs="}, {.result = -1, .out = bad_command("--jobs=")}},
    {"jobs_long_zero", {"--jobs=00"}, {.result = -1, .out = bad_command("--jobs=00")}},
};

class ParseCmd : public testing::TestWithParam<CmdCase> {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_P(ParseCmd, Table) {
  const CmdCase& c = GetParam();
  EXPECT_EQ(parse(c.args), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCmd, testing::ValuesIn(kCmdCases),
                         [](const testing::TestParamInfo<CmdCase>& i) { return std::string(i.param.name); });

// A scratch file that is removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // Test processes run side by side: the name must differ between them.
    static const unsigned process_tag = std::random_device{}();
    static int counter = 0;
    path_ = (fs::temp_directory_path() /
             ("tarnwick_frontend_" + std::to_string(process_tag) + "_" + std::to_string(counter++) + ".cfg"))
                .string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
      EXPECT_EQ(std::fclose(f), 0);
    }
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ConfigCase {
  const char* name;
  std::string content;
  std::string inp_file;  // expected; both start as "keep"
  std::string log_file;
  std::string out;  // expected on the console, "{F}" standing for the file's name
};

// The report of an entry whose key the file does not take.
std::string ignored(int line, const std::string& text) {
  return "Ignored entry in {F}, line " + std::to_string(line) + ": " + text + "\n";
}

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

const std::string k255(255, 'v');

const std::vector<ConfigCase> kConfigCases = {
    {"empty", "", "keep", "keep", ""},
    {"both_keys", "inp_file=a.ogg\nlog_file=b.log\n", "a.ogg", "b.log", ""},
    {"keys_any_case_values_keep_case", "INP_File = MyFile.OGG\nLOG_FILE=Run.Log", "MyFile.OGG", "Run.Log", ""},
    {"second_entry_wins", "log_file=one.log log_file=two.log", "keep", "two.log", ""},
    {"other_keys_ignored", "folder=x\nhelpme=1\ncfg_file=y\n", "keep", "keep",
     ignored(1, "folder=x") + ignored(2, "helpme=1") + ignored(3, "cfg_file=y")},
    {"value_ends_at_space", "inp_file=a b.ogg\nlog_file=l", "a", "l", ignored(1, "inp_file=a b.ogg")},
    {"tab_before_equals_joins_key", "inp_file\t=a.ogg\nlog_file=l", "keep", "l", ignored(1, "inp_file\t=a.ogg")},
    {"tab_after_value_joins_value", "inp_file=a.ogg\t\nlog_file=l", "a.ogg\t", "l", ""},
    {"crlf_line_ends", "inp_file=a.ogg\r\nlog_file=b.log\r\n", "a.ogg", "b.log", ""},
    {"value_on_next_line", "inp_file\n  =\n\n   a.ogg   log_file=\r\nb.log", "a.ogg", "b.log", ""},
    {"white_space_at_start", " \n\t\r\n  inp_file=a.ogg", "a.ogg", "keep", ""},
    {"equals_where_key_begins", "=inp_file=a.ogg", "a.ogg", "keep", ""},
    {"apostrophes_skipped", "'quoted' inp_file=a.ogg", "a.ogg", "keep", ignored(1, "'quoted' inp_file=a.ogg")},
    {"apostrophe_after_key", "'inp_file'=a.ogg", "keep", "keep", ignored(1, "'inp_file'=a.ogg")},
    {"value_in_apostrophes", "inp_file='a.ogg'\nlog_file=l", "keep", "l", ignored(1, "inp_file='a.ogg'")},
    {"value_with_equals", "inp_file=a=b\nlog_file=l", "a", "l", ignored(1, "inp_file=a=b")},
    {"key_without_equals", "inp_file\nlog_file=l", "keep", "l", ""},
    {"key_equals_at_end", "log_file=l\ninp_file=", "keep", "l", ""},
    {"key_equals_then_equals", "inp_file==x.ogg", "keep", "keep", ignored(1, "inp_file==x.ogg")},
    {"word_without_equals_dropped", "stray word log_file=l", "keep", "l",
     ignored(1, "stray word log_file=l") + ignored(1, "stray word log_file=l")},
    {"value_255_kept_whole", "inp_file=" + k255, k255, "keep", ""},
    {"value_300_kept_whole", "inp_file=" + std::string(300, 'v') + " log_file=l", std::string(300, 'v'), "l", ""},
    {"log_value_70000_kept_whole", "log_file=" + std::string(70000, 'w') + "\ninp_file=a", "a",
     std::string(70000, 'w'), ""},
    {"key_300_ignored", std::string(300, 'k') + "=v log_file=l", "keep", "l",
     ignored(1, std::string(300, 'k') + "=v log_file=l")},
    {"zero_byte_ends_value", std::string("inp_file=ab\0cd log_file=l", 25), "ab", "l", ""},
    // The line a key stands on, counted from 1 at each LF, shown without its
    // LF and a CR before it; other CRs stay.
    {"line_numbers", "\n\r\n  \n\tinp_file=a.ogg\n\n  colour = red\n", "a.ogg", "keep", ignored(6, "  colour = red")},
    {"value_lines_below_key", "colour\n=\n\nred\nsize=1", "keep", "keep", ignored(1, "colour") + ignored(5, "size=1")},
    {"crlf_lines_told_without_cr", "a=1\r\n\r\nb\r\n", "keep", "keep", ignored(1, "a=1") + ignored(3, "b")},
    {"only_last_cr_dropped", "a=1\r\r\nb\rc\n", "keep", "keep", ignored(1, "a=1\r") + ignored(2, "b\rc") + ignored(2, "b\rc")},
    {"cr_at_end_without_lf", "log_file=l\nx\r", "keep", "l", ignored(2, "x\r")},
    // A key is read whole and kept as its first 255 characters: what lies
    // past them does not become a key of its own.
    {"key_past_255_is_one_entry", std::string(255, 'k') + "inp_file=a.ogg", "keep", "keep",
     ignored(1, std::string(255, 'k') + "inp_file=a.ogg")},
};

class ConfigFile : public testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override {
    reset_settings();
    inp_file = "keep";
    log_file = "keep";
  }
  void TearDown() override { reset_settings(); }
};

TEST_P(ConfigFile, Table) {
  const ConfigCase& c = GetParam();
  const TempFile cfg(c.content);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int r = parse_config_file(cfg.path().c_str());
  std::fflush(stdout);
  std::string want = c.out;
  for (std::size_t p = want.find("{F}"); p != std::string::npos; p = want.find("{F}", p))
    want.replace(p, 3, cfg.path());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(inp_file, c.inp_file);
  EXPECT_EQ(log_file, c.log_file);
  EXPECT_TRUE(inp_Folder.empty());
  EXPECT_EQ(ogg_corr, kInitialRecord);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

TEST(ConfigFileMissing, MessageAndNoChange) {
  reset_settings();
  inp_file = "keep";
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int r = parse_config_file("/nonexistent/tarnwick.cfg");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Config file /nonexistent/tarnwick.cfg not found.\n  reason: no such file or folder\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(inp_file, "keep");
  EXPECT_TRUE(log_file.empty());
  reset_settings();
}

// The configuration file takes effect where it stands among the arguments.
class ConfigOnCommandLine : public testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
  TempFile cfg{"inp_file=from_cfg.ogg\nlog_file=cfg.log\n"};
};

// Every input file named is kept, in the order named: arguments and the
// configuration file's "inp_file" entries alike; inp_file is the last of them.
TEST_F(ConfigOnCommandLine, FileNameAfterConfigComesAfter) {
  const State s = parse({"-f" + cfg.path(), "arg.ogg"});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.out, "Config file: " + cfg.path() + "\n");
  EXPECT_EQ(inp_files, (std::vector<std::string>{"from_cfg.ogg", "arg.ogg"}));
  EXPECT_EQ(s.inp_file, "arg.ogg");
  EXPECT_EQ(s.log_file, "cfg.log");
  EXPECT_EQ(s.config_file, cfg.path());
}

TEST_F(ConfigOnCommandLine, ConfigAfterFileNameComesAfter) {
  const State s = parse({"arg.ogg", "-larg.log", "--CFG_FILE=" + cfg.path(), "-D", "", "x.ogg", "arg.ogg"});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(inp_files, (std::vector<std::string>{"arg.ogg", "from_cfg.ogg", "x.ogg", "arg.ogg"}));
  EXPECT_EQ(s.inp_file, "arg.ogg");
  EXPECT_EQ(s.log_file, "cfg.log");
  EXPECT_EQ(s.del_file, 1);
}

TEST_F(ConfigOnCommandLine, ConfigAfterFileNameSetsTheLast) {
  const State s = parse({"arg.ogg", "-larg.log", "--CFG_FILE=" + cfg.path(), "-D"});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.inp_file, "from_cfg.ogg");
  EXPECT_EQ(s.log_file, "cfg.log");
  EXPECT_EQ(s.del_file, 1);
}

// Infinities and NaNs are read by the program's own rules, so both builds
// give the same bits: a quiet NaN carrying the low 22 bits of its payload.
TEST(ReadRecordValues, InfinitiesAndNansGiveTheSameBitsEverywhere) {
  struct Row {
    std::string text;
    std::uint32_t bits;
  };
  const std::vector<Row> rows = {
      {"nan(1)", 0x7FC00001u},       {"nan(0x7fffff)", 0x7FFFFFFFu}, {"-nan(2)", 0xFFC00002u},
      {"nan()", 0x7FC00000u},        {"nan", 0x7FC00000u},           {"-nan", 0xFFC00000u},
      {"NaN(0x400000)", 0x7FC00000u}, {"nan(077)", 0x7FC0003Fu},     {"nan(abc)", 0x7FC00000u},
      {"nan(0x)", 0x7FC00000u},      {"nan(08)", 0x7FC00000u},       {"+nan(5)", 0x7FC00005u},
      {" nan(1)", 0x7FC00001u},      {"nan(99999999999999999999)", 0x7FFFFFFFu},
      {"inf", 0x7F800000u},          {"-INFINITY", 0xFF800000u},     {"Infinity", 0x7F800000u},
      {"1.5", 0x3FC00000u},          {"-0", 0x80000000u},            {"0x1p-149", 0x00000001u},
  };
  for (const Row& r : rows) {
    RecordValues v;
    ASSERT_TRUE(read_record_values(("3;1;" + r.text + ";1;5;1").c_str(), v)) << r.text;
    const std::uint32_t got = std::bit_cast<std::uint32_t>(v.max_dist);
    EXPECT_EQ(got, r.bits) << r.text << std::hex << " gives " << got;
  }
  // Text the NaN does not take ends it, and a ";" must then follow: the
  // command is refused as unreadable, before its values are judged.
  for (const std::string bad : {"nan(1", "nan(-1)", "nan(1)x", "nanx", "inf(1)", "infin"}) {
    RecordValues v;
    EXPECT_FALSE(read_record_values(("3;1;" + bad + ";1;5;1").c_str(), v)) << bad;
    reset_settings();
    const State s = parse({"-C3;1;" + bad + ";1;5;1"});
    EXPECT_EQ(s.out, bad_command("-C3;1;" + bad + ";1;5;1")) << bad;
    EXPECT_EQ(s.record, kInitialRecord) << bad;
  }
  reset_settings();
}

// The rules six values must meet to make a record. Quality and sound type
// are not judged; a negative zero is a zero.
TEST(JudgeValues, DistancesFiniteNotNegativeAndInOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  struct Row {
    const char* name;
    RecordValues v;
    ValuesVerdict want;
  };
  using enum ValuesVerdict;
  const std::vector<Row> rows = {
      {"initial", {3, 1, 24, 1, 0x08000080u, 24}, kMeaningful},
      {"zeros", {3, 0, 0, 0, 0, 0}, kMeaningful},
      {"negative_zeros", {3, -0.0f, -0.0f, -0.0f, 0, -0.0f}, kMeaningful},
      {"min_equals_max", {3, 5, 5, 1, 0, 1}, kMeaningful},
      {"extremes", {3, tiny, big, big, 0, tiny}, kMeaningful},
      {"quality_and_type_free", {INT32_MIN, 1, 2, 1, 0xFFFFFFFFu, 1}, kMeaningful},
      {"min_negative", {3, -1, 24, 1, 0, 24}, kNotFiniteOrNegative},
      {"max_negative", {3, 0, -tiny, 1, 0, 24}, kNotFiniteOrNegative},
      {"volume_negative", {3, 1, 24, -0.5f, 0, 24}, kNotFiniteOrNegative},
      {"max_ai_negative", {3, 1, 24, 1, 0, -24}, kNotFiniteOrNegative},
      {"min_infinite", {3, inf, inf, 1, 0, 24}, kNotFiniteOrNegative},
      {"max_infinite", {3, 1, inf, 1, 0, 24}, kNotFiniteOrNegative},
      {"volume_nan", {3, 1, 24, nan, 0, 24}, kNotFiniteOrNegative},
      {"max_ai_negative_nan", {3, 1, 24, 1, 0, -nan}, kNotFiniteOrNegative},
      {"min_nan", {3, nan, 24, 1, 0, 24}, kNotFiniteOrNegative},
      {"min_above_max", {3, 24, 1, 1, 0, 24}, kMinAboveMax},
      {"min_above_max_by_least", {3, std::nextafter(2.0f, 3.0f), 2, 1, 0, 24}, kMinAboveMax},
      {"both_wrong_finite_first", {3, 24, 1, -1, 0, 24}, kNotFiniteOrNegative},
  };
  for (const Row& r : rows) EXPECT_EQ(judge_values(r.v), r.want) << r.name;
}

TEST(LowerString, FoldsOnlyAsciiCapitals) {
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
    lower_string(s.data());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(InitToDefaults, EmptiesOnlyThePathTexts) {
  reset_settings();
  add_input("a");
  inp_Folder = "b";
  log_file = "c";
  config_file = "d";
  del_file = 1;
  cor_file = 2;
  ogg_corr[0] = 9;
  init_to_defaults();
  EXPECT_TRUE(inp_file.empty());
  EXPECT_TRUE(inp_files.empty());
  EXPECT_TRUE(inp_Folder.empty());
  EXPECT_TRUE(log_file.empty());
  EXPECT_TRUE(config_file.empty());
  EXPECT_EQ(del_file, 1);
  EXPECT_EQ(cor_file, 2);
  EXPECT_EQ(ogg_corr[0], 9);
  reset_settings();
}

}  // namespace
}  // namespace tarnwick
