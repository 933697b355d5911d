#include "run/jobs.h"

#include <algorithm>
#include <bit>
#include <utility>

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
// One file at a time, a batch is as large as the descriptors allow. Few
// large batches cost few syncs, each of which waits for the disk with
// nothing else to do meanwhile; the reports after a waiting file wait too,
// for up to this many batches' worth of files.
constexpr std::size_t kMaxHereBatch = 320;
constexpr std::size_t kHereWindow = 4;

// Descriptors. A file being handled holds at most kFileCost at once (its
// lock, the file itself, the copy and the copy's lock, a probe, and one to
// spare); a copy waiting for its batch holds kWaitCost (the file's lock, the
// copy and its lock, and one to spare). The files in flight and the waiting
// copies share what the program may hold open, less those it held when the
// run began (the standard streams, the log) and kReserve for the folder
// scan's listing and the syncs of a batch.
constexpr std::size_t kFileCost = 6;
constexpr std::size_t kWaitCost = 4;
constexpr std::size_t kReserve = 8;

std::size_t descriptor_budget() {
  const std::size_t limit = platform::open_file_limit();
  const std::size_t held = platform::open_descriptors() + kReserve;
  // Too few for even one file: it is tried all the same, and an open that
  // finds no descriptor waits for one.
  return std::max(limit > held ? limit - held : 0, kFileCost);
}

std::size_t here_batch(std::size_t budget) {
  return std::clamp<std::size_t>((budget - kFileCost) / kWaitCost, 1, kMaxHereBatch);
}

// Files handled here between two looks at this thread's waits; a look finds
// the reads waiting when at least this many of those files made the thread
// wait, and readers come in when that many of the last eight looks did. A
// cold disk is read a block at a time, which holds several files, so not
// every file waits.
constexpr unsigned kLookEvery = 8;
constexpr std::int64_t kWaitsPerLook = 2;
constexpr unsigned kWaitingLooks = 3;

}  // namespace

bool run_stopping() { return platform::stop_requested() != platform::StopCause::kNone; }

Jobs::Jobs(const FileSettings& settings, unsigned workers, unsigned readers)
    : settings_(settings),
      readers_(workers <= 1 ? readers : 0),
      descriptors_free_(descriptor_budget()),
      here_batch_(workers <= 1 ? here_batch(descriptors_free_) : kBatch) {
  if (workers > 1) start_workers(workers);
}

Jobs::~Jobs() {
  settle();
  if (threads_.empty()) return;
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_workers_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Jobs::start_workers(unsigned n) {
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

void Jobs::file(std::string fname) {
  std::string row_name = fname;
  file(std::move(fname), std::move(row_name));
}

void Jobs::file(std::string fname, std::string row_name, std::optional<Record> target) {
  if (run_stopping()) return;
  if (progress_line_ != nullptr) progress_line_->found();
  Slot slot;
  slot.has_row = true;
  slot.row_name = std::move(row_name);
  slot.work.fname = std::move(fname);
  slot.work.row.file = slot.row_name;
  slot.work.target = target;
  slot.work.rep = new_report();
  if (threads_.empty()) {
    handle_here(std::move(slot));
    if (readers_ > 1 && reads_wait()) start_workers(readers_);
    return;
  }
  submit(std::move(slot));
}

void Jobs::note(Report rep) {
  Slot slot;
  slot.work.rep = std::move(rep);
  slot.state = State::kDone;
  if (threads_.empty()) {
    std::unique_lock lock(mu_);
    slots_.push_back(std::move(slot));
    ++started_;
    print_ready(lock);
    return;
  }
  submit(std::move(slot));
}

void Jobs::settle() {
  std::unique_lock lock(mu_);
  if (threads_.empty()) {
    commit_here(lock);
    return;
  }
  progress_.wait(lock, [this] { return slots_.empty(); });
}

void Jobs::remember_handled(const FileCase& done) {
  if (done.handled_id) handled_.push_back(*done.handled_id);
  if (done.new_id) handled_.push_back(*done.new_id);
}

void Jobs::put_out(Slot& slot) {
  if (slot.has_row && row_sink_) {
    slot.work.row.file = std::move(slot.row_name);
    row_sink_(slot.work.row);
  }
  if (progress_line_ != nullptr) {
    progress_line_->print(slot.work.rep, slot.has_row);
  } else {
    print_report(slot.work.rep);
  }
}

std::vector<platform::FileId> Jobs::take_handled() {
  const std::lock_guard lock(mu_);
  std::vector<platform::FileId> out;
  out.swap(handled_);
  return out;
}

void Jobs::handle_here(Slot slot) {
  const bool finished = start_file(slot.work, settings_);
  std::unique_lock lock(mu_);
  if (finished && slots_.empty()) {
    // Nothing before it waits to be printed: out it goes, as it is.
    FileCase& done = slot.work;
    remember_handled(done);
    ++printed_;
    started_ = printed_;
    lock.unlock();
    put_out(slot);
    return;
  }
  slot.state = finished ? State::kDone : State::kWaiting;
  const std::uint64_t index = printed_ + slots_.size();
  slots_.push_back(std::move(slot));
  started_ = index + 1;
  if (!finished) waiting_.push_back(index);
  if (waiting_.size() >= here_batch_ || slots_.size() >= kHereWindow * here_batch_) commit_here(lock);
  print_ready(lock);
}

std::vector<FileCase*> Jobs::take_waiting(std::vector<std::uint64_t>& batch) {
  batch.swap(waiting_);
  std::vector<FileCase*> cases;
  // The slots stay in the queue until they are done: deque elements do not
  // move when others are added or the printed ones removed.
  for (const std::uint64_t index : batch) cases.push_back(&slots_[index - printed_].work);
  return cases;
}

void Jobs::commit_here(std::unique_lock<std::mutex>& lock) {
  if (!waiting_.empty()) {
    std::vector<std::uint64_t> batch;
    const std::vector<FileCase*> cases = take_waiting(batch);
    lock.unlock();
    commit_rebuilds(cases);
    for (FileCase* c : cases) end_file(*c, settings_);
    lock.lock();
    for (const std::uint64_t index : batch) slots_[index - printed_].state = State::kDone;
  }
  print_ready(lock);
}

bool Jobs::reads_wait() {
  if (++since_look_ < kLookEvery) return false;
  since_look_ = 0;
  const std::int64_t waits = platform::thread_waits();
  const bool waited = waits >= 0 && waits_at_ >= 0 && waits - waits_at_ >= kWaitsPerLook;
  waits_at_ = waits;
  // The last eight looks, one bit each.
  waiting_looks_ = (waiting_looks_ << 1 | (waited ? 1u : 0u)) & 0xFFu;
  return static_cast<unsigned>(std::popcount(waiting_looks_)) >= kWaitingLooks;
}

void Jobs::submit(Slot slot) {
  std::unique_lock lock(mu_);
  const std::size_t window = std::max(kMinWindow, kWindowPerWorker * threads_.size());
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
  // Short of descriptors, the waiting copies give theirs back by going on disk.
  const bool short_of_descriptors = descriptors_free_ < kFileCost;
  return waiting_.size() >= kBatch || (nothing_to_start && busy_ == 0) || short_of_descriptors;
}

bool Jobs::can_start() const {
  if (started_ >= printed_ + slots_.size()) return false;
  // A scan message needs no descriptor.
  return slots_[started_ - printed_].state == State::kDone || descriptors_free_ >= kFileCost;
}

void Jobs::give_back(std::size_t descriptors) {
  descriptors_free_ += descriptors;
  wake_workers_.notify_one();
}

void Jobs::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_workers_.wait(lock, [this] {
      return stopping_ || batch_due() || !committed_.empty() || can_start();
    });
    if (batch_due()) {
      commit_batch(lock);
    } else if (!committed_.empty()) {
      // Files whose copies are in place come first: their reports hold up
      // the printing, and removing their old content keeps every worker busy.
      finish_committed(lock);
    } else if (can_start()) {
      start_next(lock);
    } else if (stopping_ && waiting_.empty() && committed_.empty()) {
      return;
    }
  }
}

void Jobs::commit_batch(std::unique_lock<std::mutex>& lock) {
  committing_ = true;
  std::vector<std::uint64_t> batch;
  const std::vector<FileCase*> cases = take_waiting(batch);
  lock.unlock();
  commit_rebuilds(cases);
  lock.lock();
  for (const std::uint64_t index : batch) slots_[index - printed_].state = State::kCommitted;
  committed_.insert(committed_.end(), batch.begin(), batch.end());
  committing_ = false;
  wake_workers_.notify_all();
}

void Jobs::finish_committed(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t index = committed_.front();
  committed_.pop_front();
  ++busy_;
  FileCase& work = slots_[index - printed_].work;
  lock.unlock();
  end_file(work, settings_);
  lock.lock();
  --busy_;
  give_back(kWaitCost);
  slots_[index - printed_].state = State::kDone;
  print_ready(lock);
}

void Jobs::start_next(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t index = started_++;
  if (slots_[index - printed_].state == State::kDone) return;  // a scan message: nothing to handle
  if (run_stopping()) {
    // Never started: left as it is, with an empty report and no row.
    slots_[index - printed_].state = State::kDone;
    slots_[index - printed_].has_row = false;
    print_ready(lock);
    if (batch_due()) wake_workers_.notify_one();
    return;
  }
  ++busy_;
  descriptors_free_ -= kFileCost;
  FileCase& work = slots_[index - printed_].work;
  lock.unlock();
  const bool finished = start_file(work, settings_);
  lock.lock();
  --busy_;
  give_back(finished ? kFileCost : kFileCost - kWaitCost);
  if (finished) {
    slots_[index - printed_].state = State::kDone;
    print_ready(lock);
  } else {
    slots_[index - printed_].state = State::kWaiting;
    waiting_.push_back(index);
  }
  if (batch_due()) wake_workers_.notify_one();
}

void Jobs::print_ready(std::unique_lock<std::mutex>& lock) {
  // One thread prints at a time; it goes on with whatever others finish
  // meanwhile, so no finished report is left waiting.
  if (printing_) return;
  printing_ = true;
  while (!slots_.empty() && slots_.front().state == State::kDone) {
    remember_handled(slots_.front().work);
    Slot done = std::move(slots_.front());
    slots_.pop_front();
    ++printed_;
    // A scan message can be printed before any worker came to it.
    if (started_ < printed_) started_ = printed_;
    lock.unlock();
    // One thread prints at a time: the rows go on in the reports' order.
    put_out(done);
    lock.lock();
  }
  printing_ = false;
  progress_.notify_all();
}

}  // namespace tarnwick
