#include "run/apply_plan.h"

namespace tarnwick {

namespace {

bool is_separator(char c) { return c == '/' || c == platform::kPathSep; }

// A folder's key: its real path, ending in a separator.
std::string folder_key(const std::string& name) {
  std::string real;
  if (!platform::real_path(name.c_str(), real)) real = name;
  if (real.empty() || !is_separator(real.back())) real += platform::kPathSep;
  return real;
}

TableProblem named_before(int row, int before) {
  return {row, kColumnNames[column_at(Column::kFile)], "the file is named in row " + std::to_string(before) + " too"};
}

}  // namespace

std::optional<TableProblem> ApplyPlan::add(TableRow&& row) {
  platform::FileInfo info;
  if (!platform::stat_path(row.file.c_str(), info))
    return TableProblem{row.row, kColumnNames[column_at(Column::kFile)], platform::failure_text(platform::last_failure())};
  const std::size_t at = rows_.size();
  std::string key = info.folder ? folder_key(row.file) : name_path(row.file, folders_);
  const auto [same_path, fresh_path] = path_of_.emplace(key, at);
  if (!fresh_path) return named_before(row.row, rows_[same_path->second].row);
  if (!info.folder) {
    const auto [same_file, fresh_file] = file_of_.emplace(FileNumber{info.id.dev, info.id.ino}, at);
    if (!fresh_file) {
      path_of_.erase(same_path);
      return named_before(row.row, rows_[same_file->second].row);
    }
  }
  rows_.push_back({std::move(row.file), std::move(key), row.row});
  records_.push_back(row.record);
  return std::nullopt;
}

void ApplyPlan::finish() {
  // A name below the folder of another row is reached by that folder's scan.
  for (Planned& p : rows_) {
    const std::string& key = p.key;
    bool below = false;
    for (std::size_t at = key.size() - (is_separator(key.back()) ? 1 : 0); !below && at-- > 0;)
      below = is_separator(key[at]) && path_of_.count(key.substr(0, at + 1)) != 0;
    if (!below) inputs_.push_back(std::move(p.name));
  }
  rows_.clear();
  rows_.shrink_to_fit();
}

std::optional<std::size_t> ApplyPlan::deepest_folder_row(const std::string& path) const {
  for (std::size_t at = path.size(); at-- > 0;) {
    if (!is_separator(path[at])) continue;
    if (const auto it = path_of_.find(path.substr(0, at + 1)); it != path_of_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<Record> ApplyPlan::record_for(const std::string& name, const platform::FileId* id) const {
  if (id != nullptr)
    if (const auto it = file_of_.find(FileNumber{id->dev, id->ino}); it != file_of_.end()) return records_[it->second];
  // A file not found by its identity (one the run could not find any more,
  // or a new file put under the name meanwhile) is known by its row's name.
  const std::string path = name_path(name, folders_);
  if (const auto it = path_of_.find(path); it != path_of_.end()) return records_[it->second];
  std::string real;
  std::optional<std::size_t> folder;
  if (platform::is_link(name.c_str()) && platform::real_path(name.c_str(), real)) folder = deepest_folder_row(real);
  if (!folder) folder = deepest_folder_row(path);
  if (folder) return records_[*folder];
  return std::nullopt;
}

}  // namespace tarnwick
