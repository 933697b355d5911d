#include "run/jobs.h"

#include <algorithm>
#include <utility>

#include "run/reports.h"

namespace tarnwick {

namespace {

// Reports that may wait behind an unfinished one: enough to keep every
// worker busy while a batch of copies goes to disk, few enough to bound
// memory and open files.
constexpr std::size_t kWindowPerWorker = 8;
constexpr std::size_t kMinWindow = 192;
// Copies put on disk together: a batch is due at this size, or as soon as no
// other work is left to start.
constexpr std::size_t kBatch = 96;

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
    FileCase c;
    c.fname = std::move(fname);
    c.rep = new_report();
    if (!start_file(c)) finish_file(c);
    if (c.new_id) rewritten_.push_back(*c.new_id);
    print_report(c.rep);
    return;
  }
  Slot slot;
  slot.work.fname = std::move(fname);
  slot.work.rep = new_report();
  submit(std::move(slot));
}

void Jobs::note(Report rep) {
  if (workers_ <= 1) {
    print_report(rep);
    return;
  }
  Slot slot;
  slot.work.rep = std::move(rep);
  slot.state = State::kDone;
  submit(std::move(slot));
}

void Jobs::settle() {
  if (workers_ <= 1) return;
  std::unique_lock lock(mu_);
  progress_.wait(lock, [this] { return slots_.empty(); });
}

std::vector<platform::FileId> Jobs::take_rewritten() {
  const std::lock_guard lock(mu_);
  std::vector<platform::FileId> out;
  out.swap(rewritten_);
  return out;
}

void Jobs::submit(Slot slot) {
  std::unique_lock lock(mu_);
  const std::size_t window = std::max(kMinWindow, kWindowPerWorker * workers_);
  progress_.wait(lock, [&] { return slots_.size() < window; });
  const bool done = slot.state == State::kDone;
  slots_.push_back(std::move(slot));
  if (done) {
    print_ready(lock);
    // A worker may be waiting for the queue to drain before it commits.
    wake_workers_.notify_all();
  } else {
    lock.unlock();
    wake_workers_.notify_one();
  }
}

bool Jobs::batch_due() const {
  if (waiting_.empty() || committing_) return false;
  const bool nothing_to_start = started_ >= printed_ + slots_.size();
  return waiting_.size() >= kBatch || (nothing_to_start && busy_ == 0);
}

void Jobs::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_workers_.wait(lock, [this] {
      return stopping_ || batch_due() || !committed_.empty() || started_ < printed_ + slots_.size();
    });

    if (batch_due()) {
      committing_ = true;
      std::vector<std::uint64_t> batch;
      batch.swap(waiting_);
      std::vector<FileCase*> cases;
      for (const std::uint64_t index : batch) cases.push_back(&slots_[index - printed_].work);
      lock.unlock();
      // The slots stay in the queue until they are done: deque elements do
      // not move when others are added or the printed ones removed.
      commit_rebuilds(cases);
      lock.lock();
      for (const std::uint64_t index : batch) slots_[index - printed_].state = State::kCommitted;
      committed_.insert(committed_.end(), batch.begin(), batch.end());
      committing_ = false;
      wake_workers_.notify_all();
      continue;
    }

    // Files whose copies are in place come first: their reports hold up the
    // printing, and removing their old content keeps every worker busy.
    if (!committed_.empty()) {
      const std::uint64_t index = committed_.front();
      committed_.pop_front();
      ++busy_;
      FileCase& work = slots_[index - printed_].work;
      lock.unlock();
      end_file(work);
      lock.lock();
      --busy_;
      slots_[index - printed_].state = State::kDone;
      print_ready(lock);
      continue;
    }

    if (started_ >= printed_ + slots_.size()) {
      if (stopping_ && waiting_.empty() && committed_.empty()) return;
      continue;
    }
    const std::uint64_t index = started_++;
    if (slots_[index - printed_].state == State::kDone) continue;  // a scan message: nothing to handle
    ++busy_;
    FileCase& work = slots_[index - printed_].work;
    lock.unlock();
    const bool finished = start_file(work);
    lock.lock();
    --busy_;
    if (finished) {
      slots_[index - printed_].state = State::kDone;
      print_ready(lock);
    } else {
      slots_[index - printed_].state = State::kWaiting;
      waiting_.push_back(index);
    }
    if (batch_due()) wake_workers_.notify_one();
  }
}

void Jobs::print_ready(std::unique_lock<std::mutex>& lock) {
  // One thread prints at a time; it goes on with whatever others finish
  // meanwhile, so no finished report is left waiting.
  if (printing_) return;
  printing_ = true;
  while (!slots_.empty() && slots_.front().state == State::kDone) {
    const Report rep = std::move(slots_.front().work.rep);
    if (slots_.front().work.new_id) rewritten_.push_back(*slots_.front().work.new_id);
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
