// The sound parameter record in a Vorbis comment header: the probe that finds
// and judges it within the first 255 bytes of a file, and the in-place patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"

namespace tarnwick {

// Where the comment header lies in the first bytes of a file, as far as those
// bytes show it.
struct CommentHeader {
  std::int64_t start = -1;            // offset of the byte 3 before "vorbis"
  std::int32_t vendor_len = 0;        // taken as signed
  bool reference_vendor = false;      // first 29 bytes are the reference vendor's
  std::optional<std::int32_t> count;  // within the bytes, else none
  std::optional<std::int32_t> first_len;
  std::int64_t record_at = -1;  // offset of the record when well-formed, else -1
  bool well_formed() const { return record_at >= 0; }
};

inline constexpr std::size_t kHeadBytes = 255;
inline constexpr std::int64_t kLastStart = 199;

// Finds the comment header start at offsets 3 to 199 of `head` and measures
// it without reading outside `head`. No value when there is no start.
std::optional<CommentHeader> find_comment_header(std::span<const std::uint8_t> head);

// Display name of a sound type, "undefined" for any value not in the table.
const char* txt_sndtype(std::uint32_t i_sndtype);

// How much the probe tells of a file: nothing but failures (a check after a
// correction); the file line and the summary; those and the vendor; and the
// record in hexadecimal too (-I, -IH).
enum class InfoLevel { kQuiet, kPlain, kInfo, kInfoHex };

// What the probe found besides its status, for a caller that goes on from it.
struct Probed {
  std::optional<Record> record;  // the record of a well-formed header, as the file holds it
};

// The probe status: -1 to -4 for failures, 1 or 2 without a record, 3 or 90
// for a record that is not legal, 5 or 92 for a good one. `mod` is the info
// level 0, 1 or 2, or above 9 for quiet. `opened`, when given and the file
// could be opened, receives what it is; `found`, when given, what the probe
// found.
int get_ogg_info(Report& rep, const char* fname, std::int8_t mod, platform::FileInfo* opened = nullptr,
                 Probed* found = nullptr);
// The same on the file `fname` already open for reading in `file`, which is
// `info`; anything but a regular file cannot be opened as far as the probe is
// concerned.
int get_ogg_info(Report& rep, const char* fname, std::int8_t mod, const platform::Fd& file,
                 const platform::FileInfo& info, Probed* found = nullptr);

// Writes ogg_corr over the record of a well-formed header in place, together
// with the checksum of the page that holds it. 1 written; kRecordAlone when
// the record does not lie whole in one page that could be read whole, so it
// was written alone and the page checksums still need repair;
// kRecordUnchanged when the record is ogg_corr already and its page's
// checksum is right (or its page could not be read whole): nothing written;
// 0 not written (or short); -1 cannot open or read, or no well-formed header;
// -3 not Ogg; -4 no comment header. `record_at`, when given, receives the
// record's offset once the header is found well-formed.
inline constexpr int kRecordAlone = 2;
inline constexpr int kRecordUnchanged = 3;
int correct_ogg_info(Report& rep, const char* fname, std::int8_t mod, std::int64_t* record_at = nullptr);

// The same for the record at file offset `record_at` that lies whole in the
// page beginning at `page_start` (a later link of a chained file): 1 written,
// kRecordUnchanged, 0 not written (or short), -1 cannot open or read, or the
// page there does not hold the record whole.
int correct_record_in_page(Report& rep, const char* fname, std::int64_t page_start, std::int64_t record_at);

// The message for a read that failed (as opposed to the end of the file).
void report_read_error(Report& rep, std::int64_t offset);

}  // namespace tarnwick
