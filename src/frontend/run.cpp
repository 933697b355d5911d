// The run driver: the start stamp's instant, the arguments read into the
// settings, one input insisted on, the confirmation of a deleting run, the
// log with its start and end stamps, and the input handed to the run's
// machinery.
#include "frontend/run.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "frontend/cmdline.h"
#include "frontend/options.h"
#include "handling/policy.h"
#include "handling/settings.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/report.h"
#include "run/jobs.h"
#include "run/reports.h"
#include "run/scan.h"

namespace tarnwick {

namespace {

void take_time() {
  log_time = std::time(nullptr);
  tml = platform::local_time(log_time);
}

// One line from standard input: its first character is the reply, the rest
// of the line up to and including its end is read and dropped.
bool confirmed() {
  std::fputs("ATTENTION! All good file(s) with ogg-comment will be deleted! (y/n)> ", stdout);
  std::fflush(stdout);
  const int reply = std::getchar();
  if (reply != EOF && reply != '\n') {
    int c = 0;
    do {
      c = std::getchar();
    } while (c != EOF && c != '\n');
  }
  return reply != EOF && std::toupper(reply) == 'Y';
}

// The files of a run at once. A run that writes waits on the disk for every
// file, and several files at once keep it busy. A run that only reports reads
// 255 bytes a file, less than it costs to hand a file to another thread: it
// handles them one at a time while they come from memory, and brings in
// readers once reads wait for the disk. -jN is N.
Jobs run_jobs() {
  if (job_cnt != 0) return Jobs(job_cnt);
  if (cor_file == 0 && del_file == 0) return Jobs(1, kProbeReaders);
  return Jobs(kDefaultJobs);
}

}  // namespace

int run(int argc, const char* const* argv) {
  take_time();  // the start stamp's instant, before any argument or prompt

  if (argc <= 1) {
    std::printf("%s\n", mod_ver);
    std::puts("ERROR:USAGE ERROR");
    std::puts("TRY '-h' FOR HELP");
    return 1;
  }

  // Each stream judged on its own, before the first message that may name a
  // file: a name on a terminal shows its control bytes as \xHH.
  con_terminal = platform::stdout_is_terminal();
  err_terminal = platform::stderr_is_terminal();
  init_to_defaults();
  if (parse_cmd(argc, argv) == -1) {
    std::puts("ERROR: wrong arguments.");
    print_help();
    return -2;
  }

  if (inp_files.empty() && inp_Folder.empty()) {
    std::printf("No input File or Folder\n");
    return -4;
  }
  if (!inp_files.empty() && !inp_Folder.empty()) {
    std::printf("CONFLICT. File & Folder is set.\n");
    return -5;
  }

  if (del_file != 0 && !confirmed()) return 0;

  File log;
  if (!log_file.empty()) {
    log = open_file(log_file.c_str(), platform::kLogMode);
    if (!log) {
      std::printf("Can't open log file %s\n", out_name(log_file).c_str());
      std::fputs(reason_line().c_str(), stdout);
      return -3;
    }
    flog = log.get();
    Report start = new_report();
    output_log(0, start, "Start: %04d%02d%02d %02d:%02d:%02d\n\n", tml.tm_year + 1900, tml.tm_mon + 1, tml.tm_mday,
               tml.tm_hour, tml.tm_min, tml.tm_sec);
    print_report(start);
  }

  if (!inp_Folder.empty()) {
    Jobs jobs = run_jobs();
    scandir(inp_Folder.c_str(), jobs);
  } else if (inp_files.size() == 1 && !names_folder(inp_files.front())) {
    // A single file is handled here, without a worker.
    Report rep = new_report();
    (void)one_ogg_file(rep, inp_files.front().c_str());
    print_report(rep);
  } else {
    // Several inputs, or a folder: handled as the files of a folder are.
    Jobs jobs = run_jobs();
    scan_inputs(inp_files, jobs);
  }

  take_time();
  if (log) {
    Report end = new_report();
    output_log(0, end, "\nEnd: %04d%02d%02d %02d:%02d:%02d\n", tml.tm_year + 1900, tml.tm_mon + 1, tml.tm_mday,
               tml.tm_hour, tml.tm_min, tml.tm_sec);
    print_report(end);
    flog = nullptr;
    // The run's outcome does not depend on the log, but a log that did not
    // reach the disk whole is worth a word.
    if (!close_checked(log))
      std::fprintf(stderr, "Can't write log file %s\n%s", shown_on(err_terminal, log_file).c_str(),
                   reason_line().c_str());
  }
  return 0;
}

}  // namespace tarnwick
