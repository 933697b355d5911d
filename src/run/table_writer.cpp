#include "run/table_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/handles.h"
#include "record/comment.h"
#include "record/sound_types.h"
#include "record/values.h"
#include "record/report.h"

namespace tarnwick {

namespace {

const char* verdict_name(Health h) {
  switch (h) {
    case Health::kGood:
      return "good";
    case Health::kNotLegal:
      return "not-legal";
    case Health::kNoBlock:
      return "no-block";
    case Health::kNotOgg:
      return "not-ogg";
    case Health::kDamaged:
      return "damaged";
    case Health::kUnreadable:
      break;
  }
  return "unreadable";
}

const char* action_name(Action a) {
  switch (a) {
    case Action::kNone:
      return "none";
    case Action::kPatched:
      return "patched";
    case Action::kRebuilt:
      return "rebuilt";
    case Action::kDeleted:
      return "deleted";
    case Action::kKept:
      return "kept";
    case Action::kFailed:
      break;
  }
  return "failed";
}

// One cell of a row as written: a text, a number, or nothing (a file without
// a block has no values). The text lives in the row, in the program, or in
// the Values of the row's block.
struct Cell {
  enum Kind { kText, kNumber, kNone } kind = kText;
  std::string_view text;
};

// The seven value cells of a block; they hold their texts until the next
// block is formatted.
class Values {
 public:
  static constexpr std::size_t kCount = 7;  // quality to max_ai_distance

  const std::array<Cell, kCount>& of(const Record& r) {
    format(r);
    return cells_;
  }

 private:
  void put(std::size_t i, Cell::Kind kind, std::string text) {
    texts_[i] = std::move(text);
    cells_[i] = {kind, texts_[i]};
  }
  // A float: a number where JSON has one, a text for an infinity or a NaN.
  void put_float(std::size_t i, float f) { put(i, std::isfinite(f) ? Cell::kNumber : Cell::kText, float_text(f)); }

  void format(const Record& r) {
    const RecordValues v = values_of(r);
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(v.sound_type));
    put(0, Cell::kNumber, std::to_string(v.quality));
    put_float(1, v.min_dist);
    put_float(2, v.max_dist);
    put_float(3, v.base_volume);
    put(4, Cell::kText, hex);
    put(5, Cell::kText, sound_type_name(v.sound_type));
    put_float(6, v.max_ai_dist);
  }

  std::array<std::string, kCount> texts_;
  std::array<Cell, kCount> cells_;
};

// Whether a CSV field needs quotes for what it holds: a comma, a quote or a
// line end.
bool has_csv_special(std::string_view text) {
  return text.find(',') != text.npos || text.find('"') != text.npos || text.find('\r') != text.npos ||
         text.find('\n') != text.npos;
}

// Whether a CSV field begins or ends with a blank, which a reader might trim.
bool blank_at_ends(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

// Whether a text goes into a JSON string as it is: printable ASCII without a
// quote or a backslash. Every byte is looked at, with no early way out, so
// that the compiler can look at many at once.
bool plain_json(std::string_view text) {
  unsigned char special = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    special |= static_cast<unsigned char>((c < 0x20) | (c >= 0x7F) | (c == '"') | (c == '\\'));
  }
  return special == 0;
}

// Whether a text cell begins as a spreadsheet takes a formula to begin, or
// with the apostrophe that would otherwise be taken for the one put in front
// of such a cell.
bool begins_like_formula(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\'';
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes
// doubled; so is one with a blank at either end. A text cell of a `guarded`
// column that begins like a formula gets an apostrophe in front, within the
// quotes.
void append_csv_field(std::string& out, std::string_view text, bool guarded) {
  const bool apostrophe = guarded && begins_like_formula(text);
  // A tab the apostrophe goes before no longer stands at the field's start.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const bool quoted = has_csv_special(text) ||
                      (!text.empty() && (blank(text.back()) || (blank(text.front()) && !apostrophe)));
  if (!quoted && !apostrophe) {
    out += text;
    return;
  }
  if (quoted) out += '"';
  if (apostrophe) out += '\'';
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  if (quoted) out += '"';
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    (out += kHex[c >> 4]) += kHex[c & 0xF];
  }
}

// A JSON string: UTF-8 as it is, a byte that is not UTF-8 as U+FFFD. Plain
// text goes out as it is; anything else through the JSON library.
void append_json_string(std::string& out, std::string_view text) {
  if (plain_json(text)) {
    ((out += '"') += text) += '"';
    return;
  }
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text columns: a CSV cell of theirs that begins like a formula gets an
// apostrophe in front.
bool is_guarded(std::size_t column) {
  return column == column_at(Column::kFile) || column == column_at(Column::kVerdict) ||
         column == column_at(Column::kAction) || column == column_at(Column::kSoundTypeName) ||
         column == column_at(Column::kVendor);
}

}  // namespace

class RowFormatter {
 public:
  explicit RowFormatter(TableFormat format) : format_(format) {
    for (std::size_t i = 0; i < kColumnNames.size(); ++i) {
      const std::string name = kColumnNames[i];
      prefix_[i] = std::string(i != 0 ? "," : "") + (format_ == TableFormat::kJson ? '"' + name + "\":" : "");
    }
    json_name_before_ = prefix_[0] + '"';
    json_bytes_before_ = std::string(",\"") + kFileBytes + "\":\"";
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      const std::string_view one(&ch, 1);
      leaf_stop_[static_cast<std::size_t>(c)] = ch == '/' || ch == '\\' || !as_is(one);
    }
  }

  void begin(std::string& out) const {
    if (format_ == TableFormat::kJson) {
      out += '[';
      return;
    }
    for (std::size_t i = 0; i < kColumnNames.size(); ++i) (out += i ? "," : "") += kColumnNames[i];
    out += "\r\n";
  }

  void row(std::string& out, const FileRow& row) {
    if (format_ == TableFormat::kJson) out += first_ ? std::string_view("\n{") : std::string_view(",\n{");
    first_ = false;
    const NameCell name = name_written(row.file);
    if (!name.before.empty()) out += name.before;
    out += name.text;
    if (!name.after.empty()) out += name.after;
    out += middle_written(row);
    std::array<char, 64> tail{};
    out += tail_written(tail, row.other_comments);
  }

  void end(std::string& out) const {
    if (format_ == TableFormat::kJson) out += "\n]\n";
  }

 private:
  static constexpr std::size_t kFirstValueColumn = column_at(Column::kQuality);
  static constexpr std::size_t kHealths = static_cast<std::size_t>(Health::kUnreadable) + 1;
  static constexpr std::size_t kActions = static_cast<std::size_t>(Action::kFailed) + 1;
  static constexpr std::size_t kVendorColumn = column_at(Column::kVendor);

  // One column's cell as written, after what goes before it.
  void append_cell(std::string& out, std::size_t column, const Cell& cell) const {
    out += prefix_[column];
    if (format_ == TableFormat::kCsv) {
      if (cell.kind == Cell::kText) append_csv_field(out, cell.text, is_guarded(column));
      if (cell.kind == Cell::kNumber) out += cell.text;
      return;
    }
    switch (cell.kind) {
      case Cell::kText:
        append_json_string(out, cell.text);
        break;
      case Cell::kNumber:
        out += cell.text;
        break;
      case Cell::kNone:
        out += "null";
        break;
    }
  }

  // The file's name, the first column, as written: the name itself between
  // what goes before and after it, or a cell formatted whole.
  struct NameCell {
    std::string_view before, text, after;
  };
  // The names of a folder scan share their folders: a name in the folder
  // last found to need nothing, whose last part needs nothing either, goes
  // out as it is. A JSON name that is not UTF-8 has its bytes beside it.
  NameCell name_written(std::string_view name) {
    if (name.starts_with(plain_folder_) && plain_leaf(name.substr(plain_folder_.size())) &&
        (format_ == TableFormat::kJson || (!blank_at_ends(name) && !begins_like_formula(name))))
      return format_ == TableFormat::kCsv ? NameCell{{}, name, {}} : NameCell{json_name_before_, name, "\""};
    std::size_t leaf = name.size();  // where the name's last part begins
    while (leaf > 0 && name[leaf - 1] != '/' && name[leaf - 1] != '\\') --leaf;
    const std::string_view folder = name.substr(0, leaf);
    if (folder != plain_folder_ && as_is(folder)) plain_folder_.assign(folder);
    name_cell_.clear();
    append_cell(name_cell_, 0, {Cell::kText, name});
    if (format_ == TableFormat::kJson && !is_utf8(name)) {
      name_cell_ += json_bytes_before_;
      append_hex(name_cell_, name);
      name_cell_ += '"';
    }
    return {{}, name_cell_, {}};
  }

  // Whether a text goes out as it is, in a CSV field or a JSON string.
  bool as_is(std::string_view text) const {
    return format_ == TableFormat::kCsv ? !has_csv_special(text) : plain_json(text);
  }

  // Whether a name's last part goes out as it is and holds no separator.
  // Every byte is looked at, with no early way out.
  bool plain_leaf(std::string_view leaf) const {
    bool stop = false;
    for (const char ch : leaf) stop |= leaf_stop_[static_cast<unsigned char>(ch)];
    return !stop;
  }

  // The last column, other_comments, and the end of the row, in `buf`.
  std::string_view tail_written(std::array<char, 64>& buf, int other_comments) const {
    const std::string& before = prefix_[kColumnNames.size() - 1];
    char* at = std::copy(before.begin(), before.end(), buf.data());
    at = std::to_chars(at, buf.data() + buf.size(), other_comments).ptr;
    const std::string_view end = format_ == TableFormat::kCsv ? "\r\n" : "}";
    at = std::copy(end.begin(), end.end(), at);
    return {buf.data(), static_cast<std::size_t>(at - buf.data())};
  }

  // The columns from the verdict to the vendor as written, kept for the rows
  // that hold the same: in a library, most rows after the first.
  std::string_view middle_written(const FileRow& row) {
    if (!middle_.empty() && row.health == middle_health_ && row.action == middle_action_ &&
        row.record == middle_record_ && row.vendor == vendor_)
      return middle_;
    middle_.assign(verdict_and_action_written(row.health, row.action));
    middle_ += values_written(row.record);
    middle_ += vendor_written(row.vendor);
    middle_health_ = row.health;
    middle_action_ = row.action;
    middle_record_ = row.record;
    return middle_;
  }

  // The verdict's and the action's columns as written: the program's own
  // words, formatted once each pair.
  const std::string& verdict_and_action_written(Health health, Action action) {
    std::string& written =
        verdicts_and_actions_.at(static_cast<std::size_t>(health) * kActions + static_cast<std::size_t>(action));
    if (written.empty()) {
      append_cell(written, 1, {Cell::kText, verdict_name(health)});
      append_cell(written, 2, {Cell::kText, action_name(action)});
    }
    return written;
  }

  // The seven value columns as written, kept for the rows that hold the same
  // block: the files of a library hold few different blocks.
  std::string_view values_written(const std::optional<Record>& record) {
    std::string& written = record ? values_written_ : no_values_written_;
    if (!written.empty() && (!record || *record == values_record_)) return written;
    written.clear();
    const std::array<Cell, Values::kCount> none{};
    const std::array<Cell, Values::kCount>& cells = record ? values_.of(*record) : none;
    for (std::size_t i = 0; i < Values::kCount; ++i)
      append_cell(written, kFirstValueColumn + i, record ? cells[i] : Cell{Cell::kNone, {}});
    if (record) values_record_ = *record;
    return written;
  }

  // The vendor's column as written, for the vendor of the row before too.
  std::string_view vendor_written(std::string_view vendor) {
    if (vendor_written_.empty() || vendor != vendor_) {
      vendor_.assign(vendor);
      vendor_written_.clear();
      append_cell(vendor_written_, kVendorColumn, {Cell::kText, vendor});
    }
    return vendor_written_;
  }

  TableFormat format_;
  // What comes before each column's cell: the comma that ends the column
  // before, and in JSON the member's name.
  std::array<std::string, kColumnNames.size()> prefix_;
  bool first_ = true;
  std::array<std::string, kHealths * kActions> verdicts_and_actions_;  // each empty until first used
  Values values_;
  Record values_record_{};
  std::string values_written_;     // empty until a row with a block
  std::string no_values_written_;  // empty until a row without one
  std::string vendor_;
  std::string vendor_written_;     // empty until the first row
  std::string plain_folder_;       // the last folder found to need nothing
  std::string middle_;             // empty until the first row
  Health middle_health_ = Health::kGood;
  Action middle_action_ = Action::kNone;
  std::optional<Record> middle_record_;
  std::string name_cell_;          // a name formatted whole
  std::string json_name_before_;   // in JSON, what comes before a name that needs nothing
  std::string json_bytes_before_;  // in JSON, what comes before the bytes of a name that is not UTF-8
  std::array<bool, 256> leaf_stop_{};  // the bytes that keep a last part from going out as it is
};

TableWriter::TableWriter(TableFormat format) : rows_(std::make_unique<RowFormatter>(format)) {}
TableWriter::~TableWriter() = default;
void TableWriter::begin(std::string& out) const { rows_->begin(out); }
void TableWriter::row(std::string& out, const FileRow& row) { rows_->row(out, row); }
void TableWriter::end(std::string& out) const { rows_->end(out); }

std::string table_text(std::span<const FileRow> rows, TableFormat format) {
  TableWriter writer(format);
  std::string text;
  writer.begin(text);
  for (const FileRow& row : rows) writer.row(text, row);
  writer.end(text);
  return text;
}

}  // namespace tarnwick
