#include "run/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<TableFormat> table_format(std::string_view name) {
  const auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && same_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
  };
  if (ends(".csv")) return TableFormat::kCsv;
  if (ends(".json")) return TableFormat::kJson;
  return std::nullopt;
}

std::string float_text(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // A JSON reader takes "-0" for the integer 0, without its sign.
  if (f == 0 && std::signbit(f)) return "-0.0";
  char buf[32];
  const auto done = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, done.ptr);
}

}  // namespace tarnwick
