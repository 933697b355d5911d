/*
 * Converts between a record's bytes and its typed values, and judges the distances and the volume.
 * record_of and values_of mirror each other through the same offsets, so a change to one needs its
 * counterpart in the other. Neither of them judges: a caller that wants that runs judge_values
 * itself.
 */
#include "record/values.h"

#include <bit>
#include <cmath>

#include "platform/handles.h"

namespace tarnwick {

namespace {

// The comparison alone would let positive infinity through.
bool finite_not_negative(float f) { return std::isfinite(f) && f >= 0.0f; }

}  // namespace

ValuesVerdict judge_values(const RecordValues& v) {
  for (const float f : {v.min_dist, v.max_dist, v.base_volume, v.max_ai_dist})
    if (!finite_not_negative(f)) return ValuesVerdict::kNotFiniteOrNegative;
  // Equal distances pass. A NaN would make this comparison false, so the loop has to come first.
  if (v.min_dist > v.max_dist) return ValuesVerdict::kMinAboveMax;
  return ValuesVerdict::kMeaningful;
}

const char* verdict_text(ValuesVerdict verdict) {
  switch (verdict) {
    case ValuesVerdict::kNotFiniteOrNegative:
      return "MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more.";
    case ValuesVerdict::kMinAboveMax:
      return "MinDist must not be greater than MaxDist.";
    case ValuesVerdict::kPastSixValues:
      return "MaxAIDist must be the last of the six values.";
    case ValuesVerdict::kNegativeSoundType:
      return "GameTypes must not be negative.";
    case ValuesVerdict::kMeaningful:
      break;
  }
  return "";
}

Record record_of(const RecordValues& v) {
  Record r{};
  put_le32(r, kQualityAt, static_cast<std::uint32_t>(v.quality));
  // The bits are kept, not the number converted: 1.0f goes in as 0x3F800000.
  put_le32(r, kMinDistAt, std::bit_cast<std::uint32_t>(v.min_dist));
  put_le32(r, kMaxDistAt, std::bit_cast<std::uint32_t>(v.max_dist));
  put_le32(r, kBaseVolumeAt, std::bit_cast<std::uint32_t>(v.base_volume));
  put_le32(r, kSoundTypeAt, v.sound_type);
  put_le32(r, kMaxAiDistAt, std::bit_cast<std::uint32_t>(v.max_ai_dist));
  return r;
}

RecordValues values_of(const Record& r) {
  // Dereferenced untested: the offsets used, 0 to 20, leave four bytes within the record's 24.
  const auto word = [&](std::size_t at) { return *le32_at(r, static_cast<std::int64_t>(at)); };
  RecordValues v;
  v.quality = static_cast<std::int32_t>(word(kQualityAt));
  v.min_dist = std::bit_cast<float>(word(kMinDistAt));
  v.max_dist = std::bit_cast<float>(word(kMaxDistAt));
  v.base_volume = std::bit_cast<float>(word(kBaseVolumeAt));
  v.sound_type = word(kSoundTypeAt);
  v.max_ai_dist = std::bit_cast<float>(word(kMaxAiDistAt));
  return v;
}

}  // namespace tarnwick
