// Names of files and folders on a terminal. A name may hold bytes that a
// terminal takes for commands (set the window title, clear the screen); on a
// terminal every such byte shows as \xHH, each stream judged on its own,
// while a redirected stream and the log keep the name's bytes as they are.
// Every case runs three times: both streams redirected, standard output on a
// terminal, standard error on a terminal.
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// A name's bytes, and what a terminal must be given for them.
struct Name {
  const char* label;
  std::string raw;
  std::string shown;
  Needs needs;  // kLinux where a Windows name cannot hold the bytes
  // The same where the name goes to a terminal. wine's C runtime hands what
  // the Windows program writes to its console on byte by byte, each byte
  // taken as a Latin-1 character: a character beyond ASCII cannot reach the
  // terminal below as the program wrote it.
  Needs on_terminal = needs;
};

const Name kTitle{"title", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07", Needs::kLinux};
const Name kClear{"clear", "\x1b[2J", "\\x1B[2J", Needs::kLinux};
// A C1 control as a raw byte (not UTF-8), and as a UTF-8 character.
const Name kCsi{"csi_byte", std::string("\x9b") + "2J", "\\x9B2J", Needs::kLinux};
const Name kOsc{"osc_character", std::string("\xc2\x9d") + "0;x", "\\xC2\\x9D0;x", Needs::kAny};
// Characters stay as they are; "ш" is D1 88, a C1 value as its second byte.
const Name kStep{"cyrillic", "шаг", "шаг", Needs::kAny, Needs::kLinux};

// An argument holds any byte on both systems; a Windows file name holds no
// control character, so these run there too when no such file is made.
Name in_argument(Name n) {
  if (n.raw.find('\x9b') == std::string::npos) n.needs = n.on_terminal = Needs::kAny;
  return n;
}

// A case written once, "<1>" (and "<2>") where the names stand. Arguments,
// files and the log hold the names' bytes, and so does a redirected stream;
// a stream on a terminal holds what the terminal must be given.
struct Scene {
  Case c;
  std::vector<Name> names;
};

std::string put_names(std::string s, const std::vector<Name>& names, bool shown) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string mark = "<" + std::to_string(i + 1) + ">";
    const std::string& with = shown ? names[i].shown : names[i].raw;
    for (std::size_t p = s.find(mark); p != std::string::npos; p = s.find(mark, p + with.size()))
      s.replace(p, mark.size(), with);
  }
  return s;
}

Case on(const Scene& s, OnTerminal streams) {
  Case c = s.c;
  const auto raw = [&](const std::string& t) { return put_names(t, s.names, false); };
  for (const Name& n : s.names) {
    c.name += "_" + std::string(n.label);
    if ((streams == OnTerminal::kNone ? n.needs : n.on_terminal) == Needs::kLinux) c.needs = Needs::kLinux;
  }
  static const char* const kStreams[] = {"redirected", "stdout_terminal", "stderr_terminal", "both_terminal"};
  c.name += "_" + std::string(kStreams[static_cast<int>(streams)]);
  c.terminal = streams;
  for (std::string& a : c.args) a = raw(a);
  for (Entry& e : c.files) {
    e.path = raw(e.path);
    // A link's target, a text file's lines (an Ogg file holds no "<1>").
    e.bytes = text_bytes(raw(std::string(e.bytes.begin(), e.bytes.end())));
  }
  for (After& a : c.after) a.path = raw(a.path);
  c.out = put_names(c.out, s.names, streams == OnTerminal::kOut);
  c.err = put_names(c.err, s.names, streams == OnTerminal::kErr);
  c.log = raw(c.log);
  c.log_body = raw(c.log_body);
  return c;
}

std::vector<Case> on_each_stream(const std::vector<Scene>& scenes) {
  std::vector<Case> v;
  for (const Scene& s : scenes)
    for (const OnTerminal t : {OnTerminal::kNone, OnTerminal::kOut, OnTerminal::kErr}) v.push_back(on(s, t));
  return v;
}

// The names in the reports of the files, on standard output.
std::vector<Scene> reports() {
  std::vector<Scene> v;
  for (const Name& n : {kTitle, kCsi, kOsc, kStep})
    v.push_back({{.name = "size_line",
                  .args = {"-lrun.log", "a<1>.ogg"},
                  .files = {ogg("a<1>.ogg", "good_reference_vendor")},
                  .out = con("good_reference_vendor", "a<1>.ogg"),
                  .log = "run.log",
                  .log_body = log_of("good_reference_vendor", "a<1>.ogg")},
                 {n}});
  // A folder's and a file's name in the full name the scan builds.
  for (const auto& [folder, file] : std::vector<std::pair<Name, Name>>{{kTitle, kCsi}, {kOsc, kStep}})
    v.push_back({{.name = "scanned",
                  .args = {"-F<1>", "-lrun.log"},
                  .files = {ogg("<1>/<2>.ogg", "good_reference_vendor")},
                  .out = con("good_reference_vendor", "{D}{S}<1>{S}<2>.ogg"),
                  .log = "run.log",
                  .log_body = log_of("good_reference_vendor", "{D}{S}<1>{S}<2>.ogg")},
                 {folder, file}});
  for (const Name& n : {kClear, kOsc}) {
    v.push_back({{.name = "cannot_open",
                  .args = {"-lrun.log", "<1>.ogg"},
                  .out = con("missing", "<1>.ogg"),
                  .status = 1,
                  .log = "run.log",
                  .log_body = log_of("missing", "<1>.ogg")},
                 {in_argument(n)}});
  }
  // The rebuild names its copy when it cannot make it.
  for (const Name& n : {kClear, kOsc})
    v.push_back({{.name = "copy_cannot_be_made",
                  .args = {"-C", "<1>.ogg"},
                  .files = {ogg("<1>.ogg", "no_block_tagged"), dir("<1>.ogg~.tmp")},
                  .out = con("no_block_tagged", "<1>.ogg") + "!!! Error opening new_file: <1>.ogg~.tmp\n" + kIsFolder +
                         kCantCorrect,
                  .status = 1},
                 {n}});
  return v;
}
TARNWICK_E2E_SUITE(TerminalReports, on_each_stream(reports()));

// The scan's notes, on standard error among the reports on standard output.
std::vector<Scene> notes() {
  std::vector<Scene> v;
  for (const Name& n : {kTitle, kOsc})
    v.push_back({{.name = "second_name",
                  .args = {"-lrun.log", "a<1>.ogg", "./a<1>.ogg"},
                  .files = {ogg("a<1>.ogg", "good_reference_vendor")},
                  .out = con("good_reference_vendor", "a<1>.ogg"),
                  .err = "already handled in this run, skipped: ./a<1>.ogg\n",
                  .log = "run.log",
                  .log_body = log_of("good_reference_vendor", "a<1>.ogg")},
                 {n}});
  for (const Name& n : {kClear, kCsi})
    v.push_back(
        {{.name = "no_folder", .args = {"-F<1>"}, .err = "cannot open directory: <1>\n" + kMissing, .status = 1},
         {in_argument(n)}});
  // A log that takes no byte: the message that says so names it.
  v.push_back({{.name = "log_not_written",
                .args = {"-l<1>.log", "x.ogg"},
                .files = {link("<1>.log", "/dev/full")},
                .out = con("missing", "x.ogg"),
                .err = "Can't write log file <1>.log\n  reason: no space left on the device\n",
                .status = 1},
               {kTitle}});
  return v;
}
TARNWICK_E2E_SUITE(TerminalNotes, on_each_stream(notes()));

// What the front end says of its arguments before any file, on standard output.
std::vector<Scene> arguments() {
  std::vector<Scene> v;
  for (const Name& n : {kTitle, kCsi}) {
    const std::vector<Name> name = {in_argument(n)};
    v.push_back({{.name = "log_cannot_open",
                  .args = {"-lnone/<1>.log", "x.ogg"},
                  .out = "Can't open log file none/<1>.log\n" + kMissing,
                  .status = -3},
                 name});
    v.push_back({{.name = "config_missing",
                  .args = {"-f<1>.cfg"},
                  .out = "Config file: <1>.cfg\nConfig file <1>.cfg not found.\n" + kMissing +
                         "Config file <1>.cfg not found\n" + kMissing + kWrong,
                  .status = -2},
                 name});
    v.push_back({{.name = "config_missing_long",
                  .args = {"--cfg_file=<1>.cfg", "x.ogg"},
                  .out = "Config file <1>.cfg not found.\n" + kMissing + con("missing", "x.ogg"),
                  .status = 1},
                 name});
    // A line of a configuration file is content: its bytes are escaped too.
    v.push_back({{.name = "config_line",
                  .args = {"--cfg_file=c.cfg"},
                  .files = {file("c.cfg", "<1> = 1\ninp_file = x.ogg\n")},
                  .out = "Ignored entry in c.cfg, line 1: <1> = 1\n" + con("missing", "x.ogg"),
                  .status = 1},
                 name});
    v.push_back(
        {{.name = "wrong_value", .args = {"-j<1>"}, .out = "Error in command: -j<1>\n" + kWrong, .status = -2}, name});
    v.push_back({{.name = "unknown_option", .args = {"-<1>"}, .out = unknown("-<1>") + kWrong, .status = -2}, name});
  }
  return v;
}
TARNWICK_E2E_SUITE(TerminalArguments, on_each_stream(arguments()));

}  // namespace
}  // namespace tarnwick::e2e
