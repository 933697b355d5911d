#include "settings.h"

#include <algorithm>
#include <cstdarg>

namespace tarnwick {

PathText inp_file{};
PathText inp_Folder{};
PathText log_file{};
PathText config_file{};
PathText path{};

std::uint8_t del_file = 0;
std::uint8_t cor_file = 0;
std::uint8_t cor_alws = 0;
std::int8_t info_ogg = 0;
std::uint8_t bat_log = 0;

std::FILE* flog = nullptr;
std::time_t log_time{};
std::tm tml{};

Record ogg_corr = kInitialRecord;

void set_text(PathText& dst, std::string_view src) {
  const std::size_t n = std::min(src.size(), kPathMax);
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), '\0');
}

void output_log(char mod, std::FILE* fp, const char* format, ...) {
  if (mod != 0) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  }
  if (fp != nullptr) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(fp, format, args);
    va_end(args);
  }
}

void reset_settings() {
  inp_file = {};
  inp_Folder = {};
  log_file = {};
  config_file = {};
  path = {};
  del_file = cor_file = cor_alws = bat_log = 0;
  info_ogg = 0;
  flog = nullptr;
  log_time = {};
  tml = {};
  ogg_corr = kInitialRecord;
}

}  // namespace tarnwick
