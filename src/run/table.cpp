#include "run/table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "record/comment.h"
#include "record/values.h"
#include "run/scan.h"

namespace tarnwick {

namespace {

// The columns, in the order they are written.
constexpr std::array<const char*, 12> kColumns = {
    "file",        "verdict",    "action",          "quality",         "min_distance", "max_distance",
    "base_volume", "sound_type", "sound_type_name", "max_ai_distance", "vendor",       "other_comments"};

// The columns --apply reads: the name and the six values, in record order.
enum Needed { kFile, kQuality, kMinDist, kMaxDist, kBaseVolume, kSoundType, kMaxAiDist, kNeededCount };
constexpr std::array<const char*, kNeededCount> kNeeded = {
    "file", "quality", "min_distance", "max_distance", "base_volume", "sound_type", "max_ai_distance"};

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

float field_float(const Record& r, std::size_t at) {
  return std::bit_cast<float>(*le32_at(r, static_cast<std::int64_t>(at)));
}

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
    const std::uint32_t type = *le32_at(r, kSoundTypeAt);
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(type));
    put(0, Cell::kNumber, std::to_string(*sle32_at(r, kQualityAt)));
    put_float(1, field_float(r, kMinDistAt));
    put_float(2, field_float(r, kMaxDistAt));
    put_float(3, field_float(r, kBaseVolumeAt));
    put(4, Cell::kText, hex);
    put(5, Cell::kText, sound_type_name(type));
    put_float(6, field_float(r, kMaxAiDistAt));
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

bool needs_csv_quotes(std::string_view text) { return blank_at_ends(text) || has_csv_special(text); }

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

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes
// doubled; so is one with a blank at either end.
void append_csv_field(std::string& out, std::string_view text) {
  if (!needs_csv_quotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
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

}  // namespace

// Formats a table a row at a time. What most rows of a library share, their
// block's values and their vendor, is formatted once for the rows that share
// it.
class TableWriter {
 public:
  explicit TableWriter(TableFormat format) : format_(format) {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      if (i != 0) prefix_[i] = ",";
      if (format_ == TableFormat::kJson) ((prefix_[i] += '"') += kColumns[i]) += "\":";
    }
    json_name_before_ = prefix_[0] + '"';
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
    for (std::size_t i = 0; i < kColumns.size(); ++i) (out += i ? "," : "") += kColumns[i];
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
  static constexpr std::size_t kFirstValueColumn = 3;  // quality
  static constexpr std::size_t kHealths = static_cast<std::size_t>(Health::kUnreadable) + 1;
  static constexpr std::size_t kActions = static_cast<std::size_t>(Action::kFailed) + 1;
  static constexpr std::size_t kVendorColumn = 10;

  // One column's cell as written, after what goes before it.
  void append_cell(std::string& out, std::size_t column, const Cell& cell) const {
    out += prefix_[column];
    if (format_ == TableFormat::kCsv) {
      if (cell.kind == Cell::kText) append_csv_field(out, cell.text);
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
  // out as it is.
  NameCell name_written(std::string_view name) {
    if (name.starts_with(plain_folder_) && plain_leaf(name.substr(plain_folder_.size())) &&
        (format_ == TableFormat::kJson || !blank_at_ends(name)))
      return format_ == TableFormat::kCsv ? NameCell{{}, name, {}} : NameCell{json_name_before_, name, "\""};
    std::size_t leaf = name.size();  // where the name's last part begins
    while (leaf > 0 && name[leaf - 1] != '/' && name[leaf - 1] != '\\') --leaf;
    const std::string_view folder = name.substr(0, leaf);
    if (folder != plain_folder_ && as_is(folder)) plain_folder_.assign(folder);
    name_cell_.clear();
    append_cell(name_cell_, 0, {Cell::kText, name});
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
    const std::string& before = prefix_[kColumns.size() - 1];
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
  std::array<std::string, kColumns.size()> prefix_;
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
  std::array<bool, 256> leaf_stop_{};  // the bytes that keep a last part from going out as it is
};

namespace {

// ---- Reading -------------------------------------------------------------

// A cell of a needed column as read: absent (no such column, or a row that
// ends before it), or a text; a JSON value that is no text, number or null
// cannot be read.
struct RawCell {
  bool present = false;
  bool readable = true;
  std::string text;
};
using RawRow = std::array<RawCell, kNeededCount>;

TableProblem problem(int row, std::string column, std::string what) {
  return {row, std::move(column), std::move(what)};
}

std::string_view without_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text; }

// Splits a CSV text into records of fields (RFC 4180; a bare LF ends a record
// too, and the last record's line end may be missing). Record k is row k-1.
std::optional<TableProblem> split_csv(std::string_view text, std::vector<std::vector<std::string>>& records) {
  std::size_t i = 0;
  while (i < text.size()) {
    const int row = static_cast<int>(records.size());
    std::vector<std::string>& fields = records.emplace_back();
    for (;;) {
      std::string& field = fields.emplace_back();
      if (i < text.size() && text[i] == '"') {
        // Up to each quote at once: a doubled one stands for itself, a
        // single one ends the field.
        for (++i;;) {
          const std::size_t quote = text.find('"', i);
          if (quote == std::string_view::npos)
            return problem(row, std::to_string(fields.size()), "the quotes do not end");
          field.append(text.substr(i, quote - i));
          i = quote + 1;
          if (i >= text.size() || text[i] != '"') break;
          field += '"';
          ++i;
        }
      } else {
        const std::size_t from = i;
        for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
          if (text[i] == '"') return problem(row, std::to_string(fields.size()), "a quote inside an unquoted field");
        }
        field.assign(text.substr(from, i - from));
      }
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i < text.size() && text[i] != '\n')
        return problem(row, std::to_string(fields.size()), "text after the closing quote");
      ++i;
      break;
    }
  }
  return std::nullopt;
}

std::optional<TableProblem> read_csv(std::string_view text, std::vector<RawRow>& rows) {
  std::vector<std::vector<std::string>> records;
  if (auto p = split_csv(text, records)) return p;
  if (records.empty()) return problem(0, kNeeded[kFile], "no such column");
  const std::vector<std::string>& header = records.front();
  std::array<std::size_t, kNeededCount> at{};
  for (std::size_t n = 0; n < kNeededCount; ++n) {
    const auto it = std::find(header.begin(), header.end(), kNeeded[n]);
    if (it == header.end()) return problem(0, kNeeded[n], "no such column");
    at[n] = static_cast<std::size_t>(it - header.begin());
  }
  for (std::size_t k = 1; k < records.size(); ++k) {
    const std::vector<std::string>& fields = records[k];
    if (fields.size() > header.size())
      return problem(static_cast<int>(k), std::to_string(header.size() + 1), "more fields than the header has");
    RawRow& row = rows.emplace_back();
    for (std::size_t n = 0; n < kNeededCount; ++n) {
      if (at[n] >= fields.size()) continue;
      row[n].present = true;
      row[n].text = fields[at[n]];
    }
  }
  return std::nullopt;
}

// Reads a JSON table, an array of objects, keeping the needed members of each
// object: a number as written, a null as no value.
class JsonRows : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonRows(std::vector<RawRow>& rows) : rows_(rows) {}
  std::optional<TableProblem> found;

  bool null() override { return scalar(""); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return scalar(s); }
  bool string(string_t& s) override { return scalar(s); }
  bool binary(binary_t&) override { return other(); }
  bool start_object(std::size_t) override {
    if (depth_ == 1)
      rows_.emplace_back();
    else if (!other())
      return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) {
      key_ = std::find(kNeeded.begin(), kNeeded.end(), k) - kNeeded.begin();
      key_name_ = k;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0 && !other()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    found = problem(row(), depth_ == 2 ? key_name_ : "-", "not valid JSON at byte " + std::to_string(position));
    return false;
  }

 private:
  int row() const { return static_cast<int>(rows_.size()); }
  // A value other than a needed member's text: inside an ignored member it
  // does not matter; where a row or the table should be, the table is not one.
  bool other() {
    if (depth_ == 2 && key_ < kNeededCount) rows_.back()[static_cast<std::size_t>(key_)] = {true, false, ""};
    if (depth_ >= 2) return true;
    found = problem(row(), "-", "not an array of objects");
    return false;
  }
  bool scalar(const std::string& text) {
    if (depth_ < 2) return other();
    if (depth_ == 2 && key_ < kNeededCount) rows_.back()[static_cast<std::size_t>(key_)] = {true, true, text};
    return true;
  }

  std::vector<RawRow>& rows_;
  int depth_ = 0;
  std::ptrdiff_t key_ = kNeededCount;
  std::string key_name_;
};

std::optional<TableProblem> read_json(std::string_view text, std::vector<RawRow>& rows) {
  JsonRows sax(rows);
  if (!nlohmann::json::sax_parse(text, &sax) || sax.found) {
    if (sax.found) return sax.found;
    return problem(static_cast<int>(rows.size()), "-", "not valid JSON");
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// All of `s` read by from_chars.
template <typename T, typename... Args>
std::optional<T> whole(std::string_view s, Args... args) {
  T v{};
  const auto done = std::from_chars(s.data(), s.data() + s.size(), v, args...);
  if (done.ec != std::errc() || done.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A quality as -C takes it: INT32_MIN to UINT32_MAX, its low 32 bits kept.
std::optional<std::int32_t> quality_of(std::string_view s) {
  const auto v = whole<std::int64_t>(s);
  if (!v || *v < INT32_MIN || *v > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The named sound types. Each type of the table is a family bit and one
// bit of its own: every value of two bits is tried once.
const std::vector<std::pair<std::string, std::uint32_t>>& named_sound_types() {
  static const auto types = [] {
    std::vector<std::pair<std::string, std::uint32_t>> found;
    const std::string undefined = sound_type_name(0);
    for (int hi = 1; hi < 32; ++hi)
      for (int lo = 0; lo < hi; ++lo) {
        const std::uint32_t v = (1u << hi) | (1u << lo);
        const std::string name = sound_type_name(v);
        if (name != undefined) found.emplace_back(name, v);
      }
    return found;
  }();
  return types;
}

// A value that cannot be read.
TableProblem unreadable(int n, std::size_t column) { return problem(n, kNeeded[column], "cannot read the value"); }

// The six values of a row that gives every one of them.
std::optional<TableProblem> read_values(int n, const RawRow& raw, RecordValues& v) {
  std::array<std::string_view, kNeededCount> t;
  for (std::size_t c = kQuality; c < kNeededCount; ++c) {
    t[c] = trimmed(raw[c].text);
    if (raw[c].readable && t[c].empty()) return problem(n, kNeeded[c], "no value, where the row has others");
  }
  const auto read_float = [&](std::size_t c, float& f) {
    const auto r = raw[c].readable ? whole<float>(t[c]) : std::nullopt;
    if (r) f = *r;
    return r.has_value();
  };
  const auto quality = raw[kQuality].readable ? quality_of(t[kQuality]) : std::nullopt;
  if (!quality) return unreadable(n, kQuality);
  v.quality = *quality;
  if (!read_float(kMinDist, v.min_dist)) return unreadable(n, kMinDist);
  if (!read_float(kMaxDist, v.max_dist)) return unreadable(n, kMaxDist);
  if (!read_float(kBaseVolume, v.base_volume)) return unreadable(n, kBaseVolume);
  const auto type = raw[kSoundType].readable ? sound_type_of(t[kSoundType]) : std::nullopt;
  if (!type) return unreadable(n, kSoundType);
  v.sound_type = *type;
  if (!read_float(kMaxAiDist, v.max_ai_dist)) return unreadable(n, kMaxAiDist);
  return std::nullopt;
}

// The values judged as -C judges them; a rule broken is the problem of the
// first column that breaks it.
std::optional<TableProblem> judged(int n, const RecordValues& v) {
  const ValuesVerdict verdict = judge_values(v);
  if (verdict == ValuesVerdict::kMeaningful) return std::nullopt;
  std::size_t column = kMinDist;
  if (verdict == ValuesVerdict::kNotFiniteOrNegative) {
    const std::array<std::pair<std::size_t, float>, 4> fields = {
        {{kMinDist, v.min_dist}, {kMaxDist, v.max_dist}, {kBaseVolume, v.base_volume}, {kMaxAiDist, v.max_ai_dist}}};
    column = std::find_if(fields.begin(), fields.end(), [](const auto& f) {
               return !std::isfinite(f.second) || f.second < 0;
             })->first;
  }
  return problem(n, kNeeded[column], verdict_text(verdict));
}

// Checks row `n` and makes its record; a row without any value has none.
std::optional<TableProblem> check_row(int n, const RawRow& raw, TableRow& out) {
  for (std::size_t c = 0; c < kNeededCount; ++c)
    if (!raw[c].present) return problem(n, kNeeded[c], "no such column");
  out.file = raw[kFile].text;
  if (!raw[kFile].readable) return unreadable(n, kFile);
  if (out.file.empty()) return problem(n, kNeeded[kFile], "no file name");
  const bool any_value = std::any_of(raw.begin() + kQuality, raw.end(), [](const RawCell& cell) {
    return !cell.readable || !trimmed(cell.text).empty();
  });
  if (!any_value) return std::nullopt;
  RecordValues v;
  if (auto p = read_values(n, raw, v)) return p;
  if (auto p = judged(n, v)) return p;
  out.record = record_of(v);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> sound_type_of(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return whole<std::uint32_t>(text.substr(2), 16);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return whole<std::uint32_t>(text);
  for (const auto& [name, value] : named_sound_types())
    if (same_ignoring_case(name, text)) return value;
  return std::nullopt;
}

TableRead read_table_text(std::string_view text, TableFormat format) {
  TableRead read;
  std::vector<RawRow> raw;
  text = without_bom(text);
  read.problem = format == TableFormat::kCsv ? read_csv(text, raw) : read_json(text, raw);
  if (read.problem) return read;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    read.problem = check_row(static_cast<int>(k + 1), raw[k], read.rows.emplace_back());
    if (read.problem) return read;
  }
  return read;
}

std::optional<TableFormat> table_format(std::string_view name) {
  const auto ends = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  };
  if (ends(".csv")) return TableFormat::kCsv;
  if (ends(".json")) return TableFormat::kJson;
  return std::nullopt;
}

std::string float_text(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // A JSON reader takes "-0" for the integer 0, without its sign.
  if (f == 0 && std::signbit(f)) return "-0.0";
  char buf[32];
  const auto done = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, done.ptr);
}

std::string table_text(std::span<const FileRow> rows, TableFormat format) {
  TableWriter writer(format);
  std::string text;
  writer.begin(text);
  for (const FileRow& row : rows) writer.row(text, row);
  writer.end(text);
  return text;
}

// ---- The plan of --apply ---------------------------------------------------

namespace {

bool is_separator(char c) { return c == '/' || c == platform::kPathSep; }

// The key of a row's name: the path of the name itself, a folder's ending in
// a separator.
std::string key_of(const std::string& name, bool folder, RealFolders& folders) {
  if (!folder) return name_path(name, folders);
  std::string real;
  if (!platform::real_path(name.c_str(), real)) real = name;
  if (real.empty() || !is_separator(real.back())) real += platform::kPathSep;
  return real;
}

}  // namespace

std::optional<TableProblem> ApplyPlan::make(const std::vector<TableRow>& rows, ApplyPlan& plan) {
  std::unordered_map<std::string, int> row_of;
  std::vector<std::string> keys;
  RealFolders& folders = plan.folders_;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int n = static_cast<int>(k + 1);
    platform::FileInfo info;
    const bool folder = platform::stat_path(rows[k].file.c_str(), info) && info.folder;
    const std::string key = key_of(rows[k].file, folder, folders);
    const auto [it, fresh] = row_of.emplace(key, n);
    if (!fresh) return problem(n, "file", "the file is named in row " + std::to_string(it->second) + " too");
    plan.by_path_.emplace(key, rows[k].record);
    keys.push_back(key);
  }
  // A name below the folder of another row is reached by that folder's scan.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string& key = keys[k];
    bool below = false;
    for (std::size_t at = key.size() - (is_separator(key.back()) ? 1 : 0); !below && at-- > 0;)
      below = is_separator(key[at]) && plan.by_path_.count(key.substr(0, at + 1)) != 0;
    if (!below) plan.inputs_.push_back(rows[k].file);
  }
  return std::nullopt;
}

std::optional<Record> ApplyPlan::record_for(const std::string& name) const {
  const std::string key = name_path(name, folders_);
  if (const auto it = by_path_.find(key); it != by_path_.end()) return it->second;
  // The deepest folder above it that a row names.
  for (std::size_t at = key.size(); at-- > 0;) {
    if (!is_separator(key[at])) continue;
    if (const auto it = by_path_.find(key.substr(0, at + 1)); it != by_path_.end()) return it->second;
  }
  return std::nullopt;
}

// ---- The table --table writes -----------------------------------------------

namespace {

// The table goes out a part at a time, so that a large one is never held
// whole.
constexpr std::size_t kPart = 32 * 1024;

}  // namespace

TableOutput::TableOutput() = default;

// The temporary file goes, tried twice: a removal the system refused once
// would leave it behind.
void TableOutput::remove_temp() const {
  if (!platform::remove_file(temp_.c_str())) (void)platform::remove_file(temp_.c_str());
}

TableOutput::~TableOutput() {
  if (!file_) return;
  file_.reset();
  remove_temp();
}

bool TableOutput::open(const std::string& name) {
  name_ = name;
  temp_ = name + "~.tmp";
  file_ = open_file(temp_.c_str(), "wb");
  if (!file_) return false;
  // Parts go out whole: the stream needs no buffer of its own.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  open_old_table();
  writer_ = std::make_unique<TableWriter>(*table_format(name_));
  pending_.reserve(kPart + 4096);
  writer_->begin(pending_);
  return true;
}

void TableOutput::add(const FileRow& row) {
  writer_->row(pending_, row);
  if (pending_.size() >= kPart) write_pending();
}

// Opens the table under the name to compare the new one with. A link under
// the name is replaced by the table, whatever it points to.
void TableOutput::open_old_table() {
  if (platform::is_link(name_.c_str())) return;
  old_ = platform::open_regular(name_.c_str(), platform::Access::kRead, &old_info_);
}

// True when the old table's next bytes are `part`; otherwise, or when it
// cannot be read, the old table is no longer compared.
bool TableOutput::old_table_goes_on(std::string_view part) {
  old_part_.resize(part.size());
  std::size_t got = 0;
  while (got < part.size()) {
    const std::int64_t n = platform::read_some(old_, std::span(old_part_).subspan(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool same = got == part.size() && std::memcmp(part.data(), old_part_.data(), got) == 0;
  if (same) matched_ += static_cast<std::int64_t>(got);
  return same;
}

// The new table differs from the old one: the text the two share goes out
// first, copied from the old table. Should another program have changed
// that meanwhile, the new table cannot be had: it fails, the file in use.
void TableOutput::let_go_of_old_table() {
  for (std::int64_t at = 0; at < matched_ && !failure_;) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(matched_ - at, kPart));
    old_part_.resize(std::max(old_part_.size(), size));
    std::int64_t failed_at = 0;
    const std::int64_t got = platform::read_full_at(old_, at, std::span(old_part_).first(size), &failed_at);
    if (got != static_cast<std::int64_t>(size)) {
      failure_ = got < 0 ? platform::last_failure() : platform::Failure{platform::Cause::kInUse, 0};
      break;
    }
    write_part({reinterpret_cast<const char*>(old_part_.data()), size});
    at += static_cast<std::int64_t>(size);
  }
  platform::FileInfo now;
  if (!failure_ && matched_ > 0 && (!platform::stat_fd(old_, now) || !platform::same_file_state(old_info_, now)))
    failure_ = platform::Failure{platform::Cause::kInUse, 0};
  old_.reset();
}

// After the last part: the whole new text matched the old table, which
// stays when it ends there too.
bool TableOutput::old_table_stays() {
  if (!old_) return false;
  std::array<std::uint8_t, 1> more{};
  if (platform::read_some(old_, more) == 0) {
    old_.reset();
    return true;
  }
  let_go_of_old_table();
  return false;
}

void TableOutput::write_part(std::string_view part) {
  if (!failure_ && std::fwrite(part.data(), 1, part.size(), file_.get()) != part.size()) {
    platform::record_errno();
    failure_ = platform::last_failure();
  }
}

void TableOutput::write_pending() {
  if (old_ && old_table_goes_on(pending_)) {
    pending_.clear();
    return;
  }
  if (old_) let_go_of_old_table();
  write_part(pending_);
  pending_.clear();
}

bool TableOutput::finish() {
  writer_->end(pending_);
  write_pending();
  if (old_table_stays()) {
    file_.reset();
    remove_temp();
    return true;
  }
  // A write that failed on the thread that printed a report is told here.
  if (failure_) {
    file_.reset();
    remove_temp();
    platform::record_failure(*failure_);
    return false;
  }
  if (!close_checked(file_)) {
    remove_temp();
    return false;
  }
  if (platform::rename_over(temp_.c_str(), name_.c_str())) return true;
  const platform::Failure why = platform::last_failure();
  remove_temp();
  platform::record_failure(why);
  return false;
}

}  // namespace tarnwick
