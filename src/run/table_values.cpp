/*
 * Turns the six value cells of one row into a record, or names the first cell found wrong. The
 * cells are trimmed, a row with nothing in it is let go early, and the rest pass through two
 * stages: reading the texts into numbers, then judging those numbers together. The second stage
 * runs only when the first has filled every value. Nothing is kept between rows.
 */
#include "run/table_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "record/sound_types.h"
#include "record/values.h"
#include "record/values_text.h"

namespace tarnwick {

namespace {

// The cells, by their place in the record.
enum Cell : std::size_t { kQuality, kMinDist, kMaxDist, kBaseVolume, kSoundType, kMaxAiDist };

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
  // The end check refuses a number with text after it: "1.5x" stops at the "x". from_chars skips
  // no leading blanks, so the cells have to be trimmed before they get here.
  if (done.ec != std::errc() || done.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A distance or the volume; with a decimal comma, "0,5" is 0.5.
std::optional<float> float_of(std::string_view s, bool decimal_comma) {
  if (!decimal_comma || s.find(',') == std::string_view::npos) return whole<float>(s);
  std::string pointed(s);
  // Every comma is replaced, so "1,234,5" becomes "1.234.5" and is refused at its second point.
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  return whole<float>(pointed);
}

RowValues wrong(std::size_t cell, std::string what) { return {std::nullopt, cell, std::move(what)}; }
RowValues unreadable(std::size_t cell) { return wrong(cell, "cannot read the value"); }

// The six values of a row that gives every one of them.
RowValues read_values(const std::array<std::optional<std::string_view>, kValueCells>& t, bool decimal_comma,
                      RecordValues& v) {
  // Empty cells are looked for across the whole row first, so an empty last cell is reported ahead
  // of an unreadable first one. A cell without a text passes here and is unreadable below.
  for (std::size_t c = 0; c < kValueCells; ++c)
    if (t[c] && t[c]->empty()) return wrong(c, "no value, where the row has others");
  const auto read_float = [&](std::size_t c, float& f) {
    const auto r = t[c] ? float_of(*t[c], decimal_comma) : std::nullopt;
    if (r) f = *r;
    return r.has_value();
  };
  const auto quality = t[kQuality] ? read_quality(*t[kQuality]) : std::nullopt;
  if (!quality) return unreadable(kQuality);
  v.quality = *quality;
  if (!read_float(kMinDist, v.min_dist)) return unreadable(kMinDist);
  if (!read_float(kMaxDist, v.max_dist)) return unreadable(kMaxDist);
  if (!read_float(kBaseVolume, v.base_volume)) return unreadable(kBaseVolume);
  const auto type = t[kSoundType] ? read_sound_type(*t[kSoundType]) : std::nullopt;
  if (!type) return unreadable(kSoundType);
  v.sound_type = *type;
  if (!read_float(kMaxAiDist, v.max_ai_dist)) return unreadable(kMaxAiDist);
  // No wrong cell means success here: the result is in `v`, and the record is still to be made.
  return {};
}

// The values judged as -C judges them; a rule broken is the problem of the
// first cell that breaks it.
RowValues judged(const RecordValues& v) {
  const ValuesVerdict verdict = judge_values(v);
  if (verdict == ValuesVerdict::kMeaningful) return {record_of(v), std::nullopt, {}};
  std::size_t cell = kMinDist;
  if (verdict == ValuesVerdict::kNotFiniteOrNegative) {
    const std::array<std::pair<std::size_t, float>, 4> fields = {
        {{kMinDist, v.min_dist}, {kMaxDist, v.max_dist}, {kBaseVolume, v.base_volume}, {kMaxAiDist, v.max_ai_dist}}};
    // from_chars also reads "inf" and "nan", so such texts get this far. A NaN is not below 0,
    // hence the separate finite test.
    cell = std::find_if(fields.begin(), fields.end(), [](const auto& f) {
             return !std::isfinite(f.second) || f.second < 0;
           })->first;
  }
  return wrong(cell, verdict_text(verdict));
}

}  // namespace

RowValues read_row_values(const ValueCells& cells, bool decimal_comma) {
  std::array<std::optional<std::string_view>, kValueCells> texts;
  bool any = false;
  for (std::size_t c = 0; c < kValueCells; ++c) {
    if (cells[c]) texts[c] = trimmed(*cells[c]);
    // A cell without a text counts as a value, so a JSON true among empty cells is reported, not
    // passed over.
    any = any || !texts[c] || !texts[c]->empty();
  }
  if (!any) return {};
  RecordValues v;
  RowValues read = read_values(texts, decimal_comma, v);
  if (read.wrong_cell) return read;
  return judged(v);
}

}  // namespace tarnwick
