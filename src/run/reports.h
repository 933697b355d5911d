// Printing the reports of a run: each file's report goes to standard output,
// the log and standard error whole, one report after the other.
#pragma once

#include <cstdio>

#include "record/report.h"

namespace tarnwick {

// The process's output, shared by everything that prints: the log the run
// driver owns (null while none is open) and whether standard output, and
// standard error, is a terminal (a console on Windows), each judged on its
// own. The run driver sets it once, before the first message that may name a
// file and before any file is handled, and clears the log after the last
// report; everything else only reads it. (The one other thing shared by the
// whole process is the registry of folders to sync, in walker/foldersync.)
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

}  // namespace tarnwick
