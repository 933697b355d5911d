#include "record/values.h"

#include <bit>
#include <cmath>

#include "platform/handles.h"

namespace tarnwick {

namespace {

bool finite_not_negative(float f) { return std::isfinite(f) && f >= 0.0f; }

}  // namespace

ValuesVerdict judge_values(const RecordValues& v) {
  for (const float f : {v.min_dist, v.max_dist, v.base_volume, v.max_ai_dist})
    if (!finite_not_negative(f)) return ValuesVerdict::kNotFiniteOrNegative;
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
  put_le32(r, kMinDistAt, std::bit_cast<std::uint32_t>(v.min_dist));
  put_le32(r, kMaxDistAt, std::bit_cast<std::uint32_t>(v.max_dist));
  put_le32(r, kBaseVolumeAt, std::bit_cast<std::uint32_t>(v.base_volume));
  put_le32(r, kSoundTypeAt, v.sound_type);
  put_le32(r, kMaxAiDistAt, std::bit_cast<std::uint32_t>(v.max_ai_dist));
  return r;
}

}  // namespace tarnwick
