#include "walker/tempfile.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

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

// A run's own token: sixteen lower-case hex digits.
constexpr std::size_t kTokenDigits = 16;
constexpr std::string_view kOwnEnd = ".tmp";

std::string hex_of(std::uint64_t v) {
  char hex[kTokenDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

// The start of `name` that an own temporary name in `dir` keeps: the whole
// name where "<name>~<token>.tmp" fits, otherwise as much of it as leaves
// room. Every token has the same length, so every run keeps the same start.
std::string own_head(const platform::Folder& dir, const std::string& name) {
  const std::string tail = "~" + std::string(kTokenDigits, '0') + std::string(kOwnEnd);
  std::string head = name;
  while (!head.empty() && !platform::name_fits(dir, head + tail)) drop_last_char(head);
  return head;
}

// A token no other run is likely to draw: the process number and two clocks,
// mixed, then the attempt. A name taken all the same is never taken over
// (see TempFile::own): the next attempt draws another.
std::uint64_t run_token(int attempt) {
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string seed = std::to_string(platform::process_id()) + ":" + std::to_string(wall) + ":" +
                           std::to_string(steady) + ":" + std::to_string(attempt);
  return name_hash(seed);
}

// Whether `name` in `dir` still stands for the file open in `fd`, as created.
bool still_stands(const platform::Folder& dir, const std::string& name, const platform::Fd& fd) {
  platform::FileInfo named;
  platform::FileInfo held;
  return platform::stat_entry(dir, name, named) && platform::stat_fd(fd, held) && named.id == held.id;
}

bool is_hex_digits(std::string_view s) {
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string own_temp_name(const platform::Folder& dir, const std::string& name, std::uint64_t token) {
  return own_head(dir, name) + "~" + hex_of(token) + std::string(kOwnEnd);
}

bool is_own_temp_name(const platform::Folder& dir, const std::string& name, const std::string& entry) {
  const std::string head = own_head(dir, name);
  const std::size_t size = head.size() + 1 + kTokenDigits + kOwnEnd.size();
  return entry.size() == size && entry.starts_with(head) && entry[head.size()] == '~' &&
         is_hex_digits(std::string_view(entry).substr(head.size() + 1, kTokenDigits)) && entry.ends_with(kOwnEnd);
}

std::optional<TempFile> TempFile::own(platform::Folder dir, const std::string& name, const std::string& shown_folder) {
  // Another run may take a name this one has just made for a leftover (it
  // locks it first, then removes it): this run then finds the name locked,
  // or no longer its file, and draws another. Eight draws in a row taken
  // from it mean something else is wrong.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = own_temp_name(dir, name, run_token(attempt));
    bool taken = false;
    platform::Fd fd = platform::create_new(dir, temp, taken);
    if (!fd && taken) continue;
    if (!fd) return std::nullopt;
    platform::Fd lock;
    // A file system without locks leaves the file unlocked: another run then
    // leaves it too, as it cannot lock it either. Locked by another run, it
    // is that run's to remove; otherwise it is this run's, unless already
    // gone, and it goes before the next draw.
    const platform::Locked locked = platform::lock_created(fd, dir, temp, lock);
    if (locked == platform::Locked::kBusy) continue;
    if (!still_stands(dir, temp, fd)) {
      fd.reset();
      (void)platform::remove_gone(dir, temp);
      continue;
    }
    std::string shown = shown_folder + temp;
    return TempFile(std::move(dir), std::move(temp), std::move(shown), std::move(fd), std::move(lock));
  }
  platform::record_failure({platform::Cause::kInUse, 0});
  return std::nullopt;
}

std::optional<TempFile> TempFile::fresh(platform::Folder dir, std::string name, std::string shown) {
  bool taken = false;
  platform::Fd fd = platform::create_new(dir, name, taken);
  if (!fd) return std::nullopt;
  // Nothing else knows of it yet: the lock is there for the taking, unless
  // the file system keeps no locks, and then no other run can lock it either.
  platform::Fd lock;
  (void)platform::lock_created(fd, dir, name, lock);
  return TempFile(std::move(dir), std::move(name), std::move(shown), std::move(fd), std::move(lock));
}

void remove_abandoned_temps(const platform::Folder& dir, const std::string& name) {
  std::vector<platform::DirEntry> entries;
  if (!platform::list_folder(dir.path(), entries)) return;
  for (const platform::DirEntry& e : entries) {
    if (!is_own_temp_name(dir, name, e.name)) continue;
    // Locked, it is a live run's; the lock taken, no run will write it again.
    platform::Fd held;
    if (platform::lock_file(platform::path_in(dir, e.name).c_str(), held) == platform::Locked::kYes)
      (void)platform::remove_gone(dir, e.name);
  }
}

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
