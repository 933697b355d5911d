// The run driver: the deletion prompt and its reply, the log file, and the
// early ends with their exit statuses.
#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// sizeof counts the terminating zero, so 1 is taken off to get the visible length. The literal is
// a second copy of the text in kPrompt, so a change of the prompt has to be made in both places.
static_assert(sizeof("ATTENTION! All good file(s) with ogg-comment will be deleted! (y/n)> ") - 1 == 69);

std::vector<Case> prompts() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  std::vector<Case> v;
  // Only the first character of the first line counts.
  for (const std::string reply : {"y\n", "Y\n", "Yes please\n", "y", "y\r\n", "yn\nn\n"})
    v.push_back({.name = named_by("confirmed", {reply}),
                 .args = {"-D", "a.ogg"},
                 .input = reply,
                 .files = {ogg("a.ogg", "good_reference_vendor")},
                 .out = kPrompt + r92 + kDeleted,
                 .after = {deleted("a.ogg")}});
  for (const std::string reply : {"n\n", "N\n", "\n", " y\n", "", "n\ny\n", "\ty\n", "x"})
    v.push_back({.name = named_by("declined", {reply}),
                 .args = {"-D", "a.ogg"},
                 .input = reply,
                 .files = {ogg("a.ogg", "good_reference_vendor")},
                 .out = kPrompt});

  // A declined run neither creates nor empties the log.
  v.push_back({.name = "declined_keeps_log",
               .args = {"-D", "-l", "a.ogg"},
               .input = "n\n",
               .files = {ogg("a.ogg", "good_reference_vendor"), file("tarnwick.log", std::string("earlier run\n"))},
               .out = kPrompt});
  v.push_back({.name = "declined_makes_no_log",
               .args = {"-lrun.log", "-D", "a.ogg"},
               .input = "N\n",
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = kPrompt});
  // The prompt comes before the log is opened.
  v.push_back({.name = "confirmed_log_fails",
               .args = {"-D", "-lnodir/run.log", "a.ogg"},
               .input = "y\n",
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = kPrompt + "Can't open log file nodir/run.log\n" + kMissing,
               .status = -3});
  v.push_back({.name = "declined_log_unopenable",
               .args = {"-D", "-lnodir/run.log", "a.ogg"},
               .input = "n\n",
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = kPrompt});
  // Without "-D" nothing is asked and nothing read.
  v.push_back({.name = "no_prompt_without_delete",
               .args = {"a.ogg"},
               .input = "n\n",
               .files = {ogg("a.ogg", "good_reference_vendor")},
               .out = r92});
  // A single named folder goes through the prompt and the log as a single file does.
  v.push_back({.name = "named_folder_logged",
               .args = {"-D", "-lrun.log", "sub"},
               .input = "y\n",
               .files = {ogg("sub/a.ogg", "good_reference_vendor")},
               .out = kPrompt + con("good_reference_vendor", "{D}{S}sub{S}a.ogg") + kDeleted,
               .log = "run.log",
               .log_body = log_of("good_reference_vendor", "{D}{S}sub{S}a.ogg") + kDeleted,
               .after = {deleted("sub/a.ogg")}});
  return v;
}
TARNWICK_E2E_SUITE(DriverPrompt, prompts());

std::vector<Case> logs() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  const std::string l92 = log_of("good_reference_vendor", "a.ogg");
  const std::string size = "file:a.ogg size: " + std::to_string(fx("not_legal_quality0").bytes.size()) + " \n";
  return {
      {.name = "log_written",
       .args = {"-l", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = r92,
       .log = "tarnwick.log",
       .log_body = l92},
      {.name = "log_replaced",
       .args = {"-l", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), file("tarnwick.log", std::string(5000, 'o'))},
       .out = r92,
       .log = "tarnwick.log",
       .log_body = l92},
      {.name = "log_after_confirmation",
       .args = {"-D", "-l", "a.ogg"},
       .input = "y\n",
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = kPrompt + r92 + kDeleted,
       .log = "tarnwick.log",
       .log_body = l92 + kDeleted,
       .after = {deleted("a.ogg")}},
      // The console and the log each get their own summary; the vendor, its
      // warning and the hex dump go to both.
      {.name = "log_at_level_2",
       .args = {"-IH", "-lrun.log", "a.ogg"},
       .files = {ogg("a.ogg", "not_legal_quality0")},
       .out = size + "vendor: Tarnwick test encoder\nWarning: !!! File can't edit from Vantorel.exe\n"
                     "comment: 00 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n"
                     "Warning! Not legal ogg-comment !!!\n"
                     "Q: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n",
       .log = "run.log",
       .log_body = size + "vendor: Tarnwick test encoder\nWarning: !!! File can't edit from Vantorel.exe\n"
                          "comment: 00 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n"
                          "Warning! Not legal ogg-comment !!!\n"
                          "Q: 0 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n"},
      // Failures the probe reports on the console only leave the log with its stamps.
      {.name = "log_missing_file",
       .args = {"-l", "a.ogg"},
       .out = "Cant open input file a.ogg\n" + kMissing,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = ""},
      {.name = "log_folder_unopenable",
       .args = {"-l", "-Fnope"},
       .err = "cannot open directory: nope\n" + kMissing,
       .status = 1,
       .log = "tarnwick.log",
       .log_body = ""},
      {.name = "no_log_no_stamps", .args = {"a.ogg"}, .files = {ogg("a.ogg", "good_reference_vendor")}, .out = r92},
      {.name = "log_unopenable",
       .args = {"-lnodir/x.log", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = "Can't open log file nodir/x.log\n" + kMissing,
       .status = -3},
      {.name = "log_is_a_folder",
       .args = {"-llogs", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir("logs")},
       .out = "Can't open log file logs\n" + kIsFolder,
       .status = -3},
  };
}
TARNWICK_E2E_SUITE(DriverLog, logs());

// With --append the log keeps what it held, and the run's start stamp, its
// messages and its end stamp follow; without it the log is replaced (above).
std::vector<Case> appended_logs() {
  const std::string r92 = con("good_reference_vendor", "a.ogg");
  const std::string l92 = log_of("good_reference_vendor", "a.ogg");
  const std::string earlier =
      "Start: 20270101 10:00:00\n\nfile:old.ogg size: 300 \nVery small file\n\nEnd: 20270101 10:00:01\n";
  auto appended = [&](std::string name, std::vector<std::string> args, std::vector<Entry> files, std::string log,
                      std::string before) {
    files.push_back(ogg("a.ogg", "good_reference_vendor"));
    const bool config = args.front() == "-fcfg.txt" || args.at(1) == "-fcfg.txt";
    return Case{.name = std::move(name),
                .args = std::move(args),
                .files = std::move(files),
                .out = (config ? "Config file: cfg.txt\n" : "") + r92,
                .log = std::move(log),
                .log_body = l92,
                .log_before = std::move(before)};
  };
  return {
      appended("after_an_earlier_run", {"-l", "--append", "a.ogg"}, {file("tarnwick.log", earlier)}, "tarnwick.log",
               earlier),
      // Whatever the log held, to its last byte, even without a line end.
      appended("after_text_without_line_end", {"--append", "-lrun.log", "a.ogg"},
               {file("run.log", std::string("notes"))}, "run.log", "notes"),
      appended("from_the_configuration_file", {"-fcfg.txt", "a.ogg"},
               {file("run.log", earlier), file("cfg.txt", std::string("log_file = run.log\nappend\n"))}, "run.log",
               earlier),
      // A log that is not there is made, as without --append.
      appended("new_log", {"--append", "-lrun.log", "a.ogg"}, {}, "run.log", ""),
      // "append = no" in the configuration file turns it off again.
      appended("turned_off", {"--append", "-fcfg.txt", "a.ogg"},
               {file("run.log", earlier), file("cfg.txt", std::string("log_file = run.log\nappend = no\n"))}, "run.log",
               ""),
      // Without -l there is no log to add to; a declined deletion leaves the log as it was.
      {.name = "without_log",
       .args = {"--append", "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor")},
       .out = r92},
      {.name = "declined_keeps_log",
       .args = {"-D", "-l", "--append", "a.ogg"},
       .input = "n\n",
       .files = {ogg("a.ogg", "good_reference_vendor"), file("tarnwick.log", earlier)},
       .out = kPrompt},
  };
}
TARNWICK_E2E_SUITE(DriverAppend, appended_logs());

// The reference vendor's initial record at level 2, as a game file holds it.
std::vector<Case> reference_report() {
  const Bytes b = with_record("good_reference_vendor", fixtures::initial_record());
  const std::string size = "file:a.ogg size: " + std::to_string(b.size()) + " \n";
  const std::string head = size +
                           "vendor: Xiph.Org libVorbis I 20050304\n"
                           "comment: 03 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n";
  return {{.name = "level_2_initial",
           .args = {"-IH", "-l", "a.ogg"},
           .files = {file("a.ogg", b)},
           .out = head + "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n",
           .log = "tarnwick.log",
           .log_body = head + "Q: 3 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n"}};
}
TARNWICK_E2E_SUITE(DriverReport, reference_report());

}  // namespace
}  // namespace tarnwick::e2e
