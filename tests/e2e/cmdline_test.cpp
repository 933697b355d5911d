// Options and refusals of the command line, seen from outside: what the run
// prints, how it ends, and what it does to a file.
#include <cctype>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

const std::string kLong(300, 'x');

// The cast to unsigned char is needed for bytes above 127: plain char may be signed, and
// std::tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A refused argument: its own message, then the driver's.
Case refused(std::string name, std::vector<std::string> args, const std::string& message) {
  return {.name = std::move(name),
          .args = std::move(args),
          .files = {ogg("a.ogg", "good_reference_vendor")},
          .out = message + kWrong,
          .status = -2};
}

std::vector<Case> help_and_refusals() {
  std::vector<Case> v = {
      {.name = "bare_call", .out = kUsage, .status = 1},
  };
  // The help screen ends the run before anything else: no prompt for "-D",
  // and nothing after it is looked at.
  const std::vector<std::vector<std::string>> helps = {
      {"-h"},
      {"-?"},
      {"-help"},
      {"--help"},
      {"--HELP=x"},
      {"--Help"},
      {"-D", "-h"},
      {"a.ogg", "-?", "-x"},
      {"-I", "--help=no", "--nosuch"},
  };
  for (const auto& args : helps)
    v.push_back(
        {.name = named_by("help", args), .args = args, .files = {ogg("a.ogg", "good_reference_vendor")}, .out = kHelp});

  for (const std::string arg :
       {"-", "-x", "-c", "-d", "-H", "-L", "--del", "--", "--=x", "--'x", "-- help", "--nosuch=1", "--log"})
    v.push_back(refused(named_by("unknown", {arg}), {arg, "a.ogg"}, unknown(arg)));
  // A refusal ends parsing before a later help option, and before the prompt.
  // --version ends the run as the help screen does, in any case, with or
  // without a value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--VERSION=x"}, {"--Version", "-x"}, {"-D", "--version", "a.ogg"}})
    v.push_back({.name = named_by("version", args),
                 .args = args,
                 .files = {ogg("a.ogg", "good_reference_vendor")},
                 .out = kVersion});
  v.push_back(refused("version_after_refusal", {"-x", "--version"}, unknown("-x")));
  v.push_back(refused("version_short", {"-v"}, unknown("-v")));
  v.push_back(refused("unknown_before_help", {"-x", "-h"}, unknown("-x")));
  v.push_back(refused("unknown_after_delete", {"-D", "-x", "a.ogg"}, unknown("-x")));
  // A name past 255 characters matches no option; the report shows the argument whole.
  v.push_back(refused("unknown_long_name", {"--" + kLong}, unknown("--" + kLong)));
  return v;
}
TARNWICK_E2E_SUITE(CommandLineHelp, help_and_refusals());

// Which report the probe prints tells the info level.
std::vector<Case> info_levels() {
  const std::string size = "file:a.ogg size: " + std::to_string(fx("good_other_vendor").bytes.size()) + " \n";
  const std::string summary = "Q: 3 MinD: 0.50 MaxD: 100.00 BsVl: 2.00 | Weapon empty clicking MaxAID: 50.00\n";
  const std::string vendor = "vendor: Tarnwick test encoder\nWarning: !!! File can't edit from Vantorel.exe\n";
  const std::string hex = "comment: 03 00 00 00 00 00 00 3F 00 00 C8 42 00 00 00 40 00 00 10 80 00 00 48 42\n";
  const std::string level0 = size + summary;
  const std::string level1 = size + vendor + summary;
  const std::string level2 = size + vendor + hex + summary;

  std::vector<Case> v;
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"a.ogg"}, level0},        {{"-I", "a.ogg"}, level1},        {{"-Ih", "a.ogg"}, level1},
      {{"-Ix", "a.ogg"}, level1}, {{"--info", "a.ogg"}, level1},    {{"--INFO=2", "a.ogg"}, level1},
      {{"-IH", "a.ogg"}, level2}, {{"-IH", "-I", "a.ogg"}, level1}, {{"-I", "-IH", "a.ogg"}, level2},
      {{"-B", "a.ogg"}, level0},  {{"--bat", "a.ogg"}, level0},     {{"--BAT=1", "a.ogg"}, level0},
  };
  for (const auto& [args, out] : rows)
    v.push_back(
        {.name = named_by("level", args), .args = args, .files = {ogg("a.ogg", "good_other_vendor")}, .out = out});
  return v;
}
TARNWICK_E2E_SUITE(CommandLineInfo, info_levels());

std::vector<Case> inputs() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  const std::string r5 = con("good_other_vendor", "b.ogg");
  const std::string skipped = "already handled in this run, skipped: ";
  // A name of more than 255 characters: too long on both systems.
  const std::string long_why = "  reason: the name is too long\n";
  return {
      // Every name is an input file, handled in the order given.
      {.name = "names_in_order",
       .args = {"b.ogg", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor")},
       .out = r5 + r92 + handled({.good = 2})},
      {.name = "name_missing_among_others",
       .args = {"a.ogg", "x.ogg", "b.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor")},
       .out = r92 + "Cant open input file x.ogg\n" + kMissing + r5 + handled({.good = 2, .unreadable = 1}),
       .status = 1},
      {.name = "empty_name_names_nothing",
       .args = {"a.ogg", "", "b.ogg", ""},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor")},
       .out = r92 + r5 + handled({.good = 2})},
      {.name = "only_empty_name", .args = {""}, .out = kNoInput, .status = -4},
      // "tarnwick -C *.ogg": every file corrected, rebuilt or patched, reports
      // and log in the order named.
      {.name = "correct_several",
       .args = {"-C", "-lrun.log", "c.ogg", "a.ogg", "b.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), ogg("b.ogg", "not_legal_quality0"),
                 ogg("c.ogg", "not_legal_reference_vendor")},
       .out = con("not_legal_reference_vendor", "c.ogg") + kCompleted + con("no_block_tagged", "a.ogg") + kCompleted +
              fx("no_block_tagged").removed + con("not_legal_quality0", "b.ogg") +
              good_con("not_legal_quality0", "b.ogg") + kCompleted + handled({.written = 3, .good = 3}),
       .log = "run.log",
       .log_body = log_of("not_legal_reference_vendor", "c.ogg") + kCompleted + log_of("no_block_tagged", "a.ogg") +
                   kCompleted + fx("no_block_tagged").removed + log_of("not_legal_quality0", "b.ogg") +
                   good_log("not_legal_quality0", "b.ogg") + kCompleted + handled({.written = 3, .good = 3}),
       .after = {becomes("a.ogg", fx("no_block_tagged").corrected),
                 becomes("b.ogg", fx("not_legal_quality0").corrected),
                 becomes("c.ogg", fx("not_legal_reference_vendor").corrected)}},
      // Each file once per run, whatever name leads to it.
      {.name = "repeats_skipped",
       .args = {"a.ogg", "b.ogg", "a.ogg", "./b.ogg", "x.ogg", "x.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor")},
       .out = r92 + r5 + "Cant open input file x.ogg\n" + kMissing + "Cant open input file x.ogg\n" + kMissing +
              handled({.good = 2, .unreadable = 2}),
       .err = skipped + "a.ogg\n" + skipped + "./b.ogg\n",
       .status = 1},
      // A name that reaches no file was never handled: each time it is
      // named, however it is spelt, it gets its own report.
      {.name = "missing_name_reported_each_time",
       .args = {"m.ogg", "./m.ogg"},
       .out = "Cant open input file m.ogg\n" + kMissing + "Cant open input file ./m.ogg\n" + kMissing +
              handled({.unreadable = 2}),
       .status = 1},
      {.name = "link_to_named_file_skipped",
       .args = {"a.ogg", "l.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), link("l.ogg", "a.ogg")},
       .out = r92,
       .err = skipped + "l.ogg\n",
       .needs = Needs::kLinux},
      // Windows opens a file of a name part that long as one not there.
      {.name = "long_name_whole",
       .args = {kLong},
       .out = "Cant open input file " + kLong + "\n" + (windows_target() ? kMissing : long_why),
       .status = 1},
      {.name = "options_only", .args = {"-I"}, .out = kNoInput, .status = -4},
      {.name = "options_only_no_log", .args = {"-C", "-lx.log", "--yes"}, .out = kNoInput, .status = -4},
      {.name = "file_and_folder",
       .args = {"a.ogg", "-F"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = kConflict,
       .status = -5},
      {.name = "folder_and_file",
       .args = {"--folder=sub", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir("sub")},
       .out = kConflict,
       .status = -5},
      {.name = "folder_and_named_folder",
       .args = {"-Fsub", "sub"},
       .files = {ogg("sub/a.ogg", "good_reference_vendor")},
       .out = kConflict,
       .status = -5},
      {.name = "folder_long_name_whole",
       .args = {"-F" + kLong},
       .err = "cannot open directory: " + kLong + "\n" + long_why,
       .status = 1},
      {.name = "folder_long_value_whole",
       .args = {"--folder=" + kLong},
       .err = "cannot open directory: " + kLong + "\n" + long_why,
       .status = 1},
  };
}
TARNWICK_E2E_SUITE(CommandLineInput, inputs());

// The log option's name, default and value; the log's content is the driver's.
std::vector<Case> log_names() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  const std::string l92 = log_of("good_reference_vendor", "a.ogg");
  auto logged = [&](std::string name, std::vector<std::string> args, std::string log) {
    return Case{.name = std::move(name),
                .args = std::move(args),
                .files = {ogg("a.ogg", "good_reference_vendor")},
                .out = r92,
                .log = std::move(log),
                .log_body = l92};
  };
  const std::string deep = "nodir/" + kLong;
  return {
      logged("short_default", {"-l", "a.ogg"}, "tarnwick.log"),
      logged("short_named", {"-lrun.txt", "a.ogg"}, "run.txt"),
      logged("short_keeps_blank", {"-lmy log.txt", "a.ogg"}, "my log.txt"),
      logged("long_default", {"--log_file", "a.ogg"}, "tarnwick.log"),
      logged("long_empty_value", {"--log_file=", "a.ogg"}, "tarnwick.log"),
      logged("long_keeps_value_case", {"--LOG_FILE=Run.Log", "a.ogg"}, "Run.Log"),
      logged("long_cut_at_blank", {"--log_file=my log.txt", "a.ogg"}, "my"),
      logged("later_wins", {"-lone.log", "--log_file=two.log", "a.ogg"}, "two.log"),
      {.name = "short_long_name_whole",
       .args = {"-l" + deep, "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = "Can't open log file " + deep + "\n" + kMissing,
       .status = -3},
      {.name = "long_long_value_whole",
       .args = {"--log_file=" + deep, "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = "Can't open log file " + deep + "\n" + kMissing,
       .status = -3},
  };
}
TARNWICK_E2E_SUITE(CommandLineLog, log_names());

// Corrections on a status 3 file go the patch path, whose second report shows
// the record that was written.
std::vector<Case> corrections() {
  const std::string r3 = con("not_legal_quality0", "a.ogg");
  const std::string size = "file:a.ogg size: " + std::to_string(fx("not_legal_quality0").bytes.size()) + " \n";
  const auto custom = fx_::make_record(3, 2, 30, 0.5f, 0x08000080, 12);
  const std::string custom_q = "Q: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | World ambient MaxAID: 12.00\n";
  const auto talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const std::string talk_q = "Q: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n";
  const auto six = fx_::make_record(1, 2, 3, 4, 5, 6);
  const std::string six_q =
      "Warning! Not legal ogg-comment !!!\nQ: 1 MinD: 2.00 MaxD: 3.00 BsVl: 4.00 | undefined MaxAID: 6.00\n";

  auto to = [&](std::string name, std::vector<std::string> args, const fx_::RecordBytes& rec, const std::string& q,
                const std::string& before = "", const std::string& verdict = kCompleted) {
    args.push_back("a.ogg");
    return Case{.name = std::move(name),
                .args = std::move(args),
                .files = {ogg("a.ogg", "not_legal_quality0")},
                .out = before + r3 + size + q + verdict,
                .after = {becomes("a.ogg", with_record("not_legal_quality0", rec))}};
  };
  const auto initial = fx_::initial_record();
  const std::string initial_q = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const std::string hex47 = hex_of(initial).substr(0, 47);
  const std::string hex49 = hex_of(initial) + "0";

  std::vector<Case> v = {
      to("C_default", {"-C"}, initial, initial_q),
      to("correct_default", {"--correct"}, initial, initial_q),
      to("correct_capitals", {"--CORRECT"}, initial, initial_q),
      to("C_six_values", {"-C3;2;30;0.5;134217856;12"}, custom, custom_q),
      to("C_initial_values", {"-C3;1;24;1;134217856;24"}, initial, initial_q),
      to("correct_six_values", {"--correct=3;2;30;0.5;134217856;12"}, custom, custom_q),
      to("correct_shortest", {"--correct=1;2;3;4;5;6"}, six, six_q, "", kCorrectError),
      // A plain "-C" after six values keeps their record.
      to("C_then_plain", {"-C3;2;30;0.5;134217856;12", "-C"}, custom, custom_q),
      // The sound type by its name, in any case, or in hex.
      to("C_sound_type_named", {"-C3;2;30;0.5;npc TALKING;12"}, talk, talk_q),
      to("C_sound_type_hex", {"--correct=3;2;30;0.5;0x20004000;12"}, talk, talk_q),
      to("CH_initial", {"-CH" + hex_of(initial)}, initial, initial_q),
      to("CH_record", {"-CH" + hex_of(talk)}, talk, talk_q),
      to("CH_lower_case", {"-CH" + lower(hex_of(talk))}, talk, talk_q),
      to("correcthex_record", {"--correcthex=" + hex_of(talk)}, talk, talk_q, "strlen -correcthex: 48\n"),
      to("correcthex_capitals", {"--CorrectHex=" + hex_of(talk)}, talk, talk_q, "strlen -correcthex: 48\n"),
      to("yes_long", {"--yes=0", "-C"}, initial, initial_q),
  };
  // A hex dump is written as it is, whatever its values mean: infinities and
  // NaNs show the same summary from every build.
  auto with_bits = [](fx_::RecordBytes r, std::size_t field, std::uint32_t bits) {
    for (std::size_t b = 0; b < 4; ++b) r[4 * field + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    return r;
  };
  fx_::RecordBytes specials = initial;
  specials = with_bits(specials, 1, 0xFF800000u);
  specials = with_bits(specials, 2, 0x7FC00001u);
  specials = with_bits(specials, 3, 0x7F800000u);
  specials = with_bits(specials, 5, 0xFFC00000u);
  v.push_back(to("CH_infinities_and_nans", {"-CH" + hex_of(specials)}, specials,
                 "Q: 3 MinD: -inf MaxD: nan  BsVl: inf  | World ambient MaxAID: -nan\n"));
  const auto backwards = fx_::make_record(3, 30, 2, -0.5f, 0x08000080, -12);
  v.push_back(to("correcthex_unchecked", {"--correcthex=" + hex_of(backwards)}, backwards,
                 "Q: 3 MinD: 30.00 MaxD: 2.00 BsVl: -0.50 | World ambient MaxAID: -12.00\n",
                 "strlen -correcthex: 48\n"));
  // Six values must make sense: the distances and the volume finite and 0 or
  // more (judged first), MinDist not above MaxDist. Quality and sound type
  // are taken as they are; a negative zero is a zero.
  v.push_back(to("C_min_equals_max", {"-C3;24;24;1;134217856;24"}, fx_::make_record(3, 24, 24, 1, 0x08000080, 24),
                 "Q: 3 MinD: 24.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n"));
  v.push_back(to("C_zeros", {"--correct=3;0;0;0;134217856;0"}, fx_::make_record(3, 0, 0, 0, 0x08000080, 0),
                 "Q: 3 MinD: 0.00 MaxD: 0.00 BsVl: 0.00 | World ambient MaxAID: 0.00\n"));
  v.push_back(to("C_negative_zero", {"-C3;-0;0;-0.0;134217856;-0"},
                 fx_::make_record(3, -0.0f, 0, -0.0f, 0x08000080, -0.0f),
                 "Q: 3 MinD: -0.00 MaxD: 0.00 BsVl: -0.00 | World ambient MaxAID: -0.00\n"));
  v.push_back(to("C_quality_and_type_unchecked", {"-C-7;1;24;1;4294967295;24"},
                 fx_::make_record(-7, 1, 24, 1, 0xFFFFFFFFu, 24),
                 "Warning! Not legal ogg-comment !!!\nQ: -7 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | undefined MaxAID: 24.00\n",
                 "", kCorrectError));
  const std::vector<std::pair<std::string, const std::string*>> senseless = {
      {"-C3;-1;24;1;134217856;24", &kNotFinite},
      {"-C3;1;24;-0.5;134217856;24", &kNotFinite},
      {"-C3;1;24;1;134217856;-24", &kNotFinite},
      {"-C3;1;-24;1;134217856;24", &kNotFinite},
      {"-C3;-INFINITY;nan(1);inf;134217856;-nan", &kNotFinite},
      {"-C3;nan;24;1;134217856;24", &kNotFinite},
      {"--correct=3;1;inf;1;134217856;24", &kNotFinite},
      {"--correct=3;1;24;NAN(077);134217856;24", &kNotFinite},
      {"--correct=3;1;24;1;134217856;-nan(2)", &kNotFinite},
      {"--correct=3;1;24;1;134217856;1e39", &kNotFinite},  // beyond a float: an infinity
      {"-C3;25;24;1;134217856;24", &kMinAboveMax},
      {"--correct=3;24.5;24;1;134217856;24", &kMinAboveMax},
      {"-C3;30;24;-1;134217856;24", &kNotFinite},
      {"-C3;30;nan;1;134217856;24", &kNotFinite},
      // Nothing after the sixth value; no sound type with a minus sign.
      {"-C3;2;30;0.5;134217856;12;99", &kPastSix},
      {"--correct=3;1;24;1;134217856;24;", &kPastSix},
      {"-C3;1;24;1;-5;24", &kNegativeType},
      {"--correct=3;1;24;1;-2147483648;24", &kNegativeType},
      {"-C3;1;24;1;-5;24;7", &kPastSix},
  };
  for (const auto& [arg, message] : senseless)
    v.push_back(refused(named_by("C_senseless", {arg}), {arg, "a.ogg"}, *message));
  // The command's error comes before the record's; the first refusal ends
  // the command line, so a record refused after a good one writes nothing.
  v.push_back(refused("C_unreadable_before_senseless", {"-C3;-1;24;1;x;24", "a.ogg"},
                      "Error in command: -C3;-1;24;1;x;24\n"));
  v.push_back(refused("C_senseless_after_good", {"-C3;2;30;0.5;134217856;12", "-C3;30;2;1;134217856;24", "a.ogg"},
                      kMinAboveMax));
  v.push_back(refused("CH_47_digits", {"-CH" + hex47, "a.ogg"}, kHexError));
  v.push_back(refused("CH_49_digits", {"-CH" + hex49, "a.ogg"}, kHexError));
  v.push_back(refused("CH_no_digits", {"-CH", "a.ogg"}, kHexError));
  v.push_back(refused("correcthex_47", {"--correcthex=" + hex47, "a.ogg"}, kHexError));
  v.push_back(refused("correcthex_49", {"--correcthex=" + hex49, "a.ogg"}, kHexError));
  v.push_back(refused("correcthex_no_value", {"--correcthex", "a.ogg"}, kHexError));
  v.push_back(refused("correcthex_empty", {"--correcthex=", "a.ogg"}, kHexError));
  // Hex digits only: a letter O for a zero, letters past F, a sign or a blank
  // inside a pair. The file is left as it is.
  const std::string hex = hex_of(initial);
  const std::vector<std::pair<std::string, std::string>> bad_dumps = {
      {"letter_O_for_zero", hex.substr(0, 14) + "8O" + hex.substr(16)},
      {"letters_past_F", hex.substr(0, 46) + "ZZ"},
      {"letter_g", "3g" + hex.substr(2)},
      {"plus_sign", "+f" + hex.substr(2)},
      {"minus_sign", "-1" + hex.substr(2)},
  };
  for (const auto& [what, bad] : bad_dumps) {
    v.push_back(refused("CH_" + what, {"-CH" + bad, "a.ogg"}, kHexDigitError));
    v.push_back(refused("correcthex_" + what, {"--correcthex=" + bad, "a.ogg"}, kHexDigitError));
  }
  // A long option's value ends at a blank; a short one holds it.
  v.push_back(refused("CH_blank_in_pair", {"-CH a" + hex.substr(2), "a.ogg"}, kHexDigitError));
  for (const std::string arg : {"--correct=", "--correct=1;2;3;4;5", "--correct=1234567890", "--correct=12345678901",
                                "--correct=1;2;3;4;5;x", "-C3;1", "-Cx", "-C3;1;24;1;134217856", "-C3;1;24;1;134217856;24x",
                                "-C3;1;24;1;NPC stop;24", "-C3;1;24;1;-5;x"})
    v.push_back(
        refused(named_by("correct_refused", {arg}), {arg, "a.ogg"}, "Error in command: " + arg + "\n"));
  return v;
}
TARNWICK_E2E_SUITE(CommandLineCorrect, corrections());

// Long names take any case, and "_" and "-" anywhere or nowhere: every form
// below does what the name as the help screen writes it does.
std::vector<Case> forgiving_names() {
  const std::string size = "file:a.ogg size: " + std::to_string(fx("not_legal_quality0").bytes.size()) + " \n";
  const auto initial = fx_::initial_record();
  const std::string initial_q = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  std::vector<Case> v;
  const std::vector<std::pair<std::string, std::string>> dry = {
      {"underscore", "--dry_run"}, {"none", "--DryRun"}, {"dash", "--dry-run"}};
  for (const auto& [how, arg] : dry)
    v.push_back({.name = "dry_run_" + how,
                 .args = {"-C", arg, "a.ogg"},
                 .files = {ogg("a.ogg", "not_legal_quality0")},
                 .out = con("not_legal_quality0", "a.ogg") + "Would write the block in place.\n",
                 .keeps_time = {"a.ogg"}});
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"dash", "--log-file=run.log"}, {"capitals", "--LOG_FILE=run.log"}, {"none", "--logfile=run.log"}};
  for (const auto& [how, arg] : logs)
    v.push_back({.name = "log_file_" + how,
                 .args = {arg, "a.ogg"},
                 .files = {ogg("a.ogg", "good_reference_vendor")},
                 .out = con("good_reference_vendor", "a.ogg"),
                 .log = "run.log",
                 .log_body = log_of("good_reference_vendor", "a.ogg")});
  for (const std::string arg : {"--correct-hex=", "--Correct_Hex="})
    v.push_back({.name = "correcthex_" + std::string(arg[9] == '-' ? "dash" : "underscore"),
                 .args = {arg + hex_of(initial), "a.ogg"},
                 .files = {ogg("a.ogg", "not_legal_quality0")},
                 .out = "strlen -correcthex: 48\n" + con("not_legal_quality0", "a.ogg") + size + initial_q + kCompleted,
                 .after = {becomes("a.ogg", with_record("not_legal_quality0", initial))}});
  v.push_back({.name = "cfg_file_dash",
               .args = {"--CFG-FILE=c.cfg"},
               .files = {ogg("a.ogg", "good_reference_vendor"), file("c.cfg", std::string("inp_file = a.ogg\n"))},
               .out = con("good_reference_vendor", "a.ogg")});
  // A blank or any other character is no separator.
  for (const std::string arg : {"--dry.run", "--dry run", "--log~file=x"})
    v.push_back(refused(named_by("not_a_name", {arg}), {"-C", arg, "a.ogg"}, unknown(arg)));
  return v;
}
TARNWICK_E2E_SUITE(CommandLineNames, forgiving_names());

std::vector<Case> deletes() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  std::vector<Case> v;
  for (const std::string arg : {"-D", "--delete", "--DELETE", "--delete=no"})
    v.push_back({.name = "delete_" + arg,
                 .args = {arg, "a.ogg"},
                 .input = "y\n",
                 .files = {ogg("a.ogg", "good_reference_vendor")},
                 .out = kPrompt + r92 + kDeleted,
                 .after = {deleted("a.ogg")}});
  return v;
}
TARNWICK_E2E_SUITE(CommandLineDelete, deletes());

}  // namespace
}  // namespace tarnwick::e2e
