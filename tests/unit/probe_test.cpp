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

const std::string kRef(fixtures::kReferenceVendor);

Bytes record_of(std::int32_t q, float mind = 1.0f, float maxd = 24.0f, float vol = 1.0f,
                std::uint32_t type = 0x08000080u, float maxai = 24.0f) {
  return fixtures::to_bytes(fixtures::make_record(q, mind, maxd, vol, type, maxai));
}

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

Bytes file_at(std::size_t start, const CommentShape& c) {
  VorbisShape shape;
  shape.comment = c;
  shape.page1_segments = start - 85;
  return fixtures::vorbis_file(shape);
}

struct Probe {
  int status = 0;
  std::string console;
  std::string log;
};

Probe probe(const std::filesystem::path& p, std::int8_t mod) {
  const Printed r = printed_by([&](Report& rep) { return tarnwick::get_ogg_info(rep, p.string().c_str(), mod); });
  return {r.result, r.console, r.log};
}

std::string size_line(const std::filesystem::path& p) {
  return "file:" + p.string() + " size: " + std::to_string(std::filesystem::file_size(p)) + " \n";
}

constexpr const char* kNoRecord = "No ogg-comment or invalid version.\n";
constexpr const char* kNotLegal = "Warning! Not legal ogg-comment !!!\n";
constexpr const char* kVendorWarning = "Warning: !!! File can't edit from Vantorel.exe\n";
constexpr const char* kInitialHex =
    "comment: 03 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n";
constexpr const char* kInitialConsole = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
constexpr const char* kInitialLog =
    "Q: 3 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n";

using ProbeTest = EngineTest;

// ---- status ------------------------------------------------------------------

struct StatusCase {
  const char* name;
  Bytes file;
  int status;
};

TEST_F(ProbeTest, StatusFromVendorShapeAndLegality) {
  CommentShape wrong_len = comments(kRef, {Bytes(25, 'a')});
  CommentShape neg_vendor = comments(kRef, {record_of(3)});
  neg_vendor.vendor_len = 0xFFFFFFF0u;
  CommentShape huge_vendor = comments(kRef, {record_of(3)});
  huge_vendor.vendor_len = 0x7FFFFFFFu;
  CommentShape count_two_len_24 = comments(kRef, {record_of(3), fixtures::bytes_of("A=b")});
  CommentShape count_one_stored = comments("Lavf", {record_of(3), fixtures::bytes_of("A=b")});
  count_one_stored.count = 1;  // the comment list goes on, but the header reads as one record

  const std::vector<StatusCase> cases = {
      {"other vendor, no comment", file_with(comments("Lavf58.76.100", {})), 1},
      {"reference vendor, no comment", file_with(comments(kRef, {})), 2},
      {"other vendor, quality 0", file_with(comments("Lavf", {record_of(0)})), 3},
      {"other vendor, quality 3", file_with(comments("Lavf", {record_of(3)})), 5},
      {"reference vendor, quality 0", file_with(comments(kRef, {record_of(0)})), 90},
      {"reference vendor, quality 3", file_with(comments(kRef, {record_of(3)})), 92},
      {"reference vendor, quality 4", file_with(comments(kRef, {record_of(4)})), 90},
      {"reference vendor and more", file_with(comments(kRef + " (tuned)", {record_of(3)})), 92},
      {"28 characters of the reference", file_with(comments(kRef.substr(0, 28), {record_of(3)})), 5},
      {"empty vendor", file_with(comments("", {record_of(3)})), 5},
      {"count 1, length 25", file_with(wrong_len), 2},
      {"count 2, first length 24", file_with(count_two_len_24), 2},
      {"count 1 stored over a longer list", file_with(count_one_stored), 5},
      {"other fields play no part",
       file_with(comments(kRef, {record_of(3, -1.5f, -2.0f, 0.0f, 0, -3.0f)})), 92},
      {"negative vendor length", file_with(neg_vendor), 1},
      {"vendor length past the buffer", file_with(huge_vendor), 2},
      // Count and length lie within the 255 bytes, the record does not.
      {"record past the buffer", file_with(comments(kRef + std::string(111, 'x'), {record_of(3)})), 2},
      {"count past the buffer", file_with(comments(std::string("v").append(200, 'x'), {record_of(3)})), 1},
      // Starting at 87, a vendor of 125 bytes ends the record at byte 254, one of 126 at byte 255.
      {"record ends on the last byte read", file_with(comments(kRef + std::string(96, 'x'), {record_of(3)})), 92},
      {"record one byte past the buffer", file_with(comments(kRef + std::string(97, 'x'), {record_of(3)})), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("s.ogg", c.file);
    for (const std::int8_t mod : {0, 1, 2, 10}) {
      const Probe r = probe(p, mod);
      EXPECT_EQ(r.status, c.status) << "verbosity " << int{mod};
      const bool shown = mod <= 9;
      EXPECT_EQ(r.console.find(kNoRecord) != std::string::npos, shown && c.status <= 2);
      EXPECT_EQ(r.console.find(kNotLegal) != std::string::npos, shown && (c.status == 3 || c.status == 90));
      if (!shown) {
        EXPECT_EQ(r.console, "");
        EXPECT_EQ(r.log, "");
      }
    }
    EXPECT_EQ(fixtures::read_file(p), c.file) << "the probe only reads";
  }
}

TEST_F(ProbeTest, LowestCommentHeaderStartWins) {
  // A comment header without a record, then one with a good record inside the
  // setup packet: the first one decides.
  VorbisShape shape;
  shape.comment = comments("Lavf", {});
  auto pages = fixtures::vorbis_pages(shape);
  const Bytes good = fixtures::comment_packet(comments(kRef, {record_of(3)}));
  pages[1].body.insert(pages[1].body.end(), good.begin(), good.end());
  pages[1].segments.back() = static_cast<std::uint8_t>(pages[1].segments.back() + good.size());
  const auto p = dir.put("two.ogg", fixtures::render(pages));
  EXPECT_EQ(probe(p, 0).status, 1);
}

// At 199 only a short vendor leaves room for a record within the 255 bytes.
TEST_F(ProbeTest, SearchEndsAtOffset199) {
  struct Case {
    std::size_t start;
    std::string vendor;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {199, "Lavf", 5, "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n"},
      {199, kRef, 2, kNoRecord},
      {200, "Lavf", -4, "OGG Vendor not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.vendor);
    const Bytes file = file_at(c.start, comments(c.vendor, {record_of(3)}));
    ASSERT_EQ(fixtures::find_comment_start(file), c.start);
    const auto p = dir.put("far.ogg", file);
    const Probe r = probe(p, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, size_line(p) + c.message);
  }
}

TEST_F(ProbeTest, FileOf255BytesIsProbedAnd254IsTooSmall) {
  const Bytes full = file_with(comments(kRef, {record_of(3)}));
  const auto p255 = dir.put("a255.ogg", Bytes(full.begin(), full.begin() + 255));
  const Probe r = probe(p255, 0);
  EXPECT_EQ(r.status, 92);
  EXPECT_EQ(r.console, size_line(p255) + kInitialConsole);

  const auto p254 = dir.put("a254.ogg", Bytes(full.begin(), full.begin() + 254));
  EXPECT_EQ(probe(p254, 0).status, -2);
}

// ---- exact output ----------------------------------------------------------

TEST_F(ProbeTest, ReferenceFileWithInitialRecordAtEachVerbosity) {
  const auto p = dir.put("ref.ogg", file_with(comments(kRef, {fixtures::to_bytes(fixtures::initial_record())})));
  const std::string size = size_line(p);
  const std::string vendor = "vendor: " + kRef + "\n";
  struct Level {
    std::int8_t mod;
    std::string console;
    std::string log;
  };
  const std::vector<Level> levels = {
      {0, size + kInitialConsole, size + kInitialLog},
      {1, size + vendor + kInitialConsole, size + vendor + kInitialLog},
      {2, size + vendor + kInitialHex + kInitialConsole, size + vendor + kInitialHex + kInitialLog},
      {9, size + vendor + kInitialConsole, size + vendor + kInitialLog},
      {10, "", ""},
  };
  for (const auto& l : levels) {
    SCOPED_TRACE(int{l.mod});
    const Probe r = probe(p, l.mod);
    EXPECT_EQ(r.status, 92);
    EXPECT_EQ(r.console, l.console);
    EXPECT_EQ(r.log, l.log);
  }
}

TEST_F(ProbeTest, OtherVendorNotLegalRecordOrderOfLines) {
  const Bytes rec = record_of(7, 2.5f, 100.0f, 0.25f, 0x80100000u, 12.0f);
  const auto p = dir.put("other.ogg", file_with(comments("Lavf", {rec})));
  const std::string size = size_line(p);
  const std::string hex =
      "comment: 07 00 00 00 00 00 20 40 00 00 C8 42 00 00 80 3E 00 00 10 80 00 00 40 41\n";
  const std::string con = "Q: 7 MinD: 2.50 MaxD: 100.00 BsVl: 0.25 | Weapon empty clicking MaxAID: 12.00\n";
  const std::string log = "Q: 7 MinD: 2.5000 MaxD: 100.0000 BsVl: 0.2500 | Weapon empty clicking MaxAID: 12.0000\n";

  Probe r = probe(p, 2);
  EXPECT_EQ(r.status, 3);
  const std::string head2 = size + "vendor: Lavf\n" + kVendorWarning + hex + kNotLegal;
  EXPECT_EQ(r.console, head2 + con);
  EXPECT_EQ(r.log, head2 + log);

  r = probe(p, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.console, size + kNotLegal + con);
  EXPECT_EQ(r.log, size + kNotLegal + log);
}

TEST_F(ProbeTest, HeaderWithoutRecordAtLevelsOneAndZero) {
  const auto p = dir.put("norec.ogg", file_with(comments("Lavf", {fixtures::bytes_of("TITLE=x")})));
  const std::string size = size_line(p);
  Probe r = probe(p, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, size + "vendor: Lavf\n" + kVendorWarning + kNoRecord);
  EXPECT_EQ(r.log, r.console);
  r = probe(p, 2);
  EXPECT_EQ(r.console, size + "vendor: Lavf\n" + kVendorWarning + kNoRecord);
  r = probe(p, 0);
  EXPECT_EQ(r.console, size + kNoRecord);
  EXPECT_EQ(r.log, size + kNoRecord);
}

TEST_F(ProbeTest, SummaryShowsUndefinedTypeAndNegativeValues) {
  const auto p = dir.put("odd.ogg", file_with(comments(kRef, {record_of(3, -1.5f, -24.0f, 0.0f, 0, 1000.25f)})));
  const Probe r = probe(p, 0);
  EXPECT_EQ(r.status, 92);
  EXPECT_EQ(r.console, size_line(p) + "Q: 3 MinD: -1.50 MaxD: -24.00 BsVl: 0.00 | undefined MaxAID: 1000.25\n");
  EXPECT_EQ(r.log,
            size_line(p) + "Q: 3 MinD: -1.5000 MaxD: -24.0000 BsVl: 0.0000 | undefined MaxAID: 1000.2500\n");
}

TEST_F(ProbeTest, VendorLineShowsAtMost99CharactersWithinTheBuffer) {
  struct Case {
    const char* name;
    Bytes file;
    std::string shown;
    int status;
  };
  const std::string v150(150, 'v');
  CommentShape negative = comments("Lavf", {record_of(3)});
  negative.vendor_len = 0xFFFFFFFFu;
  // Starts at 199, so only 45 of its 100 bytes lie within the 255 read.
  const std::string v100 = kRef + std::string(71, 'w');
  const std::vector<Case> cases = {
      {"150 characters", file_with(comments(v150, {record_of(3)})), std::string(99, 'v'), 1},
      {"cut by the buffer end", file_at(199, comments(v100, {record_of(3)})), v100.substr(0, 45), 2},
      {"negative length", file_with(negative), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("v.ogg", c.file);
    const Probe r = probe(p, 1);
    EXPECT_EQ(r.status, c.status);
    const std::string warn = c.status == 2 ? "" : kVendorWarning;
    EXPECT_EQ(r.console, size_line(p) + "vendor: " + c.shown + "\n" + warn + kNoRecord);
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
    Report rep;
    rep.log_open = true;
    rep.con_terminal = terminal;
    EXPECT_EQ(tarnwick::get_ogg_info(rep, p.string().c_str(), 1), 5);
    const std::string shown = terminal ? "\\x1B]0;TITLE\\x07\\x1B[31m red\\x7F\\x01" : vendor;
    EXPECT_EQ(rep.con, size_line(p) + "vendor: " + shown + "\n" + kVendorWarning +
                           "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n");
    EXPECT_EQ(rep.log.substr(0, rep.log.find(kVendorWarning)), size_line(p) + "vendor: " + vendor + "\n");
  }
}

// ---- failures ----------------------------------------------------------------

TEST_F(ProbeTest, FailureStatusesAndTheirChannels) {
  const Bytes good = file_with(comments(kRef, {record_of(3)}));
  Bytes not_ogg = good;
  not_ogg[3] = 'X';
  Bytes no_start = good;
  no_start[*fixtures::find_comment_start(good)] = 0x04;

  struct Case {
    const char* name;
    std::optional<Bytes> file;  // none: no such file
    int status;
    std::string message;
    bool logged;       // the message goes to the log too
    bool after_size;   // the size line comes first at levels 0 to 2
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, -1, "", false, false},
      {"254 bytes", Bytes(good.begin(), good.begin() + 254), -2, "Very small file\n", false, true},
      {"empty", Bytes{}, -2, "Very small file\n", false, true},
      {"not OggS", not_ogg, -3, "Incorrect OGG Header\n", true, true},
      {"no comment header", no_start, -4, "OGG Vendor not found\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.file("f.ogg");
    std::filesystem::remove(p);
    if (c.file) fixtures::write_file(p, *c.file);
    const std::string message =
        c.file ? c.message : "Cant open input file " + p.string() + "\n  reason: no such file or folder\n";
    for (const std::int8_t mod : {0, 2, 10}) {
      SCOPED_TRACE(int{mod});
      const Probe r = probe(p, mod);
      EXPECT_EQ(r.status, c.status);
      const std::string size = c.after_size && mod <= 9 ? size_line(p) : "";
      EXPECT_EQ(r.console, size + message);
      EXPECT_EQ(r.log, size + (c.logged ? message : ""));
    }
    if (c.file) {
      EXPECT_EQ(fixtures::read_file(p), *c.file);
    }
  }
}

TEST(SoundType, NamesCompareTheWholeValue) {
  const std::vector<std::pair<std::uint32_t, const char*>> named = {
      {0x08000080, "World ambient"},     {0x08000100, "Object exploding"}, {0x08000200, "Object colliding"},
      {0x08000400, "Object breaking"},   {0x10000800, "Anomaly idle"},     {0x20001000, "NPC eating"},
      {0x20002000, "NPC attacking"},     {0x20004000, "NPC talking"},      {0x20008000, "NPC step"},
      {0x20010000, "NPC injuring"},      {0x20020000, "NPC dying"},        {0x40400000, "Item using"},
      {0x40800000, "Item taking"},       {0x41000000, "Item hiding"},      {0x42000000, "Item dropping"},
      {0x44000000, "Item picking up"},   {0x80040000, "weapon recharging"}, {0x80080000, "Weapon bullet hit"},
      {0x80100000, "Weapon empty clicking"}, {0x80200000, "Weapon shooting"},
  };
  for (const auto& [value, name] : named) {
    EXPECT_STREQ(txt_sndtype(value), name) << std::hex << value;
    EXPECT_STREQ(txt_sndtype(value | 0x1), "undefined") << std::hex << value;
    EXPECT_STREQ(txt_sndtype(value & 0xF8000000u), "undefined") << std::hex << value;
  }
  for (const std::uint32_t v : {0u, 0xFFFFFFFFu, 0x08000180u, 0x00000080u})
    EXPECT_STREQ(txt_sndtype(v), "undefined") << std::hex << v;
}

// ---- the in-place patch --------------------------------------------------------

struct Patch {
  int result = 0;
  std::string console;
  std::string log;
};

Patch patch(const std::filesystem::path& p) {
  const Printed r = printed_by([&](Report& rep) { return tarnwick::correct_ogg_info(rep, p.string().c_str(), 0); });
  return {r.result, r.console, r.log};
}

int patch_in_page(const std::filesystem::path& p, std::int64_t page, std::int64_t record_at) {
  Report rep;
  return tarnwick::correct_record_in_page(rep, p.string().c_str(), page, record_at);
}

using PatchTest = EngineTest;

TEST_F(PatchTest, WritesOnlyTheRecordAndItsPageChecksumForAnyVendorAndQuality) {
  const Bytes target = record_of(3, 5.0f, 50.0f, 0.5f, 0x20004000u, 40.0f);
  std::copy(target.begin(), target.end(), ogg_corr.begin());
  for (const auto& [vendor, quality] : std::vector<std::pair<std::string, int>>{
           {kRef, 0}, {"Lavf", 9}, {kRef, 3}, {kRef + std::string(96, 'x'), 0}}) {
    SCOPED_TRACE(vendor + " " + std::to_string(quality));
    const Bytes before = file_with(comments(vendor, {record_of(quality)}));
    const auto p = dir.put("p.ogg", before);
    const Patch r = patch(p);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.log, "");

    // The record and its page's checksum, as if the file had been made so.
    EXPECT_EQ(fixtures::read_file(p), file_with(comments(vendor, {target})));
    EXPECT_EQ(probe(p, 10).status, vendor.starts_with(kRef) ? 92 : 5);
  }
}

TEST_F(PatchTest, RecordAlreadyInPlaceIsLeftAsItIsUnlessItsChecksumIsWrong) {
  const Bytes before = file_with(comments(kRef, {fixtures::to_bytes(fixtures::initial_record())}));
  const auto p = dir.put("same.ogg", before);
  const auto time = std::filesystem::last_write_time(p) - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(p, time);
  EXPECT_EQ(patch(p).result, kRecordUnchanged);
  EXPECT_EQ(fixtures::read_file(p), before);
  EXPECT_EQ(std::filesystem::last_write_time(p), time);

  // The same record under a wrong checksum: the page's checksum is made right.
  Bytes wrong = before;
  wrong[fixtures::split_pages(before)[1].offset + 22] ^= 0x01;
  const auto q = dir.put("crc.ogg", wrong);
  EXPECT_EQ(patch(q).result, 1);
  EXPECT_EQ(fixtures::read_file(q), before);
}

TEST_F(PatchTest, RecordInALaterPageIsWrittenWithThatPagesChecksum) {
  const Bytes target = record_of(3, 5.0f, 50.0f, 0.5f, 0x20004000u, 40.0f);
  std::copy(target.begin(), target.end(), ogg_corr.begin());
  fixtures::VorbisShape first;
  first.comment = comments(kRef, {record_of(0)});
  fixtures::VorbisShape second = first;
  second.serial = 222;
  second.comment = comments("Lavf", {record_of(1)});
  const Bytes head = fixtures::vorbis_file(first);
  const auto p = dir.put("chain.ogg", fixtures::concat({head, fixtures::vorbis_file(second)}));
  const auto second_page = fixtures::split_pages(fixtures::vorbis_file(second))[1];
  const auto page = static_cast<std::int64_t>(head.size() + second_page.offset);
  const auto page_end = page + static_cast<std::int64_t>(second_page.size);
  const Bytes old = fixtures::read_file(p);
  const Bytes old_record = record_of(1);
  const std::int64_t rec = std::search(old.begin() + page, old.end(), old_record.begin(), old_record.end()) - old.begin();

  const Printed r = printed_by(
      [&](Report& rep) { return tarnwick::correct_record_in_page(rep, p.string().c_str(), page, rec); });
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.console, "");
  second.comment = comments("Lavf", {target});
  EXPECT_EQ(fixtures::read_file(p), fixtures::concat({head, fixtures::vorbis_file(second)}));
  // Again: nothing left to write.
  EXPECT_EQ(patch_in_page(p, page, rec), kRecordUnchanged);
  // A page that does not hold the record whole is refused, the file unchanged.
  const Bytes now = fixtures::read_file(p);
  EXPECT_EQ(patch_in_page(p, page, page + 2), -1);
  EXPECT_EQ(patch_in_page(p, page, page_end - 10), -1);
  EXPECT_EQ(fixtures::read_file(p), now);
}

TEST_F(PatchTest, RefusalsLeaveTheFileUnchanged) {
  const Bytes good = file_with(comments(kRef, {record_of(0)}));
  Bytes not_ogg = good;
  not_ogg[0] = 'o';
  Bytes no_start = good;
  no_start[*fixtures::find_comment_start(good) + 1] = 'V';
  CommentShape negative = comments(kRef, {record_of(0)});
  negative.vendor_len = 0xFFFFFFF0u;

  struct Case {
    const char* name;
    Bytes file;
    int result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not OggS", not_ogg, -3, "Incorrect OGG Header\n"},
      {"no comment header", no_start, -4, "OGG Vendor not found\n"},
      {"start at 200", file_at(200, comments(kRef, {record_of(0)})), -4, "OGG Vendor not found\n"},
      {"count 1, length 25", file_with(comments(kRef, {Bytes(25, 'q')})), -1, kNoRecord},
      {"count 2", file_with(comments(kRef, {record_of(0), fixtures::bytes_of("A=b")})), -1, kNoRecord},
      {"count 0", file_with(comments(kRef, {})), -1, kNoRecord},
      {"negative vendor length", file_with(negative), -1, kNoRecord},
      {"record one byte past the buffer", file_with(comments(kRef + std::string(97, 'x'), {record_of(0)})), -1,
       kNoRecord},
      // Count and length are real bytes, the record would be in the zero fill.
      {"record past a short file", Bytes(good.begin(), good.begin() + 140), -1, kNoRecord},
      {"count past a short file", Bytes(good.begin(), good.begin() + 120), -1, kNoRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir.put("r.ogg", c.file);
    const Patch r = patch(p);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.console, c.message);
    EXPECT_EQ(r.log, c.message);
    EXPECT_EQ(fixtures::read_file(p), c.file);
  }
}

TEST_F(PatchTest, ShortFileWhoseRecordIsWholeIsPatched) {
  const Bytes full = file_with(comments(kRef, {record_of(0)}));
  const std::size_t end = *fixtures::find_comment_start(full) + 19 + kRef.size() + 24;
  const Bytes shortfile(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(end));
  const auto p = dir.put("short.ogg", shortfile);
  // Its page cannot be read whole, so the record goes out alone.
  EXPECT_EQ(patch(p).result, kRecordAlone);
  const Bytes after = fixtures::read_file(p);
  ASSERT_EQ(after.size(), shortfile.size());
  EXPECT_TRUE(std::equal(after.end() - 24, after.end(), kInitialRecord.begin()));
}

TEST_F(PatchTest, StartAt199IsPatched) {
  const auto p = dir.put("far.ogg", file_at(199, comments("Lavf", {record_of(0)})));
  EXPECT_EQ(patch(p).result, 1);
  EXPECT_EQ(repair(p.string().c_str()), WalkEnd::kWhole);
  EXPECT_EQ(probe(p, 10).status, 5);
}

TEST_F(PatchTest, FileThatCannotBeWrittenIsRefused) {
  const auto missing = dir.file("missing.ogg");
  Patch r = patch(missing);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.console, "Cant open input file " + missing.string() + "\n  reason: no such file or folder\n");
  EXPECT_EQ(r.log, "");

  const Bytes file = file_with(comments(kRef, {record_of(0)}));
  const auto p = dir.put("ro.ogg", file);
  std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  if (std::FILE* f = std::fopen(p.string().c_str(), "rb+")) {
    std::fclose(f);
    GTEST_SKIP() << "read-only files are writable for this user";
  }
  EXPECT_EQ(probe(p, 10).status, 90) << "the probe can still read it";
  r = patch(p);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.console, "Cant open input file " + p.string() + "\n  reason: no permission\n");
  EXPECT_EQ(fixtures::read_file(p), file);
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
  std::vector<std::uint32_t> bits = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                                     0x7F800001u, 0xFFFFFFFFu, 0x00000001u, 0x80000001u, 0x7F7FFFFFu, 0xFF7FFFFFu,
                                     0x3E000000u /* 0.125 */, 0x3F200000u /* 0.625 */, 0x3C23D70Au /* 0.01 */};
  std::uint32_t x = 0x12345678u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bits.push_back(x);
  }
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
    char want[400];
    std::string got;
    if (!std::isfinite(f)) {
      const std::string spelled = std::string(std::signbit(f) ? "-" : "") + (std::isnan(f) ? "nan" : "inf");
      append_fixed(got, f, 6, 4);
      ASSERT_EQ(got, spelled + std::string(6 - spelled.size(), ' ')) << std::hex << b;
      continue;
    }
    std::snprintf(want, sizeof want, "%-4.2f", v);
    append_fixed(got, f, 4, 2);
    ASSERT_EQ(got, want) << std::hex << b;
    std::snprintf(want, sizeof want, "%-6.4f", v);
    got.clear();
    append_fixed(got, f, 6, 4);
    ASSERT_EQ(got, want) << std::hex << b;
  }
}

}  // namespace
}  // namespace tarnwick::test
