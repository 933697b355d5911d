// The probe's summary of a record, formatted as printf would format it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick {

// Appends "Q: %-d MinD: %-W.Pf MaxD: %-W.Pf BsVl: %-W.Pf | %s MaxAID: %-W.Pf\n",
// written as printf writes it (W 4 and P 2 on the console, 6 and 4 in the
// log), without the cost of printf's floats.
void append_summary(std::string& out, std::int32_t quality, const std::array<float, 4>& fields,
                    const char* type_name, int width, int precision);
// "%-W.Pf" of `v` (widened to double, as printf takes it), appended.
void append_fixed(std::string& out, float v, int width, int precision);

}  // namespace tarnwick
