/*
 * Builds small Ogg Vorbis files in memory, writes them to a test directory and checks what
 * probe_file concludes and prints about the 24-byte record in their comment header. A typical test
 * goes from comments() through file_with(), file_at() or shaped() to dir.put(), then calls probe()
 * and compares the verdict, the console text and the log text exactly. The expected text starts
 * with size_line(), which reads the size from disk, so the file has to be written first. Other
 * tests cover the in-place record patch, the names of sound types, and append_fixed against
 * snprintf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_support.h"
#include "ogg_builder.h"
#include "record/comment.h"
#include "record/record.h"
#include "record/summary.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;
using fixtures::CommentShape;
using fixtures::VorbisShape;

// The tests rely on this being 29 characters long: padding of 96 makes a vendor of 125 bytes, and
// substr(0, 28) is one short of a match.
const std::string kRef(fixtures::kReferenceVendor);

// The six values are stored in argument order as four-byte little-endian fields, 24 bytes in all.
// record_of(3) with the defaults gives the bytes listed in kInitialHex, which is why many tests
// expect kInitialConsole from it.
Bytes record_of(std::int32_t q, float mind = 1.0f, float maxd = 24.0f, float vol = 1.0f,
                std::uint32_t type = 0x08000080u, float maxai = 24.0f) {
  return fixtures::to_bytes(fixtures::make_record(q, mind, maxd, vol, type, maxai));
}

// Lengths and count are left at the shape's defaults here. A test that needs a header
// contradicting its contents sets vendor_len or count on the result afterwards.
CommentShape comments(std::string vendor, std::vector<Bytes> list) {
  CommentShape c;
  c.vendor = std::move(vendor);
  c.comments = std::move(list);
  return c;
}

// A small file whose comment header starts at offset 87.
Bytes file_with(const CommentShape& c) {
  VorbisShape shape;
  shape.comment = c;
  return fixtures::vorbis_file(shape);
}

// Puts the comment header at an exact offset by growing the segment table of page 1. Page 0 takes
// 58 bytes and the fixed part of the next page header 27, so the header starts at 85 plus the
// number of segments: 199 needs 114, 200 needs 115. A start below 85 would wrap around, and one
// above 340 would need more than the 255 segments a page can have.
Bytes file_at(std::size_t start, const CommentShape& c) {
  VorbisShape shape;
  shape.comment = c;
  shape.page1_segments = start - 85;
  return fixtures::vorbis_file(shape);
}

using ProbeRun = Printed<Probe>;

// Captures console and log separately, because the two differ in the number of decimals and, for
// some failures, in whether the message appears.
ProbeRun probe(const std::filesystem::path& p, InfoLevel level) {
  return printed_by([&](Report& rep) { return probe_file(rep, p.string().c_str(), level); });
}

// Goes through the levels in the order plain, info, info with hex, quiet. The verdict must be the
// same at each of them; only the output may change.
constexpr InfoLevel kEveryLevel[] = {InfoLevel::kPlain, InfoLevel::kInfo, InfoLevel::kInfoHex, InfoLevel::kQuiet};

// Asks the file system for the size, so the file must exist when this is called. The space before
// the line break is part of the expected output.
std::string size_line(const std::filesystem::path& p) {
  return "file:" + p.string() + " size: " + std::to_string(std::filesystem::file_size(p)) + " \n";
}

constexpr const char* kNoRecordLine = "No ogg-comment or invalid version.\n";
constexpr const char* kNotLegalLine = "Warning! Not legal ogg-comment !!!\n";
constexpr const char* kVendorWarning = "Warning: !!! File can't edit from Vantorel.exe\n";
constexpr const char* kInitialHex =
    "comment: 03 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n";
// The console shows two decimals and the log four, so a summary line needs one expected text for
// each channel.
constexpr const char* kInitialConsole = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
constexpr const char* kInitialLog = "Q: 3 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n";

using ProbeTest = EngineTest;

// ---- verdict -----------------------------------------------------------------

struct VerdictCase {
  const char* name;
  Bytes file;
  Verdict verdict;
  // Independent of the verdict: a file without a record can still have the reference vendor, and a
  // good record can sit behind another one.
  bool reference_vendor;
};

TEST_F(ProbeTest, VerdictFromVendorShapeAndLegality) {
  using enum Verdict;
  // A comment of 25 bytes is one too long for a record, so it must be taken for an ordinary
  // comment even though it is the only one.
  CommentShape wrong_len = comments(kRef, {Bytes(25, 'a')});
  CommentShape neg_vendor = comments(kRef, {record_of(3)});
  // Read as a signed number this length is -16. Neither the vendor nor what follows it can be
  // located, so the expected result is no record and no reference vendor.
  neg_vendor.vendor_len = 0xFFFFFFF0u;
  CommentShape huge_vendor = comments(kRef, {record_of(3)});
  // The largest positive signed length. The vendor bytes within the buffer still begin with the
  // reference text, so reference_vendor stays true, while the record lies out of reach. Adding
  // this length to an offset in 32 bits would overflow.
  huge_vendor.vendor_len = 0x7FFFFFFFu;
  // The first comment is a perfect record, but the header counts two. A record is accepted only as
  // the sole comment, so this must give kNoRecord.
  CommentShape count_two_len_24 = comments(kRef, {record_of(3), fixtures::bytes_of("A=b")});
  CommentShape count_one_stored = comments("Lavf", {record_of(3), fixtures::bytes_of("A=b")});
  count_one_stored.count = 1;  // the comment list goes on, but the header reads as one record

  const std::vector<VerdictCase> cases = {
      {"other vendor, no comment", file_with(comments("Lavf58.76.100", {})), kNoRecord, false},
      {"reference vendor, no comment", file_with(comments(kRef, {})), kNoRecord, true},
      {"other vendor, quality 0", file_with(comments("Lavf", {record_of(0)})), kRecordNotLegal, false},
      {"other vendor, quality 3", file_with(comments("Lavf", {record_of(3)})), kGood, false},
      {"reference vendor, quality 0", file_with(comments(kRef, {record_of(0)})), kRecordNotLegal, true},
      {"reference vendor, quality 3", file_with(comments(kRef, {record_of(3)})), kGood, true},
      {"reference vendor, quality 4", file_with(comments(kRef, {record_of(4)})), kRecordNotLegal, true},
      {"reference vendor and more", file_with(comments(kRef + " (tuned)", {record_of(3)})), kGood, true},
      {"28 characters of the reference", file_with(comments(kRef.substr(0, 28), {record_of(3)})), kGood, false},
      {"empty vendor", file_with(comments("", {record_of(3)})), kGood, false},
      {"count 1, length 25", file_with(wrong_len), kNoRecord, true},
      {"count 2, first length 24", file_with(count_two_len_24), kNoRecord, true},
      {"count 1 stored over a longer list", file_with(count_one_stored), kGood, false},
      {"other fields play no part", file_with(comments(kRef, {record_of(3, -1.5f, -2.0f, 0.0f, 0, -3.0f)})), kGood,
       true},
      {"negative vendor length", file_with(neg_vendor), kNoRecord, false},
      {"vendor length past the buffer", file_with(huge_vendor), kNoRecord, true},
      // Count and length lie within the 255 bytes, the record does not.
      {"record past the buffer", file_with(comments(kRef + std::string(111, 'x'), {record_of(3)})), kNoRecord, true},
      {"count past the buffer", file_with(comments(std::string("v").append(200, 'x'), {record_of(3)})), kNoRecord,
       false},
      // Starting at 87, a vendor of 125 bytes ends the record at byte 254, one of 126 at byte 255.
      {"record ends on the last byte read", file_with(comments(kRef + std::string(96, 'x'), {record_of(3)})), kGood,
       true},
      {"record one byte past the buffer", file_with(comments(kRef + std::string(97, 'x'), {record_of(3)})), kNoRecord,
       true},
  };
  // Each file is probed at every level before the next one replaces it under the same name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("s.ogg", c.file);
    for (const InfoLevel level : kEveryLevel) {
      SCOPED_TRACE(static_cast<int>(level));
      const ProbeRun r = probe(p, level);
      EXPECT_EQ(r.result.verdict, c.verdict);
      EXPECT_EQ(r.result.reference_vendor, c.reference_vendor);
      // A record that is not legal is still a record: found_record() is true for both verdicts
      // that have read one, and false for kNoRecord.
      EXPECT_EQ(r.result.found_record(), c.verdict == kGood || c.verdict == kRecordNotLegal);
      // Quiet suppresses these two messages and everything else for a file that could be read,
      // while the verdict is still returned in full.
      const bool shown = level != InfoLevel::kQuiet;
      EXPECT_EQ(r.console.find(kNoRecordLine) != std::string::npos, shown && c.verdict == kNoRecord);
      EXPECT_EQ(r.console.find(kNotLegalLine) != std::string::npos, shown && c.verdict == kRecordNotLegal);
      if (!shown) {
        EXPECT_EQ(r.console, "");
        EXPECT_EQ(r.log, "");
      }
    }
    EXPECT_EQ(fixtures::read_file(p), c.file) << "the probe only reads";
  }
}

// Two comment headers lie within the first bytes, and the search must stop at the lower one. If it
// went on to the second it would report kGood with the reference vendor, so both expectations
// would fail.
TEST_F(ProbeTest, LowestCommentHeaderStartWins) {
  // A comment header without a record, then one with a good record inside the
  // setup packet: the first one decides.
  VorbisShape shape;
  shape.comment = comments("Lavf", {});
  auto pages = fixtures::vorbis_pages(shape);
  const Bytes good = fixtures::comment_packet(comments(kRef, {record_of(3)}));
  pages[1].body.insert(pages[1].body.end(), good.begin(), good.end());
  // The lacing value has to grow with the body, or the page would no longer describe its own
  // contents. The added packet is 73 bytes; the sum must stay below 255, since the cast wraps at
  // 256 and a value of 255 would mean that the packet goes on.
  pages[1].segments.back() = static_cast<std::uint8_t>(pages[1].segments.back() + good.size());
  const auto p = dir.put("two.ogg", fixtures::render(pages));
  const Probe first = probe(p, InfoLevel::kPlain).result;
  EXPECT_EQ(first.verdict, Verdict::kNoRecord);
  EXPECT_FALSE(first.reference_vendor);
}

// At 199 only a short vendor leaves room for a record within the 255 bytes;
// from 200 on the header is found by following the pages, any vendor whole.
TEST_F(ProbeTest, SearchEndsAtOffset199AndThePagesFindTheRest) {
  struct Case {
    std::size_t start;
    std::string vendor;
    Verdict verdict;
    std::string message;
  };
  // The record starts 19 bytes plus the vendor length after the header. From 199, "Lavf" puts it
  // at 222 to 245, inside the 255 bytes; the reference vendor puts it at 247 to 270, past them.
  // One byte later, at 200, the same vendor gives kGood because the pages are followed instead.
  const std::vector<Case> cases = {
      {199, "Lavf", Verdict::kGood, kInitialConsole},
      {199, kRef, Verdict::kNoRecord, kNoRecordLine},
      {200, "Lavf", Verdict::kGood, kInitialConsole},
      {200, kRef, Verdict::kGood, kInitialConsole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.vendor);
    const Bytes file = file_at(c.start, comments(c.vendor, {record_of(3)}));
    // Guards the offset arithmetic in file_at(). If the layout of the fixture changed, the cases
    // would no longer sit on either side of the limit, and this stops the test before it misleads.
    ASSERT_EQ(fixtures::find_comment_start(file), c.start);
    const auto p = dir.put("far.ogg", file);
    const ProbeRun r = probe(p, InfoLevel::kPlain);
    EXPECT_EQ(r.result.verdict, c.verdict);
    EXPECT_EQ(r.console, size_line(p) + c.message);
  }
}

TEST_F(ProbeTest, FileOf255BytesIsProbedAnd254IsTooSmall) {
  // The record ends at byte 158, so both shortened copies contain it whole. The different verdicts
  // therefore come from the file size alone: 255 bytes are enough to probe, 254 are not.
  const Bytes full = file_with(comments(kRef, {record_of(3)}));
  const auto p255 = dir.put("a255.ogg", Bytes(full.begin(), full.begin() + 255));
  const ProbeRun r = probe(p255, InfoLevel::kPlain);
  EXPECT_EQ(r.result.verdict, Verdict::kGood);
  EXPECT_EQ(r.console, size_line(p255) + kInitialConsole);

  const auto p254 = dir.put("a254.ogg", Bytes(full.begin(), full.begin() + 254));
  EXPECT_EQ(probe(p254, InfoLevel::kPlain).result.verdict, Verdict::kTooSmall);
}

// ---- exact output ----------------------------------------------------------

TEST_F(ProbeTest, ReferenceFileWithInitialRecordAtEachLevel) {
  const auto p = dir.put("ref.ogg", file_with(comments(kRef, {fixtures::to_bytes(fixtures::initial_record())})));
  const std::string size = size_line(p);
  const std::string vendor = "vendor: " + kRef + "\n";
  struct Level {
    InfoLevel level;
    std::string console;
    std::string log;
  };
  // Each level adds lines without changing their order: size, then vendor, then hex, then summary.
  // With the reference vendor and a legal record no warning appears between them.
  const std::vector<Level> levels = {
      {InfoLevel::kPlain, size + kInitialConsole, size + kInitialLog},
      {InfoLevel::kInfo, size + vendor + kInitialConsole, size + vendor + kInitialLog},
      {InfoLevel::kInfoHex, size + vendor + kInitialHex + kInitialConsole, size + vendor + kInitialHex + kInitialLog},
      {InfoLevel::kQuiet, "", ""},
  };
  for (const auto& l : levels) {
    SCOPED_TRACE(static_cast<int>(l.level));
    const ProbeRun r = probe(p, l.level);
    EXPECT_EQ(r.result.verdict, Verdict::kGood);
    EXPECT_TRUE(r.result.reference_vendor);
    EXPECT_EQ(r.result.record, kInitialRecord);
    EXPECT_EQ(r.console, l.console);
    EXPECT_EQ(r.log, l.log);
  }
}

// Checks the longest output, where both warnings appear. The vendor warning follows the vendor
// line directly, and the legality warning comes after the hex line and before the summary. A
// record that is not legal is still printed in full.
TEST_F(ProbeTest, OtherVendorNotLegalRecordOrderOfLines) {
  const Bytes rec = record_of(7, 2.5f, 100.0f, 0.25f, 0x80100000u, 12.0f);
  const auto p = dir.put("other.ogg", file_with(comments("Lavf", {rec})));
  const std::string size = size_line(p);
  // Each field is printed lowest byte first: 2.5 is 0x40200000 and shows as 00 00 20 40, and the
  // type 0x80100000 shows as 00 00 10 80.
  const std::string hex = "comment: 07 00 00 00 00 00 20 40 00 00 C8 42 00 00 80 3E 00 00 10 80 00 00 40 41\n";
  const std::string con = "Q: 7 MinD: 2.50 MaxD: 100.00 BsVl: 0.25 | Weapon empty clicking MaxAID: 12.00\n";
  const std::string log = "Q: 7 MinD: 2.5000 MaxD: 100.0000 BsVl: 0.2500 | Weapon empty clicking MaxAID: 12.0000\n";

  ProbeRun r = probe(p, InfoLevel::kInfoHex);
  EXPECT_EQ(r.result.verdict, Verdict::kRecordNotLegal);
  EXPECT_FALSE(r.result.reference_vendor);
  const std::string head2 = size + "vendor: Lavf\n" + kVendorWarning + hex + kNotLegalLine;
  EXPECT_EQ(r.console, head2 + con);
  EXPECT_EQ(r.log, head2 + log);

  // The plain level drops the vendor line, its warning and the hex line together. The legality
  // warning stays, as it concerns the record and not the vendor.
  r = probe(p, InfoLevel::kPlain);
  EXPECT_EQ(r.result.verdict, Verdict::kRecordNotLegal);
  EXPECT_EQ(r.console, size + kNotLegalLine + con);
  EXPECT_EQ(r.log, size + kNotLegalLine + log);
}

// With no record to print there is no hex line and no summary, so the hex level gives the same
// text as the info level. The vendor is reported all the same, since the header itself was found.
TEST_F(ProbeTest, HeaderWithoutRecordAtLevelsOneAndZero) {
  const auto p = dir.put("norec.ogg", file_with(comments("Lavf", {fixtures::bytes_of("TITLE=x")})));
  const std::string size = size_line(p);
  ProbeRun r = probe(p, InfoLevel::kInfo);
  EXPECT_EQ(r.result.verdict, Verdict::kNoRecord);
  EXPECT_EQ(r.console, size + "vendor: Lavf\n" + kVendorWarning + kNoRecordLine);
  // Console and log can be compared directly here because no floats are printed; with a summary
  // line they would differ in their decimals.
  EXPECT_EQ(r.log, r.console);
  r = probe(p, InfoLevel::kInfoHex);
  EXPECT_EQ(r.console, size + "vendor: Lavf\n" + kVendorWarning + kNoRecordLine);
  r = probe(p, InfoLevel::kPlain);
  EXPECT_EQ(r.console, size + kNoRecordLine);
  EXPECT_EQ(r.log, size + kNoRecordLine);
}

// Only the quality makes this record legal. Type 0 has no name and prints as "undefined", and
// negative distances are printed as stored, neither clamped nor rejected.
TEST_F(ProbeTest, SummaryShowsUndefinedTypeAndNegativeValues) {
  const auto p = dir.put("odd.ogg", file_with(comments(kRef, {record_of(3, -1.5f, -24.0f, 0.0f, 0, 1000.25f)})));
  const ProbeRun r = probe(p, InfoLevel::kPlain);
  EXPECT_EQ(r.result.verdict, Verdict::kGood);
  EXPECT_EQ(r.console, size_line(p) + "Q: 3 MinD: -1.50 MaxD: -24.00 BsVl: 0.00 | undefined MaxAID: 1000.25\n");
  EXPECT_EQ(r.log, size_line(p) + "Q: 3 MinD: -1.5000 MaxD: -24.0000 BsVl: 0.0000 | undefined MaxAID: 1000.2500\n");
}

// Two limits apply to the vendor line, the 99 characters and the end of the bytes read, and the
// smaller one wins. All the cases end in kNoRecord because the record cannot be reached, but the
// vendor line must still appear.
TEST_F(ProbeTest, VendorLineShowsAtMost99CharactersWithinTheBuffer) {
  struct Case {
    const char* name;
    Bytes file;
    std::string shown;
    bool reference_vendor;
  };
  // From a header at 87 the vendor text starts at 98 and runs to 247, inside the 255 bytes, so it
  // is the limit of 99 that cuts it. The length of the comment after it takes bytes 252 to 255 and
  // so does not fit any more.
  const std::string v150(150, 'v');
  CommentShape negative = comments("Lavf", {record_of(3)});
  // This is -1 as a signed length. The vendor line is expected to be empty, and an empty vendor is
  // not the reference one, so the warning follows.
  negative.vendor_len = 0xFFFFFFFFu;
  // Starts at 199, so only 45 of its 100 bytes lie within the 255 read.
  const std::string v100 = kRef + std::string(71, 'w');
  const std::vector<Case> cases = {
      {"150 characters", file_with(comments(v150, {record_of(3)})), std::string(99, 'v'), false},
      {"cut by the buffer end", file_at(199, comments(v100, {record_of(3)})), v100.substr(0, 45), true},
      {"negative length", file_with(negative), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("v.ogg", c.file);
    const ProbeRun r = probe(p, InfoLevel::kInfo);
    EXPECT_EQ(r.result.verdict, Verdict::kNoRecord);
    EXPECT_EQ(r.result.reference_vendor, c.reference_vendor);
    const std::string warn = c.reference_vendor ? "" : kVendorWarning;
    EXPECT_EQ(r.console, size_line(p) + "vendor: " + c.shown + "\n" + warn + kNoRecordLine);
  }
}

// A vendor string can hold anything, terminal commands included: on a
// terminal its control bytes show as \xHH; the log, and a console part that
// is not a terminal, keep the bytes as they are.
TEST_F(ProbeTest, VendorControlBytesAreShownEscapedOnATerminalOnly) {
  const std::string vendor = "\x1b]0;TITLE\x07\x1b[31m red\x7f\x01";
  const auto p = dir.put("v.ogg", file_with(comments(vendor, {record_of(3)})));
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "redirected");
    // The report is set up by hand instead of through probe(), because con_terminal has to be
    // chosen for each run.
    Report rep;
    rep.log_open = true;
    rep.con_terminal = terminal;
    EXPECT_EQ(probe_file(rep, p.string().c_str(), InfoLevel::kInfo).verdict, Verdict::kGood);
    const std::string shown = terminal ? "\\x1B]0;TITLE\\x07\\x1B[31m red\\x7F\\x01" : vendor;
    EXPECT_EQ(rep.con, size_line(p) + "vendor: " + shown + "\n" + kVendorWarning +
                           "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n");
    // The log is compared only up to the warning. The summary after it has four decimals in the
    // log, so the rest would not match the console text.
    EXPECT_EQ(rep.log.substr(0, rep.log.find(kVendorWarning)), size_line(p) + "vendor: " + vendor + "\n");
  }
}

// ---- failures ----------------------------------------------------------------

TEST_F(ProbeTest, FailureVerdictsAndTheirChannels) {
  // The broken variants are copies of one good file with a single byte changed or the end cut off,
  // so each failure has exactly one cause.
  const Bytes good = file_with(comments(kRef, {record_of(3)}));
  Bytes not_ogg = good;
  not_ogg[3] = 'X';
  Bytes no_start = good;
  // The first byte of the packet is its type, 3 for a comment header. With 4 in its place the
  // packet no longer counts as one, although "vorbis" still follows.
  no_start[*fixtures::find_comment_start(good)] = 0x04;

  struct Case {
    const char* name;
    std::optional<Bytes> file;  // none: no such file
    Verdict verdict;
    std::string message;
    // When this is false the log can still hold the size line: a file that is too small logs its
    // size, while the message goes to the console only.
    bool logged;      // the message goes to the log too
    // False for a missing file, whose size cannot be known, so the message stands alone.
    bool after_size;  // the size line comes first at every level but quiet
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, Verdict::kCannotRead, "", false, false},
      {"254 bytes", Bytes(good.begin(), good.begin() + 254), Verdict::kTooSmall, "Very small file\n", false, true},
      {"empty", Bytes{}, Verdict::kTooSmall, "Very small file\n", false, true},
      {"not OggS", not_ogg, Verdict::kNotOgg, "Incorrect OGG Header\n", true, true},
      {"no comment header", no_start, Verdict::kNoCommentHeader, "OGG Vendor not found\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.file("f.ogg");
    // The cases share one file name, so a file left by an earlier case has to go first; otherwise
    // the missing-file case could find one.
    std::filesystem::remove(p);
    if (c.file) fixtures::write_file(p, *c.file);
    // The text for a missing file contains the path, which is known only inside the loop, so the
    // table leaves its message empty.
    const std::string message =
        c.file ? c.message : "Cant open input file " + p.string() + "\n  reason: no such file or folder\n";
    // Failure messages are expected at the quiet level as well. Quiet only removes the size line
    // in front of them.
    for (const InfoLevel level : {InfoLevel::kPlain, InfoLevel::kInfoHex, InfoLevel::kQuiet}) {
      SCOPED_TRACE(static_cast<int>(level));
      const ProbeRun r = probe(p, level);
      EXPECT_EQ(r.result.verdict, c.verdict);
      EXPECT_FALSE(r.result.found_record());
      const std::string size = c.after_size && level != InfoLevel::kQuiet ? size_line(p) : "";
      EXPECT_EQ(r.console, size + message);
      EXPECT_EQ(r.log, size + (c.logged ? message : ""));
    }
    if (c.file) {
      EXPECT_EQ(fixtures::read_file(p), *c.file);
    }
  }
}

// A name belongs to one exact 32-bit value, not to a bit mask. Setting the lowest bit, or keeping
// only the top five bits, must lose the name.
TEST(SoundType, NamesCompareTheWholeValue) {
  const std::vector<std::pair<std::uint32_t, const char*>> named = {
      {0x08000080, "World ambient"},         {0x08000100, "Object exploding"},  {0x08000200, "Object colliding"},
      {0x08000400, "Object breaking"},       {0x10000800, "Anomaly idle"},      {0x20001000, "NPC eating"},
      {0x20002000, "NPC attacking"},         {0x20004000, "NPC talking"},       {0x20008000, "NPC step"},
      {0x20010000, "NPC injuring"},          {0x20020000, "NPC dying"},         {0x40400000, "Item using"},
      {0x40800000, "Item taking"},           {0x41000000, "Item hiding"},       {0x42000000, "Item dropping"},
      {0x44000000, "Item picking up"},       {0x80040000, "weapon recharging"}, {0x80080000, "Weapon bullet hit"},
      {0x80100000, "Weapon empty clicking"}, {0x80200000, "Weapon shooting"},
  };
  for (const auto& [value, name] : named) {
    EXPECT_STREQ(sound_type_name(value), name) << std::hex << value;
    EXPECT_STREQ(sound_type_name(value | 0x1), "undefined") << std::hex << value;
    EXPECT_STREQ(sound_type_name(value & 0xF8000000u), "undefined") << std::hex << value;
  }
  // 0x08000180 combines the bits of two named values and 0x00000080 is the lower part of one
  // without its upper part. Neither may match.
  for (const std::uint32_t v : {0u, 0xFFFFFFFFu, 0x08000180u, 0x00000080u})
    EXPECT_STREQ(sound_type_name(v), "undefined") << std::hex << v;
}

// ---- headers past the first bytes ---------------------------------------------

const std::string kEncoder = "Xiph.Org libVorbis I 20200704 (Reducing Environment)";

// Takes the size of the segment table directly, where file_at() takes the offset of the header.
// With n segments the header starts at 85 + n, so 150 gives 235 and 255 gives 340.
Bytes shaped(const CommentShape& c, std::optional<std::size_t> page1_segments = std::nullopt) {
  VorbisShape shape;
  shape.comment = c;
  shape.page1_segments = page1_segments;
  return fixtures::vorbis_file(shape);
}

// The file with another stream's page of `size` bytes after its first page.
Bytes with_page_between(const Bytes& file, std::size_t size) {
  // The inserted page has its own serial number and goes exactly on a page boundary, so the first
  // stream stays intact and a reader following the pages must skip the foreign one by its serial.
  fixtures::PageShape other;
  other.serial = 777;
  other.flags = fixtures::kBos;
  other.add_packet(fixtures::audio_packet(size));
  const auto pages = fixtures::split_pages(file);
  return fixtures::concat(
      {std::span(file).first(pages[1].offset), fixtures::render(other), std::span(file).subspan(pages[1].offset)});
}

// Comment packets that begin past offset 199 (large first pages, a second
// page whose segment table alone is 255 bytes, packets over many pages) are
// judged as any other, the vendor and the count of comments whole.
TEST_F(ProbeTest, HeaderPastTheFirstBytesIsJudgedLikeAnyOther) {
  using enum Verdict;
  struct Case {
    const char* name;
    Bytes file;
    Verdict verdict;
    // The record is not counted here: a file whose only comment is the record has 0, and one with
    // a picture and a title has 2.
    int other_comments;
    std::string vendor;
    std::string lines;  // after the size line, at -I
  };
  const std::string encoder = "vendor: " + kEncoder + "\n" + kVendorWarning;
  const std::string not_legal =
      std::string(kNotLegalLine) + "Q: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  // The result must carry all 300 characters, while the printed line stops at 99. The limit
  // belongs to the output, not to the stored vendor.
  const std::string v300(300, 'v');
  // One page holds at most 255 segments of 255 bytes, which is 65,025 bytes, so comments of 70,000
  // bytes and more are bound to cross pages and test that a packet is put together again.
  const std::vector<Case> cases = {
      {"70,000 bytes of x in a comment", shaped(comments(kEncoder, {fixtures::long_comment("COMMENT", 70000)})),
       kNoRecord, 1, kEncoder, encoder + kNoRecordLine},
      {"a picture of 100 KB and a title",
       shaped(comments(kEncoder, {fixtures::base64_comment("COVERART", 100000), fixtures::bytes_of("TITLE=t")})),
       kNoRecord, 2, kEncoder, encoder + kNoRecordLine},
      {"a picture of 1 MB over 21 pages", shaped(comments(kEncoder, {fixtures::base64_comment("COVERART", 1 << 20)})),
       kNoRecord, 1, kEncoder, encoder + kNoRecordLine},
      {"2,000 tags", shaped(comments(kEncoder, fixtures::many_tags(2000))), kNoRecord, 2000, kEncoder,
       encoder + kNoRecordLine},
      {"a record after a segment table of 255 values", shaped(comments(kEncoder, {record_of(0)}), 255), kRecordNotLegal,
       0, kEncoder, encoder + not_legal},
      {"the reference vendor's record after another stream's page",
       with_page_between(file_with(comments(kRef, {record_of(3)})), 200), kGood, 0, kRef,
       "vendor: " + kRef + "\n" + kInitialConsole},
      {"a vendor of 300 characters, shown to 99", shaped(comments(v300, {record_of(3)}), 150), kGood, 0, v300,
       "vendor: " + v300.substr(0, 99) + "\n" + kVendorWarning + kInitialConsole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure each case really lies beyond the direct search, which ends at offset 199. A lower
    // start would pass without testing how the pages are followed.
    ASSERT_GE(*fixtures::find_comment_start(c.file), 200u);
    const auto p = dir.put("big.ogg", c.file);
    const ProbeRun r = probe(p, InfoLevel::kInfo);
    EXPECT_EQ(r.result.verdict, c.verdict);
    EXPECT_EQ(r.result.other_comments(), c.other_comments);
    EXPECT_EQ(r.result.vendor, c.vendor);
    EXPECT_EQ(r.console, size_line(p) + c.lines);
  }
}

// The encoder's own file with a comment of 70,000 bytes, at every level.
TEST_F(ProbeTest, EncoderFileWithALongCommentIsJudged) {
  // This file comes from the test data directory, so the result does not depend on the page layout
  // that the fixtures produce.
  const auto p =
      dir.put("long.ogg", fixtures::read_file(std::filesystem::path(TARNWICK_TEST_DATA) / "long_comment.ogg"));
  const std::string vendor = "vendor: " + kEncoder + "\n" + kVendorWarning;
  for (const auto& [level, lines] :
       std::vector<std::pair<InfoLevel, std::string>>{{InfoLevel::kPlain, kNoRecordLine},
                                                      {InfoLevel::kInfoHex, vendor + kNoRecordLine},
                                                      {InfoLevel::kQuiet, ""}}) {
    SCOPED_TRACE(static_cast<int>(level));
    const ProbeRun r = probe(p, level);
    EXPECT_EQ(r.result.verdict, Verdict::kNoRecord);
    EXPECT_FALSE(r.result.reference_vendor);
    EXPECT_EQ(r.result.vendor, kEncoder);
    EXPECT_EQ(r.result.other_comments(), 1);
    EXPECT_EQ(r.console, (level == InfoLevel::kQuiet ? "" : size_line(p)) + lines);
  }
}

// "OGG Vendor not found" only for a file whose second packet is no Vorbis
// comment header, or that has none before it ends or its pages break.
TEST_F(ProbeTest, NotFoundOnlyWhereTheSecondPacketIsNoCommentHeader) {
  using enum Verdict;
  // With 200 segments the comment header starts at 285, past the direct search, so these cases
  // depend on page 1 being followed correctly.
  const Bytes far = shaped(comments(kRef, {record_of(3)}), 200);
  auto pages = fixtures::split_pages(far);
  const std::size_t page1 = pages[1].offset;
  Bytes not_vorbis = far;
  // The seventh byte of the packet is the last letter of "vorbis". The type byte is still 3, so a
  // check of the type alone would accept this packet.
  not_vorbis[*fixtures::find_comment_start(far) + 6] = 'X';
  Bytes continued = far;  // page 1 says it continues a packet: none is open
  // Byte 5 of a page header holds the flags. Page 0 ends with its packet complete, so a page
  // claiming to continue one contradicts it, and the packet that follows is not accepted.
  continued[page1 + 5] |= fixtures::kContinued;
  Bytes lost = far;  // no page where page 1 should begin
  lost[page1 + 1] = 'x';
  fixtures::PageShape other;
  other.serial = 777;
  other.add_packet(Bytes(300, 'o'));
  const Bytes no_second = fixtures::concat({std::span(far).first(page1), fixtures::render(other)});
  fixtures::PageShape tiny = fixtures::vorbis_pages(VorbisShape{})[1];
  // The table of 200 entries keeps the packets past the direct search, and each lacing value below
  // 255 ends a packet, so the second packet of the stream is a single byte long.
  tiny.segments.assign(200, 1);  // 200 packets of one byte, the first 3: no header of 7 bytes
  tiny.body.assign(200, 3);
  const Bytes too_short = fixtures::concat({std::span(far).first(page1), fixtures::render(tiny)});
  fixtures::PageShape cut = tiny;  // the comment packet of 9 bytes: its vendor length cut
  cut.segments = Bytes(200, 1);
  cut.segments[0] = 9;
  // The seven bytes that identify a comment header are complete, but only two of the four bytes of
  // the vendor length follow. The header therefore counts as found, with an empty vendor and no
  // record, and the verdict is kNoRecord instead of kNoCommentHeader.
  cut.body = fixtures::concat({Bytes{3, 'v', 'o', 'r', 'b', 'i', 's', 5, 0}, Bytes(199, 0)});
  const Bytes cut_vendor = fixtures::concat({std::span(far).first(page1), fixtures::render(cut)});

  struct Case {
    const char* name;
    Bytes file;
    Verdict verdict;
    std::string lines;
  };
  // In the case cut at 1000 bytes the comment packet itself ends at byte 357, inside what remains.
  // It is still not found, because the page that holds it is incomplete.
  const std::vector<Case> cases = {
      {"second packet 3 vorbiX", not_vorbis, kNoCommentHeader, "OGG Vendor not found\n"},
      {"page 1 continues no packet", continued, kNoCommentHeader, "OGG Vendor not found\n"},
      {"sync lost at page 1", lost, kNoCommentHeader, "OGG Vendor not found\n"},
      {"the file ends inside page 1", Bytes(far.begin(), far.begin() + 1000), kNoCommentHeader,
       "OGG Vendor not found\n"},
      {"only another stream after page 0", no_second, kNoCommentHeader, "OGG Vendor not found\n"},
      {"a second packet of one byte", too_short, kNoCommentHeader, "OGG Vendor not found\n"},
      {"a comment header of 9 bytes", cut_vendor, kNoRecord,
       "vendor: \n" + std::string(kVendorWarning) + kNoRecordLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("nf.ogg", c.file);
    const ProbeRun r = probe(p, InfoLevel::kInfo);
    EXPECT_EQ(r.result.verdict, c.verdict);
    EXPECT_FALSE(r.result.found_record());
    EXPECT_EQ(r.console, size_line(p) + c.lines);
  }
}

// A record counts only inside its comment packet as the lacing gives it,
// where the first bytes show the pages around the header; where they do not,
// the record is judged as the bytes read show it.
TEST_F(ProbeTest, RecordCountsOnlyInsideItsPacketAsLaced) {
  const CommentShape c = comments("Lavf", {record_of(3)});
  const Bytes packet = fixtures::comment_packet(c);  // 48 bytes, the record at 23 to 47
  // Keeps the 48 bytes of the comment packet as they are and changes only how the lacing divides
  // them. The values passed in must add up to 48, or the setup packet behind them would shift
  // against its own lacing value of 60.
  auto relaced = [&](Bytes lacing) {
    auto pages = fixtures::vorbis_pages(VorbisShape{});
    pages[1].segments = lacing;
    pages[1].segments.push_back(60);
    pages[1].body = fixtures::concat({packet, fixtures::setup_packet(60)});
    return pages;
  };
  auto unfollowable = fixtures::render(relaced({25, 23}));
  // Overwrites the last letter of "OggS" at the start of page 1. The comment header itself is
  // untouched and lies within the first bytes, so it is still found directly.
  unfollowable[58 + 3] = 'T';  // page 1 has no capture pattern: its lacing cannot be read
  struct Case {
    const char* name;
    Bytes file;
    Verdict verdict;
  };
  // The last byte of the record is number 46 of the packet, counted from 0. A packet of 46 bytes
  // ends just before it and gives no record; one of 47 holds it, and the missing framing byte does
  // not matter.
  const std::vector<Case> cases = {
      {"laced 25, 23: the record past byte 25", fixtures::render(relaced({25, 23})), Verdict::kNoRecord},
      {"laced 46, 2: its last byte past the packet", fixtures::render(relaced({46, 2})), Verdict::kNoRecord},
      {"laced 47, 1: the framing byte on its own", fixtures::render(relaced({47, 1})), Verdict::kGood},
      {"laced 48", fixtures::render(relaced({48})), Verdict::kGood},
      {"page 1 cannot be followed", unfollowable, Verdict::kGood},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto p = dir.put("laced.ogg", k.file);
    const ProbeRun r = probe(p, InfoLevel::kPlain);
    EXPECT_EQ(r.result.verdict, k.verdict);
    EXPECT_EQ(r.console, size_line(p) + (k.verdict == Verdict::kGood ? kInitialConsole : kNoRecordLine));
  }
}

// ---- the in-place patch --------------------------------------------------------

Record as_record(const Bytes& b) {
  Record r{};
  std::copy_n(b.begin(), r.size(), r.begin());
  return r;
}

// Both positions are offsets from the start of the file, not from the stream or the page. The
// captured output is dropped, for the calls that only need the result.
Patched patch_in_page(const std::filesystem::path& p, std::int64_t page, std::int64_t record_at, const Record& target) {
  Report rep;
  return patch_record_in_page(rep, p.string().c_str(), page, record_at, target);
}

using PatchTest = EngineTest;

// Two streams are chained in one file and the record of the second is patched. Working from the
// first page found, or leaving the old checksum, would show as a difference in the final
// comparison.
TEST_F(PatchTest, RecordInALaterPageIsWrittenWithThatPagesChecksum) {
  const Bytes target = record_of(3, 5.0f, 50.0f, 0.5f, 0x20004000u, 40.0f);
  fixtures::VorbisShape first;
  first.comment = comments(kRef, {record_of(0)});
  fixtures::VorbisShape second = first;
  second.serial = 222;
  second.comment = comments("Lavf", {record_of(1)});
  const Bytes head = fixtures::vorbis_file(first);
  const auto p = dir.put("chain.ogg", fixtures::concat({head, fixtures::vorbis_file(second)}));
  const auto second_page = fixtures::split_pages(fixtures::vorbis_file(second))[1];
  // split_pages() ran on the second stream alone, so its offset counts from the start of that
  // stream. The length of the first stream has to be added to get the position in the file.
  const auto page = static_cast<std::int64_t>(head.size() + second_page.offset);
  const auto page_end = page + static_cast<std::int64_t>(second_page.size);
  const Bytes old = fixtures::read_file(p);
  const Bytes old_record = record_of(1);
  // The search starts at the page, but the result is measured from the start of the file, as
  // patch_record_in_page() expects.
  const std::int64_t rec =
      std::search(old.begin() + page, old.end(), old_record.begin(), old_record.end()) - old.begin();

  const auto r = printed_by(
      [&](Report& rep) { return patch_record_in_page(rep, p.string().c_str(), page, rec, as_record(target)); });
  EXPECT_EQ(r.result, Patched::kWritten);
  EXPECT_EQ(r.console, "");
  // The expected file is built anew with the target record instead of being patched, so equality
  // covers the checksum of the page and shows that no other byte has changed.
  second.comment = comments("Lavf", {target});
  EXPECT_EQ(fixtures::read_file(p), fixtures::concat({head, fixtures::vorbis_file(second)}));
  // Again: nothing left to write.
  EXPECT_EQ(patch_in_page(p, page, rec, as_record(target)), Patched::kUnchanged);
  // A page that does not hold the record whole is refused, the file unchanged.
  const Bytes now = fixtures::read_file(p);
  // The first position lies inside the 27-byte page header, so writing there would damage the
  // page. The next one starts 10 bytes before the end of the page, so 14 of the 24 bytes would
  // fall outside it.
  EXPECT_EQ(patch_in_page(p, page, page + 2, as_record(target)), Patched::kFailed);
  EXPECT_EQ(patch_in_page(p, page, page_end - 10, as_record(target)), Patched::kFailed);
  EXPECT_EQ(fixtures::read_file(p), now);
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// The summary writes its floats without printf; it must give printf's bytes
// for every float a record can hold: every class, signed zeros, and ties at
// the last digit. Infinities and NaNs are spelled as the GNU C library spells
// them, sign included, on every platform.
TEST(SummaryFloats, SameAsPrintfForEveryKindOfFloat) {
  // Bit patterns are used because they fix the exact value, including the sign of zero and of a
  // NaN and the smallest subnormal number. 0.125 and 0.625 are exact in binary, so with two
  // decimals they are true ties.
  std::vector<std::uint32_t> bits = {0x00000000u,
                                     0x80000000u,
                                     0x7F800000u,
                                     0xFF800000u,
                                     0x7FC00000u,
                                     0xFFC00000u,
                                     0x7F800001u,
                                     0xFFFFFFFFu,
                                     0x00000001u,
                                     0x80000001u,
                                     0x7F7FFFFFu,
                                     0xFF7FFFFFu,
                                     0x3E000000u /* 0.125 */,
                                     0x3F200000u /* 0.625 */,
                                     0x3C23D70Au /* 0.01 */};
  // A xorshift generator with a fixed start value, so that a failure can be repeated. The start
  // must not be 0, because the generator would then stay at 0.
  std::uint32_t x = 0x12345678u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bits.push_back(x);
  }
  // Multiples of 0.005 lie next to the rounding point of two decimals, where a float slightly
  // above or below the tie decides the last digit.
  for (int k = -20; k <= 20; ++k) bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(k) * 0.005f));
  // The values records hold: distances and volumes, eighths and halves that
  // tie at the last digit, and numbers with many digits before the point.
  for (int k = -200000; k <= 200000; k += 7) {
    bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(k) / 1000.0f));
    bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(k) / 8192.0f));
    bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(k) * 37.0f));
  }
  for (const std::uint32_t b : bits) {
    const float f = std::bit_cast<float>(b);
    const double v = static_cast<double>(f);
    // The largest float has 39 digits before the point; with sign, point, four decimals and the
    // closing zero that is 46 characters, so the result is not cut.
    char want[400];
    std::string got;
    // These values are compared with a spelling built here and not with snprintf, whose text for
    // them depends on the C library.
    if (!std::isfinite(f)) {
      const std::string spelled = std::string(std::signbit(f) ? "-" : "") + (std::isnan(f) ? "nan" : "inf");
      append_fixed(got, f, 6, 4);
      // Only these short texts need padding: "-inf" gets two spaces and "nan" three to fill a
      // width of 6. A finite number already fills it, as "0.0000" has six characters.
      ASSERT_EQ(got, spelled + std::string(6 - spelled.size(), ' ')) << std::hex << b;
      continue;
    }
    // The minus sign in the format aligns to the left, so any padding goes after the number.
    // Widening the float to double is exact and adds no rounding of its own.
    std::snprintf(want, sizeof want, "%-4.2f", v);
    append_fixed(got, f, 4, 2);
    ASSERT_EQ(got, want) << std::hex << b;
    std::snprintf(want, sizeof want, "%-6.4f", v);
    // append_fixed() adds to the end of the string, so the text with two decimals has to be
    // removed before the one with four is compared.
    got.clear();
    append_fixed(got, f, 6, 4);
    ASSERT_EQ(got, want) << std::hex << b;
  }
}

}  // namespace
}  // namespace tarnwick::test
