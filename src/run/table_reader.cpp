#include "run/table_reader.h"

#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/platform.h"
#include "record/report.h"
#include "run/table_values.h"

namespace tarnwick {

namespace {

// The columns --apply reads: the name and the six values, in record order;
// in JSON the name's bytes too.
enum Needed : std::size_t { kFile, kFirstValue, kFileBytesAt = kFirstValue + kValueCells, kNeededCount };
constexpr std::array<const char*, kNeededCount> kNeeded = {
    kColumnNames[column_at(Column::kFile)],        kColumnNames[column_at(Column::kQuality)],
    kColumnNames[column_at(Column::kMinDistance)], kColumnNames[column_at(Column::kMaxDistance)],
    kColumnNames[column_at(Column::kBaseVolume)],  kColumnNames[column_at(Column::kSoundType)],
    kColumnNames[column_at(Column::kMaxAiDistance)], kFileBytes};
// The columns a row must have: all but the name's bytes.
constexpr std::size_t kRequired = kFileBytesAt;

// A needed cell as read: absent (no such column, or a row that ends before
// it), or a text; a JSON value that is no text, number or null cannot be read.
struct RawCell {
  bool present = false;
  bool readable = true;
  std::string text;
};
using RawRow = std::array<RawCell, kNeededCount>;

TableProblem problem(int row, std::string column, std::string what) {
  return {row, std::move(column), std::move(what)};
}

// The needed column a header or member name stands for, kNeededCount for none.
std::size_t needed_named(std::string_view name, std::size_t columns) {
  for (std::size_t n = 0; n < columns; ++n)
    if (same_ignoring_case(name, kNeeded[n])) return n;
  return kNeededCount;
}

// The bytes that `hex` spells, two digits a byte in either case.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The file a row names, into `file`: its bytes where the row gives them, else
// its name, without the apostrophe a CSV writer puts before a name that a
// spreadsheet would take for a formula.
std::optional<TableProblem> name_of(int n, RawRow& raw, bool csv, std::string& file) {
  std::size_t column = kFile;
  if (raw[kFileBytesAt].present) {
    column = kFileBytesAt;
    const auto bytes = raw[kFileBytesAt].readable ? bytes_of_hex(raw[kFileBytesAt].text) : std::nullopt;
    if (!bytes) return problem(n, kNeeded[column], "cannot read the value");
    file = *bytes;
  } else {
    if (!raw[kFile].readable) return problem(n, kNeeded[kFile], "cannot read the value");
    file = std::move(raw[kFile].text);
    if (csv && file.starts_with('\'')) file.erase(0, 1);
  }
  if (file.find('\0') != std::string::npos) return problem(n, kNeeded[column], "a name cannot hold a NUL byte");
  if (file.empty()) return problem(n, kNeeded[column], "no file name");
  return std::nullopt;
}

// Checks row `n` and hands it on; a row without any value has no record.
std::optional<TableProblem> take_row(int n, RawRow& raw, bool csv, bool decimal_comma, const RowTaker& take) {
  for (std::size_t c = 0; c < kRequired; ++c)
    if (!raw[c].present) return problem(n, kNeeded[c], "no such column");
  TableRow row;
  row.row = n;
  if (auto p = name_of(n, raw, csv, row.file)) return p;
  ValueCells cells;
  for (std::size_t c = 0; c < kValueCells; ++c)
    if (raw[kFirstValue + c].readable) cells[c] = raw[kFirstValue + c].text;
  RowValues values = read_row_values(cells, decimal_comma);
  if (values.wrong_cell) return problem(n, kNeeded[kFirstValue + *values.wrong_cell], std::move(values.what));
  row.record = values.record;
  return take(std::move(row));
}

// ---- CSV ------------------------------------------------------------------

// Reads a CSV text a part at a time: a field at a time, each kept only while
// it is read, unless it is a needed column's.
class CsvReader {
 public:
  explicit CsvReader(const RowTaker& take) : take_(take) {}
  std::optional<TableProblem> feed(std::string_view part);
  std::optional<TableProblem> end();

 private:
  enum class At {
    kFieldStart,
    kPlain,          // in a field without quotes
    kQuoted,         // in a field within quotes
    kQuoteInQuoted,  // a quote within quotes: doubled, or the field's end
    kAfterQuoted,    // past the closing quote
  };
  int row() const { return records_ + 1; }
  bool is_separator(char c) const {
    return separator_known_ ? c == separator_ : c == ',' || c == ';' || c == '\t';
  }
  bool ends_plain(char c) const { return c == '"' || c == '\r' || c == '\n' || is_separator(c); }
  std::string column_name() const;
  std::optional<TableProblem> append(std::string_view bytes);
  std::optional<TableProblem> plain(std::string_view part, std::size_t& i);
  std::optional<TableProblem> quoted(std::string_view part, std::size_t& i);
  std::optional<TableProblem> field_ends_at(char c);
  std::optional<TableProblem> end_field();
  std::optional<TableProblem> end_record();
  std::optional<TableProblem> end_header();

  const RowTaker& take_;
  At at_ = At::kFieldStart;
  bool after_cr_ = false;      // a CR ended the line: an LF right after it is part of that line end
  bool record_begun_ = false;  // a byte of the record under way has been read
  std::string field_;
  std::size_t field_index_ = 0;  // of the field under way, from 0
  int records_ = 0;              // ended so far, the header's included
  char separator_ = ',';
  bool separator_known_ = false;
  std::array<std::size_t, kRequired> column_of_{};  // each needed column's place, once the header has it
  std::array<bool, kRequired> has_column_{};
  std::size_t header_fields_ = 0;
  RawRow raw_;
  bool all_empty_ = true;  // every field of the record so far is empty
};

// A column as a problem names it: by its header where it is a needed one.
std::string CsvReader::column_name() const {
  if (records_ > 0)
    for (std::size_t n = 0; n < kRequired; ++n)
      if (has_column_[n] && column_of_[n] == field_index_) return kNeeded[n];
  return std::to_string(field_index_ + 1);
}

std::optional<TableProblem> CsvReader::append(std::string_view bytes) {
  if (field_.size() + bytes.size() > kLongestValue) return problem(row(), column_name(), "value too long");
  field_.append(bytes);
  return std::nullopt;
}

// The bytes of a field without quotes, up to what ends it.
std::optional<TableProblem> CsvReader::plain(std::string_view part, std::size_t& i) {
  std::size_t end = i;
  while (end < part.size() && !ends_plain(part[end])) ++end;
  if (auto p = append(part.substr(i, end - i))) return p;
  i = end;
  if (i == part.size()) return std::nullopt;
  if (part[i] == '"') return problem(row(), std::to_string(field_index_ + 1), "a quote inside an unquoted field");
  return field_ends_at(part[i++]);
}

// The bytes of a field within quotes, up to the next quote.
std::optional<TableProblem> CsvReader::quoted(std::string_view part, std::size_t& i) {
  const std::size_t quote = std::min(part.find('"', i), part.size());
  if (auto p = append(part.substr(i, quote - i))) return p;
  i = quote;
  if (i < part.size()) {
    ++i;
    at_ = At::kQuoteInQuoted;
  }
  return std::nullopt;
}

std::optional<TableProblem> CsvReader::feed(std::string_view part) {
  for (std::size_t i = 0; i < part.size();) {
    const char c = part[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    std::optional<TableProblem> p;
    switch (at_) {
      case At::kFieldStart:
        record_begun_ = true;
        at_ = c == '"' ? At::kQuoted : At::kPlain;
        if (c == '"') ++i;
        break;
      case At::kPlain:
        p = plain(part, i);
        break;
      case At::kQuoted:
        p = quoted(part, i);
        break;
      case At::kQuoteInQuoted:
        // A doubled quote stands for itself; any other byte is read again
        // past the closing quote.
        at_ = c == '"' ? At::kQuoted : At::kAfterQuoted;
        if (c == '"') {
          p = append("\"");
          ++i;
        }
        break;
      case At::kAfterQuoted:
        if (!is_separator(c) && c != '\r' && c != '\n')
          return problem(row(), std::to_string(field_index_ + 1), "text after the closing quote");
        p = field_ends_at(part[i++]);
        break;
    }
    if (p) return p;
  }
  return std::nullopt;
}

// A separator or a line end has ended the field under way.
std::optional<TableProblem> CsvReader::field_ends_at(char c) {
  if (!separator_known_ && is_separator(c)) {
    separator_ = c;
    separator_known_ = true;
  }
  if (auto p = end_field()) return p;
  at_ = At::kFieldStart;
  if (is_separator(c)) {
    ++field_index_;
    return std::nullopt;
  }
  after_cr_ = c == '\r';
  return end_record();
}

std::optional<TableProblem> CsvReader::end_field() {
  if (!is_utf8(field_)) return problem(row(), column_name(), "the table is not UTF-8");
  if (records_ == 0) {
    const std::size_t n = needed_named(field_, kRequired);
    if (n < kRequired && !has_column_[n]) {
      column_of_[n] = field_index_;
      has_column_[n] = true;
    }
    ++header_fields_;
  } else {
    if (field_index_ >= header_fields_)
      return problem(row(), std::to_string(header_fields_ + 1), "more fields than the header has");
    if (!field_.empty()) all_empty_ = false;
    for (std::size_t n = 0; n < kRequired; ++n)
      if (has_column_[n] && column_of_[n] == field_index_) raw_[n] = {true, true, field_};
  }
  field_.clear();
  return std::nullopt;
}

// The header read: every needed column must be there.
std::optional<TableProblem> CsvReader::end_header() {
  separator_known_ = true;
  for (std::size_t n = 0; n < kRequired; ++n)
    if (!has_column_[n]) return problem(row(), kNeeded[n], "no such column");
  return std::nullopt;
}

std::optional<TableProblem> CsvReader::end_record() {
  std::optional<TableProblem> p;
  if (records_ == 0) {
    p = end_header();
  } else if (!all_empty_) {
    p = take_row(row(), raw_, true, separator_ != ',', take_);
  }
  ++records_;
  field_index_ = 0;
  record_begun_ = false;
  all_empty_ = true;
  raw_ = {};
  return p;
}

std::optional<TableProblem> CsvReader::end() {
  if (at_ == At::kQuoted) return problem(row(), std::to_string(field_index_ + 1), "the quotes do not end");
  // The last line may lack its line end.
  if (record_begun_) {
    if (auto p = end_field()) return p;
    if (auto p = end_record()) return p;
  }
  if (records_ == 0) return problem(row(), kNeeded[kFile], "no such column");
  return std::nullopt;
}

// ---- JSON -----------------------------------------------------------------

// The longest a JSON string may be as written for its value to be
// kLongestValue bytes: an escape such as \u0001 writes one byte in six.
constexpr std::size_t kLongestWritten = 6 * kLongestValue;

// Hands a table's text to the JSON parser a byte at a time. It ends the text
// early where a value grows past the longest a table may hold, so that the
// parser never holds more, and notes where the text first stops being UTF-8.
// The parser also keeps the blanks and brackets it meets from one value to
// the next: a run of them longer than a value may be ends the text too.
class JsonFeed {
 public:
  explicit JsonFeed(TableText& text) : text_(text) {}
  // Whether the text, or what the parser is to read of it, has ended.
  bool at_end();
  char current() const { return part_[at_]; }
  void advance();
  bool too_long() const { return too_long_; }
  bool unreadable() const { return unreadable_; }
  // Whether the text stops being UTF-8 before byte `position`. A character
  // begun there whose end is still to be read is read to its end first.
  bool not_utf8_before(std::size_t position);

 private:
  void pull();
  void check_utf8(std::string_view part, bool last);

  TableText& text_;
  std::string_view part_;
  std::size_t at_ = 0;
  std::size_t offset_ = 0;  // where part_ begins in the text
  bool ended_ = false;
  bool too_long_ = false;
  bool unreadable_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t token_ = 0;    // bytes of the string or other value under way
  std::size_t between_ = 0;  // blanks and brackets since the last value began
  std::string carry_;      // the start of a character that the next part ends
  std::size_t carry_at_ = 0;
  std::optional<std::size_t> not_utf8_;
};

// The next part, in place of the last.
void JsonFeed::pull() {
  offset_ += part_.size();
  at_ = 0;
  if (!text_.next(part_)) {
    part_ = {};
    unreadable_ = true;
  }
  ended_ = part_.empty();
  check_utf8(part_, ended_);
}

bool JsonFeed::at_end() {
  while (!ended_ && !too_long_ && at_ >= part_.size()) pull();
  return ended_ || too_long_;
}

bool JsonFeed::not_utf8_before(std::size_t position) {
  while (!not_utf8_ && !carry_.empty() && carry_at_ < position && !ended_) pull();
  return not_utf8_ && *not_utf8_ < position;
}

void JsonFeed::advance() {
  const char c = part_[at_++];
  const bool blank_or_structural = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' ||
                                   c == '[' || c == ']' || c == ',' || c == ':';
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    if (in_string_ && ++token_ > kLongestWritten) too_long_ = true;
  } else if (blank_or_structural) {
    token_ = 0;
    if (++between_ > kLongestValue) too_long_ = true;
  } else {
    between_ = 0;
    in_string_ = c == '"';
    if (in_string_) token_ = 0;
    if (!in_string_ && ++token_ > kLongestValue) too_long_ = true;
  }
}

// Whether `start`, a lead byte and fewer bytes than its character has, may
// begin a well-formed UTF-8 character that the bytes to come complete: it
// does when the smallest bytes that may follow complete it.
bool may_begin_utf8(std::string_view start) {
  const auto lead = static_cast<unsigned char>(start.front());
  std::string completed(start);
  for (std::size_t i = start.size(); i < 4; ++i) {
    const bool second = i == 1;
    completed += second && lead == 0xE0 ? '\xA0' : second && lead == 0xF0 ? '\x90' : '\x80';
  }
  return utf8_length(completed) > start.size();
}

void JsonFeed::check_utf8(std::string_view part, bool last) {
  if (not_utf8_) return;
  const std::size_t base = offset_ - carry_.size();
  const std::string text = carry_ + std::string(part);
  carry_.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(std::string_view(text).substr(i));
    if (n > 0) {
      i += n;
    } else if (!last && text.size() - i < 4 && may_begin_utf8(std::string_view(text).substr(i))) {
      // A character that the next part may end.
      carry_ = text.substr(i);
      carry_at_ = base + i;
      return;
    } else {
      not_utf8_ = base + i;
      return;
    }
  }
}

// The parser's bytes, as an input iterator over the feed; one without a feed
// is the end.
struct JsonBytes {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;
  JsonFeed* feed = nullptr;
  char operator*() const { return feed->current(); }
  JsonBytes& operator++() {
    feed->advance();
    return *this;
  }
  bool ended() const { return feed == nullptr || feed->at_end(); }
  bool operator==(const JsonBytes& o) const { return ended() == o.ended(); }
};

// Reads a JSON table, an array of objects, keeping the needed members of each
// object: a number as written, a null as no value. Each object is checked and
// handed on as it ends.
class JsonRows : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonRows(const RowTaker& take, JsonFeed& feed) : take_(take), feed_(feed) {}
  std::optional<TableProblem> found;

  bool null() override { return scalar(""); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return scalar(s); }
  bool string(string_t& s) override { return fits(s) && scalar(s); }
  bool binary(binary_t&) override { return other(); }
  bool start_object(std::size_t) override;
  bool key(string_t& k) override;
  bool end_object() override;
  bool start_array(std::size_t) override {
    if (depth_ != 0 && !other()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override;

 private:
  // The row a problem stands in: the object being read, or where a value
  // stands in the array, the next row's place; row 1 outside the array.
  int row() const { return depth_ >= 2 ? objects_ + 1 : depth_ == 1 ? objects_ + 2 : 1; }
  // The member a problem stands in, by its name; "-" outside any, or
  // before an object's first name.
  std::string column() const { return depth_ == 2 && !key_name_.empty() ? key_name_ : "-"; }
  bool fits(const std::string& text) {
    if (text.size() <= kLongestValue) return true;
    found = problem(row(), column(), "value too long");
    return false;
  }
  // A value other than a needed member's text: inside an ignored member it
  // does not matter; where a row or the table should be, the table is not one.
  bool other() {
    if (depth_ == 2 && key_ < kNeededCount) raw_[key_] = {true, false, ""};
    if (depth_ >= 2) return true;
    found = problem(row(), "-", "not an array of objects");
    return false;
  }
  bool scalar(const std::string& text) {
    if (depth_ < 2) return other();
    if (depth_ == 2 && key_ < kNeededCount) raw_[key_] = {true, true, text};
    return true;
  }

  const RowTaker& take_;
  JsonFeed& feed_;
  int depth_ = 0;
  int objects_ = 0;  // the rows begun
  RawRow raw_;
  std::size_t key_ = kNeededCount;
  std::string key_name_;
};

bool JsonRows::start_object(std::size_t) {
  if (depth_ == 1) {
    raw_ = {};
    key_name_.clear();
    ++objects_;
  } else if (!other()) {
    return false;
  }
  ++depth_;
  return true;
}

bool JsonRows::key(string_t& k) {
  if (!fits(k)) return false;
  if (depth_ == 2) {
    key_ = needed_named(k, kNeededCount);
    key_name_ = k;
  }
  return true;
}

bool JsonRows::end_object() {
  --depth_;
  if (depth_ != 1) return true;
  found = take_row(objects_ + 1, raw_, false, false, take_);
  return !found;
}

bool JsonRows::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
  if (feed_.unreadable()) return false;
  if (feed_.too_long()) {
    found = problem(row(), column(), "value too long");
  } else if (feed_.not_utf8_before(position)) {
    found = problem(row(), column(), "the table is not UTF-8");
  } else {
    found = problem(row(), column(), "not valid JSON at byte " + std::to_string(position));
  }
  return false;
}

TableReadEnd read_json(TableText& text, const RowTaker& take) {
  JsonFeed feed(text);
  JsonRows sax(take, feed);
  const bool whole = nlohmann::json::sax_parse(JsonBytes{&feed}, JsonBytes{}, &sax);
  if (feed.unreadable()) return {ReadEnd::kCannotRead, std::nullopt};
  if (sax.found) return {ReadEnd::kProblem, sax.found};
  if (!whole) return {ReadEnd::kProblem, problem(1, "-", "not valid JSON")};
  return {};
}

TableReadEnd read_csv(TableText& text, const RowTaker& take) {
  CsvReader csv(take);
  for (std::string_view part;;) {
    if (!text.next(part)) return {ReadEnd::kCannotRead, std::nullopt};
    auto p = part.empty() ? csv.end() : csv.feed(part);
    if (p) return {ReadEnd::kProblem, std::move(p)};
    if (part.empty()) return {};
  }
}

// A text without the UTF-8 byte order mark it may begin with: its first
// parts are taken together until they hold as many bytes as the mark.
class Unmarked : public TableText {
 public:
  explicit Unmarked(TableText& text) : text_(text) {}
  bool next(std::string_view& part) override {
    if (started_) return text_.next(part);
    started_ = true;
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    for (std::string_view more; start_.size() < kMark.size();) {
      if (!text_.next(more)) return false;
      if (more.empty()) break;
      start_ += more;
    }
    part = start_;
    if (part.starts_with(kMark)) part.remove_prefix(kMark.size());
    // What follows the mark in this part may be nothing: the next part then.
    return !part.empty() || start_.size() < kMark.size() ? true : text_.next(part);
  }

 private:
  TableText& text_;
  bool started_ = false;
  std::string start_;
};

// A file's text, a part at a time.
class FileText : public TableText {
 public:
  explicit FileText(platform::Fd fd) : fd_(std::move(fd)) {}
  bool next(std::string_view& part) override {
    const std::int64_t n = platform::read_some(fd_, buf_);
    if (n < 0) return false;
    part = {reinterpret_cast<const char*>(buf_.data()), static_cast<std::size_t>(n)};
    return true;
  }

 private:
  platform::Fd fd_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(64 * 1024);
};

// A text in memory, a part of `size` bytes at a time (all of it for 0).
class MemoryText : public TableText {
 public:
  MemoryText(std::string_view text, std::size_t size) : rest_(text), size_(size == 0 ? text.size() : size) {}
  bool next(std::string_view& part) override {
    part = rest_.substr(0, size_);
    rest_.remove_prefix(part.size());
    return true;
  }

 private:
  std::string_view rest_;
  std::size_t size_;
};

}  // namespace

TableReadEnd read_table(TableText& text, TableFormat format, const RowTaker& take) {
  Unmarked unmarked(text);
  return format == TableFormat::kCsv ? read_csv(unmarked, take) : read_json(unmarked, take);
}

TableReadEnd read_table_file(const std::string& name, TableFormat format, const RowTaker& take) {
  platform::Fd fd = platform::open_regular(name.c_str(), platform::Access::kRead);
  if (!fd) return {ReadEnd::kCannotOpen, std::nullopt};
  FileText text(std::move(fd));
  return read_table(text, format, take);
}

TableRead read_table_text(std::string_view text, TableFormat format, std::size_t part) {
  TableRead read;
  MemoryText memory(text, part);
  read.problem = read_table(memory, format, [&read](TableRow&& row) {
                   read.rows.push_back(std::move(row));
                   return std::optional<TableProblem>();
                 }).problem;
  return read;
}

}  // namespace tarnwick
