// What only the Windows program does, because Windows does not do it for the
// program: wildcards in the names typed (a Windows shell hands "*.ogg" on as
// typed), and a console of its own held open until Enter (a program started
// by a double click gets one, which would close with it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "ogg_builder.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// The folder every wildcard case runs in: names in mixed case, a dot file,
// a file one folder down, names beyond ASCII.
std::vector<Entry> mixed_names() {
  return {ogg("a.ogg", "good_reference_vendor"),
          ogg("B.ogg", "good_other_vendor"),
          ogg("c.OGG", "no_block_tagged"),
          ogg(".hidden.ogg", "not_legal_quality0"),
          ogg("sub/x.ogg", "good_reference_vendor"),
          ogg("notes.txt", "too_small"),
          ogg("\xC3\xA9.ogg", "good_reference_vendor"),
          ogg("\xC3\x89"
              "a.ogg",
              "good_other_vendor")};
}

Case expands(std::string name, std::vector<std::string> args, std::string out, int status = 0) {
  return {.name = std::move(name),
          .args = std::move(args),
          .files = mixed_names(),
          .out = std::move(out),
          .status = status,
          .needs = Needs::kWindows};
}

std::vector<Case> wildcards() {
  const std::string a = con("good_reference_vendor", "a.ogg");
  const std::string b = con("good_other_vendor", "B.ogg");
  const std::string c = con("no_block_tagged", "c.OGG");
  const std::string e_small = con("good_reference_vendor", "\xC3\xA9.ogg");
  const std::string e_capital = con("good_other_vendor",
                                    "\xC3\x89"
                                    "a.ogg");
  const std::string cant = "Cant open input file ";
  return {
      // Names in order without regard to case (byte order would put B first),
      // "?" one character however many bytes it takes; the dot file only for
      // a pattern that begins with a dot.
      expands("star", {"*.ogg"}, a + b + c + e_small + e_capital + handled({.good = 4, .no_block = 1})),
      expands("question_mark", {"?.ogg"}, a + b + c + e_small + handled({.good = 3, .no_block = 1})),
      expands("pattern_in_capitals", {"*.OGG", "notes.txt"},
              a + b + c + e_small + e_capital + con("too_small", "notes.txt") +
                  handled({.good = 4, .no_block = 1, .not_ogg = 1})),
      expands("dot_file", {".*"}, con("not_legal_quality0", ".hidden.ogg")),
      // Every entry that matches, folders too, each in its place among the
      // other names.
      expands("folders_too", {"s*", "a.ogg"},
              con("good_reference_vendor", "{D}{S}sub{S}x.ogg") + a + handled({.good = 2})),
      // The folder part stays as typed, with either separator.
      expands("in_a_folder", {"sub\\*.ogg"}, con("good_reference_vendor", "sub\\x.ogg")),
      expands("in_a_folder_slash", {"sub/?.OGG"}, con("good_reference_vendor", "sub/x.ogg")),
      // UTF-8 names, letters without regard to case beyond ASCII.
      expands("non_ascii", {"\xC3\xA9*"}, e_small + e_capital + handled({.good = 2})),
      // What matches nothing reaches the program as typed, and reaches no file.
      expands("no_match", {"nomatch*.ogg"}, cant + "nomatch*.ogg\n" + kMissing, 1),
      expands("wildcard_in_folder_part", {"s?b\\x.ogg"}, cant + "s?b\\x.ogg\n" + kMissing, 1),
  };
}
TARNWICK_E2E_SUITE(Wildcards, wildcards());

// An option is never a pattern, though a file matches it.
std::vector<Case> options() {
  return {{.name = "option_not_expanded",
           .args = {"-x*"},
           .files = {ogg("-xy.ogg", "good_reference_vendor")},
           .out = unknown("-x*") + kWrong,
           .status = -2,
           .needs = Needs::kWindows}};
}
TARNWICK_E2E_SUITE(WildcardOptions, options());

// On a terminal, wine gives the program a console of its own, as Explorer
// does for a double click: every way out asks for Enter first, and keeps its
// exit status. Run from a pipe (as from a shell or a batch file, which share
// their console) it does not ask.
struct PauseCase {
  std::vector<std::string> args;
  std::string out;
  int status = 0;
};

TEST(ConsoleOfItsOwn, EveryWayOutWaitsForEnterOnlyThere) {
  const fixtures::TempDir dir;
  fixtures::write_file(dir.file("a.ogg"), fx("good_reference_vendor").bytes);
  const std::vector<PauseCase> cases = {
      {{}, kUsage, 1},                                        // no arguments
      {{"-h"}, kHelp, 0},                                     // help ends the process itself
      {{"-x"}, unknown("-x") + kWrong, -2},                   // a refused argument
      {{"a.ogg"}, con("good_reference_vendor", "a.ogg"), 0},  // a completed run
      {{"-lnone/x.log", "a.ogg"},
       "Can't open log file none/x.log\n  reason: no such file or folder\n",
       -3},  // an error after the options
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args.front());
    const Ran tty = run_on_terminal(dir.path().string(), c.args);
    EXPECT_EQ(tty.status, c.status & 0xFF);
    // The console expands tabs and wraps long lines: what must stand at the
    // end is the end of the output, then the question, once.
    const std::string end = c.out.substr(c.out.size() - 18) + console_pause();
    EXPECT_TRUE(tty.out.ends_with(end)) << tty.out;
    const Ran piped = run_program(dir.path().string(), c.args, "");
    EXPECT_EQ(piped.status, c.status & 0xFF);
    EXPECT_EQ(lf(piped.out), c.out);
  }
}

}  // namespace
}  // namespace tarnwick::e2e
