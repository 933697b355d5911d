// The six values of a sound parameter record as a person gives them, and
// whether they make a record worth writing.
#pragma once

#include <cstdint>

#include "record/record.h"

namespace tarnwick {

struct RecordValues {
  std::int32_t quality = 0;
  float min_dist = 0;
  float max_dist = 0;
  float base_volume = 0;
  std::uint32_t sound_type = 0;
  float max_ai_dist = 0;
};

// What is wrong with a set of values, if anything. Quality and sound type are
// taken as they are; the last two are found in values written as text
// (values_text.h), before they are judged.
enum class ValuesVerdict {
  kMeaningful,
  kNotFiniteOrNegative,  // a distance or the volume is an infinity, a NaN, or below 0
  kMinAboveMax,          // MinDist greater than MaxDist
  kPastSixValues,        // a seventh value after the six
  kNegativeSoundType,    // a sound type written with a minus sign
};

// Distances and volume must be finite and 0 or more (a negative zero is 0),
// and MinDist must not be greater than MaxDist; the first rule is judged first.
ValuesVerdict judge_values(const RecordValues& v);

// The reason the values are refused, as a sentence; empty for kMeaningful.
const char* verdict_text(ValuesVerdict verdict);

// The record holding the values, six little-endian fields in file order,
// and the values a record holds: the one pair of functions that knows how a
// record's bytes stand for its values (floats as their bits, unconverted).
Record record_of(const RecordValues& v);
RecordValues values_of(const Record& r);

// A record is legal when its quality is kLegalQuality; nothing else of it counts.
inline bool is_legal(const Record& r) { return values_of(r).quality == kLegalQuality; }

}  // namespace tarnwick
