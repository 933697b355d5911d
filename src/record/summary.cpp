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

// `q` split at the decimal point of `precision` digits: by a divisor known
// to the compiler in each case, which then costs a multiplication rather
// than a division.
struct Split {
  std::uint64_t whole;
  std::uint64_t decimals;
};
Split split_at_point(std::uint64_t q, int precision) {
  switch (precision) {
    case 1:
      return {q / 10, q % 10};
    case 2:
      return {q / 100, q % 100};
    case 3:
      return {q / 1000, q % 1000};
    case 4:
      return {q / 10000, q % 10000};
    default:
      return {q, 0};
  }
}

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
  const Split parts = split_at_point(q, precision);
  const auto r = std::to_chars(buf.data() + n, buf.data() + buf.size(), parts.whole);
  n = static_cast<std::size_t>(r.ptr - buf.data());
  if (precision > 0) {
    buf[n++] = '.';
    std::uint64_t frac = parts.decimals;
    for (int i = precision - 1; i >= 0; --i) {
      buf[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    n += static_cast<std::size_t>(precision);
  }
  return n;
}

// "%-W.Pf" of `v` written into `to`: the count written. The widest float
// written out in full, padded, fits.
constexpr std::size_t kFixedRoom = 416;
std::size_t put_fixed(float v, int width, int precision, std::span<char, kFixedRoom> to) {
  std::size_t n = fixed_exact(v, precision, to.first<64>());
  if (n == 0 && !std::isfinite(v)) {
    // Infinities and NaNs spelled the same on every platform, sign included,
    // as the GNU C library's printf spells them: C libraries differ in
    // whether a NaN shows its sign.
    const std::string_view text = std::signbit(v) ? (std::isnan(v) ? "-nan" : "-inf") : (std::isnan(v) ? "nan" : "inf");
    n = static_cast<std::size_t>(std::copy(text.begin(), text.end(), to.begin()) - to.begin());
  } else if (n == 0) {
    const auto r =
        std::to_chars(to.data(), to.data() + to.size(), static_cast<double>(v), std::chars_format::fixed, precision);
    n = static_cast<std::size_t>(r.ptr - to.data());
  }
  for (; n < static_cast<std::size_t>(width) && n < to.size(); ++n) to[n] = ' ';
  return n;
}

}  // namespace

void append_fixed(std::string& out, float v, int width, int precision) {
  std::array<char, kFixedRoom> buf;
  out.append(buf.data(), put_fixed(v, width, precision, buf));
}

void append_summary(std::string& out, std::int32_t quality, const std::array<float, 4>& fields, const char* type_name,
                    int width, int precision) {
  static constexpr std::string_view kLabels[] = {" MinD: ", " MaxD: ", " BsVl: ", " MaxAID: "};
  // The line is put together here and appended whole: one is written for
  // every file a report shows.
  std::array<char, 32> head;
  const std::string_view q = "Q: ";
  std::copy(q.begin(), q.end(), head.begin());
  const auto r = std::to_chars(head.data() + q.size(), head.data() + head.size(), quality);
  std::array<char, 4 * (kFixedRoom + 16)> line;
  std::size_t n = 0;
  auto put = [&](std::string_view text) {
    std::copy(text.begin(), text.end(), line.begin() + static_cast<std::ptrdiff_t>(n));
    n += text.size();
  };
  put({head.data(), static_cast<std::size_t>(r.ptr - head.data())});
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k == 3) {
      out.append(line.data(), n);
      ((out += " | ") += type_name);
      n = 0;
    }
    put(kLabels[k]);
    n += put_fixed(fields[k], width, precision, std::span(line).subspan(n).first<kFixedRoom>());
  }
  put("\n");
  out.append(line.data(), n);
}

}  // namespace tarnwick
