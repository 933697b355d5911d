// The run driver and the per-file policy. The policy judges success only by a
// fresh probe of the file; the results of the patch and of the page walker are
// never consulted.
#include "driver.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "cmdline.h"
#include "comment.h"
#include "foldersync.h"
#include "handles.h"
#include "jobs.h"
#include "oggnav.h"
#include "platform.h"
#include "scan.h"
#include "settings.h"

namespace tarnwick {

namespace {

constexpr int kQuiet = 10;

bool is_good(int status) { return status == 5 || status == 92; }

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

// Without -j: a run that only reports reads 255 bytes a file, less than it
// costs to hand a file to another thread; a run that writes waits on the disk
// for every file, and several files at once keep it busy.
unsigned default_jobs() { return cor_file == 0 && del_file == 0 ? 1 : kDefaultJobs; }

// The policy after the rebuild (or without one): a quiet probe decides
// whether the rebuild made the file good, else the in-place patch may follow.
void after_rebuild(FileCase& c, bool rebuilt) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  if (rebuilt) {
    c.ogg_status = get_ogg_info(rep, fname, kQuiet);
    if (is_good(c.ogg_status)) {
      output_log(1, rep, "Correct ogg-comment completed.\n");
      c.result = 1;
      return;
    }
  }

  if (c.ogg_status == 3 || c.ogg_status == 90 || cor_alws != 0) {
    // The page checksums are repaired first, and the record then goes out
    // together with its page's checksum: each step leaves a file that reads
    // whole, and a run cut short is finished by the next. A walk that could
    // not read the file or write a repair leaves the record alone.
    if (oggnav(rep, fname, 1) != kWalkIoError && correct_ogg_info(rep, fname, 0) == kRecordAlone)
      (void)oggnav(rep, fname, 1);
    c.ogg_status = get_ogg_info(rep, fname, info_ogg);
    if (is_good(c.ogg_status)) {
      output_log(1, rep, "Correct ogg-comment completed.\n");
      c.result = 1;
      return;
    }
    output_log(1, rep, "Error, when correct ogg-comment.\n");
    c.result = 0;
    return;
  }

  output_log(1, rep, "Can't correct ogg-comment.\n");
  c.result = 0;
}

}  // namespace

bool start_file(FileCase& c) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  c.ogg_status = get_ogg_info(rep, fname, info_ogg);

  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away.
  if (is_good(c.ogg_status) && cor_file != 0) remove_leftover(fname);

  if (is_good(c.ogg_status) && cor_alws == 0) {
    if (del_file != 0) {
      if (!platform::remove_file(fname)) {
        output_log(1, rep, "Error in deleting a file.\n");
      } else {
        output_log(1, rep, "File deleted.\n");
      }
    }
    return true;
  }
  if (cor_file == 0) return true;

  // No single 24-byte comment: rebuild the header, then probe quietly. The
  // rebuilt copy is written here and put in place by finish_file, or by
  // commit_rebuilds and end_file.
  if ((c.ogg_status >= 0 && c.ogg_status <= 2) || c.ogg_status == 90) {
    if (rewrite_begin(rep, fname, c.rewrite) == 0) return false;
    after_rebuild(c, true);
    return true;
  }
  after_rebuild(c, false);
  return true;
}

void end_file(FileCase& c) {
  // Going, the rebuild takes the old content away from the temporary name.
  c.rewrite.reset();
  after_rebuild(c, true);
}

void finish_file(FileCase& c) {
  (void)rewrite_end(c.rep, *c.rewrite);
  end_file(c);
}

void commit_rebuilds(std::span<FileCase* const> batch) {
  // One sync of each file system puts every copy on disk before any of them
  // takes its file's place; where that fails (or the system has no such
  // sync), each copy is synced on its own.
  std::map<std::uint64_t, bool> synced;  // by device
  for (FileCase* c : batch) {
    const std::uint64_t dev = c->rewrite->info.id.dev;
    if (!synced.count(dev)) synced[dev] = platform::sync_file_system(c->rewrite->temp.fd());
  }
  std::map<std::uint64_t, const FileCase*> replaced;  // one replaced file per device
  for (FileCase* c : batch) {
    (void)rewrite_commit(c->rep, *c->rewrite, synced[c->rewrite->info.id.dev]);
    if (c->rewrite->replaced) replaced.emplace(c->rewrite->info.id.dev, c);
  }
  // And one more sync makes the replaces durable before any is reported.
  std::map<std::uint64_t, bool> durable;
  for (const auto& [dev, c] : replaced) {
    const platform::Fd folder = platform::open_regular(c->rewrite->target.c_str(), platform::Access::kRead);
    durable[dev] = folder && platform::sync_file_system(folder);
  }
  for (FileCase* c : batch) {
    if (c->rewrite->replaced && !durable[c->rewrite->info.id.dev] &&
        !sync_folder_shared(platform::folder_of(c->rewrite->target)))
      report_folder_sync_failure(c->rep, *c->rewrite);
  }
}

int one_ogg_file(Report& rep, const char* fname) {
  FileCase c;
  c.fname = fname;
  c.rep = std::move(rep);
  if (!start_file(c)) finish_file(c);
  rep = std::move(c.rep);
  return c.result;
}

int run(int argc, const char* const* argv) {
  take_time();  // the start stamp's instant, before any argument or prompt

  if (argc <= 1) {
    std::printf("%s\n", mod_ver);
    std::puts("ERROR:USAGE ERROR");
    std::puts("TRY '-h' FOR HELP");
    return 1;
  }

  init_to_defaults();
  if (parse_cmd(argc, argv) == -1) {
    std::puts("ERROR: wrong arguments.");
    print_help();
    return -2;
  }

  if (is_empty(inp_file) && is_empty(inp_Folder)) {
    std::printf("No input File or Folder\n");
    return -4;
  }
  if (!is_empty(inp_file) && !is_empty(inp_Folder)) {
    std::printf("CONFLICT. File & Folder is set.\n");
    return -5;
  }

  if (del_file != 0 && !confirmed()) return 0;

  File log;
  if (!is_empty(log_file)) {
    log = open_file(log_file.data(), platform::kLogMode);
    if (!log) {
      std::printf("Can't open log file %s\n", log_file.data());
      return -3;
    }
    flog = log.get();
    Report start = new_report();
    output_log(0, start, "Start: %04d%02d%02d %02d:%02d:%02d\n\n", tml.tm_year + 1900, tml.tm_mon + 1, tml.tm_mday,
               tml.tm_hour, tml.tm_min, tml.tm_sec);
    print_report(start);
  }

  if (!is_empty(inp_Folder)) {
    Jobs jobs(job_cnt != 0 ? job_cnt : default_jobs());
    scandir(inp_Folder.data(), jobs);
  } else {
    // A single file is handled here, without a worker.
    Report rep = new_report();
    (void)one_ogg_file(rep, inp_file.data());
    print_report(rep);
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
    if (!close_checked(log)) std::fprintf(stderr, "Can't write log file %s\n", log_file.data());
  }
  return 0;
}

}  // namespace tarnwick
