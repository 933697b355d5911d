// The bytes of a rebuilt comment header page: the page that begins a Vorbis
// comment header, with its comment list replaced by exactly one comment, the
// target record, and its lacing and checksum made to fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "record/record.h"

namespace tarnwick {

// The comment packet as it stands on a page: where it begins, how many
// lacing values carry it, and where its comment list begins and ends.
struct CommentLayout {
  std::size_t first_value = 0;    // its first lacing value in the segment table
  std::size_t packet_at = 0;      // body offset of its first byte
  std::size_t lacing_values = 0;  // lacing values of the comment packet
  std::int64_t comment_base = 0;  // packet offset of the comment count
  std::int64_t offset = 0;        // packet offset just past the last comment
  // The names of the comments a rebuild drops, in list order; 24-byte
  // comments, blocks of sound parameters, are not named.
  std::vector<std::string> dropped;
};

// The comment list that replaces a header's: count 1, length 24, then the record.
inline constexpr std::size_t kListSize = 8 + kRecordSize;
std::array<std::uint8_t, kListSize> new_list(const Record& target);

// The name of one comment (its bytes without the length): the text before
// its first "=" when that is 1 to 64 printable ASCII characters, else, and
// for a comment without "=", "<N bytes>" with the comment's length.
std::string comment_name(std::span<const std::uint8_t> comment);

// True for a page that begins a comment header: its body is longer than 7
// bytes, it does not continue a packet, and its first body byte is 3.
bool begins_comment_header(std::span<const std::uint8_t> page);

// Measures the comment packet that opens `body`, reading only within the
// packet as laced, and names the comments it holds. No value when the packet does not end on this page or its
// stored lengths run past it.
std::optional<CommentLayout> measure_comment(std::span<const std::uint8_t> segment_table,
                                             std::span<const std::uint8_t> body);
// The same for a comment packet held whole in `packet`; the fields that
// place it on a page are left at 0.
std::optional<CommentLayout> measure_comment_packet(std::span<const std::uint8_t> packet);

// Where the record lies in a page held whole in `page` that begins a comment
// header: its offset in the page, when the comment packet is "\x03vorbis",
// ends on this page and holds exactly one comment of 24 bytes. No value
// otherwise.
std::optional<std::size_t> lone_record_in(std::span<const std::uint8_t> page);

// Whether the page whose lacing values are `lacing` and whose comment packet
// measure_comment gave `layout` can be rebuilt within one page: at most 255
// lacing values once the packet holds the one record.
bool rebuilt_page_fits(std::span<const std::uint8_t> lacing, const CommentLayout& layout);

// Builds into `out` the page held whole in `page`, whose comment packet
// `layout` places and measures, with its comment list replaced by the one
// comment `target`. The comment packet is re-laced for its
// new length; every other lacing value and every byte after the old list
// stays as it was, and the page gets its new checksum. kRefused when the page
// would need more than 255 lacing values; kNoMemory with the size asked for
// in `size`. On kBuilt `size` is the page's length.
enum class Rebuilt { kBuilt, kRefused, kNoMemory };
Rebuilt rebuild_comment_page(std::span<const std::uint8_t> page, const CommentLayout& layout, const Record& target,
                             HeapBuf& out, std::size_t& size);

}  // namespace tarnwick
