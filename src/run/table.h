// Tables of a run's files: written by --table, one row per file handled with
// what the run found and did, as CSV (RFC 4180, CRLF line ends, a header row)
// or as one JSON array of objects; and read by --apply, which takes from
// each row the file's name and the six values of the block it is to get.
//
// A float goes out as the shortest decimal that reads back to the same 32
// bits; a negative zero as "-0.0", an infinity as "inf" or "-inf", a NaN as
// "nan" (strings in JSON, which has no such numbers). The sound type goes out
// in hex, "0x08000080"; it is read in hex, in decimal, or as the name the
// sound-type table gives it, in any case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handling/policy.h"
#include "run/scan.h"
#include "platform/handles.h"
#include "record/record.h"

namespace tarnwick {

enum class TableFormat { kCsv, kJson };
// The format a table's name asks for: ".csv" or ".json", in any case.
std::optional<TableFormat> table_format(std::string_view name);

// The whole text of a table of `rows`.
std::string table_text(std::span<const FileRow> rows, TableFormat format);

// One row of a table to apply: a file, and the block it gets; a row without
// any value leaves its file alone.
struct TableRow {
  std::string file;
  std::optional<Record> record;
};
// What is wrong with a table, where: rows count from 1 for the first file's
// row (a CSV header is row 0), and a column is named by its header.
struct TableProblem {
  int row = 0;
  std::string column;
  std::string what;
};
struct TableRead {
  std::vector<TableRow> rows;
  std::optional<TableProblem> problem;  // the first one found; `rows` then incomplete
};
// Reads every row of a table's text and checks it; stops at the first problem.
TableRead read_table_text(std::string_view text, TableFormat format);

// A float as the table writes it.
std::string float_text(float f);
// A sound type read from a table cell: hex "0x...", decimal, or a name.
std::optional<std::uint32_t> sound_type_of(std::string_view text);

// Which record each file of an --apply run gets. A row that names a folder
// stands for every file below it; a file's own row wins over any folder's,
// and a deeper folder's over a shallower one's.
class ApplyPlan {
 public:
  // Plans the rows read; a file named twice (written the same or another
  // way) is the problem of its second row.
  static std::optional<TableProblem> make(const std::vector<TableRow>& rows, ApplyPlan& plan);
  // The names to hand to the run, in the table's order: every row's, but
  // those below a folder of another row.
  const std::vector<std::string>& inputs() const { return inputs_; }
  // The block the file `name` gets; none leaves it alone.
  std::optional<Record> record_for(const std::string& name) const;

 private:
  std::vector<std::string> inputs_;
  // By the path of each row's name; a folder's path ends in a separator.
  std::unordered_map<std::string, std::optional<Record>> by_path_;
  // The folders of the rows' names, resolved once for the plan and for
  // record_for, which the scan asks for every file.
  mutable RealFolders folders_;
};

// Formats the rows of a table (in table.cpp).
class TableWriter;

// The table --table writes: opened under a temporary name beside its own
// before the run, written as the reports are printed, a part at a time, and
// put in place of its own name at the end, so that an interrupted run leaves
// no half table under that name. A table already there that holds the same
// text, as a second table of an unchanged library does, is left as it is:
// the new text is compared with it a part at a time as it is made, and
// written only from the first part that differs, after the text the two
// share, copied from the old table.
class TableOutput {
 public:
  TableOutput();
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;
  // False (the failure recorded) when the temporary file cannot be created.
  bool open(const std::string& name);
  // The row of the next file, in the order of the reports. A write that
  // fails is kept for finish() to tell; nothing more is written then.
  void add(const FileRow& row);
  // Writes the rest and puts the table in place; false (the failure
  // recorded) on any failure.
  bool finish();

 private:
  void write_pending();
  void write_part(std::string_view part);
  bool old_table_goes_on(std::string_view part);
  void open_old_table();
  void let_go_of_old_table();
  bool old_table_stays();
  void remove_temp() const;

  std::string name_;
  std::string temp_;
  File file_;
  std::unique_ptr<TableWriter> writer_;
  std::string pending_;  // formatted, not yet written
  std::optional<platform::Failure> failure_;
  // The table the name holds, while every part so far is the same as its
  // text; what it was when opened, and how much of it the parts matched.
  platform::Fd old_;
  platform::FileInfo old_info_;
  std::int64_t matched_ = 0;
  std::vector<std::uint8_t> old_part_;
};

}  // namespace tarnwick
