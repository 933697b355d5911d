/*
 * Finds names and values of sound types by walking one constant table, and reads a typed field in
 * one of three notations. read_sound_type picks the notation from the first characters and does
 * not fall back to another, so a table name that began with a digit could not be read.
 */
#include "record/sound_types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/ascii.h"

namespace tarnwick {
namespace {

struct SoundType {
  std::uint32_t value;
  const char* name;
};

// The array size has to follow the number of entries: one set too large would leave entries with a
// null name for the searches to meet.
constexpr std::array<SoundType, 20> kSoundTypes = {{
    {0x08000080u, "World ambient"},         {0x08000100u, "Object exploding"},  {0x08000200u, "Object colliding"},
    {0x08000400u, "Object breaking"},       {0x10000800u, "Anomaly idle"},      {0x20001000u, "NPC eating"},
    {0x20002000u, "NPC attacking"},         {0x20004000u, "NPC talking"},       {0x20008000u, "NPC step"},
    {0x20010000u, "NPC injuring"},          {0x20020000u, "NPC dying"},         {0x40400000u, "Item using"},
    {0x40800000u, "Item taking"},           {0x41000000u, "Item hiding"},       {0x42000000u, "Item dropping"},
    {0x44000000u, "Item picking up"},       {0x80040000u, "weapon recharging"}, {0x80080000u, "Weapon bullet hit"},
    {0x80100000u, "Weapon empty clicking"}, {0x80200000u, "Weapon shooting"},
}};

// All of `digits` as an unsigned number in `base`; from_chars takes no sign.
std::optional<std::uint32_t> whole_number(std::string_view digits, int base) {
  std::uint32_t v = 0;
  const auto done = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // from_chars stops at the first character that is no digit, hence the test of the end pointer:
  // "12a" in base 10 stops after 12 and gives none.
  if (digits.empty() || done.ec != std::errc() || done.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

const char* sound_type_name(std::uint32_t sound_type) {
  for (const SoundType& t : kSoundTypes)
    if (t.value == sound_type) return t.name;
  return "undefined";
}

std::optional<std::uint32_t> sound_type_named(std::string_view name) {
  for (const SoundType& t : kSoundTypes)
    if (same_ignoring_case(t.name, name)) return t.value;
  return std::nullopt;
}

std::optional<std::uint32_t> read_sound_type(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return whole_number(text.substr(2), 16);
  // A bare "0x" lands here and gives none; "010" is ten, not octal.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return whole_number(text, 10);
  return sound_type_named(text);
}

}  // namespace tarnwick
