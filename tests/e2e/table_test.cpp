// Tables: --table writes one row per file handled, --apply gives each file
// the block of its row. A table is checked whole before any file is touched;
// a table's name says its format; --apply takes its files from the table
// alone. A table names its files so that it travels with them, keeps a
// spreadsheet from running its cells, and is written through a temporary
// file of the run's own that nothing else can have put there.
#include <chrono>
#include <filesystem>
#include <map>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

const std::string kHeader = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
// The program's own block as a row's values.
const std::string kInitialValues = "3,1,24,1,0x08000080,24";

Entry csv(const std::string& rows) { return file("t.csv", kHeader + rows); }

std::vector<Case> refusals() {
  const Entry not_legal = ogg("a.ogg", "not_legal_quality0");
  return {
      {.name = "table_of_unknown_format",
       .args = {"--table=t.txt", "a.ogg"},
       .files = {not_legal},
       .out = "Error in command: --table=t.txt\n" + kWrong,
       .status = -2},
      {.name = "table_without_name",
       .args = {"--table", "a.ogg"},
       .files = {not_legal},
       .out = "Error in command: --table\n" + kWrong,
       .status = -2},
      {.name = "apply_of_unknown_format",
       .args = {"--apply=t.xml"},
       .out = "Error in command: --apply=t.xml\n" + kWrong,
       .status = -2},
      {.name = "apply_with_a_file",
       .args = {"--apply=t.csv", "a.ogg"},
       .files = {not_legal, csv("a.ogg," + kInitialValues)},
       .out = kConflict,
       .status = -5},
      {.name = "apply_with_a_folder",
       .args = {"-F", "--apply=t.csv"},
       .files = {not_legal, csv("a.ogg," + kInitialValues)},
       .out = kConflict,
       .status = -5},
      {.name = "apply_of_a_missing_table",
       .args = {"--apply=none.csv"},
       .out = "Can't open table file none.csv\n" + kMissing,
       .status = -3},
      {.name = "table_in_a_missing_folder",
       .args = {"--table=no/t.csv", "a.ogg"},
       .files = {not_legal},
       .out = "Can't write table file no/t.csv\n" + kMissing,
       .err = "Table no/t.csv left as it was: the run did not finish.\n",
       .status = -3},
  };
}

// The first problem of a table ends the run before any file is touched: a
// good first row does not write its file either. Rows count as a
// spreadsheet shows them, from the header's row 1; a JSON table's first
// object is row 2 too.
std::vector<Case> table_problems() {
  const std::vector<Entry> files = {ogg("a.ogg", "not_legal_quality0"), ogg("b.ogg", "not_legal_quality0")};
  auto refused = [&](std::string name, const std::string& rows, const std::string& message) {
    Case c{.name = std::move(name), .args = {"--apply=t.csv"}, .files = files, .status = -2};
    c.files.push_back(csv("a.ogg," + kInitialValues + "\r\n" + rows));
    c.out = "Error in table t.csv, " + message + "\n";
    return c;
  };
  std::vector<Case> v = {
      refused("min_above_max", "b.ogg,3,30,24,1,0x08000080,24\r\n",
              "row 3, column min_distance: MinDist must not be greater than MaxDist."),
      refused("named_twice", "./a.ogg,3,1,24,1,0x08000080,24\r\n",
              "row 3, column file: the file is named in row 2 too"),
      refused("empty_name", "\"\",3,1,24,1,0x08000080,24\r\n", "row 3, column file: no file name"),
      refused("unreadable_type", "b.ogg,3,1,24,1,shooting,24\r\n", "row 3, column sound_type: cannot read the value"),
      refused("value_missing", "b.ogg,3,1,24,,0x08000080,24\r\n",
              "row 3, column base_volume: no value, where the row has others"),
      refused("short_row", "b.ogg,3,1\r\n", "row 3, column max_distance: no such column"),
      refused("nul_in_name", std::string("b.ogg") + '\0' + "x,3,1,24,1,0x08000080,24\r\n",
              "row 3, column file: a name cannot hold a NUL byte"),
      refused("misspelt_folder", "sonuds,3,1,24,1,0x08000080,24\r\n", "row 3, column file: no such file or folder"),
      refused("not_utf8", "b\xff.ogg,3,1,24,1,0x08000080,24\r\n", "row 3, column file: the table is not UTF-8"),
      refused("value_too_long", std::string(65537, 'b') + ",3,1,24,1,0x08000080,24\r\n",
              "row 3, column file: value too long"),
      refused("after_empty_rows", ",,,,,,\r\n\r\nb.ogg,3,1,24,-1,0x08000080,24\r\n",
              "row 5, column base_volume: MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or "
              "more."),
  };
  v.push_back({.name = "column_missing",
               .args = {"--apply=t.csv"},
               .files = {files[0], file("t.csv", "file,quality\r\na.ogg,3\r\n")},
               .out = "Error in table t.csv, row 1, column min_distance: no such column\n",
               .status = -2});
  v.push_back({.name = "json_second_object",
               .args = {"--apply=t.json"},
               .files = {files[0], files[1],
                         file("t.json", "[\n{\"file\":\"a.ogg\",\"quality\":3,\"min_distance\":1,\"max_distance\":24,"
                                        "\"base_volume\":1,\"sound_type\":0,\"max_ai_distance\":24},\n"
                                        "{\"file\":\"b.ogg\",\"quality\":3,\"min_distance\":30,\"max_distance\":24,"
                                        "\"base_volume\":1,\"sound_type\":0,\"max_ai_distance\":24}\n]\n")},
               .out = "Error in table t.json, row 3, column min_distance: MinDist must not be greater than MaxDist.\n",
               .status = -2});
  v.push_back({.name = "json_broken",
               .args = {"--apply=t.json"},
               .files = {files[0], file("t.json", "[{\"file\":\"a.ogg\",\"quality\":3,]")},
               .out = "Error in table t.json, row 2, column quality: not valid JSON at byte 30\n",
               .status = -2});
  return v;
}

// A file gets its row's block as -C -Y writes it; a row without values
// leaves its file alone, without a report; a folder's row reaches the files
// below it.
std::vector<Case> applied() {
  const std::string a = con("not_legal_quality0", "a.ogg") + good_con("not_legal_quality0", "a.ogg") + kCompleted;
  const std::string json_row =
      "{\"file\":\"a.ogg\",\"quality\":3,\"min_distance\":1,\"max_distance\":24,"
      "\"base_volume\":1,\"sound_type\":\"World ambient\",\"max_ai_distance\":24}";
  const std::string json_empty =
      "{\"file\":\"b.ogg\",\"quality\":null,\"min_distance\":null,\"max_distance\":null,"
      "\"base_volume\":null,\"sound_type\":null,\"max_ai_distance\":null}";
  const std::string deep = "{D}{S}sub{S}a.ogg";
  return {
      {.name = "csv_row_and_empty_row",
       .args = {"--apply=t.csv"},
       .files = {ogg("a.ogg", "not_legal_quality0"), ogg("b.ogg", "not_legal_quality0"),
                 csv("a.ogg," + kInitialValues + "\r\nb.ogg,,,,,,\r\n")},
       .out = a,
       .after = {becomes("a.ogg", fx("not_legal_quality0").corrected)}},
      {.name = "json_row_and_empty_row",
       .args = {"--apply=t.json"},
       .files = {ogg("a.ogg", "not_legal_quality0"), ogg("b.ogg", "not_legal_quality0"),
                 file("t.json", "[" + json_row + "," + json_empty + "]")},
       .out = a,
       .after = {becomes("a.ogg", fx("not_legal_quality0").corrected)}},
      {.name = "folder_row",
       .args = {"--apply=t.csv"},
       .files = {dir("sub"), ogg("sub/a.ogg", "not_legal_quality0"), ogg("b.ogg", "not_legal_quality0"),
                 csv("sub," + kInitialValues + "\r\n")},
       .out = con("not_legal_quality0", deep) + good_con("not_legal_quality0", deep) + kCompleted,
       .after = {becomes("sub/a.ogg", fx("not_legal_quality0").corrected)}},
  };
}

// The table of a report-only run: one row per file in the order of the
// reports, each file's block, vendor and other comments.
// (Its rows come from the per-file policy: enabled once it fills them.)
std::vector<Case> tables() {
  const std::string header =
      "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,"
      "max_ai_distance,vendor,other_comments\r\n";
  const std::string rows =
      "a.ogg,not-legal,none,0,1,24,1,0x08000080,World ambient,24,Tarnwick test encoder,0\r\n"
      "b.ogg,good,none,3,0.5,100,2,0x80100000,Weapon empty clicking,50,Tarnwick test encoder,0\r\n"
      "c.ogg,no-block,none,,,,,,,,Tarnwick test encoder,1\r\n";
  const std::string json =
      "[\n"
      "{\"file\":\"a.ogg\",\"verdict\":\"not-legal\",\"action\":\"none\",\"quality\":0,\"min_distance\":1,"
      "\"max_distance\":24,\"base_volume\":1,\"sound_type\":\"0x08000080\",\"sound_type_name\":\"World ambient\","
      "\"max_ai_distance\":24,\"vendor\":\"Tarnwick test encoder\",\"other_comments\":0}\n"
      "]\n";
  const std::vector<Entry> files = {ogg("a.ogg", "not_legal_quality0"), ogg("b.ogg", "good_other_vendor"),
                                    ogg("c.ogg", "no_block_tagged")};
  return {
      {.name = "csv_of_three_files",
       .args = {"--table=t.csv", "a.ogg", "b.ogg", "c.ogg"},
       .files = files,
       .out = con("not_legal_quality0", "a.ogg") + con("good_other_vendor", "b.ogg") + con("no_block_tagged", "c.ogg") +
              handled({.good = 1, .not_legal = 1, .no_block = 1}),
       .after = {becomes("t.csv", text_bytes(header + rows))}},
      {.name = "json_of_one_file",
       .args = {"--table=t.json", "a.ogg"},
       .files = files,
       .out = con("not_legal_quality0", "a.ogg"),
       .after = {becomes("t.json", text_bytes(json))}},
  };
}

// Each file gets the block of its own row.
// (The per-file record is the policy's: enabled once it honours it.)
std::vector<Case> own_blocks() {
  const RecordBytes talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const std::string talk_con =
      "file:a.ogg size: {N} \nQ: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n";
  const Bytes a = with_record("not_legal_quality0", talk);
  return {{.name = "two_files_two_blocks",
           .args = {"--apply=t.csv"},
           .files = {ogg("a.ogg", "not_legal_quality0"), ogg("b.ogg", "not_legal_quality0"),
                     csv("a.ogg,3,2,30,0.5,npc talking,12\r\nb.ogg," + kInitialValues + "\r\n")},
           .out = con("not_legal_quality0", "a.ogg") + named(talk_con, "a.ogg", a.size()) + kCompleted +
                  con("not_legal_quality0", "b.ogg") + good_con("not_legal_quality0", "b.ogg") + kCompleted +
                  handled({.written = 2, .good = 2}),
           .after = {becomes("a.ogg", a), becomes("b.ogg", fx("not_legal_quality0").corrected)}}};
}

// A library's table applied unedited writes nothing: every file keeps its
// bytes and its modification time, after the library has moved with its
// table to another folder. The library holds the committed encoder files and
// built ones with and without a block, in a tree, under names a spreadsheet
// would take for formulas too, and (for JSON, on Linux) a name that is not
// UTF-8.
void table_then_apply(const std::string& table) {
  const fixtures::TempDir dir;
  std::map<std::string, Bytes> files = {{"lib/mono.ogg", data_file("tone_mono.ogg")},
                                        {"lib/sub/stereo.ogg", data_file("tone_stereo.ogg")},
                                        {"lib/sub/deep/tagged.ogg", data_file("tone_tagged.ogg")},
                                        {"lib/not_legal.ogg", fx("not_legal_quality0").bytes},
                                        {"lib/sub/other_vendor.ogg", fx("good_other_vendor").bytes},
                                        {"lib/sub/deep/reference_vendor.ogg", fx("good_reference_vendor").bytes},
                                        {"lib/no_block.ogg", fx("no_block_tagged").bytes},
                                        {"lib/+1+1.ogg", fx("good_other_vendor").bytes},
                                        {"lib/sub/=sum.ogg", fx("not_legal_quality0").bytes},
                                        {"lib/'quoted.ogg", fx("good_reference_vendor").bytes}};
  if (table.ends_with(".json") && !windows_target()) files["lib/bad\xff.ogg"] = fx("good_other_vendor").bytes;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const fs::path before = dir.file("before");
  for (const auto& [name, bytes] : files) {
    fs::create_directories((before / name).parent_path());
    fixtures::write_file(before / name, bytes);
    fs::last_write_time(before / name, old_time);
  }
  const Ran listed = run_program(before.string(), {"-Flib", "--table=" + table}, "");
  ASSERT_EQ(listed.status, 0) << listed.out;
  const std::string text = slurp(before / table);
  for (const char* value : {"Weapon empty clicking", "NPC talking", "not-legal", "lib/sub/deep/reference_vendor.ogg"})
    EXPECT_NE(text.find(value), std::string::npos) << value;
  const fs::path moved = dir.file("moved");
  fs::rename(before, moved);
  const Ran applied = run_program(moved.string(), {"--apply=" + table}, "");
  EXPECT_EQ(applied.status, 0) << applied.out;
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(slurp(moved / name), std::string(bytes.begin(), bytes.end())) << name;
    EXPECT_EQ(fs::last_write_time(moved / name), old_time) << name;
  }
}

TEST(TableRoundTrip, CsvOfALibraryAppliedWritesNothing) { table_then_apply("t.csv"); }
TEST(TableRoundTrip, JsonOfALibraryAppliedWritesNothing) { table_then_apply("t.json"); }

const std::string kTableHeader =
    "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,"
    "max_ai_distance,vendor,other_comments\r\n";
// The rest of the row of a report of the fixtures not_legal_quality0 and
// good_other_vendor.
const std::string kNotLegalRow = ",not-legal,none,0,1,24,1,0x08000080,World ambient,24,Tarnwick test encoder,0\r\n";
const std::string kOtherVendorRow =
    ",good,none,3,0.5,100,2,0x80100000,Weapon empty clicking,50,Tarnwick test encoder,0\r\n";

// A table names a file of a folder scan by the folder as given and the path
// below it, joined by "/" on both builds; a named file by its name as
// given. Reports keep the full names.
std::vector<Case> names_that_travel() {
  const std::vector<Entry> tree = {ogg("sounds/a.ogg", "not_legal_quality0"),
                                   ogg("sounds/steps/b.ogg", "good_other_vendor")};
  const auto scanned = [&](std::string name, std::vector<std::string> args, const std::string& folder) {
    args.push_back("--table=t.csv");
    return Case{.name = std::move(name),
                .args = std::move(args),
                .files = tree,
                .out = con("not_legal_quality0", "{D}{S}sounds{S}a.ogg") +
                       con("good_other_vendor", "{D}{S}sounds{S}steps{S}b.ogg") + handled({.good = 1, .not_legal = 1}),
                .after = {becomes_text("t.csv", kTableHeader + folder + "a.ogg" + kNotLegalRow + folder +
                                                    "steps/b.ogg" + kOtherVendorRow)}};
  };
  std::vector<Case> v = {
      scanned("folder_as_given", {"-Fsounds"}, "sounds/"),
      scanned("folder_ending_in_a_separator", {"-Fsounds/"}, "sounds/"),
      scanned("working_folder", {"-F."}, "./sounds/"),
      scanned("absolute_folder", {"-F{D}"}, "{D}/sounds/"),
      scanned("folder_named_as_input", {"sounds"}, "sounds/"),
  };
  v.push_back({.name = "folder_given_with_the_system_separator",
               .args = {"-Fsounds{S}steps", "--table=t.csv"},
               .files = tree,
               .out = con("good_other_vendor", "{D}{S}sounds{S}steps{S}b.ogg"),
               .after = {becomes_text("t.csv", kTableHeader + "sounds{S}steps/b.ogg" + kOtherVendorRow)}});
  v.push_back({.name = "named_files_as_given",
               .args = {"--table=t.csv", "./sounds/a.ogg", "sounds/steps/../steps/b.ogg"},
               .files = tree,
               .out = con("not_legal_quality0", "./sounds/a.ogg") +
                      con("good_other_vendor", "sounds/steps/../steps/b.ogg") + handled({.good = 1, .not_legal = 1}),
               .after = {becomes("t.csv", text_bytes(kTableHeader + "./sounds/a.ogg" + kNotLegalRow +
                                                     "sounds/steps/../steps/b.ogg" + kOtherVendorRow))}});
  return v;
}

// What a table's cells and names hold: a CSV cell a spreadsheet would take
// for a formula behind an apostrophe, a JSON name that is not UTF-8 with its
// bytes beside it.
std::vector<Case> cells() {
  const std::string json_rest =
      "\"verdict\":\"good\",\"action\":\"none\",\"quality\":3,\"min_distance\":0.5,\"max_distance\":100,"
      "\"base_volume\":2,\"sound_type\":\"0x80100000\",\"sound_type_name\":\"Weapon empty clicking\","
      "\"max_ai_distance\":50,\"vendor\":\"Tarnwick test encoder\",\"other_comments\":0}\n]\n";
  return {
      {.name = "formula_names_behind_an_apostrophe",
       .args = {"--table=t.csv", "+1+1.ogg", "=x.ogg", "@a.ogg", "'b.ogg", "d=e.ogg"},
       .files = {ogg("+1+1.ogg", "good_other_vendor"), ogg("=x.ogg", "good_other_vendor"),
                 ogg("@a.ogg", "good_other_vendor"), ogg("'b.ogg", "good_other_vendor"),
                 ogg("d=e.ogg", "good_other_vendor")},
       .out = con("good_other_vendor", "+1+1.ogg") + con("good_other_vendor", "=x.ogg") +
              con("good_other_vendor", "@a.ogg") + con("good_other_vendor", "'b.ogg") +
              con("good_other_vendor", "d=e.ogg") + handled({.good = 5}),
       .after = {becomes(
           "t.csv", text_bytes(kTableHeader + "'+1+1.ogg" + kOtherVendorRow + "'=x.ogg" + kOtherVendorRow + "'@a.ogg" +
                               kOtherVendorRow + "''b.ogg" + kOtherVendorRow + "d=e.ogg" + kOtherVendorRow))}},
      {.name = "folder_whose_name_begins_with_a_minus",
       .args = {"--table=t.csv", "--folder=-lib"},
       .files = {ogg("-lib/a.ogg", "good_other_vendor")},
       .out = con("good_other_vendor", "{D}{S}-lib{S}a.ogg"),
       .after = {becomes("t.csv", text_bytes(kTableHeader + "'-lib/a.ogg" + kOtherVendorRow))}},
      {.name = "json_name_not_utf8_with_its_bytes",
       .args = {"--table=t.json", "b\xe9.ogg"},
       .files = {ogg("b\xe9.ogg", "good_other_vendor")},
       .out = con("good_other_vendor", "b\xe9.ogg"),
       .after = {becomes(
           "t.json", text_bytes("[\n{\"file\":\"b\xEF\xBF\xBD.ogg\",\"file_bytes\":\"62e92e6f6767\"," + json_rest))},
       .needs = Needs::kLinux},
  };
}

// The table's temporary file is the run's own: a link at the name an older
// run used is never written through, and a file left by a killed run is
// removed.
std::vector<Case> temporary_files() {
  const std::string table = kTableHeader + "a.ogg" + kOtherVendorRow;
  return {
      {.name = "link_at_the_old_temporary_name",
       .args = {"--table=t.csv", "a.ogg"},
       .files = {ogg("a.ogg", "good_other_vendor"), file("victim.txt", "victim"), link("t.csv~.tmp", "victim.txt")},
       .out = con("good_other_vendor", "a.ogg"),
       .after = {becomes("t.csv", text_bytes(table))},
       .needs = Needs::kLinux},
      {.name = "leftover_of_a_killed_run_removed",
       .args = {"--table=t.csv", "a.ogg"},
       .files = {ogg("a.ogg", "good_other_vendor"), file("t.csv", "old"), file("t.csv~0123456789abcdef.tmp", "half"),
                 file("t.csv~0123.tmp", "not ours"), file("u.csv~0123456789abcdef.tmp", "another table's")},
       .out = con("good_other_vendor", "a.ogg"),
       .after = {becomes("t.csv", text_bytes(table)), deleted("t.csv~0123456789abcdef.tmp")}},
  };
}

// --apply reads the tables a spreadsheet writes: any case of the column
// names, ";" between the cells and a decimal comma, CR line ends, trailing
// empty rows.
std::vector<Case> spreadsheet_tables() {
  const RecordBytes half = fx_::make_record(3, 1, 24, 0.5f, 0x08000080, 24);
  const Bytes a = with_record("not_legal_quality0", half);
  const std::string half_con =
      "file:a.ogg size: {N} \nQ: 3 MinD: 1.00 MaxD: 24.00 BsVl: 0.50 | World ambient MaxAID: 24.00\n";
  const std::string out = con("not_legal_quality0", "a.ogg") + named(half_con, "a.ogg", a.size()) + kCompleted;
  const auto table = [&](std::string name, const std::string& text) {
    return Case{.name = std::move(name),
                .args = {"--apply=t.csv"},
                .files = {ogg("a.ogg", "not_legal_quality0"), file("t.csv", text)},
                .out = out,
                .after = {becomes("a.ogg", a)}};
  };
  return {
      table("semicolons_and_decimal_commas",
            "File;Quality;Min_Distance;max_distance;base_volume;sound_type;max_ai_distance\r\n"
            "a.ogg;3;1;24;0,5;World ambient;24\r\n"),
      table("tabs_and_cr_line_ends", "file\tquality\tmin_distance\tmax_distance\tbase_volume\tsound_type\t"
                                     "max_ai_distance\ra.ogg\t3\t1\t24\t0,5\t0x08000080\t24\r"),
      table("trailing_empty_rows", kHeader + "a.ogg,3,1,24,0.5,0x08000080,24\r\n,,,,,,\r\n,,,,,,\r\n\r\n"),
  };
}

// A file's own row wins however the run reaches it: here a folder's scan
// meets a link to it first.
std::vector<Case> own_row_through_a_link() {
  const RecordBytes talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const Bytes y = with_record("not_legal_quality0", talk);
  const std::string ln = "{D}{S}d{S}ln.ogg";
  const std::string talk_con = "file:" + ln +
                               " size: {N} \nQ: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n";
  return {{.name = "link_met_first_gets_the_files_own_row",
           .args = {"--apply=t.csv"},
           .files = {ogg("d/y.ogg", "not_legal_quality0"), link("d/ln.ogg", "y.ogg"),
                     csv("d/y.ogg,3,2,30,0.5,NPC talking,12\r\nd," + kInitialValues + "\r\n")},
           .out = con("not_legal_quality0", ln) + named(talk_con, ln, y.size()) + kCompleted,
           .err = "already handled in this run, skipped: {D}/d/y.ogg\n",
           .after = {becomes("d/y.ogg", y)},
           .needs = Needs::kLinux}};
}

TARNWICK_E2E_SUITE(TableNames, names_that_travel());
TARNWICK_E2E_SUITE(TableCells, cells());
TARNWICK_E2E_SUITE(TableTemporaryFiles, temporary_files());
TARNWICK_E2E_SUITE(TableFromSpreadsheets, spreadsheet_tables());
TARNWICK_E2E_SUITE(TableOwnRow, own_row_through_a_link());
TARNWICK_E2E_SUITE(TableWritten, tables());
TARNWICK_E2E_SUITE(TableOwnBlocks, own_blocks());
TARNWICK_E2E_SUITE(TableRefusals, refusals());
TARNWICK_E2E_SUITE(TableProblems, table_problems());
TARNWICK_E2E_SUITE(TableApplied, applied());

}  // namespace
}  // namespace tarnwick::e2e
