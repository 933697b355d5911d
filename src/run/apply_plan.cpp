/*
 * Turns table rows into a lookup from a file to its record. read_file has each row passed to add,
 * which looks the name up on disk and appends to the parallel arrays; finish then sorts the
 * indexes, looks for repeats and, if there are none, fills inputs_. record_for searches those
 * sorted indexes, so it needs a finish that found no problem before it. Folders are matched as
 * text: a path is cut after its separators, from the right, and each piece is looked up in
 * folders_.
 */
#include "run/apply_plan.h"

#include <algorithm>

namespace tarnwick {

namespace {

bool is_separator(char c) { return c == '/' || c == platform::kPathSep; }

// A folder's key: its real path, ending in a separator.
std::string folder_key(const std::string& name) {
  // A path that cannot be resolved keeps the name as given. The closing separator keeps the folder
  // "/a/b" from matching "/a/bc/x"; a root such as "/" gets no second one.
  std::string real;
  if (!platform::real_path(name.c_str(), real)) real = name;
  if (real.empty() || !is_separator(real.back())) real += platform::kPathSep;
  return real;
}

const char* file_column() { return kColumnNames[column_at(Column::kFile)]; }

}  // namespace

TableReadEnd ApplyPlan::read_file(const std::string& name, TableFormat format) {
  TableReadEnd read = read_table_file(name, format, [this](TableRow&& row) { return add(std::move(row)); });
  if (read.end == ReadEnd::kCannotOpen || read.end == ReadEnd::kCannotRead) return read;
  // The rows before a row's own problem are all in: one of them may name a
  // file again, a problem that comes first.
  std::optional<TableProblem> twice = finish();
  // A repeat in row 7 is reported rather than a bad row 9, so the user sees the first problem of
  // the table.
  if (twice && (!read.problem || twice->row < read.problem->row)) return {ReadEnd::kProblem, std::move(twice)};
  return read;
}

std::optional<TableProblem> ApplyPlan::add(TableRow&& row) {
  platform::FileInfo info;
  if (!platform::stat_path(row.file.c_str(), info))
    return TableProblem{row.row, file_column(), platform::failure_text(platform::last_failure())};
  // Nothing is stored until the lookup has succeeded, so a refused row leaves the arrays equally
  // long. This is the row's index in them.
  const std::size_t at = name_ends_.size();
  if (info.folder) folders_.emplace_back(folder_key(row.file), at);
  names_ += row.file;
  name_ends_.push_back(names_.size());
  numbers_.push_back(row.row);
  folder_.push_back(info.folder);
  // A folder's empty number only keeps the places aligned; finish leaves folders out of by_file_.
  files_.push_back(info.folder ? FileNumber{} : FileNumber{info.id.dev, info.id.ino});
  record_at_.push_back(row.record ? static_cast<std::int32_t>(records_.size()) : kNoRecord);
  if (row.record) records_.push_back(*row.record);
  return std::nullopt;
}

std::string_view ApplyPlan::name_of(std::size_t row) const {
  // With the names "ab" and "c" the ends are 2 and 3, so row 1 starts at 2 and is one character
  // long. The view points into names_ and does not outlive a change to it.
  const std::size_t from = row == 0 ? 0 : name_ends_[row - 1];
  return std::string_view(names_).substr(from, name_ends_[row] - from);
}

std::optional<TableProblem> ApplyPlan::finish() {
  // The indexes are added to, not cleared, so a second call would enter every row twice.
  for (std::size_t row = 0; row < name_ends_.size(); ++row) {
    if (!folder_[row]) by_file_.push_back(static_cast<std::uint32_t>(row));
    by_name_.push_back(static_cast<std::uint32_t>(row));
  }
  // The same file or folder in rows side by side once sorted, the earlier
  // row first.
  std::ranges::sort(by_file_, [this](std::uint32_t a, std::uint32_t b) {
    return std::pair(files_[a], a) < std::pair(files_[b], b);
  });
  std::ranges::sort(by_name_, [this](std::uint32_t a, std::uint32_t b) { return name_of(a) < name_of(b); });
  std::ranges::sort(folders_);
  std::optional<TableProblem> twice = first_named_twice();
  if (!twice) plan_inputs();
  return twice;
}

std::optional<TableProblem> ApplyPlan::first_named_twice() {
  std::optional<std::pair<std::size_t, std::size_t>> first;  // the later row, and the one it repeats
  const auto note = [&](std::size_t before, std::size_t again) {
    // The smallest later row wins: with one file in rows 0 and 7 and another in rows 3 and 4, row
    // 4 is reported as repeating row 3.
    if (!first || again < first->first) first = std::pair(again, before);
  };
  for (std::size_t i = 1; i < by_file_.size(); ++i)
    if (files_[by_file_[i]] == files_[by_file_[i - 1]]) note(by_file_[i - 1], by_file_[i]);
  for (std::size_t i = 1; i < folders_.size(); ++i)
    if (folders_[i].first == folders_[i - 1].first)
      note(std::min(folders_[i].second, folders_[i - 1].second), std::max(folders_[i].second, folders_[i - 1].second));
  if (!first) return std::nullopt;
  return TableProblem{numbers_[first->first], file_column(),
                      "the file is named in row " + std::to_string(numbers_[first->second]) + " too"};
}

// A name below the folder of another row is reached by that folder's scan.
void ApplyPlan::plan_inputs() {
  for (std::size_t row = 0; row < name_ends_.size(); ++row) {
    const std::string name(name_of(row));
    const bool folder = folder_[row];
    const std::string key = folder ? folder_key(name) : name_path(name, real_folders_);
    bool below = false;
    // A folder's search skips its own closing separator, or it would find itself: "/a/b/" is
    // looked up as "/a/" and then "/".
    for (std::size_t at = key.size() - (folder ? 1 : 0); !below && at-- > 0;) {
      if (!is_separator(key[at])) continue;
      const auto it = std::ranges::lower_bound(folders_, key.substr(0, at + 1), {}, &std::pair<std::string, std::size_t>::first);
      below = it != folders_.end() && it->first == key.substr(0, at + 1);
    }
    if (!below) inputs_.push_back(name);
  }
}

std::optional<std::size_t> ApplyPlan::file_row(const FileNumber& number) const {
  const auto it = std::ranges::lower_bound(by_file_, number, {}, [this](std::uint32_t row) { return files_[row]; });
  if (it == by_file_.end() || files_[*it] != number) return std::nullopt;
  return *it;
}

std::optional<std::size_t> ApplyPlan::named_row(std::string_view name) const {
  const auto it = std::ranges::lower_bound(by_name_, name, {}, [this](std::uint32_t row) { return name_of(row); });
  if (it == by_name_.end() || name_of(*it) != name) return std::nullopt;
  return *it;
}

std::optional<std::size_t> ApplyPlan::deepest_folder_row(const std::string& path) const {
  // The longest piece comes first, so "/a/b/f" finds "/a/b/" before "/a/".
  for (std::size_t at = path.size(); at-- > 0;) {
    if (!is_separator(path[at])) continue;
    const std::string folder = path.substr(0, at + 1);
    const auto it = std::ranges::lower_bound(folders_, folder, {}, &std::pair<std::string, std::size_t>::first);
    if (it != folders_.end() && it->first == folder) return it->second;
  }
  return std::nullopt;
}

std::optional<Record> ApplyPlan::record_of(std::size_t row) const {
  // A row without a record still counts as found: record_for returns none for it and does not go
  // on to a folder's record.
  if (record_at_[row] == kNoRecord) return std::nullopt;
  return records_[static_cast<std::size_t>(record_at_[row])];
}

std::optional<Record> ApplyPlan::record_for(const std::string& name, const platform::FileId* id) const {
  if (id != nullptr)
    if (const auto row = file_row(FileNumber{id->dev, id->ino})) return record_of(*row);
  // A file not found by its identity (one the run could not find any more,
  // or a new file put under the name meanwhile) is known by its row's name.
  if (const auto row = named_row(name); row && !folder_[*row]) return record_of(*row);
  std::string real;
  std::optional<std::size_t> folder;
  if (platform::is_link(name.c_str()) && platform::real_path(name.c_str(), real)) folder = deepest_folder_row(real);
  if (!folder) folder = deepest_folder_row(name_path(name, real_folders_));
  if (folder) return record_of(*folder);
  return std::nullopt;
}

}  // namespace tarnwick
