// Tables of a run's files: written by --table, one row per file handled with
// what the run found and did, as CSV (RFC 4180, CRLF line ends, a header row)
// or as one JSON array of objects; and read by --apply, which takes from
// each row the file's name and the six values of the block it is to get.
//
// This header holds what the writer (table_writer.h), the reader
// (table_reader.h), the plan of --apply (apply_plan.h) and the table file
// (table_output.h) share: the formats and the columns.
//
// A float goes out as the shortest decimal that reads back to the same 32
// bits; a negative zero as "-0.0", an infinity as "inf" or "-inf", a NaN as
// "nan" (strings in JSON, which has no such numbers). The sound type goes out
// in hex, "0x08000080"; it is read in hex, in decimal, or as the name the
// sound-type table gives it, in any case.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class TableFormat { kCsv, kJson };
// The format a table's name asks for: ".csv" or ".json", in any case.
std::optional<TableFormat> table_format(std::string_view name);

// The columns, in the order they are written.
enum class Column {
  kFile,
  kVerdict,
  kAction,
  kQuality,
  kMinDistance,
  kMaxDistance,
  kBaseVolume,
  kSoundType,
  kSoundTypeName,
  kMaxAiDistance,
  kVendor,
  kOtherComments,
};
inline constexpr std::array<const char*, 12> kColumnNames = {
    "file",        "verdict",    "action",          "quality",         "min_distance", "max_distance",
    "base_volume", "sound_type", "sound_type_name", "max_ai_distance", "vendor",       "other_comments"};
inline constexpr std::size_t column_at(Column c) { return static_cast<std::size_t>(c); }

// In JSON, beside "file" on the rows whose name is not UTF-8: the name's
// bytes in lower-case hex, as "file" cannot hold them.
inline constexpr const char* kFileBytes = "file_bytes";

// The longest value a table to apply may hold in one field, in bytes.
inline constexpr std::size_t kLongestValue = 65536;

// A float as the table writes it.
std::string float_text(float f);


}  // namespace tarnwick
