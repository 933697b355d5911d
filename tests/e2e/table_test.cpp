// Tables: --table writes one row per file handled, --apply gives each file
// the block of its row. A table is checked whole before any file is touched;
// a table's name says its format; --apply takes its files from the table
// alone.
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
  const Entry s3 = ogg("a.ogg", "s3");
  return {
      {.name = "table_of_unknown_format",
       .args = {"--table=t.txt", "a.ogg"},
       .files = {s3},
       .out = "Error in command: --table=t.txt\n" + kWrong,
       .status = -2},
      {.name = "table_without_name",
       .args = {"--table", "a.ogg"},
       .files = {s3},
       .out = "Error in command: --table\n" + kWrong,
       .status = -2},
      {.name = "apply_of_unknown_format",
       .args = {"--apply=t.xml"},
       .out = "Error in command: --apply=t.xml\n" + kWrong,
       .status = -2},
      {.name = "apply_with_a_file",
       .args = {"--apply=t.csv", "a.ogg"},
       .files = {s3, csv("a.ogg," + kInitialValues)},
       .out = kConflict,
       .status = -5},
      {.name = "apply_with_a_folder",
       .args = {"-F", "--apply=t.csv"},
       .files = {s3, csv("a.ogg," + kInitialValues)},
       .out = kConflict,
       .status = -5},
      {.name = "apply_of_a_missing_table",
       .args = {"--apply=none.csv"},
       .out = "Can't open table file none.csv\n" + kMissing,
       .status = -3},
      {.name = "table_in_a_missing_folder",
       .args = {"--table=no/t.csv", "a.ogg"},
       .files = {s3},
       .out = "Can't write table file no/t.csv\n" + kMissing,
       .status = -3},
  };
}

// The first problem of a table ends the run before any file is touched: a
// good first row does not write its file either.
std::vector<Case> table_problems() {
  const std::vector<Entry> files = {ogg("a.ogg", "s3"), ogg("b.ogg", "s3")};
  auto refused = [&](std::string name, const std::string& rows, const std::string& message) {
    Case c{.name = std::move(name), .args = {"--apply=t.csv"}, .files = files, .status = -2};
    c.files.push_back(csv("a.ogg," + kInitialValues + "\r\n" + rows));
    c.out = "Error in table t.csv, " + message + "\n";
    return c;
  };
  std::vector<Case> v = {
      refused("min_above_max", "b.ogg,3,30,24,1,0x08000080,24\r\n",
              "row 2, column min_distance: MinDist must not be greater than MaxDist."),
      refused("named_twice", "./a.ogg,3,1,24,1,0x08000080,24\r\n",
              "row 2, column file: the file is named in row 1 too"),
      refused("empty_name", "\"\",3,1,24,1,0x08000080,24\r\n", "row 2, column file: no file name"),
      refused("unreadable_type", "b.ogg,3,1,24,1,shooting,24\r\n", "row 2, column sound_type: cannot read the value"),
      refused("value_missing", "b.ogg,3,1,24,,0x08000080,24\r\n",
              "row 2, column base_volume: no value, where the row has others"),
      refused("short_row", "b.ogg,3,1\r\n", "row 2, column max_distance: no such column"),
  };
  v.push_back({.name = "column_missing",
               .args = {"--apply=t.csv"},
               .files = {files[0], file("t.csv", "file,quality\r\na.ogg,3\r\n")},
               .out = "Error in table t.csv, row 0, column min_distance: no such column\n",
               .status = -2});
  v.push_back({.name = "json_broken",
               .args = {"--apply=t.json"},
               .files = {files[0], file("t.json", "[{\"file\":\"a.ogg\",\"quality\":3,]")},
               .out = "Error in table t.json, row 1, column quality: not valid JSON at byte 30\n",
               .status = -2});
  return v;
}

// A file gets its row's block as -C -Y writes it; a row without values
// leaves its file alone, without a report; a folder's row reaches the files
// below it.
std::vector<Case> applied() {
  const std::string a = con("s3", "a.ogg") + good_con("s3", "a.ogg") + kCompleted;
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
       .files = {ogg("a.ogg", "s3"), ogg("b.ogg", "s3"), csv("a.ogg," + kInitialValues + "\r\nb.ogg,,,,,,\r\n")},
       .out = a,
       .after = {becomes("a.ogg", fx("s3").corrected)}},
      {.name = "json_row_and_empty_row",
       .args = {"--apply=t.json"},
       .files = {ogg("a.ogg", "s3"), ogg("b.ogg", "s3"), file("t.json", "[" + json_row + "," + json_empty + "]")},
       .out = a,
       .after = {becomes("a.ogg", fx("s3").corrected)}},
      {.name = "folder_row",
       .args = {"--apply=t.csv"},
       .files = {dir("sub"), ogg("sub/a.ogg", "s3"), ogg("b.ogg", "s3"), csv("sub," + kInitialValues + "\r\n")},
       .out = con("s3", deep) + good_con("s3", deep) + kCompleted,
       .after = {becomes("sub/a.ogg", fx("s3").corrected)}},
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
  const std::vector<Entry> files = {ogg("a.ogg", "s3"), ogg("b.ogg", "s5"), ogg("c.ogg", "s1")};
  return {
      {.name = "csv_of_three_files",
       .args = {"--table=t.csv", "a.ogg", "b.ogg", "c.ogg"},
       .files = files,
       .out = con("s3", "a.ogg") + con("s5", "b.ogg") + con("s1", "c.ogg") +
              handled({.good = 1, .not_legal = 1, .no_block = 1}),
       .after = {becomes("t.csv", text_bytes(header + rows))}},
      {.name = "json_of_one_file",
       .args = {"--table=t.json", "a.ogg"},
       .files = files,
       .out = con("s3", "a.ogg"),
       .after = {becomes("t.json", text_bytes(json))}},
  };
}

// Each file gets the block of its own row.
// (The per-file record is the policy's: enabled once it honours it.)
std::vector<Case> own_blocks() {
  const RecordBytes talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const std::string talk_con =
      "file:a.ogg size: {N} \nQ: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n";
  const Bytes a = with_record("s3", talk);
  return {{.name = "two_files_two_blocks",
           .args = {"--apply=t.csv"},
           .files = {ogg("a.ogg", "s3"), ogg("b.ogg", "s3"),
                     csv("a.ogg,3,2,30,0.5,npc talking,12\r\nb.ogg," + kInitialValues + "\r\n")},
           .out = con("s3", "a.ogg") + named(talk_con, "a.ogg", a.size()) + kCompleted + con("s3", "b.ogg") +
                  good_con("s3", "b.ogg") + kCompleted + handled({.written = 2, .good = 2}),
           .after = {becomes("a.ogg", a), becomes("b.ogg", fx("s3").corrected)}}};
}

// A library's table applied unedited writes nothing: every file keeps its
// bytes and its modification time. The library holds the committed encoder
// files and built ones with and without a block, in a tree.
void table_then_apply(const std::string& table) {
  const fixtures::TempDir dir;
  const std::map<std::string, Bytes> files = {{"lib/mono.ogg", data_file("tone_mono.ogg")},
                                              {"lib/sub/stereo.ogg", data_file("tone_stereo.ogg")},
                                              {"lib/sub/deep/tagged.ogg", data_file("tone_tagged.ogg")},
                                              {"lib/s3.ogg", fx("s3").bytes},
                                              {"lib/sub/s5.ogg", fx("s5").bytes},
                                              {"lib/sub/deep/s92.ogg", fx("s92").bytes},
                                              {"lib/s1.ogg", fx("s1").bytes}};
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& [name, bytes] : files) {
    fs::create_directories(dir.file(name).parent_path());
    (void)dir.put(name, bytes);
    fs::last_write_time(dir.file(name), old_time);
  }
  const Ran listed = run_program(dir.path().string(), {"-Flib", "--table=" + table}, "");
  ASSERT_EQ(listed.status, 0) << listed.out;
  const std::string text = slurp(dir.file(table));
  for (const char* value : {"Weapon empty clicking", "NPC talking", "not-legal"})
    EXPECT_NE(text.find(value), std::string::npos) << value;
  const Ran applied = run_program(dir.path().string(), {"--apply=" + table}, "");
  EXPECT_EQ(applied.status, 0) << applied.out;
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(slurp(dir.file(name)), std::string(bytes.begin(), bytes.end())) << name;
    EXPECT_EQ(fs::last_write_time(dir.file(name)), old_time) << name;
  }
}

// Enabled once the per-file policy fills each row and leaves a file that
// holds its row's block untouched.
TEST(TableRoundTrip, CsvOfALibraryAppliedWritesNothing) { table_then_apply("t.csv"); }
TEST(TableRoundTrip, JsonOfALibraryAppliedWritesNothing) { table_then_apply("t.json"); }

TARNWICK_E2E_SUITE(TableWritten, tables());
TARNWICK_E2E_SUITE(TableOwnBlocks, own_blocks());
TARNWICK_E2E_SUITE(TableRefusals, refusals());
TARNWICK_E2E_SUITE(TableProblems, table_problems());
TARNWICK_E2E_SUITE(TableApplied, applied());

}  // namespace
}  // namespace tarnwick::e2e
