// Feeds arbitrary bytes to the reader of tables to apply: as JSON, and as
// CSV as they are and with every comma turned into each of the other two
// separators, each time whole and a few bytes at a time. Both must give the
// same rows or the same problem. A problem has a row and a column; a row read
// names a file (no NUL in it) and counts up from 2. A table read whole is
// written again, both ways, and must read back to the same names and blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handling/policy.h"
#include "record/report.h"
#include "run/table_reader.h"
#include "run/table_writer.h"

namespace {

using tarnwick::TableFormat;
using tarnwick::TableRead;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_table: %s\n", what);
  std::abort();
}

bool same(const TableRead& a, const TableRead& b) {
  if (a.problem.has_value() != b.problem.has_value() || a.rows.size() != b.rows.size()) return false;
  if (a.problem && (a.problem->row != b.problem->row || a.problem->column != b.problem->column ||
                    a.problem->what != b.problem->what))
    return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    if (a.rows[i].file != b.rows[i].file || a.rows[i].record != b.rows[i].record || a.rows[i].row != b.rows[i].row)
      return false;
  return true;
}

void check_read(const TableRead& read) {
  if (read.problem && (read.problem->row < 1 || read.problem->column.empty() || read.problem->what.empty()))
    fail("a problem without its place or its words");
  int row = 1;
  for (const tarnwick::TableRow& r : read.rows) {
    if (r.file.empty() || r.file.find('\0') != std::string::npos) fail("a row that names no file, or holds a NUL");
    if (r.row <= row) fail("rows not counted up from 2");
    row = r.row;
  }
}

// The rows written as a table of `format` read back to the same names and blocks.
void check_written(const TableRead& read, TableFormat format) {
  std::vector<tarnwick::FileRow> rows;
  for (const tarnwick::TableRow& r : read.rows) {
    // CSV keeps a name's bytes as they are, and a CSV table must be UTF-8.
    if (format == TableFormat::kCsv && !tarnwick::is_utf8(r.file)) return;
    tarnwick::FileRow row;
    row.file = r.file;
    row.record = r.record;
    row.health = r.record ? tarnwick::Health::kGood : tarnwick::Health::kNoBlock;
    rows.push_back(std::move(row));
  }
  const TableRead again = tarnwick::read_table_text(tarnwick::table_text(rows, format), format);
  if (again.problem || again.rows.size() != rows.size()) fail("a table written does not read back");
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (again.rows[i].file != rows[i].file || again.rows[i].record != rows[i].record)
      fail("a table written reads back to other names or blocks");
}

void read_both_ways(std::string_view text, TableFormat format, std::size_t part) {
  const TableRead whole = tarnwick::read_table_text(text, format);
  check_read(whole);
  if (!same(whole, tarnwick::read_table_text(text, format, part))) fail("read in parts, the table reads otherwise");
  if (whole.problem) return;
  check_written(whole, TableFormat::kCsv);
  check_written(whole, TableFormat::kJson);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the parts, the rest is the text.
  const std::size_t part = 1 + data[0] % 7;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  read_both_ways(text, TableFormat::kJson, part);
  read_both_ways(text, TableFormat::kCsv, part);
  for (const char separator : {';', '\t'}) {
    std::string other = text;
    std::replace(other.begin(), other.end(), ',', separator);
    read_both_ways(other, TableFormat::kCsv, part);
  }
  return 0;
}
