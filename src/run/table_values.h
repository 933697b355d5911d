// The six values of a row of a table to apply, read from their cells' texts
// (the quality and the sound type as -C reads them) and judged as -C judges
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/record.h"

namespace tarnwick {

// The value cells of a row in record order, quality to max_ai_distance: each
// the text it holds, or none for a value of another kind (a JSON true, an
// object), which cannot be read.
inline constexpr std::size_t kValueCells = 6;
using ValueCells = std::array<std::optional<std::string_view>, kValueCells>;

// What a row's value cells come to: the record they make; none where every
// cell is empty, a row that leaves its file alone; or the first cell that is
// wrong, and what is wrong with it.
struct RowValues {
  std::optional<Record> record;
  std::optional<std::size_t> wrong_cell;  // 0 for quality ... 5 for max_ai_distance
  std::string what;
};
// `decimal_comma`: a comma in a distance or the volume stands for the point
// (a table of a spreadsheet that writes one, separated by ";" or a tab).
RowValues read_row_values(const ValueCells& cells, bool decimal_comma);

}  // namespace tarnwick
