// The sound parameter record: 24 bytes, six little-endian 32-bit fields in
// file order (quality, minimum distance, maximum distance, base volume, sound
// type, maximum AI distance), and the record the program writes into files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

inline constexpr std::size_t kRecordSize = 24;
// Where each field lies in the record.
inline constexpr std::size_t kQualityAt = 0;
inline constexpr std::size_t kMinDistAt = 4;
inline constexpr std::size_t kMaxDistAt = 8;
inline constexpr std::size_t kBaseVolumeAt = 12;
inline constexpr std::size_t kSoundTypeAt = 16;
inline constexpr std::size_t kMaxAiDistAt = 20;
// A record of this quality is legal.
inline constexpr std::int32_t kLegalQuality = 3;

using Record = std::array<std::uint8_t, kRecordSize>;
inline constexpr Record kInitialRecord = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x41,
                                          0x00, 0x00, 0x80, 0x3F, 0x80, 0x00, 0x00, 0x08, 0x00, 0x00, 0xC0, 0x41};

}  // namespace tarnwick
