// The table --table writes, formatted a row at a time: CSV (RFC 4180, CRLF
// line ends, a header row) or one JSON array of objects, one object a line.
//
// A CSV text cell (the name, the verdict, the action, the sound type's name,
// the vendor) that begins as a spreadsheet formula would (=, +, -, @, a tab,
// a CR, or an apostrophe) gets one more apostrophe in front, so that a
// spreadsheet opens it as text; the numbers go out as they are. A name that
// is not UTF-8 goes into CSV as it is; into JSON with U+FFFD for each byte
// that is none, and its bytes in hex beside it (kFileBytes), so that the
// table still names the file.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "handling/policy.h"
#include "run/table.h"

namespace tarnwick {

class RowFormatter;  // table_writer.cpp

// Formats a table a row at a time, into the text a caller gives. What most
// rows of a library share, their block's values and their vendor, is
// formatted once for the rows that share it.
class TableWriter {
 public:
  explicit TableWriter(TableFormat format);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // What comes before the first row: the header row, or the array's start.
  void begin(std::string& out) const;
  void row(std::string& out, const FileRow& row);
  // What comes after the last row.
  void end(std::string& out) const;

 private:
  std::unique_ptr<RowFormatter> rows_;
};

// The whole text of a table of `rows`.
std::string table_text(std::span<const FileRow> rows, TableFormat format);

}  // namespace tarnwick
