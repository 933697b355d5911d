// Text from outside the program (a file's content, a name) as a terminal is
// given it: every byte a terminal could take for a command shows as \xHH,
// every character stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/report.h"

namespace tarnwick {
namespace {

// Each case pairs raw bytes with the exact text a terminal should get. The loop in the first test
// runs every case through append_escaped and through shown_on with its flag both ways.
struct Shown {
  const char* what;
  // Held as std::string, not a C string, so an input can contain a NUL byte.
  std::string in;
  std::string out;
};

TEST(Shown, ControlBytesAsHexCharactersAsTheyAre) {
  // Bytes 80 to 9F are judged by their place: 88 stays in d1 88, a whole character, but alone
  // becomes \x88. The pair c2 9b is well-formed yet encodes a C1 control, so both bytes are
  // escaped. In cut, overlong or out-of-range sequences the lead byte stays and only bytes 80 to
  // 9F are escaped, so ed a0 9b keeps ed a0. A backslash is not escaped. Literals are split where
  // the next character is a hex digit, which \x would otherwise absorb.
  const std::vector<Shown> cases = {
      {"plain ASCII", "dir/a b-c.ogg", "dir/a b-c.ogg"},
      {"empty", "", ""},
      {"window title", "\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"clear screen", "\x1b[2J", "\\x1B[2J"},
      {"NUL, tab, line end, CR, DEL",
       std::string("a\0\t\n\r\x7f"
                   "b",
                   7),
       "a\\x00\\x09\\x0A\\x0D\\x7Fb"},
      {"first and last C0, space", "\x01\x1f ", "\\x01\\x1F "},
      {"raw CSI",
       "\x9b"
       "2J",
       "\\x9B2J"},
      {"raw OSC and ST",
       "\x9d"
       "0;t\x9c",
       "\\x9D0;t\\x9C"},
      {"raw 80 and 9F", "\x80\x9f", "\\x80\\x9F"},
      {"CSI as a character",
       "\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"OSC as a character",
       "\xc2\x9d"
       "0;t",
       "\\xC2\\x9D0;t"},
      {"first and last C1 character", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"NBSP, first after C1", "\xc2\xa0", "\xc2\xa0"},
      {"Latin", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"Cyrillic, continuation 88", "\xd1\x88\xd0\xb0\xd0\xb3", "\xd1\x88\xd0\xb0\xd0\xb3"},
      {"CJK", "\xe9\x9f\xb3\xe6\xa5\xbd.ogg", "\xe9\x9f\xb3\xe6\xa5\xbd.ogg"},
      {"emoji", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"last character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"Latin-1 byte alone", "caf\xe9", "caf\xe9"},
      {"cut two-byte C1 at the end", "a\xc2", "a\xc2"},
      {"cut three-byte", "\xe2\x80", "\xe2\\x80"},
      {"cut three-byte before ESC", "\xe2\x80\x1b", "\xe2\\x80\\x1B"},
      {"cut four-byte",
       "\xf0\x9f\x8e"
       "x",
       "\xf0\\x9F\\x8Ex"},
      {"continuation alone", "\x88", "\\x88"},
      {"overlong ESC", "\xc0\x9b", "\xc0\\x9B"},
      {"overlong CSI", "\xc1\x9b", "\xc1\\x9B"},
      {"overlong three-byte", "\xe0\x82\x9b", "\xe0\\x82\\x9B"},
      {"overlong four-byte", "\xf0\x80\x82\x9b", "\xf0\\x80\\x82\\x9B"},
      {"surrogate", "\xed\xa0\x9b", "\xed\xa0\\x9B"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
      {"lead byte F5", "\xf5\x80", "\xf5\\x80"},
      {"already shown", "\\x1B", "\\x1B"},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-empty so that overwriting the string instead of appending to it would fail.
    std::string out = "x";
    append_escaped(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
    EXPECT_EQ(shown_on(true, c.in), c.out);
    EXPECT_EQ(shown_on(false, c.in), c.in) << "redirected text keeps its bytes";
  }
}

// A name in a report: escaped in the console part on a terminal only, never
// in the log part.
TEST(Shown, NamesInAReport) {
  // Mixes an ESC sequence, a C1 character and a Cyrillic letter whose second byte is 88, so
  // escaping too little or too much both show.
  const std::string name = "\x1b]0;t\x07\xc2\x9b\xd1\x88.ogg";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "redirected");
    Report rep;
    rep.log_open = true;
    rep.con_terminal = terminal;
    content_to_both(rep, name);
    EXPECT_EQ(rep.con, terminal ? "\\x1B]0;t\\x07\\xC2\\x9B\xd1\x88.ogg" : name);
    EXPECT_EQ(rep.log, name);
    // rep.con still holds nothing but the name, so this requires con_name and content_to_both to
    // agree in both modes.
    EXPECT_EQ(con_name(rep, name), rep.con);
  }
}

}  // namespace
}  // namespace tarnwick
