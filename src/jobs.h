// Handles the files of a folder scan one at a time or several side by side,
// and prints their reports strictly in the order the scan handed them in, so
// that the output is the same however the work was scheduled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"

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

 private:
  struct Slot {
    std::string fname;
    Report rep;
    bool done = false;
  };

  void work();
  // With the lock held: prints the finished reports at the front, in order.
  void print_ready(std::unique_lock<std::mutex>& lock);
  void submit(Slot slot);

  const unsigned workers_;
  std::mutex mu_;
  std::condition_variable wake_workers_;
  std::condition_variable progress_;
  std::deque<Slot> slots_;    // from the oldest report not yet printed on
  std::uint64_t printed_ = 0;  // reports printed so far
  std::uint64_t started_ = 0;  // slots taken by a worker (or complete when handed in)
  bool printing_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
