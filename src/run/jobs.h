// Handles the files of a run one at a time or several side by side, and
// prints their reports strictly in the order they were handed in, so that
// the output is the same however the work was scheduled.
//
// A file whose header is rebuilt waits with its copy written but not yet in
// place; the waiting copies are put on disk together, with one sync of the
// file system before their replaces and one after, which costs far less than
// a sync of every file and folder on its own. One file at a time does the
// same on the caller's thread.
//
// One file at a time may also bring in readers: a run that only reads
// handles its files on the caller's thread while their bytes come from
// memory, and hands them to workers once reading them has to wait for the
// disk, so that many reads are under way at once.
//
// Every file in flight and every copy waiting for its batch holds
// descriptors; a file is started only while the program can hold those too,
// and a batch goes on disk early when the waiting copies hold so many that
// the next file could not start.
//
// A run asked to stop (by a signal, or by standard output that cannot be
// written) takes in no further file and starts none of those handed in: the
// files under way are finished as always, waiting copies put in place, and
// the files never started print nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "handling/policy.h"
#include "platform/platform.h"
#include "record/report.h"
#include "run/reports.h"

namespace tarnwick {

// Whether the run has been asked to stop.
bool run_stopping();

class Jobs {
 public:
  // Every file is handled as `settings` say; they must outlive the Jobs.
  // `workers` 1 handles each file on the caller's thread; then, with
  // `readers` above 1, that many workers take over once reads have to wait.
  Jobs(const FileSettings& settings, unsigned workers, unsigned readers = 0);
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Hands in a file for the per-file policy; nothing once the run stops.
  // Its row names it as it is named here.
  void file(std::string fname);
  // The same with the name its row gives it (a folder scan's: the folder as
  // given and the path below it), and the record this file gets when
  // corrected, where it has one of its own (--apply).
  void file(std::string fname, std::string row_name, std::optional<Record> target = std::nullopt);
  // Hands in a report that is already complete (a message of the scan).
  void note(Report rep);
  // Returns once everything handed in so far has been handled and printed.
  void settle();
  // The identities of the files finished since the last call that count as
  // handled: each file as its handling found it, and the new file a rewrite
  // made of it.
  std::vector<platform::FileId> take_handled();
  // Where each file's row goes as its report is printed (a scan message has
  // none): in the order of the reports, one at a time. Set before any file
  // is handed in.
  void pass_rows_to(std::function<void(const FileRow&)> sink) { row_sink_ = std::move(sink); }
  // The progress line that counts the files handed in and prints every
  // report out of its way; it must outlive the Jobs. Set before any file is
  // handed in.
  void show_progress(Progress& progress) { progress_line_ = &progress; }

 private:
  // A rebuilt file goes kQueued, kWaiting (its copy written), kCommitted
  // (its copy in place), kDone; any other file goes from kQueued to kDone.
  enum class State { kQueued, kWaiting, kCommitted, kDone };
  struct Slot {
    FileCase work;
    State state = State::kQueued;
    // A file handed in and handled, not a scan message nor a file the run
    // stopped before: its row goes on, under `row_name`.
    bool has_row = false;
    std::string row_name;
  };

  // A worker's loop, and its three kinds of work, each with the lock held
  // (it is let go meanwhile): putting the waiting copies in place, finishing
  // a file whose copy is in place, and starting the next file.
  void work();
  void commit_batch(std::unique_lock<std::mutex>& lock);
  void finish_committed(std::unique_lock<std::mutex>& lock);
  void start_next(std::unique_lock<std::mutex>& lock);
  // With the lock held: prints the finished reports at the front, in order.
  void print_ready(std::unique_lock<std::mutex>& lock);
  void submit(Slot slot);
  // With the lock held: whether the waiting copies should be put in place now.
  bool batch_due() const;
  // With the lock held: whether a worker may take the next slot, which for
  // a file needs the descriptors it may hold.
  bool can_start() const;
  // With the lock held: descriptors a file no longer holds, for the next.
  void give_back(std::size_t descriptors);
  // With the lock held: notes the identities of a finished file for
  // take_handled.
  void remember_handled(const FileCase& done);
  // Prints the next report, after passing on its file's row under its name
  // (a scan message and a file the run stopped before have none).
  void put_out(Slot& slot);
  // With the lock held: the waiting files, their slots' numbers into `batch`.
  std::vector<FileCase*> take_waiting(std::vector<std::uint64_t>& batch);
  // On the caller's thread: one file handled, and the waiting copies put in
  // place (with the lock held; it is let go meanwhile).
  void handle_here(Slot slot);
  void commit_here(std::unique_lock<std::mutex>& lock);
  // Whether the files handled here lately spent most of their time waiting.
  bool reads_wait();
  void start_workers(unsigned n);

  const FileSettings& settings_;
  const unsigned readers_;
  // Descriptors that files about to be started may still take.
  std::size_t descriptors_free_;
  const std::size_t here_batch_;  // copies put on disk together on the caller's thread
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
  std::vector<platform::FileId> handled_;
  std::function<void(const FileRow&)> row_sink_;
  Progress* progress_line_ = nullptr;
  // Files handled here since the last look at this thread's waits, and their
  // count then (-1 before the first look).
  unsigned since_look_ = 0;
  std::int64_t waits_at_ = -1;
  unsigned waiting_looks_ = 0;  // the last looks that found the reads waiting, a bit each
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
