// Printing the reports of a run: each file's report goes to standard output,
// the log and standard error whole, one report after the other; and the
// progress line a long run shows on a terminal meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "record/report.h"

namespace tarnwick {

// The process's output, shared by everything that prints: the log the run
// driver owns (null while none is open) and whether standard output, and
// standard error, is a terminal (a console on Windows), each judged on its
// own. The run driver sets it once, before the first message that may name a
// file and before any file is handled, and clears the log after the last
// report; everything else only reads it. (The other things shared by the
// whole process are the registry of folders to sync, in walker/foldersync,
// and the walks' read buffers, lent by the page walker, both behind locks.)
struct ProcessOutput {
  std::FILE* log = nullptr;
  bool stdout_terminal = false;
  bool stderr_terminal = false;
};
extern ProcessOutput process_output;

// A report that keeps its log part when the run has a log.
Report new_report();

// Prints a report: its console part to standard output, its log part to the
// log, its standard error part to standard error (after what stands on
// standard output before it). A report that standard output refuses asks the
// run to stop.
void print_report(const Report& rep);

// The progress line of a run on a terminal's standard error. Once the run
// has gone on for a second it shows how many files are done: "N of M files",
// or "N files" while a scan is still finding them; it is written over in
// place at most ten times a second, and cleared at the end. A report or
// message that goes to the terminal (standard error, or standard output when
// that is a terminal too, perhaps the same one) clears it first, and the
// next tick draws it again, so that the reports read as without it. It is
// cleared with blanks and a carriage return, which every terminal and the
// Windows console take alike; it never reaches redirected output or the log.
class Progress {
 public:
  // `named`: the number of files the run was given by name, when every name
  // given is a file's; 0 when a scan finds the files.
  explicit Progress(std::size_t named);
  // Clears the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more file handed in; and every file has been.
  void found();
  void all_found();
  // Prints a report out of the line's way; a file's report counts it done.
  void print(const Report& rep, bool is_file);

 private:
  // The drawing thread's loop.
  void tick();
  std::string text() const;
  // With the lock held: the line drawn, or cleared.
  void draw(const std::string& line);
  void clear();

  const std::size_t named_;
  std::atomic<std::size_t> found_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> all_found_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::string shown_;      // the line as last drawn
  std::size_t width_ = 0;  // the columns it takes on the terminal; 0 while none is shown
  std::thread ticker_;
};

}  // namespace tarnwick
