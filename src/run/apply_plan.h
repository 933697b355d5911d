// The plan of an --apply run: which record each file gets. A row that names
// a folder stands for every file below it; a file's own row wins however the
// run reaches the file (through a link, under a second name), as rows are
// matched to the files themselves, and a deeper folder's row wins over a
// shallower one's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"
#include "run/scan.h"
#include "run/table_reader.h"

namespace tarnwick {

class ApplyPlan {
 public:
  // Takes the next row of the table, in order: the file or folder it names
  // must be there (relative names count from the working folder), and no
  // other row may name it already, written the same or another way, or
  // through a link. The row's problem otherwise.
  std::optional<TableProblem> add(TableRow&& row);
  // After the last row: the names to hand to the run, in the table's order,
  // every row's but those below a folder of another row (its scan reaches
  // them).
  void finish();
  const std::vector<std::string>& inputs() const { return inputs_; }
  // The block the file `name` gets; `id` is the file's identity where the
  // run knows it. Its own row's, else that of the deepest folder a row names
  // that holds the file (where it lies, a link followed; else where the
  // name that reached it lies); none leaves it alone.
  std::optional<Record> record_for(const std::string& name, const platform::FileId* id) const;

 private:
  // A file's number on its volume, which every name of it shares.
  using FileNumber = std::pair<std::uint64_t, std::uint64_t>;
  struct Planned {
    std::string name;  // as the row gives it
    std::string key;   // see path_of_
    int row = 0;
  };
  std::optional<std::size_t> deepest_folder_row(const std::string& path) const;

  std::vector<Planned> rows_;                 // until finish()
  std::vector<std::optional<Record>> records_;  // of every row, by its place in the table
  std::map<FileNumber, std::size_t> file_of_;   // each file row's place, by the file it names
  // Each row's place by the path of its name: a file's name with its folder
  // resolved (see name_path), a folder's real path ending in a separator.
  std::unordered_map<std::string, std::size_t> path_of_;
  std::vector<std::string> inputs_;
  // The folders of the rows' names, resolved once for the plan and for
  // record_for, which the scan asks for every file.
  mutable RealFolders folders_;
};

}  // namespace tarnwick
