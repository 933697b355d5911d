// The probe's summary line without printf's floats: a report is printed for
// every file of a folder, and printf's conversion of four floats was most of
// its cost. The bytes are printf's own.
#include "record/summary.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace tarnwick {

namespace {

// Writes `f` with `precision` decimals (at most 4) into `buf` by integer
// arithmetic on its exact binary value, rounding ties to even as printf does;
// the count written, or 0 where the value is beyond that arithmetic.
std::size_t fixed_exact(float f, int precision, std::span<char, 64> buf) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const unsigned exp = (bits >> 23) & 0xFFu;
  if (exp == 0xFFu || precision < 0 || precision > 4) return 0;  // inf, nan
  // f = m * 2^e exactly, m below 2^24.
  const std::uint64_t m = exp == 0 ? (bits & 0x7FFFFFu) : ((bits & 0x7FFFFFu) | 0x800000u);
  const int e = exp == 0 ? -149 : static_cast<int>(exp) - 150;
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  std::uint64_t q = 0;  // f * 10^precision, rounded
  if (e >= 0) {
    if (e > 20) return 0;
    q = (m << e) * scale;
  } else {
    const int s = -e;
    if (s > 62) return 0;
    const std::uint64_t x = m * scale;  // below 2^38
    q = x >> s;
    const std::uint64_t rest = x & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  std::size_t n = 0;
  if ((bits >> 31) != 0) buf[n++] = '-';
  const auto r = std::to_chars(buf.data() + n, buf.data() + buf.size(), q / scale);
  n = static_cast<std::size_t>(r.ptr - buf.data());
  if (precision > 0) {
    buf[n++] = '.';
    std::uint64_t frac = q % scale;
    for (int i = precision - 1; i >= 0; --i) {
      buf[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    n += static_cast<std::size_t>(precision);
  }
  return n;
}

}  // namespace

void append_fixed(std::string& out, float v, int width, int precision) {
  std::array<char, 64> small;
  std::size_t n = fixed_exact(v, precision, small);
  if (n != 0) {
    out.append(small.data(), n);
  } else if (!std::isfinite(v)) {
    // Infinities and NaNs spelled the same on every platform, sign included,
    // as the GNU C library's printf spells them: C libraries differ in
    // whether a NaN shows its sign.
    const std::string_view text = std::signbit(v) ? (std::isnan(v) ? "-nan" : "-inf") : (std::isnan(v) ? "nan" : "inf");
    out += text;
    n = text.size();
  } else {
    // Enough for the widest float written out in full.
    std::array<char, 400> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(v),
                                 std::chars_format::fixed, precision);
    n = static_cast<std::size_t>(r.ptr - buf.data());
    out.append(buf.data(), n);
  }
  if (n < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - n, ' ');
}

void append_summary(std::string& out, std::int32_t quality, const std::array<float, 4>& fields,
                    const char* type_name, int width, int precision) {
  static constexpr const char* kLabels[] = {" MinD: ", " MaxD: ", " BsVl: ", " MaxAID: "};
  std::array<char, 16> q;
  const auto r = std::to_chars(q.data(), q.data() + q.size(), quality);
  out += "Q: ";
  out.append(q.data(), static_cast<std::size_t>(r.ptr - q.data()));
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k == 3) (out += " | ") += type_name;
    out += kLabels[k];
    append_fixed(out, fields[k], width, precision);
  }
  out += '\n';
}

}  // namespace tarnwick
