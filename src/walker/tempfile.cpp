#include "walker/tempfile.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace tarnwick {

namespace {

constexpr std::string_view kTempEnd = "~.tmp";

// FNV-1a, 64 bits: the same for the same bytes on every system.
std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3u;
  }
  return h;
}

// Takes the last character off `s` whole: a UTF-8 sequence is never cut.
void drop_last_char(std::string& s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) return;
  }
}

}  // namespace

std::string temp_name(const platform::Folder& dir, const std::string& name) {
  std::string plain = name;
  plain += kTempEnd;
  if (platform::name_fits(dir, plain)) return plain;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(name_hash(name)));
  std::string tail = "~";
  tail += hash;
  tail += kTempEnd;
  // The longest start of the name that leaves room for the tail.
  std::string head = name.substr(0, name.size() > tail.size() ? name.size() - tail.size() + kTempEnd.size() : 0);
  // Cut inside a character: its first bytes go too.
  if (head.size() < name.size() && (static_cast<unsigned char>(name[head.size()]) & 0xC0) == 0x80)
    drop_last_char(head);
  while (!head.empty() && !platform::name_fits(dir, head + tail)) drop_last_char(head);
  const std::string cut = head + tail;
  // A file system whose names cannot even hold the tail: the plain name, which
  // then fails to be created and is reported so.
  return platform::name_fits(dir, cut) ? cut : plain;
}

}  // namespace tarnwick
