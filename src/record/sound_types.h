// The sound types and their names, in both directions, and a sound type as
// a person writes it: in hexadecimal, in decimal or by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// Display name of a sound type, "undefined" for any value not in the table.
const char* sound_type_name(std::uint32_t sound_type);

// The sound type a name of the table stands for, its letters in any case;
// none for any other text, "undefined" among them.
std::optional<std::uint32_t> sound_type_named(std::string_view name);

// One sound-type field, read whole: "0x" or "0X" and hex digits, decimal
// digits, either up to 0xFFFFFFFF, or a name of the table in any case. No
// sign and no white space; none when the text is none of these.
std::optional<std::uint32_t> read_sound_type(std::string_view text);

}  // namespace tarnwick
