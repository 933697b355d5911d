/*
 * Holds the process-wide run settings and gathers what a file's handling prints. The three message
 * functions format through append_formatted into strings of a Report, and no stream is touched
 * until print_report writes those strings out. new_report looks at flog once, so the log must be
 * open before a report is made, or its log part stays empty.
 */
#include "settings.h"

#include <algorithm>
#include <cstdarg>

namespace tarnwick {

PathText inp_file{};
PathText inp_Folder{};
PathText log_file{};
PathText config_file{};

std::uint8_t del_file = 0;
std::uint8_t cor_file = 0;
std::uint8_t cor_alws = 0;
std::int8_t info_ogg = 0;
std::uint8_t bat_log = 0;
std::uint8_t job_cnt = 0;

std::FILE* flog = nullptr;
std::time_t log_time{};
std::tm tml{};

Record ogg_corr = kInitialRecord;

// Clears the whole tail, so the text always ends in a NUL and nothing of a longer earlier value
// remains: of 300 characters, 254 are kept and the last byte is NUL.
void set_text(PathText& dst, std::string_view src) {
  const std::size_t n = std::min(src.size(), kPathMax);
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), '\0');
}

void append_formatted(std::string& out, const char* format, std::va_list args) {
  // The first vsnprintf uses up `args`; a second pass needs its own copy.
  std::va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // `n` leaves out the closing NUL: 255 characters still fit, 256 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.append(small, static_cast<std::size_t>(n));
  } else {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

namespace {

void put(const std::string& s, std::FILE* f) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace

Report new_report() {
  Report r;
  r.log_open = flog != nullptr;
  // Room for a file's usual report at once.
  r.con.reserve(192);
  if (r.log_open) r.log.reserve(192);
  return r;
}

void output_log(char mod, Report& fp, const char* format, ...) {
  std::va_list args;
  // Each part starts the arguments afresh, since formatting consumes them.
  if (mod != 0) {
    va_start(args, format);
    append_formatted(fp.con, format, args);
    va_end(args);
  }
  if (fp.log_open) {
    va_start(args, format);
    append_formatted(fp.log, format, args);
    va_end(args);
  }
}

void console(Report& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.con, format, args);
  va_end(args);
}

void error_line(Report& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  append_formatted(rep.err, format, args);
  va_end(args);
}

void print_report(const Report& rep) {
  put(rep.con, stdout);
  if (flog != nullptr) put(rep.log, flog);
  if (!rep.err.empty()) {
    // Both streams may land in one place: keep them in the order written.
    std::fflush(stdout);
    put(rep.err, stderr);
  }
}

void reset_settings() {
  inp_file = {};
  inp_Folder = {};
  log_file = {};
  config_file = {};
  del_file = cor_file = cor_alws = bat_log = job_cnt = 0;
  info_ogg = 0;
  // Only forgets the stream; closing it is left to its owner.
  flog = nullptr;
  log_time = {};
  tml = {};
  ogg_corr = kInitialRecord;
}

}  // namespace tarnwick
