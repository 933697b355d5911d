// The six values of a record read from text, the same on every build.
#include "frontend/values_text.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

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

// One "%d" value, taken from INT32_MIN to UINT32_MAX, keeping its low 32 bits
// (so a sound type may be written as the unsigned value of its bits). Gives
// the end of what was read, or null when nothing in range could be.
const char* read_word(const char* s, std::uint32_t& w) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return nullptr;
  w = static_cast<std::uint32_t>(v);
  return end;
}

// The sound type: a "%d" value, or a bit set in hexadecimal after "0x" or
// "0X" (white space first, no sign), one to eight digits, up to 0xFFFFFFFF.
// Gives the end of what was read, or null when nothing in range could be.
const char* read_type(const char* s, std::uint32_t& w) {
  const char* p = s;
  while (is_space(*p)) ++p;
  if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return read_word(s, w);
  p += 2;
  std::uint64_t v = 0;
  const char* digits = p;
  for (; std::isxdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
    v = v << 4 | static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*p)) != 0
                                           ? *p - '0'
                                           : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    if (v > UINT32_MAX) return nullptr;
  }
  if (p == digits) return nullptr;
  w = static_cast<std::uint32_t>(v);
  return p;
}

}  // namespace

bool read_record_values(const char* s, RecordValues& v) {
  std::uint32_t quality = 0;
  std::uint32_t type = 0;
  const char* p = read_word(s, quality);
  for (float* f : {&v.min_dist, &v.max_dist, &v.base_volume}) {
    if (p == nullptr || *p != ';') return false;
    p = read_float(p + 1, *f);
  }
  if (p == nullptr || *p != ';') return false;
  p = read_type(p + 1, type);
  if (p == nullptr || *p != ';') return false;
  p = read_float(p + 1, v.max_ai_dist);
  if (p == nullptr) return false;
  v.quality = static_cast<std::int32_t>(quality);
  v.sound_type = type;
  return true;
}

}  // namespace tarnwick
