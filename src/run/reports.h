// Printing the reports of a run: each file's report goes to standard output,
// the log and standard error whole, one report after the other.
#pragma once

#include "record/report.h"

namespace tarnwick {

// A report that keeps its log part when the run has a log.
Report new_report();

// Prints a report: its console part to standard output, its log part to the
// log, its standard error part to standard error (after what stands on
// standard output before it). A report that standard output refuses asks the
// run to stop.
void print_report(const Report& rep);

}  // namespace tarnwick
