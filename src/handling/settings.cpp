/*
 * Holds the process-wide settings and the two ways text enters them; nothing here locks, so they
 * must be filled before worker threads start.
 */
#include "handling/settings.h"

#include <algorithm>

#include "record/record.h"

namespace tarnwick {

PathText inp_file{};
std::vector<std::string> inp_files;
PathText inp_Folder{};
PathText log_file{};
PathText config_file{};

std::uint8_t del_file = 0;
std::uint8_t cor_file = 0;
std::uint8_t cor_alws = 0;
std::int8_t info_ogg = 0;
std::uint8_t bat_log = 0;
std::uint8_t job_cnt = 0;

bool con_terminal = false;
std::FILE* flog = nullptr;
std::time_t log_time{};
std::tm tml{};

// At least one zero always follows the text: 300 characters keep 254 plus one zero, 3 leave 252
// zeros.
void set_text(PathText& dst, std::string_view src) {
  const std::size_t n = std::min(src.size(), kPathMax);
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), '\0');
}

// Going through inp_file gives the list entry the same cut.
void add_input(std::string_view name) {
  if (name.empty()) return;
  set_text(inp_file, name);
  inp_files.emplace_back(inp_file.data());
}

void reset_settings() {
  inp_file = {};
  inp_files.clear();
  inp_Folder = {};
  log_file = {};
  config_file = {};
  del_file = cor_file = cor_alws = bat_log = job_cnt = 0;
  info_ogg = 0;
  con_terminal = false;
  flog = nullptr;
  log_time = {};
  tml = {};
  ogg_corr = kInitialRecord;
}

}  // namespace tarnwick
