// What the walks of a correction note for the run's journal as they go, from
// the bytes they read and write anyway: the fingerprint of the file as read
// and of the file as it will be (as copied, or as the in-place patch will
// leave it), and what the change replaces. No file is read again for it.
#pragma once

#include <cstdint>
#include <span>

#include "checksum/sha256.h"
#include "record/record.h"
#include "walker/journal_entry.h"

namespace tarnwick {

class JournalNotes {
 public:
  // A page the walk read, in file order.
  void read(std::span<const std::uint8_t> page) { read_.add(page); }
  // Bytes of the copy, in file order.
  void wrote(std::span<const std::span<const std::uint8_t>> parts) {
    for (const auto& part : parts) written_.add(part);
  }
  // The copy holds `now` at `at` where the file held the page `was`.
  void rebuilt(std::int64_t at, std::span<const std::uint8_t> was, std::span<const std::uint8_t> now) {
    note_replaced(entry_, at, was, now);
  }
  // The pages of `serial` in the copy's span [at, at + length) got sequence
  // numbers `change` higher than they had.
  // Pages that follow one another, of one stream, shifted alike, make one
  // span: a long file's pages after a rebuilt header cost the entry a few
  // bytes, not a few bytes each.
  void renumbered(std::int64_t at, std::int64_t length, std::uint32_t serial, std::int64_t change) {
    auto& spans = entry_.renumbered;
    if (!spans.empty() && spans.back().serial == serial && spans.back().change == change &&
        spans.back().at + spans.back().length == at) {
      spans.back().length += length;
      return;
    }
    spans.push_back({at, length, serial, change});
  }
  // The survey's page just taken, at `page_start`: as the in-place patch of
  // `target` will leave it, which writes the record at `record_at` (-1: the
  // patch leaves the page as it is) with the page's right checksum. Every
  // page must go through here for the fingerprint of the patched file to be
  // whole.
  void surveyed(std::span<const std::uint8_t> page, std::int64_t page_start, std::int64_t record_at,
                const Record& target);

  // The bytes of `fname` past the pages the survey read (a page the file
  // ends inside), which the patch leaves as they are: false, the failure
  // recorded, when they cannot be read.
  bool rest_of(const char* fname);

  // The entry of a rebuild, once the copy is whole, or of the in-place patch
  // the survey planned for.
  JournalEntry copied_entry();
  JournalEntry patched_entry();
  bool surveyed_whole() const { return surveyed_; }

 private:
  Sha256 read_;
  Sha256 written_;
  Sha256 patched_;
  JournalEntry entry_;
  bool surveyed_ = false;
};

}  // namespace tarnwick
