// The six values of a record as a person writes them: after "-C", as a
// "--correct" value or a "correct" entry of a configuration file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "record/values.h"

namespace tarnwick {

// Reads "q;mid;mad;bv;gt;maid" whole: white space may stand before each
// value, and each ";" right after the value before it; nothing follows the
// sixth. The quality is read by read_quality, the sound type by
// read_sound_type (hex, decimal or a name); the other four as C reads a
// float, but infinities and NaNs by the program's own rules rather than the
// C runtime's, so that every build gives the same bits for them.
//
// None when a value cannot be read, and `v` is not to be used then;
// otherwise what is wrong with the values, in this order: a seventh value,
// a sound type with a minus sign, then judge_values's rules. `v` holds the
// values as read.
std::optional<ValuesVerdict> read_record_values(const char* s, RecordValues& v);

// A quality read whole: decimal digits, a "-" before them for a negative,
// from INT32_MIN to UINT32_MAX, of which the low 32 bits are kept. None for
// any other text.
std::optional<std::int32_t> read_quality(std::string_view text);

}  // namespace tarnwick
