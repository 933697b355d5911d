#include "run/reports.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tarnwick {
namespace {

void put(const std::string& s, std::FILE* f) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

// A short run shows no progress; a long one no more often than the eye reads.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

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

Progress::Progress(std::size_t named) : named_(named) {
  // What stands on standard output goes before the line.
  if (process_output.stdout_terminal) std::fflush(stdout);
  ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() {
  {
    const std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  const std::lock_guard lock(mu_);
  clear();
}

void Progress::found() { ++found_; }

void Progress::all_found() { all_found_ = true; }

void Progress::print(const Report& rep, bool is_file) {
  const bool on_terminal = !rep.err.empty() || (process_output.stdout_terminal && !rep.con.empty());
  if (on_terminal) {
    const std::lock_guard lock(mu_);
    clear();
    print_report(rep);
    // Out before the line is drawn again after it.
    if (process_output.stdout_terminal) std::fflush(stdout);
  } else {
    print_report(rep);
  }
  if (is_file) ++done_;
}

void Progress::tick() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  for (;;) {
    if (wake_.wait_for(lock, kProgressEvery, [this] { return ending_; })) return;
    if (std::chrono::steady_clock::now() - start < kProgressAfter) continue;
    const std::string line = text();
    if (width_ == 0 || line != shown_) draw(line);
  }
}

std::string Progress::text() const {
  const std::string done = std::to_string(done_.load());
  // Once every file is handed in, the files are counted; before, the names.
  if (all_found_) return done + " of " + std::to_string(found_.load()) + " files";
  if (named_ > 0) return done + " of " + std::to_string(named_) + " files";
  return done + " files";
}

void Progress::draw(const std::string& line) {
  std::string out(1, '\r');
  out += line;
  // Blanks over what is left of a longer line before it.
  if (width_ > line.size()) out.append(width_ - line.size(), ' ');
  put(out, stderr);
  std::fflush(stderr);
  shown_ = line;
  if (line.size() > width_) width_ = line.size();
}

void Progress::clear() {
  if (width_ == 0) return;
  // A carriage return, blanks over the line, and back to its start.
  std::string blanks(width_ + 2, ' ');
  blanks.front() = blanks.back() = '\r';
  put(blanks, stderr);
  std::fflush(stderr);
  width_ = 0;
  shown_.clear();
}

}  // namespace tarnwick
