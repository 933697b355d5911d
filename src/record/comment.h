// The sound parameter record in a Vorbis comment header: the probe that finds
// and judges it (within the first 255 bytes of a file, or by following the
// file's pages to its comment packet), and the in-place patch of a record
// whose page the page walker found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"
#include "record/sound_types.h"  // the names the reports give the sound types

namespace tarnwick {

// Where the comment header lies in the bytes it was measured in, as far as
// those bytes show it.
struct CommentHeader {
  std::int64_t start = -1;            // offset of the byte 3 before "vorbis"
  std::int32_t vendor_len = 0;        // taken as signed
  bool reference_vendor = false;      // first 29 bytes are the reference vendor's
  std::optional<std::int32_t> count;  // within the bytes, else none
  std::optional<std::int32_t> first_len;
  std::int64_t record_at = -1;  // offset of the record when well-formed, else -1
  bool well_formed() const { return record_at >= 0; }
};

// The probe reads this many bytes from the start of a file, and a smaller
// file is too small to probe.
inline constexpr std::size_t kHeadBytes = 255;
// The offsets at which a comment header may start, first and last.
inline constexpr std::int64_t kFirstStart = 3;
inline constexpr std::int64_t kLastStart = 199;
// Where the first bytes hold no comment header, the probe follows the pages
// of the file's first stream to its second packet and keeps at most this
// many of that packet's first bytes: all it judges (the vendor, the count,
// the first comment's length and a record) lies there for a vendor text of
// up to 65,493 bytes, while a cover art comment after them, a megabyte or
// more, is never read. Together with one page's room to read pages into,
// this is all the memory a probe takes, whatever the file.
inline constexpr std::size_t kCommentHeadCap = 64 * 1024;

// Finds the comment header start at offsets 3 to 199 of `head` and measures
// it without reading outside `head`. No value when there is no start. A
// record counts only inside its comment packet as the lacing gives it: where
// `head` shows the pages from the file's start to the one on which the
// header begins a packet, a record that runs past the end of that packet is
// none; where it does not show them, the record counts as found.
std::optional<CommentHeader> find_comment_header(std::span<const std::uint8_t> head);

// Measures the comment header that begins at offset `start` of `bytes`
// (the first bytes of a file, or a comment packet's head), without reading
// outside `bytes`.
CommentHeader measure_comment_header(std::span<const std::uint8_t> bytes, std::int64_t start);

// Whether `packet` begins as a Vorbis comment header: the packet type 3 and "vorbis".
bool is_comment_packet(std::span<const std::uint8_t> packet);

// How much the probe tells of a file: nothing but failures (a check after a
// correction); the file line and the summary; those and the vendor; and the
// record in hexadecimal too (-I, -IH).
enum class InfoLevel { kQuiet, kPlain, kInfo, kInfoHex };

// Whether a level shows the file line, the summary and the probe's warnings;
// the vendor line; the record in hexadecimal.
inline bool shows_report(InfoLevel level) { return level != InfoLevel::kQuiet; }
inline bool shows_vendor(InfoLevel level) { return level == InfoLevel::kInfo || level == InfoLevel::kInfoHex; }
inline bool shows_hex(InfoLevel level) { return level == InfoLevel::kInfoHex; }

// What the probe found in a file. Every failure comes with its message.
enum class Verdict {
  kCannotRead,       // not opened (missing, not a regular file, no permission) or a read failed
  kTooSmall,         // under 255 bytes
  kNotOgg,           // no capture pattern at its start
  kNoCommentHeader,  // no comment header start at offsets 3 to 199, and the second packet is none
  kNoRecord,         // a comment header without exactly one 24-byte comment within its packet as read
  kRecordNotLegal,   // one record, with a quality other than 3
  kGood,             // one record, of quality 3 (the other fields play no part)
};

struct Probe {
  Verdict verdict = Verdict::kCannotRead;
  // The vendor is the reference one (known once a comment header was found).
  bool reference_vendor = false;
  // The record of a well-formed header, as the file holds it.
  std::optional<Record> record;
  // The vendor text, whole as far as the bytes judged hold it (where the
  // probe was to keep it), and the number of comments the header says it
  // holds, where those bytes show it.
  std::string vendor;
  std::optional<std::int32_t> comment_count;

  bool good() const { return verdict == Verdict::kGood; }
  // One well-formed record, legal or not.
  bool found_record() const { return record.has_value(); }
  // The comments besides a record: none where the count is not known.
  int other_comments() const;
};

// Whether a probe keeps the vendor's text in Probe::vendor: a run that keeps
// no row of its files (no table, no check) has no use for it, and leaves it
// empty.
enum class VendorText { kKept, kLeftOut };

// Probes the file `fname` and reports on it at `level`. `opened`, when given
// and the file could be opened, receives what it is.
Probe probe_file(Report& rep, const char* fname, InfoLevel level, platform::FileInfo* opened = nullptr,
                 VendorText vendor = VendorText::kKept);
// The same on the file `fname` already open for reading in `file`, which is
// `info`; anything but a regular file cannot be opened as far as the probe is
// concerned.
Probe probe_file(Report& rep, const char* fname, InfoLevel level, const platform::Fd& file,
                 const platform::FileInfo& info, VendorText vendor = VendorText::kKept);

// What the in-place patch did.
enum class Patched {
  // The record went out together with its page's checksum.
  kWritten,
  // The record is the target already and its page's checksum is right:
  // nothing written.
  kUnchanged,
  // The write failed or was short.
  kNotWritten,
  // Cannot open or read, or the page does not hold the record whole.
  kFailed,
};

// Writes `target` over the record at file offset `record_at` that lies whole
// in the page beginning at `page_start`, in place, together with that page's
// checksum, in one write: the file never holds the new record under the old
// checksum.
Patched patch_record_in_page(Report& rep, const char* fname, std::int64_t page_start, std::int64_t record_at,
                             const Record& target);

// The message for a read that failed (as opposed to the end of the file).
void report_read_error(Report& rep, std::int64_t offset);
// The message for `size` bytes of memory that could not be had.
void report_alloc_failure(Report& rep, std::size_t size);

}  // namespace tarnwick
