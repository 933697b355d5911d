#include "jobs.h"

#include <utility>

#include "driver.h"

namespace tarnwick {

namespace {

// Reports waiting behind an unfinished one, per worker, before the scan
// waits: enough to keep every worker busy, few enough to bound memory.
constexpr std::size_t kWindowPerWorker = 8;

Report handle(const std::string& fname) {
  Report rep = new_report();
  (void)one_ogg_file(rep, fname.c_str());
  return rep;
}

}  // namespace

Jobs::Jobs(unsigned workers) : workers_(workers) {
  if (workers_ <= 1) return;
  threads_.reserve(workers_);
  for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

Jobs::~Jobs() {
  if (workers_ <= 1) return;
  settle();
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_workers_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Jobs::file(std::string fname) {
  if (workers_ <= 1) {
    print_report(handle(fname));
    return;
  }
  submit(Slot{std::move(fname), {}, false});
}

void Jobs::note(Report rep) {
  if (workers_ <= 1) {
    print_report(rep);
    return;
  }
  submit(Slot{{}, std::move(rep), true});
}

void Jobs::settle() {
  if (workers_ <= 1) return;
  std::unique_lock lock(mu_);
  progress_.wait(lock, [this] { return slots_.empty(); });
}

void Jobs::submit(Slot slot) {
  std::unique_lock lock(mu_);
  progress_.wait(lock, [this] { return slots_.size() < kWindowPerWorker * workers_; });
  const bool done = slot.done;
  slots_.push_back(std::move(slot));
  if (done) {
    print_ready(lock);
  } else {
    lock.unlock();
    wake_workers_.notify_one();
  }
}

void Jobs::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_workers_.wait(lock, [this] { return stopping_ || started_ < printed_ + slots_.size(); });
    if (started_ >= printed_ + slots_.size()) return;  // stopping, and nothing left to start
    const std::uint64_t index = started_++;
    if (slots_[index - printed_].done) continue;  // a scan message: nothing to handle
    const std::string fname = slots_[index - printed_].fname;
    lock.unlock();
    Report rep = handle(fname);
    lock.lock();
    // Not printed yet, since it was not done: still in the queue.
    Slot& slot = slots_[index - printed_];
    slot.rep = std::move(rep);
    slot.done = true;
    print_ready(lock);
  }
}

void Jobs::print_ready(std::unique_lock<std::mutex>& lock) {
  // One thread prints at a time; it goes on with whatever others finish
  // meanwhile, so no finished report is left waiting.
  if (printing_) return;
  printing_ = true;
  while (!slots_.empty() && slots_.front().done) {
    const Report rep = std::move(slots_.front().rep);
    slots_.pop_front();
    ++printed_;
    // A scan message can be printed before any worker came to it.
    if (started_ < printed_) started_ = printed_;
    lock.unlock();
    print_report(rep);
    lock.lock();
  }
  printing_ = false;
  progress_.notify_all();
}

}  // namespace tarnwick
