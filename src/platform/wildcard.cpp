// Wildcard matching and the order of the names a wildcard stands for. Names
// are compared by character, each UTF-8 sequence decoded, letters in upper
// case as the Windows file system compares them: for the Latin, Greek and
// Cyrillic letters most names are written in (other scripts compare as they
// are). A byte that begins no valid sequence stands for itself.
#include "platform/wildcard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarnwick::platform {

namespace {

// Above every character: a byte outside any valid UTF-8 sequence.
constexpr char32_t kStrayByte = 0x110000;

// A run of letters paired capital and small, the capital at even code points
// or at odd ones: true when `c` is a small one of the run.
bool pair_lower(char32_t c, char32_t first, char32_t last, bool capital_even) {
  return c >= first && c <= last && ((c % 2 == 0) != capital_even);
}

char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 32;  // à to þ, ÷ apart
  if (c == 0xFF) return 0x178;                  // ÿ
  if (pair_lower(c, 0x100, 0x12F, true) || pair_lower(c, 0x132, 0x137, true) || pair_lower(c, 0x139, 0x148, false) ||
      pair_lower(c, 0x14A, 0x177, true) || pair_lower(c, 0x179, 0x17E, false))
    return c - 1;
  if (c == 0x3AC) return 0x386;                           // ά
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;             // έ ή ί
  if (c == 0x3C2) return 0x3A3;                           // final ς as Σ
  if (c >= 0x3B1 && c <= 0x3CB) return c - 32;             // α to ϋ
  if (c == 0x3CC) return 0x38C;                            // ό
  if (c == 0x3CD || c == 0x3CE) return c - 63;             // ύ ώ
  if (c >= 0x430 && c <= 0x44F) return c - 32;             // а to я
  if (c >= 0x450 && c <= 0x45F) return c - 80;             // ѐ to џ
  if (pair_lower(c, 0x460, 0x481, true) || pair_lower(c, 0x48A, 0x4BF, true) ||
      pair_lower(c, 0x4C1, 0x4CE, false) || pair_lower(c, 0x4D0, 0x52F, true))
    return c - 1;
  return c;
}

// The characters of `s`, each in upper case.
std::u32string folded(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                       : b >= 0xF0 && b <= 0xF4 ? 4
                                                                : 0;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<std::uint8_t>(s[i + k]);
      valid = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms and surrogates are no characters either.
    valid = valid && !(len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) &&
            !(len == 4 && (c < 0x10000 || c > 0x10FFFF));
    if (!valid) {
      out.push_back(kStrayByte + b);
      ++i;
      continue;
    }
    out.push_back(upper(c));
    i += len;
  }
  return out;
}

// "*" and "?" over characters: a "*" that did not lead to a match takes one
// character more, from the last "*" only (an earlier one cannot help).
bool matches(std::u32string_view pattern, std::u32string_view name) {
  constexpr std::size_t kNone = std::u32string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;
  std::size_t star_took_to = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_took_to = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++star_took_to;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

PathParts split_last_part(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/");
  if (at == std::string_view::npos) return {{}, path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // As a Linux shell has it: a leading dot is matched by a dot only.
  if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
  return matches(folded(pattern), folded(name));
}

bool name_before(std::string_view a, std::string_view b) {
  const std::u32string fa = folded(a);
  const std::u32string fb = folded(b);
  if (fa != fb) return fa < fb;
  return a < b;
}

std::vector<std::string> matching_names(std::string_view pattern, std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (wildcard_match(pattern, n)) out.push_back(n);
  std::sort(out.begin(), out.end(), name_before);
  return out;
}

}  // namespace tarnwick::platform
