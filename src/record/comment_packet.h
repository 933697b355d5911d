// The layout of a Vorbis comment packet, the one place that knows it: the
// packet type 3 and "vorbis"; the vendor's length (32 bits, little-endian)
// and the vendor; then the comment list: the count, and each comment as its
// length and its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/record.h"

namespace tarnwick {

// The first bytes of every comment packet.
inline constexpr std::array<std::uint8_t, 7> kCommentPacketStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
// Packet offsets of the vendor's length and of the vendor.
inline constexpr std::int64_t kVendorLengthAt = static_cast<std::int64_t>(kCommentPacketStart.size());
inline constexpr std::int64_t kVendorAt = kVendorLengthAt + 4;
// The bytes of the vendor's length, of the count and of each comment's length.
inline constexpr std::size_t kLengthBytes = 4;
// Offsets from the start of the comment list (its count): the first
// comment's length, and the first comment.
inline constexpr std::int64_t kFirstLengthInList = 4;
inline constexpr std::int64_t kFirstCommentInList = 8;
// The comment list of a header that holds a record and nothing else: the
// count 1, the length 24, then the record.
inline constexpr std::size_t kListSize = static_cast<std::size_t>(kFirstCommentInList) + kRecordSize;

}  // namespace tarnwick
