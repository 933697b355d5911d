// One file's entry in a run's journal: what the file was and is (size and
// SHA-256 before and after the run), and what the change replaced, so that
// the file as it was can be made again, byte for byte, from the file as the
// run left it. No sound is kept: of a rebuilt header, only what the new file
// no longer holds (the old comments, the old pages' headers and lacing); the
// rest, the setup header above all, is named where the new file holds it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checksum/sha256.h"
#include "record/record.h"

namespace tarnwick {

struct FileState {
  std::int64_t size = 0;
  Sha256Digest sha{};
  bool operator==(const FileState&) const = default;
};

// A part of the bytes that stood in a replaced span: bytes the entry keeps
// (`kept` from its store), or a run of the bytes that stand there now
// (`from` within the span, in the file after).
struct Piece {
  bool kept = false;
  std::int64_t from = 0;
  std::int64_t length = 0;
};

// A span of the file after that holds other bytes than the file before held
// there: a rebuilt header's pages.
struct ReplacedSpan {
  std::int64_t at = 0;      // in the file after
  std::int64_t length = 0;  // its length there
  std::vector<Piece> before;
};

// Pages of one stream, in a span of the file after, that the rebuild gave a
// sequence number `change` higher than they had (a header laid out over more
// or fewer pages): their checksums follow their bytes, right or wrong as they
// were.
struct RenumberedSpan {
  std::int64_t at = 0;
  std::int64_t length = 0;
  std::uint32_t serial = 0;
  std::int64_t change = 0;
};

// One link's record as the in-place patch found it: the page's stored
// checksum and the record, each where it lies in the file.
struct PatchedLink {
  std::int64_t page_start = 0;
  std::int64_t record_at = 0;
  std::array<std::uint8_t, 4> crc{};
  Record record{};
};

enum class ChangeKind : std::uint8_t {
  kCopied = 1,   // the file was rebuilt through a copy: it is put back the same way
  kInPlace = 2,  // records were written in place: they are written back in place
};

struct JournalEntry {
  std::string name;  // as a table names it
  FileState before;
  FileState after;
  ChangeKind kind = ChangeKind::kCopied;
  // kCopied: in file order, none overlapping.
  std::vector<ReplacedSpan> replaced;
  std::vector<RenumberedSpan> renumbered;
  std::vector<std::uint8_t> kept;  // the bytes the pieces keep, one after the other
  // kInPlace: in file order.
  std::vector<PatchedLink> links;
};

// Adds to `entry` the span of the file after at `at` that holds `now`, where
// the file before held `was`: `was` described as runs of `now` where they
// match at some length, and as kept bytes elsewhere.
void note_replaced(JournalEntry& entry, std::int64_t at, std::span<const std::uint8_t> was,
                   std::span<const std::uint8_t> now);

// The bytes the span held before, from the bytes it holds now; none when the
// entry does not fit them (a piece past either).
std::optional<std::vector<std::uint8_t>> bytes_before(const JournalEntry& entry, const ReplacedSpan& span,
                                                      std::span<const std::uint8_t> now);

// The entry's bytes as the journal stores them, and back; none for bytes
// that are not an entry whole.
std::vector<std::uint8_t> encode_entry(const JournalEntry& entry);
std::optional<JournalEntry> decode_entry(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
