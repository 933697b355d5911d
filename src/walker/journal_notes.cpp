/*
 * Gathers what the journal needs about one file while its bytes pass by, hashing it both as read
 * and as the in-place patch will leave it. Surveyed pages feed both hashes, and the tail of the
 * file carries them on to its end. One of the two entry methods then closes the hashes and moves
 * the collected notes out, so it comes last.
 */
#include "walker/journal_notes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ogg/page.h"
#include "platform/handles.h"
#include "platform/platform.h"

namespace tarnwick {

// Feeds the read hash itself, so the same page must not also go through read().
void JournalNotes::surveyed(std::span<const std::uint8_t> page, std::int64_t page_start, std::int64_t record_at,
                            const Record& target) {
  surveyed_ = true;
  read_.add(page);
  if (record_at < 0) {
    patched_.add(page);
    return;
  }
  const auto rec = static_cast<std::size_t>(record_at - page_start);
  PatchedLink was;
  was.page_start = page_start;
  was.record_at = record_at;
  std::copy_n(page.begin() + kPageCrcAt, was.crc.size(), was.crc.begin());
  std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(rec), was.record.size(), was.record.begin());
  entry_.links.push_back(was);
  std::vector<std::uint8_t> patched(page.begin(), page.end());
  std::copy(target.begin(), target.end(), patched.begin() + static_cast<std::ptrdiff_t>(rec));
  // The target record must already be in the copy, since the checksum covers it.
  put_le32(patched, kPageCrcAt, page_crc(patched));
  patched_.add(patched);
}

bool JournalNotes::rest_of(const char* fname) {
  const platform::Fd file = platform::open_regular(fname, platform::Access::kRead);
  if (!file) return false;
  std::array<std::uint8_t, 4096> block;
  // The count of hashed bytes serves as the file offset, which holds only if the pages came from
  // offset 0 without gaps.
  for (auto at = static_cast<std::int64_t>(read_.size());;) {
    std::int64_t failed_at = 0;
    const std::int64_t got = platform::read_full_at(file, at, block, &failed_at);
    if (got < 0) return false;
    const auto part = std::span<const std::uint8_t>(block).first(static_cast<std::size_t>(got));
    read_.add(part);
    patched_.add(part);
    // With 5000 bytes left, 4096 are hashed, then 904, and the short read ends the loop.
    if (got < static_cast<std::int64_t>(block.size())) return true;
    at += got;
  }
}

JournalEntry JournalNotes::copied_entry() {
  JournalEntry e = std::move(entry_);
  e.kind = ChangeKind::kCopied;
  // A survey may have noted links, which a rebuild's entry does not use.
  e.links.clear();
  e.before = {static_cast<std::int64_t>(read_.size()), read_.finish()};
  e.after = {static_cast<std::int64_t>(written_.size()), written_.finish()};
  return e;
}

JournalEntry JournalNotes::patched_entry() {
  JournalEntry e;
  e.kind = ChangeKind::kInPlace;
  e.links = std::move(entry_.links);
  e.before = {static_cast<std::int64_t>(read_.size()), read_.finish()};
  e.after = {static_cast<std::int64_t>(patched_.size()), patched_.finish()};
  return e;
}

}  // namespace tarnwick
