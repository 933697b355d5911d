// The record's values as a person writes them: the six values of "-C" read
// whole and judged, the sound type in hex, decimal or by name, and the names
// of the sound types in both directions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "record/sound_types.h"
#include "record/values.h"
#include "record/values_text.h"

namespace tarnwick {
namespace {

using enum ValuesVerdict;

// Infinities and NaNs are read by the program's own rules, so both builds
// give the same bits: a quiet NaN carrying the low 22 bits of its payload.
TEST(ReadRecordValues, InfinitiesAndNansGiveTheSameBitsEverywhere) {
  struct Row {
    std::string text;
    std::uint32_t bits;
  };
  const std::vector<Row> rows = {
      {"nan(1)", 0x7FC00001u},       {"nan(0x7fffff)", 0x7FFFFFFFu}, {"-nan(2)", 0xFFC00002u},
      {"nan()", 0x7FC00000u},        {"nan", 0x7FC00000u},           {"-nan", 0xFFC00000u},
      {"NaN(0x400000)", 0x7FC00000u}, {"nan(077)", 0x7FC0003Fu},     {"nan(abc)", 0x7FC00000u},
      {"nan(0x)", 0x7FC00000u},      {"nan(08)", 0x7FC00000u},       {"+nan(5)", 0x7FC00005u},
      {" nan(1)", 0x7FC00001u},      {"nan(99999999999999999999)", 0x7FFFFFFFu},
      {"inf", 0x7F800000u},          {"-INFINITY", 0xFF800000u},     {"Infinity", 0x7F800000u},
      {"1.5", 0x3FC00000u},          {"-0", 0x80000000u},            {"0x1p-149", 0x00000001u},
  };
  for (const Row& r : rows) {
    RecordValues v;
    ASSERT_TRUE(read_record_values(("3;1;" + r.text + ";1;5;1").c_str(), v)) << r.text;
    const std::uint32_t got = std::bit_cast<std::uint32_t>(v.max_dist);
    EXPECT_EQ(got, r.bits) << r.text << std::hex << " gives " << got;
  }
  // Text the NaN does not take ends it, and a ";" must then follow.
  for (const std::string bad : {"nan(1", "nan(-1)", "nan(1)x", "nanx", "inf(1)", "infin"}) {
    RecordValues v;
    EXPECT_FALSE(read_record_values(("3;1;" + bad + ";1;5;1").c_str(), v)) << bad;
  }
}

// The six values are read whole. A value that cannot be read refuses the
// text (none); otherwise the verdict tells what is wrong, in order: a
// seventh value, a sound type with a minus sign, then the judge's rules.
TEST(ReadRecordValues, WholeTextReadOrRefused) {
  struct Row {
    std::string text;
    std::optional<ValuesVerdict> want;
    std::uint32_t sound_type = 0;  // when the values make a record
  };
  const std::optional<ValuesVerdict> unreadable;
  const std::vector<Row> rows = {
      {"3;1;24;1;134217856;24", kMeaningful, 0x08000080u},
      {" 3; 1;\t24; 1; 0x08000080; 24", kMeaningful, 0x08000080u},
      {"3;1;24;1;4294967295;24", kMeaningful, 0xFFFFFFFFu},
      // Past the sixth: a seventh value (whatever it is) is the record's
      // error, any other text the command's.
      {"3;1;24;1;134217856;24;7", kPastSixValues},
      {"3;1;24;1;134217856;24;", kPastSixValues},
      {"3;1;24;1;134217856;24;x;y", kPastSixValues},
      {"3;1;24;1;134217856;24x", unreadable},
      {"3;1;24;1;134217856;24 ", unreadable},
      {"3;1;24;1;134217856;x;7", unreadable},
      // A minus sign before a decimal sound type, whatever its digits.
      {"3;1;24;1;-5;24", kNegativeSoundType},
      {"3;1;24;1;-0;24", kNegativeSoundType},
      {"3;1;24;1; -2147483649;24", kNegativeSoundType},
      {"3;1;24;1;-5;x", unreadable},
      {"3;1;24;1;-5;24;7", kPastSixValues},
      {"3;-1;24;1;-5;24", kNegativeSoundType},
      {"3;1;24;1;-0x5;24", unreadable},
      {"3;1;24;1;-;24", unreadable},
      {"3;1;24;1;+5;24", unreadable},
      // Names of the sound-type table, in any case, after white space.
      {"3;2;40;0.8;NPC step;30", kMeaningful, 0x20008000u},
      {"3;2;40;0.8; npc STEP;30", kMeaningful, 0x20008000u},
      {"3;2;40;0.8;Item picking up;30", kMeaningful, 0x44000000u},
      {"3;2;40;0.8;NPC step ;30", unreadable},
      {"3;2;40;0.8;NPC;30", unreadable},
      {"3;2;40;0.8;undefined;30", unreadable},
      // The judge's rules come after the text's.
      {"3;30;2;1;NPC step;24", kMinAboveMax},
      {"3;1;24;1;NPC step;-24", kNotFiniteOrNegative},
      {"3;1;24;1;NPC step;-24;1", kPastSixValues},
      // The quality: decimal digits, a minus sign for a negative.
      {"-7;1;24;1;5;24", kMeaningful, 5},
      {"+3;1;24;1;5;24", unreadable},
      {"3 ;1;24;1;5;24", unreadable},
      {"0x3;1;24;1;5;24", unreadable},
  };
  for (const Row& r : rows) {
    RecordValues v;
    const auto got = read_record_values(r.text.c_str(), v);
    EXPECT_EQ(got, r.want) << r.text;
    if (got == kMeaningful) {
      EXPECT_EQ(v.sound_type, r.sound_type) << r.text;
    }
  }
}

TEST(ReadQuality, WholeDecimalKeepingTheLow32Bits) {
  EXPECT_EQ(read_quality("3"), 3);
  EXPECT_EQ(read_quality("-2147483648"), INT32_MIN);
  EXPECT_EQ(read_quality("4294967295"), -1);
  EXPECT_EQ(read_quality("0003"), 3);
  for (const char* bad : {"", "-", "+3", " 3", "3 ", "3.0", "4294967296", "-2147483649", "0x3"})
    EXPECT_FALSE(read_quality(bad)) << bad;
}

// Every name of the table reads back to its value, in any case; a sound type
// is also read whole in hex or decimal, and nothing else is one.
TEST(SoundTypeText, NamesHexAndDecimalReadWhole) {
  const std::vector<std::uint32_t> named = {
      0x08000080u, 0x08000100u, 0x08000200u, 0x08000400u, 0x10000800u, 0x20001000u, 0x20002000u,
      0x20004000u, 0x20008000u, 0x20010000u, 0x20020000u, 0x40400000u, 0x40800000u, 0x41000000u,
      0x42000000u, 0x44000000u, 0x80040000u, 0x80080000u, 0x80100000u, 0x80200000u};
  for (const std::uint32_t v : named) {
    std::string name = sound_type_name(v);
    EXPECT_EQ(sound_type_named(name), v) << name;
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_EQ(read_sound_type(name), v) << name;
  }
  struct Row {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  const std::vector<Row> rows = {
      {"weapon SHOOTING", 0x80200000u}, {"0x08000080", 0x08000080u}, {"0X0000000008", 8u},
      {"0xFFFFFFFF", 0xFFFFFFFFu},      {"134217856", 0x08000080u},  {"4294967295", 0xFFFFFFFFu},
      {"0", 0u},                        {"Weapon shooting2", {}},    {"Weapon  shooting", {}},
      {" NPC step", {}},                {"undefined", {}},           {"", {}},
      {"0x", {}},                       {"0x100000000", {}},         {"0x8g", {}},
      {"0x-1", {}},                     {"-1", {}},                  {"+1", {}},
      {"4294967296", {}},               {"12abc", {}},               {"1 ", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(read_sound_type(r.text), r.want) << r.text;
}

// The rules six values must meet to make a record. Quality and sound type
// are not judged; a negative zero is a zero.
TEST(JudgeValues, DistancesFiniteNotNegativeAndInOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  struct Row {
    const char* name;
    RecordValues v;
    ValuesVerdict want;
  };
  const std::vector<Row> rows = {
      {"initial", {3, 1, 24, 1, 0x08000080u, 24}, kMeaningful},
      {"zeros", {3, 0, 0, 0, 0, 0}, kMeaningful},
      {"negative_zeros", {3, -0.0f, -0.0f, -0.0f, 0, -0.0f}, kMeaningful},
      {"min_equals_max", {3, 5, 5, 1, 0, 1}, kMeaningful},
      {"extremes", {3, tiny, big, big, 0, tiny}, kMeaningful},
      {"quality_and_type_free", {INT32_MIN, 1, 2, 1, 0xFFFFFFFFu, 1}, kMeaningful},
      {"min_negative", {3, -1, 24, 1, 0, 24}, kNotFiniteOrNegative},
      {"max_negative", {3, 0, -tiny, 1, 0, 24}, kNotFiniteOrNegative},
      {"volume_negative", {3, 1, 24, -0.5f, 0, 24}, kNotFiniteOrNegative},
      {"max_ai_negative", {3, 1, 24, 1, 0, -24}, kNotFiniteOrNegative},
      {"min_infinite", {3, inf, inf, 1, 0, 24}, kNotFiniteOrNegative},
      {"max_infinite", {3, 1, inf, 1, 0, 24}, kNotFiniteOrNegative},
      {"volume_nan", {3, 1, 24, nan, 0, 24}, kNotFiniteOrNegative},
      {"max_ai_negative_nan", {3, 1, 24, 1, 0, -nan}, kNotFiniteOrNegative},
      {"min_nan", {3, nan, 24, 1, 0, 24}, kNotFiniteOrNegative},
      {"min_above_max", {3, 24, 1, 1, 0, 24}, kMinAboveMax},
      {"min_above_max_by_least", {3, std::nextafter(2.0f, 3.0f), 2, 1, 0, 24}, kMinAboveMax},
      {"both_wrong_finite_first", {3, 24, 1, -1, 0, 24}, kNotFiniteOrNegative},
  };
  for (const Row& r : rows) EXPECT_EQ(judge_values(r.v), r.want) << r.name;
}

}  // namespace
}  // namespace tarnwick
