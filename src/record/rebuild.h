// The comment packet measured, whole or a piece at a time as its pages bring
// it, and the bytes of a rebuilt comment header page: the page on which a
// Vorbis comment packet lies, with its comment list replaced by exactly one
// comment, the target record, and its lacing and checksum made to fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "record/comment_packet.h"
#include "record/record.h"

namespace tarnwick {

// The comment packet as it stands on a page: where it begins, how many
// lacing values carry it, and where its comment list begins and ends.
struct CommentLayout {
  std::size_t first_value = 0;    // its first lacing value in the segment table
  std::size_t packet_at = 0;      // body offset of its first byte
  std::size_t lacing_values = 0;  // lacing values of the comment packet
  std::int64_t count_at = 0;      // packet offset of the comment count
  std::int64_t offset = 0;        // packet offset just past the last comment
  // The names of the comments a rebuild drops, in list order; 24-byte
  // comments, blocks of sound parameters, are not named.
  std::vector<std::string> dropped;
};

// The comment list that replaces a header's: count 1, length 24, then the record.
std::array<std::uint8_t, kListSize> new_list(const Record& target);

// The name of one comment (its bytes without the length): the text before
// its first "=" when that is 1 to 64 printable ASCII characters, else, and
// for a comment without "=", "<N bytes>" with the comment's length.
std::string comment_name(std::span<const std::uint8_t> comment);
// The same from the first bytes of a comment of `size` bytes: the first
// kNameBytes of them decide its name.
inline constexpr std::size_t kNameBytes = 65;
std::string comment_name(std::span<const std::uint8_t> first, std::uint64_t size);

// Measures a comment packet fed in order, whole or a piece at a time as its
// pages bring it: the vendor's length, the count, each comment's length, and
// of each comment only the bytes that name it, so that a picture of a
// megabyte is passed over, never held. The lone record's bytes are kept, where the list holds exactly one
// comment of 24 bytes.
class CommentMeasure {
 public:
  // The packet's next bytes.
  void feed(std::span<const std::uint8_t> bytes);
  // The packet's bytes fed so far.
  std::uint64_t fed() const { return fed_; }
  // Known once 7 bytes were fed: whether they are the type 3 and "vorbis".
  std::optional<bool> vorbis() const { return vorbis_; }
  // The packet offset of the lone record, once its length has been read.
  std::optional<std::int64_t> record_at() const { return record_at_; }
  // Its bytes, once fed.
  std::optional<Record> record() const { return record_; }
  // The layout of the packet when the bytes fed were all of it; none when
  // its lengths run past them. The fields that place it on a page stay 0.
  std::optional<CommentLayout> finish() const;

 private:
  enum class Field { kType, kVendorLength, kCount, kLength, kText, kDone, kBroken };
  void begin(Field field, std::int64_t at, std::size_t size);
  void take_field();
  void next_comment();

  Field field_ = Field::kType;
  std::int64_t field_at_ = 0;                            // packet offset of the field
  std::size_t field_size_ = kCommentPacketStart.size();  // its bytes wanted
  std::array<std::uint8_t, kNameBytes> got_{};
  std::size_t have_ = 0;
  std::uint64_t fed_ = 0;
  std::int32_t count_ = 0;
  std::int32_t index_ = 0;    // the comment under way
  std::uint32_t length_ = 0;  // its length
  CommentLayout layout_;
  std::optional<bool> vorbis_;
  std::optional<std::int64_t> record_at_;
  std::optional<Record> record_;
};

// Whether the page whose lacing values are `lacing` and whose comment packet
// `layout` measures and places can be rebuilt within one page: at most 255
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
