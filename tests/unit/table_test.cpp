// Tables of a run's files: the exact text of both formats (formula cells and
// names that are not UTF-8 among them), what reads back (names with every
// awkward character, floats to the bit, whatever parts the text comes in),
// every refusal with its row and column, the plan of an --apply run over a
// folder tree, and the table file put in place whole, by one run at a time.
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
#include "run/apply_plan.h"
#include "run/table_output.h"
#include "run/table_reader.h"
#include "run/table_values.h"
#include "run/table_writer.h"
#include "walker/tempfile.h"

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
      "lib,/m.ogg",     "lib,/n.ogg",     "/abs/o.ogg",   "lib/",          "lib/p.ogg",       "=q.ogg",
      "lib/=r.ogg",     "'s.ogg",         "lib/t\xff.ogg", "lib/u.ogg",     "-v/w.ogg",        "-v/x.ogg"};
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

// A CSV text cell that a spreadsheet would take for a formula gets an
// apostrophe in front, within the quotes where it has them; numbers, a
// negative quality among them, go out as they are, and JSON as it is.
TEST(TableText, FormulaCellsOpenAsText) {
  const struct {
    std::string vendor;
    std::string cell;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rCR", "\"'\rCR\""},
      {"'quoted", "''quoted"},
      {"plain = text", "plain = text"},
      {" blank", "\" blank\""},
  };
  for (const auto& c : cases) {
    FileRow row = row_of(c.vendor + ".ogg", record_with(-1, 1, 24, 1, 0x08000080u, 24));
    row.vendor = c.vendor;
    const std::string csv = table_text(std::span(&row, 1), TableFormat::kCsv);
    const std::string name_cell = c.cell.front() == '"' ? c.cell.substr(0, c.cell.size() - 1) + ".ogg\"" : c.cell + ".ogg";
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
              name_cell + ",good,patched,-1,1,24,1,0x08000080,World ambient,24," + c.cell + ",2\r\n")
        << c.vendor;
    const std::string json = table_text(std::span(&row, 1), TableFormat::kJson);
    EXPECT_EQ(json.find("'" + c.vendor), std::string::npos) << json;
  }
}

// A name that is not UTF-8: in JSON U+FFFD for each byte that is none, and
// the bytes in lower-case hex beside it; in CSV as it is.
TEST(TableText, NameThatIsNotUtf8HasItsBytesInJson) {
  const std::vector<FileRow> rows = {row_of("bad\xff.ogg", std::nullopt), row_of("good.ogg", std::nullopt)};
  const std::string json = table_text(rows, TableFormat::kJson);
  EXPECT_NE(json.find("{\"file\":\"bad\xEF\xBF\xBD.ogg\",\"file_bytes\":\"626164ff2e6f6767\",\"verdict\":"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("file_bytes"), json.rfind("file_bytes")) << "only on the row that needs it";
  EXPECT_NE(table_text(rows, TableFormat::kCsv).find("\r\nbad\xff.ogg,no-block,"), std::string::npos);
}

// The text in parts of these sizes: every split of a field, a line end, a
// quote pair and the byte order mark is met.
constexpr std::size_t kParts[] = {0, 1, 2, 3, 7};

// Awkward names and every float shape read back exactly from both formats,
// whatever parts the text comes in.
TEST(TableRoundTrip, NamesAndFloatBitsComeBackExactly) {
  const std::vector<std::string> names = {"plain.ogg",
                                          "a,b.ogg",
                                          "say \"hi\".ogg",
                                          "two\r\nlines.ogg",
                                          "lf\nonly.ogg",
                                          "cr\ronly.ogg",
                                          " leading.ogg",
                                          "trailing .ogg",
                                          "ünïcødé ñame.ogg",
                                          "tab\there.ogg",
                                          "\tlead.ogg",
                                          "=1+1.ogg",
                                          "'apostrophe.ogg",
                                          "-minus;semi.ogg",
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
    const std::string text = "\xEF\xBB\xBF" + table_text(rows, format);
    for (const std::size_t part : kParts) {
      const TableRead read = read_table_text(text, format, part);
      ASSERT_FALSE(read.problem) << read.problem->row << " " << read.problem->column << " " << read.problem->what;
      ASSERT_EQ(read.rows.size(), rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(read.rows[i].file, rows[i].file) << part;
        EXPECT_EQ(read.rows[i].record, rows[i].record) << rows[i].file;
        EXPECT_EQ(read.rows[i].row, static_cast<int>(i) + 2);
      }
    }
  }
  // JSON names a file whose name is not UTF-8 by its bytes.
  const std::vector<FileRow> odd = {row_of("bad\xff\xfe.ogg", kInitialRecord)};
  EXPECT_EQ(read_table_text(table_text(odd, TableFormat::kJson), TableFormat::kJson).rows.at(0).file, odd[0].file);
}

TEST(TableRead, ValuesInEveryAcceptedFormExtraColumnsIgnored) {
  const Record want = record_with(3, 0.5f, 30, 1, 0x08000080u, 24);
  const std::string header = "max_ai_distance,extra,File,QUALITY,min_distance,max_distance,base_volume,sound_type\n";
  for (const char* type : {"0x08000080", "0X08000080", "134217856", "world ambient", "WORLD AMBIENT", " 0x8000080 "}) {
    const std::string text = header + "24,x,f.ogg,3,0.5,3e1,1.0," + type + "\n";
    const TableRead read = read_table_text(text, TableFormat::kCsv);
    ASSERT_FALSE(read.problem) << type << ": " << read.problem->what;
    EXPECT_EQ(read.rows.at(0).record, want) << type;
  }
  const TableRead json = read_table_text(
      "\xEF\xBB\xBF[{\"file\":\"f.ogg\",\"Quality\":3,\"min_distance\":0.5,\"max_distance\":30,\"base_volume\":1.0,"
      "\"sound_type\":134217856,\"max_ai_distance\":\"24\",\"more\":{\"x\":[1,true]}}]",
      TableFormat::kJson);
  ASSERT_FALSE(json.problem) << json.problem->what;
  EXPECT_EQ(json.rows.at(0).record, want);
  // A quality is taken as -C takes it: up to UINT32_MAX, its low 32 bits.
  EXPECT_EQ(read_table_text(header + "1,,f.ogg,4294967295,0,0,0,0\n", TableFormat::kCsv).rows.at(0).record,
            record_with(-1, 0, 0, 0, 0, 1));
}

// The separator is the header line's; with ";" or a tab a decimal comma
// reads as a point. CR-only line ends are lines too.
TEST(TableRead, SeparatorOfTheHeaderAndDecimalComma) {
  const Record want = record_with(3, 0.5f, 30, 1, 0x08000080u, 24.25f);
  const std::string names = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance";
  const struct {
    char separator;
    const char* line_end;
    const char* values;
  } cases[] = {
      {',', "\r\n", "3,0.5,30,1,0x08000080,24.25"},
      {';', "\r\n", "3;0,5;30;1;0x08000080;24,25"},
      {'\t', "\n", "3\t0,5\t30\t1\t0x08000080\t24.25"},
      {';', "\r", "3;0.5;30;1,0;0x08000080;24,25"},
  };
  for (const auto& c : cases) {
    std::string header = names;
    std::replace(header.begin(), header.end(), ',', c.separator);
    const std::string text = header + c.line_end + "\"a;b,c.ogg\"" + c.separator + c.values + c.line_end;
    for (const std::size_t part : kParts) {
      const TableRead read = read_table_text(text, TableFormat::kCsv, part);
      ASSERT_FALSE(read.problem) << text << ": " << read.problem->column << " " << read.problem->what;
      ASSERT_EQ(read.rows.size(), 1u) << text;
      EXPECT_EQ(read.rows[0].file, "a;b,c.ogg");
      EXPECT_EQ(read.rows[0].record, want) << text;
    }
  }
  // With "," a comma separates: "0,5" is two fields.
  EXPECT_EQ(read_table_text(names + "\na.ogg,3,0,5,30,1,0,24\n", TableFormat::kCsv).problem->what,
            "more fields than the header has");
}

// A spreadsheet's empty rows, blank lines and rows of empty cells alike, are
// passed over, and still counted: the rows after them keep their numbers.
TEST(TableRead, EmptyRowsPassedOverAndCounted) {
  const std::string h = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
  const TableRead read = read_table_text(h + ",,,,,,\r\n\r\na.ogg,,,,,,\r\n,,,,,,\r\n,,\r\n\r\n", TableFormat::kCsv);
  ASSERT_FALSE(read.problem) << read.problem->what;
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].row, 4);
  EXPECT_FALSE(read.rows[0].record);
  const TableRead after = read_table_text(h + ",,,,,,\r\n\r\n,3,1,24,1,0,24\r\n", TableFormat::kCsv);
  ASSERT_TRUE(after.problem);
  EXPECT_EQ(after.problem->row, 4);
}

struct Refused {
  TableFormat format;
  std::string text;
  int row;
  std::string column;
  std::string what;
};

std::vector<Refused> refused_tables() {
  const std::string h = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n";
  const std::string ok = "a.ogg,3,1,24,1,0x08000080,24\r\n";
  const std::string json_values = ",\"quality\":3,\"min_distance\":1,\"max_distance\":2,\"base_volume\":1,"
                                  "\"sound_type\":0,\"max_ai_distance\":1}";
  const std::string too_long(kLongestValue + 1, 'x');
  constexpr auto kCsv = TableFormat::kCsv;
  constexpr auto kJson = TableFormat::kJson;
  return {
      {kCsv, "", 1, "file", "no such column"},
      {kCsv, "file,quality,min_distance,max_distance,sound_type,max_ai_distance\r\n", 1, "base_volume",
       "no such column"},
      {kCsv, h + ok + "b.ogg,3,1,24\r\n", 3, "base_volume", "no such column"},
      {kCsv, h + ok + ",3,1,24,1,0,24\r\n", 3, "file", "no file name"},
      {kCsv, h + "',3,1,24,1,0,24\r\n", 2, "file", "no file name"},
      {kCsv, h + std::string("a.ogg\0x,3,1,24,1,0,24\r\n", 23), 2, "file", "a name cannot hold a NUL byte"},
      {kCsv, h + "a\xff.ogg,3,1,24,1,0,24\r\n", 2, "file", "the table is not UTF-8"},
      {kCsv, h + "a.ogg,3,1,24,1,0,24,\xc3\r\n", 2, "8", "the table is not UTF-8"},
      {kCsv, h + too_long + ",3,1,24,1,0,24\r\n", 2, "file", "value too long"},
      {kCsv, h + "a.ogg,3,1,24,1,0,\"" + too_long + "\"\r\n", 2, "max_ai_distance", "value too long"},
      {kCsv, h + "a.ogg,3,1,,1,0,24\r\n", 2, "max_distance", "no value, where the row has others"},
      {kCsv, h + "a.ogg,3.0,1,24,1,0,24\r\n", 2, "quality", "cannot read the value"},
      {kCsv, h + "a.ogg,4294967296,1,24,1,0,24\r\n", 2, "quality", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0x1FFFFFFFF,24\r\n", 2, "sound_type", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,undefined,24\r\n", 2, "sound_type", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0,1e39\r\n", 2, "max_ai_distance", "cannot read the value"},
      {kCsv, h + "a.ogg,3,1,24,1,0,+24\r\n", 2, "max_ai_distance", "cannot read the value"},
      {kCsv, h + "a.ogg,3,30,24,1,0,24\r\n", 2, "min_distance", "MinDist must not be greater than MaxDist."},
      {kCsv, h + "a.ogg,3,1,24,-1,0,24\r\n", 2, "base_volume",
       "MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more."},
      {kCsv, h + "a.ogg,3,1,inf,1,0,24\r\n", 2, "max_distance",
       "MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more."},
      {kCsv, h + ok + "\"b.ogg,3,1,24,1,0,24\r\n", 3, "1", "the quotes do not end"},
      {kCsv, h + "a\"b.ogg,3,1,24,1,0,24\r\n", 2, "1", "a quote inside an unquoted field"},
      {kCsv, h + "\"a\"b,3,1,24,1,0,24\r\n", 2, "1", "text after the closing quote"},
      {kCsv, h + "a.ogg,3,1,24,1,0,24,x\r\n", 2, "8", "more fields than the header has"},
      {kJson, "", 1, "-", "not valid JSON at byte 1"},
      {kJson, "{}", 1, "-", "not an array of objects"},
      {kJson, "[1]", 2, "-", "not an array of objects"},
      {kJson, "[{\"file\":\"a.ogg\"" + json_values + ",2]", 3, "-", "not an array of objects"},
      {kJson, "[{\"file\":\"a.ogg\"}]", 2, "quality", "no such column"},
      {kJson, "[{\"file\":\"a.ogg\",\"quality\":true,\"min_distance\":1,\"max_distance\":2,\"base_volume\":1,"
              "\"sound_type\":0,\"max_ai_distance\":1}]",
       2, "quality", "cannot read the value"},
      {kJson,
       "[{\"file\":null,\"quality\":null,\"min_distance\":null,\"max_distance\":null,\"base_volume\":null,"
       "\"sound_type\":null,\"max_ai_distance\":null}]",
       2, "file", "no file name"},
      {kJson, "[{\"file\":\"a.ogg\\u0000x\"" + json_values + "]", 2, "file", "a name cannot hold a NUL byte"},
      {kJson, "[{\"file\":\"a.ogg\",\"file_bytes\":\"610078\"" + json_values + "]", 2, "file_bytes",
       "a name cannot hold a NUL byte"},
      {kJson, "[{\"file\":\"a.ogg\",\"file_bytes\":\"61x\"" + json_values + "]", 2, "file_bytes",
       "cannot read the value"},
      {kJson, "[{\"file\":\"a\xff.ogg\"" + json_values + "]", 2, "file", "the table is not UTF-8"},
      {kJson, "[{\"file\":\"a.ogg\"" + json_values + ",\xe2\x82]", 3, "-", "the table is not UTF-8"},
      {kJson, "[{\"file\":\"" + too_long + "\"" + json_values + "]", 2, "file", "value too long"},
      {kJson, "[{\"file\":\"a.ogg\",\"quality\":" + std::string(kLongestValue + 1, '1') + "}]", 2, "quality",
       "value too long"},
      {kJson, "[" + std::string(kLongestValue + 1, ' ') + "]", 2, "-", "value too long"},
      {kJson, "[{\"file\":\"a.ogg\",\"quality\":3,}]", 2, "quality", "not valid JSON at byte 30"},
      {kJson, "[{\"file\":\"a.ogg\"" + json_values, 3, "-", "not valid JSON at byte 115"},
  };
}

TEST(TableRead, FirstProblemWithRowAndColumn) {
  for (const Refused& c : refused_tables()) {
    for (const std::size_t part : kParts) {
      const TableRead read = read_table_text(c.text, c.format, part);
      const std::string shown = c.text.substr(0, 120);
      ASSERT_TRUE(read.problem) << shown;
      EXPECT_EQ(read.problem->row, c.row) << shown;
      EXPECT_EQ(read.problem->column, c.column) << shown;
      EXPECT_EQ(read.problem->what, c.what) << shown;
    }
  }
}

TEST(TableRead, RowWithoutValuesLeavesFileAlone) {
  const TableRead read = read_table_text(table_text(kTwoRows, TableFormat::kCsv), TableFormat::kCsv);
  ASSERT_FALSE(read.problem);
  EXPECT_EQ(read.rows.at(1).file, "b.ogg");
  EXPECT_FALSE(read.rows.at(1).record);
}

// The plan of rows, taken in order: the first problem, or none.
std::optional<TableProblem> plan_of(const std::vector<TableRow>& rows, ApplyPlan& plan) {
  for (TableRow row : rows)
    if (auto p = plan.add(std::move(row))) return p;
  return plan.finish();
}

platform::FileId id_of(const fs::path& p) {
  platform::FileInfo info;
  EXPECT_TRUE(platform::stat_path(p.string().c_str(), info)) << p;
  return info.id;
}

// A file's own row wins over any folder's, a deeper folder's over a
// shallower one's; names below a folder row are not handed in again; a row
// without values leaves its file alone.
TEST(ApplyPlanTest, MostSpecificRowWins) {
  const fixtures::TempDir dir;
  fs::create_directories(dir.file("lib/sub/deep"));
  fs::create_directories(dir.file("elsewhere"));
  for (const char* f : {"lib/a.ogg", "lib/sub/a.ogg", "lib/sub/deep/a.ogg", "lib/sub/own.ogg", "lib/sub/left.ogg",
                        "elsewhere/b.ogg", "other.ogg"})
    std::ofstream(dir.file(f)) << "x";
  const std::string lib = dir.file("lib").string();
  const std::string sub = dir.file("lib/sub").string();
  const Record top = record_with(3, 1, 2, 1, 0, 1);
  const Record mid = record_with(3, 2, 3, 1, 0, 1);
  const Record own = record_with(3, 3, 4, 1, 0, 1);
  const std::string b = dir.file("elsewhere/b.ogg").string();
  ApplyPlan plan;
  ASSERT_FALSE(plan_of({{sub + "/", mid, 2}, {lib, top, 3}, {sub + "/own.ogg", own, 4}, {sub + "/left.ogg", {}, 5},
                        {b, own, 6}},
                       plan));
  EXPECT_EQ(plan.inputs(), (std::vector<std::string>{lib, b}));
  const auto record_for = [&](const std::string& name) {
    const platform::FileId id = id_of(name);
    return plan.record_for(name, &id);
  };
  EXPECT_EQ(record_for(lib + "/a.ogg"), top);
  EXPECT_EQ(record_for(sub + "/a.ogg"), mid);
  EXPECT_EQ(record_for(sub + "/deep/a.ogg"), mid);
  EXPECT_EQ(record_for(sub + "/own.ogg"), own);
  EXPECT_EQ(record_for(lib + "/sub/../sub/own.ogg"), own);
  EXPECT_FALSE(record_for(sub + "/left.ogg"));
  EXPECT_FALSE(record_for(dir.file("other.ogg").string()));
  // A file the run can no longer find is known by its row's name.
  EXPECT_EQ(plan.record_for(b, nullptr), own);
}

// Rows are matched to the files: a file reached through a link, or under a
// second name, gets its own row; a row naming a file another row names
// already, by another name, is the later row's problem.
TEST(ApplyPlanTest, RowsMatchTheFilesNotTheNames) {
  const fixtures::TempDir dir;
  fs::create_directories(dir.file("d"));
  std::ofstream(dir.file("d/y.ogg")) << "x";
  const std::string d = dir.file("d").string();
  const std::string y = dir.file("d/y.ogg").string();
  const Record folder = record_with(3, 1, 2, 1, 0, 1);
  const Record own = record_with(3, 3, 4, 1, 0, 1);
  const std::string again = dir.file("d/../d/y.ogg").string();
  ApplyPlan twice;
  const auto problem = plan_of({{y, own, 2}, {d, folder, 3}, {again, std::nullopt, 4}}, twice);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->row, 4);
  EXPECT_EQ(problem->column, "file");
  EXPECT_EQ(problem->what, "the file is named in row 2 too");
#ifndef _WIN32
  fs::create_symlink("y.ogg", dir.file("d/ln.ogg"));
  fs::create_hard_link(y, dir.file("d/hard.ogg"));
  ApplyPlan plan;
  ASSERT_FALSE(plan_of({{y, own, 2}, {d, folder, 3}}, plan));
  for (const char* name : {"d/ln.ogg", "d/hard.ogg"}) {
    const platform::FileId id = id_of(dir.file(name));
    EXPECT_EQ(plan.record_for(dir.file(name).string(), &id), own) << name;
  }
  ApplyPlan linked;
  const auto through_link = plan_of({{y, own, 2}, {dir.file("d/ln.ogg").string(), folder, 3}}, linked);
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->what, "the file is named in row 2 too");
#endif
}

// A table's problems come in its order, whichever check finds them: a row
// naming a file again before a row whose value is wrong, or after it.
TEST(ApplyPlanTest, FirstProblemInTheTablesOrder) {
  const fixtures::TempDir dir;
  std::ofstream(dir.file("y.ogg")) << "x";
  const std::string h = "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\n";
  const std::string y = dir.file("y.ogg").string();
  const std::string again = dir.file(".").string() + "/y.ogg";
  const struct {
    std::string rows;
    int row;
    std::string what;
  } cases[] = {
      {y + ",,,,,,\n" + again + ",,,,,,\n" + y + ",3,9,1,1,0,1\n", 3, "the file is named in row 2 too"},
      {y + ",,,,,,\n" + "other.ogg,3,9,1,1,0,1\n" + again + ",,,,,,\n", 3, "MinDist must not be greater than MaxDist."},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.file("t.csv"), std::ios::binary) << h + c.rows;
    ApplyPlan plan;
    const TableReadEnd read = plan.read_file(dir.file("t.csv").string(), TableFormat::kCsv);
    ASSERT_EQ(read.end, ReadEnd::kProblem) << c.rows;
    EXPECT_EQ(read.problem->row, c.row) << c.rows;
    EXPECT_EQ(read.problem->what, c.what) << c.rows;
  }
}

TEST(ApplyPlanTest, RowNamingNothingIsRefused) {
  const fixtures::TempDir dir;
  ApplyPlan plan;
  const auto problem = plan_of({{dir.file("sonuds").string(), kInitialRecord, 2}}, plan);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->row, 2);
  EXPECT_EQ(problem->column, "file");
  EXPECT_EQ(problem->what, "no such file or folder");
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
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
    ASSERT_EQ(out.finish(), TableEnd::kInPlace);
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
    ASSERT_EQ(out.finish(), TableEnd::kInPlace);
  }
  EXPECT_EQ(read_all(name), table_text(kTwoRows, TableFormat::kCsv));
  {
    TableOutput dropped;
    ASSERT_TRUE(dropped.open(dir.file("u.json").string()));
  }
  EXPECT_EQ(entries_in(dir.path()), 1u);
  TableOutput nowhere;
  EXPECT_FALSE(nowhere.open(dir.file("missing/t.csv").string()));
}

// Two runs writing one table at once each write a file of their own: the
// name ends holding the whole table of the one put in place last, and no
// temporary file is left.
TEST(TableOutputTest, TwoAtOnceEachWriteTheirOwn) {
  const fixtures::TempDir dir;
  const std::string name = dir.file("t.csv").string();
  const std::vector<FileRow> first = many_rows();
  const std::vector<FileRow> second = {row_of("other.ogg", kInitialRecord)};
  TableOutput a;
  TableOutput b;
  ASSERT_TRUE(a.open(name));
  ASSERT_TRUE(b.open(name));
  EXPECT_EQ(entries_in(dir.path()), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    a.add(first[i]);
    if (i < second.size()) b.add(second[i]);
  }
  ASSERT_EQ(b.finish(), TableEnd::kInPlace);
  EXPECT_EQ(read_all(name), table_text(second, TableFormat::kCsv));
  ASSERT_EQ(a.finish(), TableEnd::kInPlace);
  EXPECT_EQ(read_all(name), table_text(first, TableFormat::kCsv));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// What a killed run left of its temporary file is removed by the next run
// that writes the table; another run's file, which it holds locked, stays,
// and so does anything else.
TEST(TableOutputTest, LeftoversOfKilledRunsRemovedLiveOnesKept) {
  const fixtures::TempDir dir;
  const platform::Folder folder = platform::open_folder(dir.path().string());
  const std::string leftover = own_temp_name(folder, "t.csv", 1);
  const std::string live = own_temp_name(folder, "t.csv", 2);
  ASSERT_TRUE(is_own_temp_name(folder, "t.csv", leftover));
  ASSERT_FALSE(is_own_temp_name(folder, "u.csv", leftover));
  for (const std::string& f : {leftover, live, std::string("t.csv~.tmp"), std::string("t.csv~1.tmp")})
    std::ofstream(dir.file(f)) << "x";
  platform::Fd held;
  ASSERT_EQ(platform::lock_file(dir.file(live).string().c_str(), held), platform::Locked::kYes);
  TableOutput out;
  ASSERT_TRUE(out.open(dir.file("t.csv").string()));
  EXPECT_FALSE(fs::exists(dir.file(leftover)));
  EXPECT_TRUE(fs::exists(dir.file(live)));
  ASSERT_EQ(out.finish(), TableEnd::kInPlace);
  EXPECT_EQ(entries_in(dir.path()), 4u);  // the table, the live run's file and the two of other shapes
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
    ASSERT_EQ(out.finish(), c.stays ? TableEnd::kSame : TableEnd::kInPlace) << c.what;
    EXPECT_EQ(read_all(name), text) << c.what;
    EXPECT_EQ(fs::last_write_time(name) == old_time, c.stays) << c.what;
    EXPECT_EQ(entries_in(dir.path()), 1u) << c.what;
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
  EXPECT_EQ(out.finish(), TableEnd::kFailed);
  EXPECT_EQ(platform::failure_text(platform::last_failure()), "the file is in use");
  EXPECT_EQ(read_all(name), "X" + old.substr(1));
  EXPECT_EQ(entries_in(dir.path()), 1u);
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
  ASSERT_EQ(out.finish(), TableEnd::kInPlace);
  EXPECT_FALSE(fs::is_symlink(dir.file("t.csv")));
  EXPECT_EQ(read_all(dir.file("t.csv")), text);
  EXPECT_EQ(read_all(dir.file("target.csv")), text);
}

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
  TableEnd end = TableEnd::kInPlace;
  {
    TableOutput out;
    if (out.open(name)) {
      for (const FileRow& row : many_rows()) out.add(row);
      end = out.finish();
    }
  }
  const platform::Failure why = platform::last_failure();
  (void)::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(end, TableEnd::kFailed);
  EXPECT_EQ(platform::failure_text(why), "system error 27");  // EFBIG
  EXPECT_EQ(read_all(name), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}
#endif

}  // namespace
}  // namespace tarnwick
