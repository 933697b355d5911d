// The six values of a record read from text, the same on every build.
#include "record/values_text.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "record/sound_types.h"

namespace tarnwick {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool starts_with_nocase(const char* s, const char* word) {
  for (; *word != '\0'; ++s, ++word)
    if (std::tolower(static_cast<unsigned char>(*s)) != *word) return false;
  return true;
}

bool is_n_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// An infinity or a NaN, read by the program's own rules rather than the C
// runtime's, which differ between platforms in the bits of a NaN: white space,
// a sign, then "inf" or "infinity", or "nan" optionally followed by
// "(" letters, digits or "_" ")", letters in any case. The NaN is quiet and
// carries as payload the low 22 bits of the text in the parentheses read as an
// unsigned number in base 10, 16 ("0x") or 8 (a leading "0"), when all of it
// is such a number (a number too large for 64 bits counts as all ones);
// otherwise its payload is 0. Returns the end of what was read, or null when
// `s` holds no infinity or NaN there.
const char* read_special(const char* s, std::uint32_t& bits) {
  while (is_space(*s)) ++s;
  std::uint32_t sign = 0;
  if (*s == '+' || *s == '-') sign = *s++ == '-' ? 0x80000000u : 0;
  if (starts_with_nocase(s, "inf")) {
    bits = sign | 0x7F800000u;
    return s + (starts_with_nocase(s, "infinity") ? 8 : 3);
  }
  if (!starts_with_nocase(s, "nan")) return nullptr;
  s += 3;
  bits = sign | 0x7FC00000u;
  if (*s != '(') return s;
  const char* seq = s + 1;
  const char* close = seq;
  while (is_n_char(*close)) ++close;
  if (*close != ')') return s;
  // The sequence as strtoull with base 0 reads it, digit by digit.
  const char* p = seq;
  unsigned base = 10;
  if (*p == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])) != 0) {
    base = 16;
    p += 2;
  } else if (*p == '0') {
    base = 8;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; p < close; ++p) {
    const int d = std::isdigit(static_cast<unsigned char>(*p)) != 0 ? *p - '0'
                  : std::isxdigit(static_cast<unsigned char>(*p)) != 0
                      ? std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10
                      : 99;
    if (static_cast<unsigned>(d) >= base) break;
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
    value = value * base + static_cast<unsigned>(d);
  }
  if (p == close) bits |= static_cast<std::uint32_t>((overflow ? UINT64_MAX : value) & 0x3FFFFFu);
  return close + 1;
}

// One "%f" value: an infinity or a NaN by read_special, anything else by strtof.
// Gives the end of what was read, or null when nothing could be.
const char* read_float(const char* s, float& f) {
  std::uint32_t bits = 0;
  if (const char* after = read_special(s, bits)) {
    f = std::bit_cast<float>(bits);
    return after;
  }
  char* end = nullptr;
  f = std::strtof(s, &end);
  return end == s ? nullptr : end;
}

const char* skip_space(const char* s) {
  while (is_space(*s)) ++s;
  return s;
}

// The field that starts at `s`: up to the next ";" or the end.
std::string_view field_at(const char* s) { return std::string_view(s, std::strcspn(s, ";")); }

// A sound type written as a negative decimal number: a minus sign and digits.
bool minus_number(std::string_view field) {
  return field.size() > 1 && field[0] == '-' &&
         std::all_of(field.begin() + 1, field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ValuesVerdict> read_record_values(const char* s, RecordValues& v) {
  const char* p = skip_space(s);
  const std::string_view quality = field_at(p);
  const auto q = read_quality(quality);
  if (!q) return std::nullopt;
  v.quality = *q;
  p += quality.size();
  for (float* f : {&v.min_dist, &v.max_dist, &v.base_volume}) {
    if (*p != ';' || (p = read_float(p + 1, *f)) == nullptr) return std::nullopt;
  }
  if (*p != ';') return std::nullopt;
  p = skip_space(p + 1);
  // A negative sound type is read, so that a value after it that cannot be
  // read is still the first thing told, and refused once all six are.
  const std::string_view type = field_at(p);
  const bool negative = minus_number(type);
  const auto t = negative ? std::optional<std::uint32_t>(0) : read_sound_type(type);
  if (!t) return std::nullopt;
  v.sound_type = *t;
  p += type.size();
  if (*p != ';' || (p = read_float(p + 1, v.max_ai_dist)) == nullptr) return std::nullopt;
  if (*p == ';') return ValuesVerdict::kPastSixValues;
  if (*p != '\0') return std::nullopt;
  if (negative) return ValuesVerdict::kNegativeSoundType;
  return judge_values(v);
}

std::optional<std::int32_t> read_quality(std::string_view text) {
  std::int64_t v = 0;
  const auto done = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || done.ec != std::errc() || done.ptr != text.data() + text.size()) return std::nullopt;
  if (v < INT32_MIN || v > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace tarnwick
