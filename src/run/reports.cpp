#include "run/reports.h"

#include <cstdio>
#include <string>

#include "handling/settings.h"
#include "platform/platform.h"

namespace tarnwick {
namespace {

void put(const std::string& s, std::FILE* f) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace

Report new_report() {
  Report r;
  r.log_open = flog != nullptr;
  r.con_terminal = con_terminal;
  // Room for a file's usual report at once.
  r.con.reserve(192);
  if (r.log_open) r.log.reserve(192);
  return r;
}

void print_report(const Report& rep) {
  put(rep.con, stdout);
  if (flog != nullptr) put(rep.log, flog);
  if (!rep.err.empty()) {
    // Both streams may land in one place: keep them in the order written.
    std::fflush(stdout);
    put(rep.err, stderr);
  }
  // Reports that cannot reach standard output (a closed pipe, a full disk)
  // end the run: its files would be handled with no word of how they fared.
  if (std::ferror(stdout)) platform::request_stop(platform::StopCause::kOutputFailed);
}

}  // namespace tarnwick
