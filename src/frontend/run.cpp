// The run driver: the start stamp's instant, the arguments read into one
// settings value (or the help screen, the version, a refusal, printed here
// with the status they end with), one input insisted on, the confirmation of a deleting run, the
// journal of a run that writes, the log with its start and end stamps, the
// input handed to the run's machinery (with a progress line on a terminal),
// the run's closing line and status, and the end of a run that was asked to
// stop; or, for --undo, the journal read and its files put back.
//
// A signal that asks the run to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C,
// Ctrl-Break) only stops the handing out of files: the files under way are
// finished, no temporary file stays behind, and then the run says what
// stopped it, closes its log with the end stamp and ends as the signal would
// have ended it. Standard output that refuses a report ends a run the same
// way. The confirmation prompt comes before the signals are caught: a signal
// there ends the program at once, before it has touched anything.
#include "frontend/run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/cmdline.h"
#include "frontend/options.h"
#include "handling/policy.h"
#include "handling/settings.h"
#include "handling/undo.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"
#include "run/apply_plan.h"
#include "run/jobs.h"
#include "run/journals.h"
#include "run/reports.h"
#include "run/scan.h"
#include "run/table.h"
#include "run/table_output.h"
#include "run/table_reader.h"
#include "walker/journal.h"

namespace tarnwick {

namespace {

// The local time now, for the log's stamps.
std::tm take_time() { return platform::local_time(std::time(nullptr)); }

// A time as the log's stamps give it.
std::string stamp_of(const std::tm& t) {
  char text[80];  // room for any int the fields may hold
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

// A name as standard output shows it.
std::string out_name(std::string_view name) { return shown_on(process_output.stdout_terminal, name); }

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
Jobs run_jobs(const RunSettings& s) {
  if (s.jobs != 0) return Jobs(s.file, s.jobs);
  const bool writes = s.file.correction != Correction::kNone || s.file.delete_good || !s.apply_name.empty();
  if (!writes) return Jobs(s.file, 1, kProbeReaders);
  return Jobs(s.file, kDefaultJobs);
}

// Says what stopped the run: on standard error, and in the log while it is
// open.
void report_stop(platform::StopCause cause) {
  Report rep = new_report();
  if (cause == platform::StopCause::kOutputFailed) {
    rep.err = "Can't write to standard output, stopped: files not yet started are left as they are.\n";
  } else {
    error_line(rep, "Stopped by %s: files not yet started are left as they are.\n", platform::stop_signal_name(cause));
  }
  if (rep.log_open) rep.log = rep.err;
  print_report(rep);
}

// Ends a run that was asked to stop as the cause asks, after saying what
// stopped it unless `said`: the status to end with where the signal itself
// does not end the process; `ok` when nothing asked.
int end_if_stopped(bool said, int ok) {
  const platform::StopCause cause = platform::stop_requested();
  if (cause == platform::StopCause::kNone) return ok;
  if (!said) report_stop(cause);
  return platform::end_by(cause);
}

// Opens the log, in place of what it held or after it, and writes its start
// stamp; false (with the message) when it cannot be opened.
bool open_log(File& log, const std::string& name, bool append, const std::tm& start) {
  log = open_file(name.c_str(), append ? platform::kLogAppendMode : platform::kLogMode);
  if (!log) {
    std::printf("Can't open log file %s\n", out_name(name).c_str());
    std::fputs(reason_line().c_str(), stdout);
    return false;
  }
  process_output.log = log.get();
  Report stamp = new_report();
  log_only(stamp, "Start: %s\n\n", stamp_of(start).c_str());
  print_report(stamp);
  return true;
}

// Writes the end stamp and closes the log.
void close_log(File& log, const std::string& name, const std::tm& end) {
  Report stamp = new_report();
  log_only(stamp, "\nEnd: %s\n", stamp_of(end).c_str());
  print_report(stamp);
  process_output.log = nullptr;
  // The run's outcome does not depend on the log, but a log that did not
  // reach the disk whole is worth a word.
  if (!close_checked(log))
    std::fprintf(stderr, "Can't write log file %s\n%s", shown_on(process_output.stderr_terminal, name).c_str(),
                 reason_line().c_str());
}

// The rows of the files a run handled, taken as their reports are printed:
// counted for the run's last line and its status, and written to the table
// when there is one. The healths are those of the files the run left: a
// deleted file is counted as deleted only.
struct RowsSeen {
  static constexpr std::size_t kHealths = static_cast<std::size_t>(Health::kUnreadable) + 1;
  static constexpr std::size_t kActions = static_cast<std::size_t>(Action::kFailed) + 1;
  std::array<int, kHealths> by_health{};
  std::array<int, kActions> by_action{};
  int files = 0;
  TableOutput* table = nullptr;

  void take(const FileRow& row) {
    ++files;
    if (row.action != Action::kDeleted) ++by_health.at(static_cast<std::size_t>(row.health));
    ++by_action.at(static_cast<std::size_t>(row.action));
    if (table != nullptr) table->add(row);
  }
  int count(Health h) const { return by_health.at(static_cast<std::size_t>(h)); }
  int count(Action a) const { return by_action.at(static_cast<std::size_t>(a)); }
};

// Every file handed in handled and printed: how the scan ended.
ScanEnd finished(Jobs& jobs, ScanEnd scan) {
  jobs.settle();
  return scan;
}

// Hands the input to the jobs: the files of a table to apply, a folder, or
// the names given.
ScanEnd scan_input(const RunSettings& s, const ApplyPlan* plan, Jobs& jobs) {
  if (plan != nullptr)
    return scan_inputs(plan->inputs(), jobs, [plan](const std::string& name, const platform::FileId* id) {
      return plan->record_for(name, id);
    });
  return !s.folder.empty() ? scan_folder(s.folder, jobs) : scan_inputs(s.inputs, jobs);
}

// The number of files named, when every name is a file's: a progress line
// counts against it from the start. 0 when a name is a folder's, whose files
// only its scan finds.
std::size_t files_named(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (names_folder(name)) return 0;
  return names.size();
}

// Handles the input: the files of a table to apply, a folder, several files
// or one file. Each file's row goes to `rows` as its report is printed.
ScanEnd handle_input(const RunSettings& s, const ApplyPlan* plan, RowsSeen& rows) {
  auto to_rows = [&rows](const FileRow& row) { rows.take(row); };
  if (plan == nullptr && s.folder.empty() && s.inputs.size() == 1 && !names_folder(s.inputs.front())) {
    // A single file is handled here, without a worker.
    if (run_stopping()) return ScanEnd::kAllRead;
    Report rep = new_report();
    const FileRow row = handle_one_file(rep, s.inputs.front().c_str(), s.file);
    to_rows(row);
    print_report(rep);
    return ScanEnd::kAllRead;
  }
  // Several inputs, a folder or a table: handled as the files of a folder
  // are, with a progress line on a terminal. It goes once every file is
  // handled and printed, before what the run prints after them.
  std::optional<Progress> progress;
  if (process_output.stderr_terminal)
    progress.emplace(s.folder.empty() ? files_named(plan != nullptr ? plan->inputs() : s.inputs) : 0);
  Jobs jobs = run_jobs(s);
  jobs.pass_rows_to(to_rows);
  if (progress) jobs.show_progress(*progress);
  const ScanEnd scan = scan_input(s, plan, jobs);
  if (progress) progress->all_found();
  return finished(jobs, scan);
}

// The line a check ends with, on the console and in the log: every file
// counted once, under its health. The run's status: 0 when every file is
// good and the scan read every folder and entry it met, 1 otherwise.
int sum_up_check(const RowsSeen& rows, ScanEnd scan) {
  Report rep = new_report();
  to_both(rep, "Checked %d %s: %d good, %d not legal, %d without a block, %d not Ogg, %d damaged, %d not readable.\n",
          rows.files, rows.files == 1 ? "file" : "files", rows.count(Health::kGood), rows.count(Health::kNotLegal),
          rows.count(Health::kNoBlock), rows.count(Health::kNotOgg), rows.count(Health::kDamaged),
          rows.count(Health::kUnreadable));
  print_report(rep);
  return rows.count(Health::kGood) == rows.files && scan == ScanEnd::kAllRead ? 0 : 1;
}

// The line any other run of more than one file ends with, on the console and
// in the log: what was done, and what the files are now (a dry run: what
// would be done, and what they would then be). The run's status: 1 when a
// file was not handled as asked (a name that reaches nothing, a file that
// could not be read, corrected or deleted) or a folder could not be read,
// else 0; a dry run's is the run's.
int sum_up_run(const RowsSeen& rows, ScanEnd scan, bool dry_run) {
  if (rows.files > 1) {
    Report rep = new_report();
    to_both(rep,
            dry_run ? "Would handle %d files: %d written, %d deleted, %d failed; then %d good, %d not legal, "
                      "%d without a block, %d not Ogg, %d damaged, %d not readable.\n"
                    : "Handled %d files: %d written, %d deleted, %d failed; now %d good, %d not legal, "
                      "%d without a block, %d not Ogg, %d damaged, %d not readable.\n",
            rows.files, rows.count(Action::kPatched) + rows.count(Action::kRebuilt), rows.count(Action::kDeleted),
            rows.count(Action::kFailed), rows.count(Health::kGood), rows.count(Health::kNotLegal),
            rows.count(Health::kNoBlock), rows.count(Health::kNotOgg), rows.count(Health::kDamaged),
            rows.count(Health::kUnreadable));
    print_report(rep);
  }
  const bool all_handled = rows.count(Action::kFailed) == 0 && rows.count(Health::kUnreadable) == 0;
  return all_handled && scan == ScanEnd::kAllRead ? 0 : 1;
}

// Reads the table to apply, checks every row and plans the run: 0, or the
// status the run ends with, after its message.
int plan_apply(const std::string& name, ApplyPlan& plan) {
  const TableReadEnd read = plan.read_file(name, *table_format(name));
  switch (read.end) {
    case ReadEnd::kWhole:
      return 0;
    case ReadEnd::kProblem:
      break;
    case ReadEnd::kCannotOpen:
    case ReadEnd::kCannotRead:
      std::printf(read.end == ReadEnd::kCannotOpen ? "Can't open table file %s\n" : "Can't read table file %s\n",
                  out_name(name).c_str());
      std::fputs(reason_line().c_str(), stdout);
      return -3;
  }
  std::printf("Error in table %s, row %d, column %s: %s\n", out_name(name).c_str(), read.problem->row,
              out_name(read.problem->column).c_str(), read.problem->what.c_str());
  return -2;
}

// What the arguments came to other than a run: the help screen or the
// version (status 0), or a refused argument (-2). The text the reading
// collected comes first.
int finish_without_run(const Parsed& parsed) {
  std::fputs(parsed.text.c_str(), stdout);
  switch (parsed.outcome) {
    case ParseOutcome::kShowHelp:
      std::fputs(help_screen().c_str(), stdout);
      return 0;
    case ParseOutcome::kShowVersion:
      std::fputs(version_line().c_str(), stdout);
      return 0;
    case ParseOutcome::kError:
    case ParseOutcome::kRun:
      break;
  }
  std::puts("ERROR: wrong arguments.");
  std::fputs(help_screen().c_str(), stdout);
  return -2;
}

// What the settings ask for that cannot be done: the run's status after its
// message, or 0.
int refused_inputs(const RunSettings& s) {
  const bool applying = !s.apply_name.empty();
  if (s.inputs.empty() && s.folder.empty() && !applying) {
    std::printf("No input File or Folder\n");
    return -4;
  }
  // A table to apply names the files of the run itself.
  const bool named = !s.inputs.empty();
  if (applying ? named || !s.folder.empty() : named && !s.folder.empty()) {
    std::printf("CONFLICT. File & Folder is set.\n");
    return -5;
  }
  // A check writes nothing: it does not go with options that write.
  const FileSettings& f = s.file;
  if (f.check && (f.correction != Correction::kNone || f.delete_good || f.correct_always || applying)) {
    std::printf("CONFLICT. --check & -C/-D/-Y/--apply is set.\n");
    return -5;
  }
  return 0;
}

// A table not put in place: the old one stays as it was, which standard
// error says.
void table_left(const std::string& name) {
  std::fprintf(stderr, "Table %s left as it was: the run did not finish.\n",
               shown_on(process_output.stderr_terminal, name).c_str());
}

// The table could not be written: the run's status after the messages.
int table_failed(const std::string& name) {
  std::printf("Can't write table file %s\n", out_name(name).c_str());
  std::fputs(reason_line().c_str(), stdout);
  table_left(name);
  return -3;
}

// How the table ended, told: the run's status.
int table_told(TableEnd end, const std::string& name, int status) {
  switch (end) {
    case TableEnd::kInPlace:
    case TableEnd::kSame:
      break;
    case TableEnd::kStopped:
      table_left(name);
      break;
    case TableEnd::kFailed:
      return table_failed(name);
    case TableEnd::kFolderNotSynced:
      std::printf("!!! --- Error: unable to sync the folder of %s\n", out_name(name).c_str());
      std::fputs(reason_line().c_str(), stdout);
      return -3;
  }
  return status;
}

// ---- the journal ----------------------------------------------------------------

// When the run began, for the log's stamps and the journal's name.
struct Started {
  std::time_t time;
  std::tm local;
};

// The journal could not be written: the run's status after the message.
int journal_failed(const std::string& shown, const platform::Failure& why) {
  std::printf("Can't write journal %s\n", out_name(shown).c_str());
  std::fputs(reason_line(why).c_str(), stdout);
  return -3;
}

// A run that writes sound files keeps a journal of their changes, unless
// --journal=none: opened before any file is touched. False when it cannot
// be, and then `shown` names it for the message.
bool keeps_journal(const RunSettings& s) {
  const FileSettings& f = s.file;
  return (f.correction != Correction::kNone || !s.apply_name.empty()) && !f.dry_run && !f.check &&
         s.journal_name != kNoJournal;
}
bool open_journal(const RunSettings& s, const Started& start, const std::string& names_from, JournalWriter& journal,
                  std::string& shown) {
  std::string from = names_from;
  if (from.empty() && !platform::current_folder(from)) {
    shown = s.journal_name.empty() ? "tarnwick" : s.journal_name;
    return false;
  }
  return open_run_journal(journal, s.journal_name, start.time, {stamp_of(start.local), from}, shown);
}

// The run is over: every entry on disk, a journal of no change gone, and
// the journals past the newest kept removed once this one stays. The run's
// status.
int journal_finished(const RunSettings& s, JournalWriter& journal, const std::string& shown, int status) {
  if (!journal.finish()) return journal_failed(shown, journal.failure());
  if (journal.kept()) prune_journals(s.journal_name);
  return status;
}

// ---- the undo ---------------------------------------------------------------------

// What goes with --undo: a log, a dry run, the journal's place; the options
// that name files or change them do not.
int refused_beside_undo(const RunSettings& s) {
  const FileSettings& f = s.file;
  if (!s.inputs.empty() || !s.folder.empty() || f.correction != Correction::kNone || f.delete_good ||
      f.correct_always || !s.apply_name.empty() || f.check || !s.table_name.empty()) {
    std::printf("CONFLICT. --undo & files/-F/-C/-D/-Y/--apply/--check/--table is set.\n");
    return -5;
  }
  return 0;
}

// The journal to take back, read: 0, or the status after the message.
int read_undone(const RunSettings& s, JournalRead& read) {
  std::string path;
  std::string where;
  const std::string setting = s.journal_name == kNoJournal ? std::string() : s.journal_name;
  if (!journal_to_undo(s.undo_name, setting, path, where)) {
    if (where.empty()) {
      std::printf("No journal to undo\n");
      std::fputs(reason_line().c_str(), stdout);
    } else {
      std::printf("No journal to undo in %s\n", out_name(where).c_str());
    }
    return -4;
  }
  read = read_journal(path);
  switch (read.end) {
    case JournalReadEnd::kRead:
      return 0;
    case JournalReadEnd::kCannotRead:
      std::printf("Can't read journal %s\n", out_name(path).c_str());
      std::fputs(reason_line().c_str(), stdout);
      return -3;
    case JournalReadEnd::kNotJournal:
      break;
  }
  std::printf("Error in journal %s: not a journal of this program\n", out_name(path).c_str());
  return -2;
}

// Every file of the journal put back, in the byte order of their names
// (entries go into a journal as files get ready, in no fixed order), until
// the run is asked to stop.
void undo_files(const JournalRead& read, const UndoSettings& u) {
  std::vector<const JournalEntry*> entries;
  for (const JournalEntry& entry : read.entries) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const JournalEntry* a, const JournalEntry* b) { return a->name < b->name; });
  for (const JournalEntry* entry : entries) {
    if (run_stopping()) return;
    Report rep = new_report();
    undo_file(rep, *entry, u);
    print_report(rep);
  }
}

// --undo: the journal read, the run's own journal opened (its names count
// from where the undone run's did), the log, and every file put back.
int undo_with(const RunSettings& s, const Started& start) {
  if (const int refused = refused_beside_undo(s); refused != 0) return refused;
  JournalRead read;
  if (const int refused = read_undone(s, read); refused != 0) return refused;
  platform::catch_stop_signals();
  JournalWriter journal;
  std::string shown;
  const bool journaled = !s.file.dry_run && s.journal_name != kNoJournal;
  if (journaled && !open_journal(s, start, read.head.names_from, journal, shown))
    return journal_failed(shown, platform::last_failure());
  File log;
  if (!s.log_name.empty() && !open_log(log, s.log_name, s.append_log, start.local)) return -3;
  undo_files(read, {read.head.stamp, read.head.names_from, s.file.dry_run, journaled ? &journal : nullptr});
  if (std::fflush(stdout) != 0) platform::request_stop(platform::StopCause::kOutputFailed);
  const bool stopped = platform::stop_requested() != platform::StopCause::kNone;
  if (stopped) report_stop(platform::stop_requested());
  int status = 0;
  if (journaled) status = journal_finished(s, journal, shown, status);
  if (log) close_log(log, s.log_name, take_time());
  return end_if_stopped(stopped, status);
}

// The run with its settings read: the checks of the input, the confirmation
// of a deleting run, the journal, the log, and the input handled. `start` is
// when the run began.
int run_with(RunSettings s, const Started& start) {
  if (s.undo) return undo_with(s, start);
  if (const int refused = refused_inputs(s); refused != 0) return refused;
  const bool applying = !s.apply_name.empty();
  const FileSettings& f = s.file;
  ApplyPlan plan;
  if (applying) {
    if (const int refused = plan_apply(s.apply_name, plan); refused != 0) return refused;
  }

  // A dry run deletes nothing, and asks nothing.
  if (f.delete_good && !f.dry_run && !confirmed()) return end_if_stopped(false, 0);
  platform::catch_stop_signals();

  // The journal, before any file is touched.
  JournalWriter journal;
  std::string journal_shown;
  if (keeps_journal(s) && !open_journal(s, start, {}, journal, journal_shown))
    return journal_failed(journal_shown, platform::last_failure());
  if (keeps_journal(s)) s.file.journal = &journal;

  TableOutput table;
  if (!s.table_name.empty() && !table.open(s.table_name)) return table_failed(s.table_name);
  File log;
  if (!s.log_name.empty() && !open_log(log, s.log_name, s.append_log, start.local)) return -3;

  RowsSeen rows;
  if (!s.table_name.empty()) rows.table = &table;
  const ScanEnd scan = handle_input(s, applying ? &plan : nullptr, rows);
  // A run that went to its end sums up what it found and did.
  int status = 0;
  if (!run_stopping()) status = f.check ? sum_up_check(rows, scan) : sum_up_run(rows, scan, f.dry_run);
  // Every report is out, or standard output has failed.
  if (std::fflush(stdout) != 0) platform::request_stop(platform::StopCause::kOutputFailed);
  // The table of the files handled, in place unless the run was stopped.
  const std::optional<TableEnd> table_end =
      s.table_name.empty() ? std::nullopt : std::optional<TableEnd>(table.finish());
  // What stopped the run goes into the log before its end stamp.
  const bool stopped = platform::stop_requested() != platform::StopCause::kNone;
  if (stopped) report_stop(platform::stop_requested());
  if (table_end) status = table_told(*table_end, s.table_name, status);
  if (s.file.journal != nullptr) status = journal_finished(s, journal, journal_shown, status);

  if (log) close_log(log, s.log_name, take_time());
  // A signal that came while the log was closed still ends the run as it
  // asks, after its word.
  return end_if_stopped(stopped, status);
}

}  // namespace

int run(int argc, const char* const* argv) {
  // The start stamp's instant, before any argument or prompt.
  const std::time_t now = std::time(nullptr);
  const Started start{now, platform::local_time(now)};
  platform::ignore_broken_pipe();  // before anything is written

  if (argc <= 1) {
    std::printf("%s\n", kBanner);
    std::puts("ERROR:USAGE ERROR");
    std::puts("TRY '-h' FOR HELP");
    return 1;
  }

  // Each stream judged on its own, before the first message that may name a
  // file: a name on a terminal shows its control bytes as \xHH.
  process_output.stdout_terminal = platform::stdout_is_terminal();
  process_output.stderr_terminal = platform::stderr_is_terminal();
  const Parsed parsed = parse_command_line(argc, argv, process_output.stdout_terminal);
  if (parsed.outcome != ParseOutcome::kRun) return finish_without_run(parsed);
  std::fputs(parsed.text.c_str(), stdout);
  return run_with(parsed.settings, start);
}

}  // namespace tarnwick
