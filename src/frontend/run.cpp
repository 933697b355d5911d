// The run driver: the start stamp's instant, the arguments read into the
// settings, one input insisted on, the confirmation of a deleting run, the
// log with its start and end stamps, the input handed to the run's
// machinery, and the end of a run that was asked to stop.
//
// A signal that asks the run to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C,
// Ctrl-Break) only stops the handing out of files: the files under way are
// finished, no temporary file stays behind, and then the run says what
// stopped it, closes its log with the end stamp and ends as the signal would
// have ended it. Standard output that refuses a report ends a run the same
// way. The confirmation prompt comes before the signals are caught: a signal
// there ends the program at once, before it has touched anything.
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
  if (std::fflush(stdout) != 0) {
    // A question no one can see is not asked.
    platform::request_stop(platform::StopCause::kOutputFailed);
    return false;
  }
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
Jobs run_jobs(const FileSettings& s) {
  if (job_cnt != 0) return Jobs(s, job_cnt);
  if (s.correction == Correction::kNone && !s.delete_good) return Jobs(s, 1, kProbeReaders);
  return Jobs(s, kDefaultJobs);
}

// The settings of each file's handling, as the options set them.
FileSettings file_settings() {
  FileSettings s;
  s.correction = cor_file == 0 ? Correction::kNone : cor_file == 1 ? Correction::kCorrect : Correction::kCorrectGiven;
  s.record = ogg_corr;
  s.correct_always = cor_alws != 0;
  s.delete_good = del_file != 0;
  s.info_level = info_ogg == 2 ? InfoLevel::kInfoHex : info_ogg == 1 ? InfoLevel::kInfo : InfoLevel::kPlain;
  return s;
}

// Says what stopped the run: on standard error, and in the log while it is
// open.
void report_stop(platform::StopCause cause) {
  Report rep = new_report();
  if (cause == platform::StopCause::kOutputFailed) {
    rep.err = "Can't write to standard output, stopped: files not yet started are left as they are.\n";
  } else {
    error_line(rep, "Stopped by %s: files not yet started are left as they are.\n",
               platform::stop_signal_name(cause));
  }
  if (rep.log_open) rep.log = rep.err;
  print_report(rep);
}

// Ends a run that was asked to stop as the cause asks, after saying what
// stopped it unless `said`; returns when nothing asked.
void end_if_stopped(bool said) {
  const platform::StopCause cause = platform::stop_requested();
  if (cause == platform::StopCause::kNone) return;
  if (!said) report_stop(cause);
  platform::end_by(cause);
}

// Writes the end stamp and closes the log.
void close_log(File& log) {
  Report end = new_report();
  log_only(end, "\nEnd: %04d%02d%02d %02d:%02d:%02d\n", tml.tm_year + 1900, tml.tm_mon + 1, tml.tm_mday,
             tml.tm_hour, tml.tm_min, tml.tm_sec);
  print_report(end);
  flog = nullptr;
  // The run's outcome does not depend on the log, but a log that did not
  // reach the disk whole is worth a word.
  if (!close_checked(log))
    std::fprintf(stderr, "Can't write log file %s\n%s", shown_on(err_terminal, log_file).c_str(),
                 reason_line().c_str());
}

// Handles the input: a folder, several files or one file.
void handle_input() {
  const FileSettings s = file_settings();
  if (!inp_Folder.empty()) {
    Jobs jobs = run_jobs(s);
    scandir(inp_Folder.c_str(), jobs);
  } else if (inp_files.size() == 1 && !names_folder(inp_files.front())) {
    // A single file is handled here, without a worker.
    if (run_stopping()) return;
    Report rep = new_report();
    (void)one_ogg_file(rep, inp_files.front().c_str(), s);
    print_report(rep);
  } else {
    // Several inputs, or a folder: handled as the files of a folder are.
    Jobs jobs = run_jobs(s);
    scan_inputs(inp_files, jobs);
  }
}

}  // namespace

int run(int argc, const char* const* argv) {
  take_time();  // the start stamp's instant, before any argument or prompt
  platform::ignore_broken_pipe();  // before anything is written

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

  if (del_file != 0 && !confirmed()) {
    end_if_stopped(false);
    return 0;
  }
  platform::catch_stop_signals();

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
    log_only(start, "Start: %04d%02d%02d %02d:%02d:%02d\n\n", tml.tm_year + 1900, tml.tm_mon + 1, tml.tm_mday,
               tml.tm_hour, tml.tm_min, tml.tm_sec);
    print_report(start);
  }

  handle_input();
  // Every report is out, or standard output has failed.
  if (std::fflush(stdout) != 0) platform::request_stop(platform::StopCause::kOutputFailed);
  // What stopped the run goes into the log before its end stamp.
  const bool stopped = platform::stop_requested() != platform::StopCause::kNone;
  if (stopped) report_stop(platform::stop_requested());

  take_time();
  if (log) close_log(log);
  // A signal that came while the log was closed still ends the run as it
  // asks, after its word.
  end_if_stopped(stopped);
  return 0;
}

}  // namespace tarnwick
