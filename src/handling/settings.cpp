/*
 * Keeps a run's options and log state in namespace-wide variables. Input names are gathered
 * through add_input, and reset_settings returns every variable here, and the record ogg_corr, to
 * its starting value.
 */
#include "handling/settings.h"

#include "record/record.h"

namespace tarnwick {

std::string inp_file;
std::vector<std::string> inp_files;
std::string inp_Folder;
std::string log_file;
std::string config_file;

std::uint8_t del_file = 0;
std::uint8_t cor_file = 0;
std::uint8_t cor_alws = 0;
std::int8_t info_ogg = 0;
std::uint8_t bat_log = 0;
std::uint8_t job_cnt = 0;

bool con_terminal = false;
bool err_terminal = false;
std::FILE* flog = nullptr;
std::time_t log_time{};
std::tm tml{};

void add_input(std::string_view name) {
  if (name.empty()) return;
  // Names stay in the order given, repeats included: adding a, then b, leaves b here and both in
  // inp_files.
  inp_file = name;
  inp_files.push_back(inp_file);
}

void reset_settings() {
  inp_file.clear();
  inp_files.clear();
  inp_Folder.clear();
  log_file.clear();
  config_file.clear();
  del_file = cor_file = cor_alws = bat_log = job_cnt = 0;
  info_ogg = 0;
  con_terminal = false;
  err_terminal = false;
  flog = nullptr;
  log_time = {};
  tml = {};
  ogg_corr = kInitialRecord;
}

}  // namespace tarnwick
