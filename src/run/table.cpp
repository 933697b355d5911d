/*
 * Picks a table's format by the ending of its name, and spells floats as cell text, handling NaN,
 * infinities and negative zero before the general conversion.
 */
#include "run/table.h"

#include "platform/ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick {

std::optional<TableFormat> table_format(std::string_view name) {
  if (ends_ignoring_case(name, ".csv")) return TableFormat::kCsv;
  if (ends_ignoring_case(name, ".json")) return TableFormat::kJson;
  return std::nullopt;
}

std::string float_text(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // A JSON reader takes "-0" for the integer 0, without its sign.
  if (f == 0 && std::signbit(f)) return "-0.0";
  char buf[32];
  const auto done = std::to_chars(buf, buf + sizeof buf, f);
  // No terminator is written, so the length comes from done.ptr; the longest finite floats, like
  // "-1.1754944e-38", fit easily.
  return std::string(buf, done.ptr);
}

}  // namespace tarnwick
