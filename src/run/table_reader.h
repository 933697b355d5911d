// Reading a table to apply, CSV or JSON, a part of its text at a time: each
// row is checked as soon as it is read and handed on, so that the reader
// holds the row it reads and never the whole text (a table of any shape
// costs little more memory than the rows its taker keeps).
//
// CSV: the separator is the header line's first ",", ";" or tab (outside
// quotes), "," where it has none; with ";" or a tab a decimal comma in a
// distance or the volume reads as a point. A CR, an LF or a CR LF ends a
// line. Column names ignore case. A row whose every cell is empty is passed
// over, as a spreadsheet's trailing empty rows are. A name that begins with
// an apostrophe loses it: the writer puts one before a name a spreadsheet
// would take for a formula.
// JSON: an array of objects; a member's name ignores case; "file_bytes",
// where a row has it, names the file by its bytes in hex.
// Either way the text must be UTF-8 (a byte order mark at its start is
// passed over), no field may be longer than kLongestValue bytes, and no name
// may hold a NUL byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "run/table.h"

namespace tarnwick {

// One row of a table to apply: a file, and the block it gets; a row without
// any value leaves its file alone. `row` is its number as a spreadsheet
// shows it: the CSV header is row 1, the first file's row 2. In JSON the
// first object is row 2 as well, the line it stands on in a table the
// program wrote, whose first line is the array's "[".
struct TableRow {
  std::string file;
  std::optional<Record> record;
  int row = 0;
};

// What is wrong with a table, where: the row numbered as above, and the
// column named by its header; a column the reader does not look at, and a
// CSV field that does not read as one, by its number counted from 1; "-"
// where a JSON text is no table at all.
struct TableProblem {
  int row = 0;
  std::string column;
  std::string what;
};

// The text of a table, a part at a time.
class TableText {
 public:
  virtual ~TableText() = default;
  // The next part of the text into `part`, empty at its end; false, the
  // failure recorded, when the text cannot be read.
  virtual bool next(std::string_view& part) = 0;
};

// Takes each row as it is read, in order: the problem it finds with the
// row, if any, ends the reading.
using RowTaker = std::function<std::optional<TableProblem>(TableRow&& row)>;

enum class ReadEnd {
  kWhole,       // every row read and taken
  kProblem,     // the first problem found, in `problem`
  kCannotOpen,  // the table's file (the failure recorded)
  kCannotRead,
};
struct TableReadEnd {
  ReadEnd end = ReadEnd::kWhole;
  std::optional<TableProblem> problem;
};

// Reads the table's text, each row checked and handed to `take`, up to the
// first problem.
TableReadEnd read_table(TableText& text, TableFormat format, const RowTaker& take);
// The same for the table in the file `name`.
TableReadEnd read_table_file(const std::string& name, TableFormat format, const RowTaker& take);

// Every row of a table's text held in memory, or the first problem; `part`,
// when not 0, hands the text to the reader that many bytes at a time.
struct TableRead {
  std::vector<TableRow> rows;
  std::optional<TableProblem> problem;
};
TableRead read_table_text(std::string_view text, TableFormat format, std::size_t part = 0);

}  // namespace tarnwick
