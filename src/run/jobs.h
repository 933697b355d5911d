// Handles the files of a folder scan one at a time or several side by side,
// and prints their reports strictly in the order the scan handed them in, so
// that the output is the same however the work was scheduled.
//
// Side by side, a file whose header is rebuilt waits with its copy written
// but not yet in place; the waiting copies are put on disk together, with one
// sync of the file system before their replaces and one after, which costs
// far less than a sync of every file and folder on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handling/policy.h"
#include "platform/platform.h"
#include "record/report.h"

namespace tarnwick {

class Jobs {
 public:
  // `workers` 1 handles each file at once on the caller's thread.
  explicit Jobs(unsigned workers);
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Hands in a file for the per-file policy.
  void file(std::string fname);
  // Hands in a report that is already complete (a message of the scan).
  void note(Report rep);
  // Returns once everything handed in so far has been handled and printed.
  void settle();
  // The new identities of the files rewritten since the last call.
  std::vector<platform::FileId> take_rewritten();

 private:
  // A rebuilt file goes kQueued, kWaiting (its copy written), kCommitted
  // (its copy in place), kDone; any other file goes from kQueued to kDone.
  enum class State { kQueued, kWaiting, kCommitted, kDone };
  struct Slot {
    FileCase work;
    State state = State::kQueued;
  };

  void work();
  // With the lock held: prints the finished reports at the front, in order.
  void print_ready(std::unique_lock<std::mutex>& lock);
  void submit(Slot slot);
  // With the lock held: whether the waiting copies should be put in place now.
  bool batch_due() const;

  const unsigned workers_;
  std::mutex mu_;
  std::condition_variable wake_workers_;
  std::condition_variable progress_;
  std::deque<Slot> slots_;                // from the oldest report not yet printed on
  std::uint64_t printed_ = 0;             // reports printed so far
  std::uint64_t started_ = 0;             // slots taken by a worker (or complete when handed in)
  std::vector<std::uint64_t> waiting_;    // slots whose copies wait to be put in place
  std::deque<std::uint64_t> committed_;   // slots whose copies are in place, to be finished
  unsigned busy_ = 0;                     // workers handling a file
  bool committing_ = false;
  bool printing_ = false;
  bool stopping_ = false;
  std::vector<platform::FileId> rewritten_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
