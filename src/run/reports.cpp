#include "run/reports.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tarnwick {
namespace {

void put(const std::string& s, std::FILE* f) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace

ProcessOutput process_output;

Report new_report() {
  Report r;
  r.log_open = process_output.log != nullptr;
  r.con_terminal = process_output.stdout_terminal;
  // Room for a file's usual report at once.
  r.con.reserve(192);
  if (r.log_open) r.log.reserve(192);
  return r;
}

void print_report(const Report& rep) {
  put(rep.con, stdout);
  if (process_output.log != nullptr) put(rep.log, process_output.log);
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
