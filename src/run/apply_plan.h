// The plan of an --apply run: which record each file gets. A row that names
// a folder stands for every file below it; a file's own row wins however the
// run reaches the file (through a link, under a second name), as rows are
// matched to the files themselves, and a deeper folder's row wins over a
// shallower one's.
//
// The plan keeps a row in little more than its name and the file's number:
// the names one after the other in one text, the files' numbers and the
// records in arrays, and indexes sorted once the last row is in; so that a
// table of any shape costs about as much memory as its text, or less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"
#include "run/scan.h"
#include "run/table_reader.h"

namespace tarnwick {

class ApplyPlan {
 public:
  // Reads and plans the table in the file `name`: its first problem in the
  // table's order (a row's own, or a row naming a file or folder that a row
  // before names too), the reading's failure, or the whole table planned.
  TableReadEnd read_file(const std::string& name, TableFormat format);

  // Takes the next row of the table, in order: the file or folder it names
  // must be there (relative names count from the working folder). The row's
  // problem otherwise.
  std::optional<TableProblem> add(TableRow&& row);
  // After the last row taken: the first row that names a file or folder a
  // row before it names too (written the same or another way, or through a
  // link), if any; then the plan is made.
  std::optional<TableProblem> finish();
  // The names to hand to the run, in the table's order: every row's but
  // those below a folder of another row (its scan reaches them).
  const std::vector<std::string>& inputs() const { return inputs_; }
  // The block the file `name` gets; `id` is the file's identity where the
  // run knows it. Its own row's (by its identity, else by the row's name
  // as given), else that of the deepest folder a row names that holds the
  // file (where it lies, a link followed; else where the name that reached
  // it lies); none leaves it alone.
  std::optional<Record> record_for(const std::string& name, const platform::FileId* id) const;

 private:
  // A file's number on its volume, which every name of it shares.
  using FileNumber = std::pair<std::uint64_t, std::uint64_t>;
  static constexpr std::int32_t kNoRecord = -1;

  std::string_view name_of(std::size_t row) const;
  std::optional<std::size_t> file_row(const FileNumber& number) const;
  std::optional<std::size_t> named_row(std::string_view name) const;
  std::optional<std::size_t> deepest_folder_row(const std::string& path) const;
  std::optional<Record> record_of(std::size_t row) const;
  std::optional<TableProblem> first_named_twice();
  void plan_inputs();

  // Each row, by its place in the table: its name (in names_, up to its
  // end), its number in the table, whether it names a folder, the file's
  // number (a folder's row has none), its record's place.
  std::string names_;
  std::vector<std::size_t> name_ends_;
  std::vector<int> numbers_;
  std::vector<bool> folder_;
  std::vector<FileNumber> files_;
  std::vector<std::int32_t> record_at_;
  std::vector<Record> records_;
  // The folders' rows: each real path, ending in a separator, with the row.
  std::vector<std::pair<std::string, std::size_t>> folders_;
  // Made once the last row is in: the file rows by file number, every row
  // by name.
  std::vector<std::uint32_t> by_file_;
  std::vector<std::uint32_t> by_name_;
  std::vector<std::string> inputs_;
  // The folders of the rows' names, resolved once for the plan and for
  // record_for, which the scan asks for every file.
  mutable RealFolders real_folders_;
};

}  // namespace tarnwick
