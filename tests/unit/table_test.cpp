// Tables of a run's files: the exact text of both formats, what reads back
// (names with every awkward character, floats to the bit), every refusal
// with its row and column, the plan of an --apply run over a folder tree,
// and the table put in place whole.
#include "run/table.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ogg_builder.h"
#include "platform/handles.h"
#include "record/values.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

Record record_with(std::int32_t quality, float min, float max, float volume, std::uint32_t type, float ai) {
  return record_of({quality, min, max, volume, type, ai});
}

FileRow row_of(std::string file, std::optional<Record> record) {
  FileRow r;
  r.file = std::move(file);
  r.health = record ? Health::kGood : Health::kNoBlock;
  r.action = record ? Action::kPatched : Action::kNone;
  r.record = record;
  r.vendor = record ? "Enc, \"v1\"" : "";
  r.other_comments = record ? 2 : 0;
  return r;
}

const std::vector<FileRow> kTwoRows = {row_of("a.ogg", kInitialRecord), row_of("b.ogg", std::nullopt)};

TEST(TableText, CsvHeaderRowsQuotingAndCrlf) {
  EXPECT_EQ(table_text(kTwoRows, TableFormat::kCsv),
            "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,"
            "max_ai_distance,vendor,other_comments\r\n"
            "a.ogg,good,patched,3,1,24,1,0x08000080,World ambient,24,\"Enc, \"\"v1\"\"\",2\r\n"
            "b.ogg,no-block,none,,,,,,,,,0\r\n");
}

TEST(TableText, JsonNumbersAsNumbersNullWithoutBlock) {
  EXPECT_EQ(table_text(kTwoRows, TableFormat::kJson),
            "[\n"
            "{\"file\":\"a.ogg\",\"verdict\":\"good\",\"action\":\"patched\",\"quality\":3,\"min_distance\":1,"
            "\"max_distance\":24,\"base_volume\":1,\"sound_type\":\"0x08000080\",\"sound_type_name\":\"World ambient\","
            "\"max_ai_distance\":24,\"vendor\":\"Enc, \\\"v1\\\"\",\"other_comments\":2},\n"
            "{\"file\":\"b.ogg\",\"verdict\":\"no-block\",\"action\":\"none\",\"quality\":null,\"min_distance\":null,"
            "\"max_distance\":null,\"base_volume\":null,\"sound_type\":null,\"sound_type_name\":null,"
            "\"max_ai_distance\":null,\"vendor\":\"\",\"other_comments\":0}\n"
            "]\n");
  EXPECT_EQ(table_text({}, TableFormat::kJson), "[\n]\n");
}

// Rows whose blocks and vendors change from row to row.
std::vector<FileRow> many_rows() {
  std::vector<FileRow> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back(row_of("folder/file " + std::to_string(i) + ".ogg",
                          i % 3 == 2 ? std::nullopt
                                     : std::optional(record_with(3, static_cast<float>(i % 2), 24, 1, 0x08000080u, 24))));
  return rows;
}

// A large table: each row as it is alone, in order, and the whole reads back.
TEST(TableText, LargeTableKeepsEveryRow) {
  const std::vector<FileRow> rows = many_rows();
  const std::string csv = table_text(rows, TableFormat::kCsv);
  ASSERT_GT(csv.size(), 128u * 1024);
  std::string expected = table_text({}, TableFormat::kCsv);
  const std::size_t header = expected.size();
  for (const FileRow& r : rows) expected += table_text(std::span(&r, 1), TableFormat::kCsv).substr(header);
  EXPECT_EQ(csv, expected);
  for (const TableFormat format : {TableFormat::kCsv, TableFormat::kJson}) {
    const TableRead read = read_table_text(table_text(rows, format), format);
    ASSERT_FALSE(read.problem);
    ASSERT_EQ(read.rows.size(), rows.size());
    EXPECT_EQ(read.rows.back().file, rows.back().file);
    EXPECT_EQ(read.rows[1].record, rows[1].record);
  }
}

// Names of a folder scan, where a folder found plain before is not looked
// at again: each row is still as it is alone, whatever came before it.
TEST(TableText, RowOfEachNameAsItIsAloneAfterAnyOther) {
  const std::vector<std::string> names = {
      "lib/a.ogg",      "lib/b,c.ogg",    "lib/h.ogg ",   "lib/sub/d.ogg", "lib/sub/e\"f.ogg", "lib/sub/ünï.ogg",
      "lib/sub\\g.ogg", "lib/sub/\tt.ogg", " lib/i.ogg",   "lib/x\ny/j.ogg", "lib/x\ny/k.ogg",  "l.ogg",
      "lib,/m.ogg",     "lib,/n.ogg",     "/abs/o.ogg",   "lib/",          "lib/p.ogg"};
  std::vector<FileRow> rows;
  for (const std::string& name : names) rows.push_back(row_of(name, kInitialRecord));
  for (const TableFormat format : {TableFormat::kCsv, TableFormat::kJson}) {
    std::string expected = table_text({}, format);
    if (format == TableFormat::kJson) expected.resize(1);  // "[", then the rows
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string alone = table_text(std::span(&rows[i], 1), format);
      const std::size_t from = format == TableFormat::kCsv ? table_text({}, format).size() : 2;
      std::string row = alone.substr(from, alone.size() - from - (format == TableFormat::kJson ? 3 : 0));
      expected += (format == TableFormat::kJson ? (i == 0 ? "\n" : ",\n") : "") + row;
    }
    if (format == TableFormat::kJson) expected += "\n]\n";
    EXPECT_EQ(table_text(rows, format), expected);
  }
}

TEST(TableText, FloatsShortestWithNegativeZeroAndNonFinite) {
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(16777216.0f), "16777216");
  EXPECT_EQ(float_text(-0.0f), "-0.0");
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::numeric_limits<float>::quiet_NaN()), "nan");
}

// Awkward names and every float shape read back exactly from both formats.
TEST(TableRoundTrip, NamesAndFloatBitsComeBackExactly) {
  const std::vector<std::string> names = {"plain.ogg",
                                          "a,b.ogg",
                                          "say \"hi\".ogg",
                                          "two\r\nlines.ogg",
                                          "lf\nonly.ogg",
                                          " leading.ogg",
                                          "trailing .ogg",
                                          "ünïcødé ñame.ogg",
                                          "tab\there.ogg",
                                          "\"",
                                          ","};
  const std::vector<std::uint32_t> bits = {0x00000000, 0x80000000, 0x00000001, 0x007FFFFF, 0x00800000,
                                           0x3DCCCCCD, 0x3EAAAAAB, 0x4B800001, 0x7F7FFFFF, 0x5F800000};
  std::vector<FileRow> rows;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const float f = std::bit_cast<float>(bits[i % bits.size()]);
    const float g = std::bit_cast<float>(bits[(i + 3) % bits.size()]);
    rows.push_back(row_of(names[i], record_with(static_cast<std::int32_t>(i) - 5, std::min(f, g), std::max(f, g), f,
                                                0x80200000u + static_cast<std::uint32_t>(i), g)));
  }
  rows.push_back(row_of("no block.ogg", std::nullopt));
  for (const TableFormat format : {TableFormat::kCsv, TableFormat::kJson}) {
    const TableRead read = read_table_text(table_text(rows, format), format);
    ASSERT_FALSE(read.problem) << read.problem->row << " " << read.problem->column << " " << read.problem->what;
    ASSERT_EQ(read.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(read.rows[i].file, rows[i].file);
      EXPECT_EQ(read.rows[i].record, rows[i].record) << rows[i].file;
    }
  }
}

TEST(TableRead, ValuesInEveryAcceptedFormExtraColumnsIgnored) {
  const Record want = record_with(3, 0.5f, 30, 1, 0x08000080u, 24);
  const std::string header = "max_ai_distance,extra,file,quality,min_distance,max_distance,base_volume,sound_type\n";
  for (const char* type : {"0x08000080", "0X08000080", "134217856", "world ambient", "WORLD AMBIENT", " 0x8000080 "}) {
    const std::string text = header + "24,x,f.ogg,3,0.5,3e1,1.0," + type + "\n";
    const TableRead read = read_table_text(text, TableFormat::kCsv);
    ASSERT_FALSE(read.problem) << type << ": " << read.problem->what;
    EXPECT_EQ(read.rows.at(0).record, want) << type;
  }
  const TableRead json = read_table_text(
      "\xEF\xBB\xBF[{\"file\":\"f.ogg\",\"quality\":3,\"min_distance\":0.5,\"max_distance\":30,\"base_volume\":1.0,"
      "\"sound_type\":134217856,\"max_ai_distance\":\"24\",\"more\":{\"x\":[1,true]}}]",
      TableFormat::kJson);
  ASSERT_FALSE(json.problem) << json.problem->what;
  EXPECT_EQ(json.rows.at(0).record, want);
  // A quality is taken as -C takes it: up to UINT32_MAX, its low 32 bits.
  EXPECT_EQ(read_table_text(header + "1,,f.ogg,4294967295,0,0,0,0\n", TableFormat::kCsv).rows.at(0).record,
            record_with(-1, 0, 0, 0, 0, 1));
}

struct Refused {
  TableFormat format;
  std::string text;
  int row;
  std::string column;
  std::string what;
};

TEST(TableRead, FirstProblemWithRowAndColumn) {
  const std::string h = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
  const std::string ok = "a.ogg,3,1,24,1,0x08000080,24\r\n";
  constexpr auto kCsv = TableFormat::kCsv;
  constexpr auto kJson = TableFormat::kJson;
  const std::vector<Refused> cases = {
      {kCsv, "", 0, "file", "no such column"},
      {kCsv, "file,quality,min_distance,max_distance,sound_type,max_ai_distance\r\n", 0, "base_volume",
       "no such column"},
      {kCsv, h + ok + "b.ogg,3,1,24\r\n", 2, "base_volume", "no such column"},
      {kCsv, h + ok + ",3,1,24,1,0,24\r\n", 2, "file", "no file name"},
      {kCsv, h + "a.ogg,3,1,,1,0,24\r\n", 1, "max_distance", "no value, where the row has others"},
      {kCsv, h + "a.ogg,3.0,1,24,1,0,24\r\n", 1, "quality", "cannot read the value"},
      {kCsv, h + "a.ogg,4294967296,1,24,1,0,24\r\n", 1, "quality", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0x1FFFFFFFF,24\r\n", 1, "sound_type", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,undefined,24\r\n", 1, "sound_type", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0,1e39\r\n", 1, "max_ai_distance", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0,+24\r\n", 1, "max_ai_distance", "cannot read the value"},
      {kCsv, h + "a.ogg,3,30,24,1,0,24\r\n", 1, "min_distance", "MinDist must not be greater than MaxDist."},
      {kCsv, h + "a.ogg,3,1,24,-1,0,24\r\n", 1, "base_volume",
       "MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more."},
      {kCsv, h + "a.ogg,3,1,inf,1,0,24\r\n", 1, "max_distance",
       "MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more."},
      {kCsv, h + ok + "\"b.ogg,3,1,24,1,0,24\r\n", 2, "1", "the quotes do not end"},
      {kCsv, h + "a\"b.ogg,3,1,24,1,0,24\r\n", 1, "1", "a quote inside an unquoted field"},
      {kCsv, h + "\"a\"b,3,1,24,1,0,24\r\n", 1, "1", "text after the closing quote"},
      {kCsv, h + "a.ogg,3,1,24,1,0,24,x\r\n", 1, "8", "more fields than the header has"},
      {kJson, "{}", 0, "-", "not an array of objects"},
      {kJson, "[1]", 0, "-", "not an array of objects"},
      {kJson, "[{\"file\":\"a.ogg\"}]", 1, "quality", "no such column"},
      {kJson,
       "[{\"file\":\"a.ogg\",\"quality\":true,\"min_distance\":1,\"max_distance\":2,\"base_volume\":1,"
       "\"sound_type\":0,\"max_ai_distance\":1}]",
       1, "quality", "cannot read the value"},
      {kJson,
       "[{\"file\":null,\"quality\":null,\"min_distance\":null,\"max_distance\":null,\"base_volume\":null,"
       "\"sound_type\":null,\"max_ai_distance\":null}]",
       1, "file", "no file name"},
      {kJson, "[{\"file\":\"a.ogg\",\"quality\":3,}]", 1, "quality", "not valid JSON at byte 30"},
      {kJson, "[{\"file\":\"a.ogg\"}", 1, "-", "not valid JSON at byte 18"},
  };
  for (const Refused& c : cases) {
    const TableRead read = read_table_text(c.text, c.format);
    ASSERT_TRUE(read.problem) << c.text;
    EXPECT_EQ(read.problem->row, c.row) << c.text;
    EXPECT_EQ(read.problem->column, c.column) << c.text;
    EXPECT_EQ(read.problem->what, c.what) << c.text;
  }
}

TEST(TableRead, RowWithoutValuesLeavesFileAlone) {
  const TableRead read = read_table_text(table_text(kTwoRows, TableFormat::kCsv), TableFormat::kCsv);
  ASSERT_FALSE(read.problem);
  EXPECT_EQ(read.rows.at(1).file, "b.ogg");
  EXPECT_FALSE(read.rows.at(1).record);
}

TEST(SoundType, EveryNameOfTheTableReadsBack) {
  for (std::uint32_t v : {0x08000080u, 0x10000800u, 0x20020000u, 0x44000000u, 0x80040000u, 0x80200000u})
    EXPECT_EQ(sound_type_of(sound_type_name(v)), v) << sound_type_name(v);
  EXPECT_EQ(sound_type_of("weapon SHOOTING"), 0x80200000u);
  EXPECT_FALSE(sound_type_of("Weapon shooting2"));
  EXPECT_FALSE(sound_type_of("0x"));
  EXPECT_FALSE(sound_type_of("-1"));
}

// A file's own row wins over any folder's, a deeper folder's over a
// shallower one's; names below a folder row are not handed in again; a row
// without values leaves its file alone.
TEST(ApplyPlanTest, MostSpecificRowWins) {
  const fixtures::TempDir dir;
  fs::create_directories(dir.file("lib/sub/deep"));
  const std::string lib = dir.file("lib").string();
  const std::string sub = dir.file("lib/sub").string();
  const Record top = record_with(3, 1, 2, 1, 0, 1);
  const Record mid = record_with(3, 2, 3, 1, 0, 1);
  const Record own = record_with(3, 3, 4, 1, 0, 1);
  const std::vector<TableRow> rows = {
      {sub + "/", mid}, {lib, top}, {sub + "/own.ogg", own}, {sub + "/left.ogg", std::nullopt}, {"elsewhere.ogg", own}};
  ApplyPlan plan;
  ASSERT_FALSE(ApplyPlan::make(rows, plan));
  EXPECT_EQ(plan.inputs(), (std::vector<std::string>{lib, "elsewhere.ogg"}));
  EXPECT_EQ(plan.record_for(lib + "/a.ogg"), top);
  EXPECT_EQ(plan.record_for(sub + "/a.ogg"), mid);
  EXPECT_EQ(plan.record_for(sub + "/deep/a.ogg"), mid);
  EXPECT_EQ(plan.record_for(sub + "/own.ogg"), own);
  EXPECT_EQ(plan.record_for(lib + "/sub/../sub/own.ogg"), own);
  EXPECT_FALSE(plan.record_for(sub + "/left.ogg"));
  EXPECT_FALSE(plan.record_for(dir.file("other.ogg").string()));
}

TEST(ApplyPlanTest, FileNamedTwiceIsTheSecondRowsProblem) {
  const fixtures::TempDir dir;
  fs::create_directories(dir.file("lib"));
  const std::string a = dir.file("lib/a.ogg").string();
  const std::string again = dir.file("lib/../lib/a.ogg").string();
  ApplyPlan plan;
  const auto problem = ApplyPlan::make({{a, kInitialRecord}, {"b.ogg", std::nullopt}, {again, std::nullopt}}, plan);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->row, 3);
  EXPECT_EQ(problem->column, "file");
  EXPECT_EQ(problem->what, "the file is named in row 1 too");
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A table larger than the parts it goes out in holds the whole text.
TEST(TableOutputTest, WrittenInPartsAsTheWholeText) {
  const fixtures::TempDir dir;
  const std::vector<FileRow> rows = many_rows();
  for (const char* name : {"t.csv", "t.json"}) {
    const std::string path = dir.file(name).string();
    TableOutput out;
    ASSERT_TRUE(out.open(path));
    for (const FileRow& row : rows) out.add(row);
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(read_all(path), table_text(rows, *table_format(name))) << name;
  }
}

// The table stands under its name only once it is whole: an old one stays
// until then, no temporary file is left, and a table dropped unfinished
// leaves nothing.
TEST(TableOutputTest, PutInPlaceWholeAtTheEnd) {
  const fixtures::TempDir dir;
  const std::string name = dir.file("t.csv").string();
  std::ofstream(name) << "old";
  {
    TableOutput out;
    ASSERT_TRUE(out.open(name));
    EXPECT_EQ(read_all(name), "old");
    for (const FileRow& row : kTwoRows) out.add(row);
    EXPECT_EQ(read_all(name), "old");
    ASSERT_TRUE(out.finish());
  }
  EXPECT_EQ(read_all(name), table_text(kTwoRows, TableFormat::kCsv));
  {
    TableOutput dropped;
    ASSERT_TRUE(dropped.open(dir.file("u.json").string()));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  TableOutput nowhere;
  EXPECT_FALSE(nowhere.open(dir.file("missing/t.csv").string()));
}

// A table already under the name with the same text is left as it is, its
// time too; one that differs anywhere (a byte past the first part, or a
// text that goes on longer or ends sooner) is replaced. Either way no
// temporary file is left.
TEST(TableOutputTest, SameTableLeftAsItIsAnyOtherReplaced) {
  const std::vector<FileRow> rows = many_rows();
  const std::string text = table_text(rows, TableFormat::kCsv);
  std::string changed = text;
  changed[text.size() / 2] ^= 1;
  const struct {
    const char* what;
    std::string old;
    bool stays;
  } cases[] = {
      {"the same text", text, true},
      {"a byte changed half way", changed, false},
      {"more text after it", text + "x", false},
      {"the last byte missing", text.substr(0, text.size() - 1), false},
      {"an empty file", "", false},
  };
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const auto& c : cases) {
    const fixtures::TempDir dir;
    const fs::path name = dir.file("t.csv");
    std::ofstream(name, std::ios::binary) << c.old;
    fs::last_write_time(name, long_ago);
    const auto old_time = fs::last_write_time(name);  // as the file system keeps it
    TableOutput out;
    ASSERT_TRUE(out.open(name.string())) << c.what;
    for (const FileRow& row : rows) out.add(row);
    ASSERT_TRUE(out.finish()) << c.what;
    EXPECT_EQ(read_all(name), text) << c.what;
    EXPECT_EQ(fs::last_write_time(name) == old_time, c.stays) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
  }
}

// The old table changed in place by another program while the new one was
// being compared with it: the text the two shared cannot be had, so the
// table fails, the file in use, and what the other program wrote stays.
TEST(TableOutputTest, OldTableChangedMeanwhileFailsTheTable) {
  const fixtures::TempDir dir;
  const fs::path name = dir.file("t.csv");
  std::vector<FileRow> rows = many_rows();
  const std::string old = table_text(rows, TableFormat::kCsv);
  std::ofstream(name, std::ios::binary) << old;
  rows.back().other_comments = 7;
  TableOutput out;
  ASSERT_TRUE(out.open(name.string()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == rows.size() / 2) {
      std::fstream(name, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
      fs::last_write_time(name, fs::last_write_time(name) - std::chrono::hours(1));
    }
    out.add(rows[i]);
  }
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(platform::failure_text(platform::last_failure()), "the file is in use");
  EXPECT_EQ(read_all(name), "X" + old.substr(1));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#ifndef _WIN32
// A link under the name is replaced by the table, even when what it points
// to holds the same text, which stays as it is.
TEST(TableOutputTest, LinkUnderTheNameReplaced) {
  const fixtures::TempDir dir;
  const std::string text = table_text(kTwoRows, TableFormat::kCsv);
  std::ofstream(dir.file("target.csv"), std::ios::binary) << text;
  fs::create_symlink("target.csv", dir.file("t.csv"));
  TableOutput out;
  ASSERT_TRUE(out.open(dir.file("t.csv").string()));
  for (const FileRow& row : kTwoRows) out.add(row);
  ASSERT_TRUE(out.finish());
  EXPECT_FALSE(fs::is_symlink(dir.file("t.csv")));
  EXPECT_EQ(read_all(dir.file("t.csv")), text);
  EXPECT_EQ(read_all(dir.file("target.csv")), text);
}
#endif

#ifndef _WIN32
// A table whose parts cannot all be written (here the process may write no
// more than 16 KiB to a file): the failure is told at the end, with the
// system's reason, the table's old content stays under its name, and no
// temporary file is left.
TEST(TableOutputTest, FailedWriteIsToldAndLeavesTheOldTable) {
  const fixtures::TempDir dir;
  const std::string name = dir.file("t.csv").string();
  std::ofstream(name) << "old";
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool finished = true;
  {
    TableOutput out;
    if (out.open(name)) {
      for (const FileRow& row : many_rows()) out.add(row);
      finished = out.finish();
    }
  }
  const platform::Failure why = platform::last_failure();
  (void)::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(finished);
  EXPECT_EQ(platform::failure_text(why), "system error 27");  // EFBIG
  EXPECT_EQ(read_all(name), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
#endif

}  // namespace
}  // namespace tarnwick
