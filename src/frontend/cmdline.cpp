// The command line. The arguments are read left to right; each one takes effect
// at once, so a later argument overwrites what an earlier one (or a
// configuration file before it) set.
#include "frontend/cmdline.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/config.h"
#include "frontend/options.h"
#include "handling/settings.h"
#include "platform/handles.h"
#include "record/record.h"
#include "record/values.h"
#include "record/report.h"

namespace tarnwick {

namespace {

constexpr const char* kDefaultLog = "tarnwick.log";
constexpr const char* kDefaultFolder = ".";
constexpr const char* kHexError = "HEX DUMP Error - must be 24 byte (48 Chars)";
constexpr const char* kHexDigitError = "HEX DUMP Error - only hexadecimal digits 0-9, A-F";
constexpr std::size_t kHexDigits = 48;
constexpr std::size_t kHexArgLen = 3 + kHexDigits;  // "-CH" and the dump
// A long option's name fits a 256-byte buffer; its value is kept whole.
constexpr std::size_t kTypeMax = 255;
// "--correct" by the length of the text after the dashes: up to this the bare
// name, below kCorrectRead a value too short to hold six values.
constexpr std::size_t kCorrectBare = 7;
constexpr std::size_t kCorrectRead = 19;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The long option split as the format "%[^=' '] =%s" splits it.
struct LongOption {
  std::string type;     // `Type`, at most 255 characters
  std::string meaning;  // `Meaning`, whole; empty when none was read
  bool has_meaning = false;
};

// Reads the text after the two dashes. False when no name can be read. A name
// longer than 255 characters is read whole and kept as its first 255; the
// value is kept whole.
bool read_long_option(const char* text, LongOption& opt) {
  const char* p = text;
  while (*p != '\0' && *p != '=' && *p != '\'' && *p != ' ') ++p;
  if (p == text) return false;
  opt.type.assign(text, std::min<std::size_t>(static_cast<std::size_t>(p - text), kTypeMax));
  opt.meaning.clear();
  opt.has_meaning = false;

  while (is_space(*p)) ++p;
  if (*p != '=') return true;
  ++p;
  while (is_space(*p)) ++p;
  const char* value = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  if (p == value) return true;
  opt.meaning.assign(value, static_cast<std::size_t>(p - value));
  opt.has_meaning = true;
  return true;
}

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

// Six values from `s` into ogg_corr. Values that cannot all be read are the
// command's error, values that make no sense the record's; either leaves the
// record as it was.
int correct_from_values(const char* s, const char* arg) {
  RecordValues v;
  if (!read_record_values(s, v)) {
    std::printf("Error in command: %s\n", out_name(arg).c_str());
    return -1;
  }
  const ValuesVerdict verdict = judge_values(v);
  if (verdict != ValuesVerdict::kMeaningful) {
    std::printf("Error in record: %s\n", verdict_text(verdict));
    return -1;
  }
  ogg_corr = record_of(v);
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 48 hex digits into the 24 bytes of ogg_corr, two digits a byte. Any other
// character (a letter O for a zero, a sign, white space) refuses the whole
// dump, with its message, and leaves the record as it was.
int correct_from_hex(const char* digits) {
  Record rec{};
  for (std::size_t k = 0; k < kRecordSize; ++k) {
    const int hi = hex_digit(digits[2 * k]);
    const int lo = hex_digit(digits[2 * k + 1]);
    if (hi < 0 || lo < 0) {
      std::puts(kHexDigitError);
      return -1;
    }
    rec[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  ogg_corr = rec;
  return 0;
}

// The number of files handled at once: digits only, 1 to 64. Anything else is
// refused like a wrong correction value.
int set_jobs(const char* digits, const char* arg) {
  unsigned n = 0;
  const char* p = digits;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > kMaxJobs) break;
  }
  if (p == digits || *p != '\0' || n < 1 || n > kMaxJobs) {
    std::printf("Error in command: %s\n", out_name(arg).c_str());
    return -1;
  }
  job_cnt = static_cast<std::uint8_t>(n);
  return 0;
}

int unknown_command(const char* arg) {
  show_error_cmd(arg);
  std::printf("Error unknown command - %s\n", out_name(arg).c_str());
  return -1;
}

int short_correct(const char* arg) {
  if (arg[2] == '\0') {
    cor_file = 1;
    return 0;
  }
  cor_file = 2;
  if (arg[2] == 'H') {
    if (std::strlen(arg) != kHexArgLen) {
      std::puts(kHexError);
      return -1;
    }
    return correct_from_hex(arg + 3);
  }
  return correct_from_values(arg + 2, arg);
}

int long_option(const char* arg) {
  LongOption opt;
  if (!read_long_option(arg + 2, opt)) return unknown_command(arg);
  lower_string(opt.type.data());
  const Option* o = find_long_option(opt.type.c_str());
  if (o == nullptr) return unknown_command(arg);

  switch (o->id) {
    case OptionId::kConfigFile:
      if (!opt.has_meaning) {
        std::printf("Error in command: %s\n", out_name(arg).c_str());
        return -1;
      }
      config_file = opt.meaning;
      // A file that cannot be opened has been reported by the reader; go on.
      (void)parse_config_file(config_file.c_str());
      return 0;
    case OptionId::kLogFile:
      log_file = opt.has_meaning ? opt.meaning : kDefaultLog;
      return 0;
    case OptionId::kFolder:
      inp_Folder = opt.has_meaning ? opt.meaning : kDefaultFolder;
      return 0;
    case OptionId::kCorrect: {
      cor_file = 1;
      const std::size_t typed = std::strlen(arg + 2);
      if (typed <= kCorrectBare) return 0;
      if (typed < kCorrectRead) {
        std::printf("Error in command: %s\n", out_name(arg).c_str());
        return -1;
      }
      cor_file = 2;
      return correct_from_values(opt.meaning.c_str(), arg);
    }
    case OptionId::kCorrectHex:
      cor_file = 2;
      if (opt.meaning.size() != kHexDigits) {
        std::puts(kHexError);
        return -1;
      }
      if (correct_from_hex(opt.meaning.c_str()) != 0) return -1;
      std::printf("strlen -correcthex: %d\n", static_cast<int>(opt.meaning.size()));
      return 0;
    case OptionId::kJobs:
      return set_jobs(opt.meaning.c_str(), arg);
    case OptionId::kBat:
      bat_log = 1;
      return 0;
    case OptionId::kDelete:
      del_file = 1;
      return 0;
    case OptionId::kInfo:
      info_ogg = 1;
      return 0;
    case OptionId::kYes:
      cor_alws = 1;
      return 0;
    case OptionId::kHelp:
      show_help();
    case OptionId::kVersion:
      show_version();
    case OptionId::kInput:
      break;
  }
  return unknown_command(arg);
}

// A short option: a dash, its letter, and its value right behind the letter.
int short_option(const char* arg) {
  const Option* o = find_short_option(arg[1]);
  if (o == nullptr) return unknown_command(arg);  // a lone "-" lands here too
  const char* rest = arg + 2;  // valid whenever arg[1] is not the terminator
  switch (o->id) {
    case OptionId::kConfigFile:
      config_file = rest;
      std::printf("Config file: %s\n", out_name(config_file).c_str());
      if (parse_config_file(config_file.c_str()) == -1) {
        std::printf("Config file %s not found\n", out_name(config_file).c_str());
        std::fputs(reason_line().c_str(), stdout);
        return -1;
      }
      return 0;
    case OptionId::kLogFile:
      log_file = *rest != '\0' ? rest : kDefaultLog;
      return 0;
    case OptionId::kFolder:
      inp_Folder = *rest != '\0' ? rest : kDefaultFolder;
      return 0;
    case OptionId::kBat:
      bat_log = 1;
      return 0;
    case OptionId::kCorrect:
      return short_correct(arg);
    case OptionId::kDelete:
      del_file = 1;
      return 0;
    case OptionId::kInfo:
      info_ogg = 1;
      if (arg[2] == 'H') info_ogg = 2;
      return 0;
    case OptionId::kYes:
      cor_alws = 1;
      return 0;
    case OptionId::kJobs:
      return set_jobs(rest, arg);
    case OptionId::kHelp:
      show_help();
    case OptionId::kCorrectHex:
    case OptionId::kVersion:
    case OptionId::kInput:
      break;
  }
  return unknown_command(arg);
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
  p = read_word(p + 1, type);
  if (p == nullptr || *p != ';') return false;
  p = read_float(p + 1, v.max_ai_dist);
  if (p == nullptr) return false;
  v.quality = static_cast<std::int32_t>(quality);
  v.sound_type = type;
  return true;
}

void init_to_defaults() {
  for (std::string* t : {&config_file, &inp_file, &log_file, &inp_Folder}) t->clear();
  inp_files.clear();
}

int parse_cmd(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      add_input(arg);
      continue;
    }
    const int r = arg[1] == '-' ? long_option(arg) : short_option(arg);
    if (r != 0) return -1;
  }
  return 0;
}

}  // namespace tarnwick
