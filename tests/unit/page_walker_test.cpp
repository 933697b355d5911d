#include "walker/page_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ogg_builder.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "record/record.h"
#include "record/report.h"
#include "walker/tempfile.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::CommentShape;
using fixtures::PageShape;
using fixtures::VorbisShape;

const std::string kRef(fixtures::kReferenceVendor);

enum class Job { kSurvey, kRebuild };

// How a job ended on a file, what it noted, and what it printed on the
// console and in the log (a log is taken as open). The rebuild is both its
// steps: a copy it writes whole must also take the file's place.
struct Nav {
  WalkEnd walked = WalkEnd::kWhole;
  CopyResult copied = CopyResult::kWritten;
  Survey found;
  std::string console;
  std::string log;
  bool whole() const { return walked == WalkEnd::kWhole && copied == CopyResult::kWritten; }
};

Nav nav(const fs::path& p, Job job, const Record& target = kInitialRecord) {
  Report rep;
  rep.log_open = true;
  Nav r;
  if (job == Job::kSurvey) {
    r.found = survey_pages(rep, p.string().c_str(), target);
  } else {
    std::unique_ptr<Rewrite> rw;
    r.copied = rewrite_begin(rep, p.string().c_str(), target, rw, r.found);
    platform::Fd no_lock;
    if (r.copied == CopyResult::kWritten) {
      EXPECT_EQ(rewrite_end(rep, *rw, no_lock), CommitResult::kReplaced);
    }
  }
  r.walked = r.found.end;
  r.console = r.found.told.con + rep.con;
  r.log = r.found.told.log + rep.log;
  return r;
}

// What each job gives for a file it cannot open: one it could not read.
void expect_not_opened(const Nav& r, Job job) {
  EXPECT_EQ(r.walked, WalkEnd::kIoError);
  if (job == Job::kRebuild) {
    EXPECT_EQ(r.copied, CopyResult::kFailed);
  }
}

constexpr Job kJobs[] = {Job::kSurvey, Job::kRebuild};

// The offsets of every whole page of `file` before `end` that stores a wrong checksum.
std::vector<std::int64_t> wrong_before(const Bytes& file, std::size_t end) {
  std::vector<std::int64_t> offsets;
  for (const auto& pg : fixtures::split_pages(std::span(file).first(end)))
    if (!pg.crc_ok()) offsets.push_back(static_cast<std::int64_t>(pg.offset));
  return offsets;
}

fs::path tmp_of(const fs::path& p) { return fs::path(p.string() + "~.tmp"); }

CommentShape comments(std::string vendor, std::vector<Bytes> list) {
  CommentShape c;
  c.vendor = std::move(vendor);
  c.comments = std::move(list);
  return c;
}

Bytes initial() { return fixtures::to_bytes(fixtures::initial_record()); }

VorbisShape stream(CommentShape c, std::size_t audio_pages = 3) {
  VorbisShape shape;
  shape.comment = std::move(c);
  shape.audio_pages = audio_pages;
  return shape;
}

// Page 1 of a built stream as the rebuild must leave it: same header fields,
// the comment packet with the same vendor and framing but only the record,
// then the setup packet.
PageShape rebuilt_page1(const VorbisShape& shape, const Bytes& record) {
  const Bytes old_comment = fixtures::comment_packet(shape.comment);
  PageShape p = fixtures::vorbis_pages(shape)[1];
  p.segments.clear();
  p.body.clear();
  p.crc.reset();
  p.corrupt_crc = false;
  CommentShape now = comments(shape.comment.vendor, {record});
  now.framing = shape.comment.framing;
  const std::size_t setup =
      shape.page1_segments ? fixtures::setup_size_for(*shape.page1_segments, old_comment.size()) : shape.setup_size;
  p.add_packet(fixtures::comment_packet(now)).add_packet(fixtures::setup_packet(setup));
  return p;
}

void put_crc(Bytes& file, std::size_t page_offset, std::uint32_t crc) {
  for (std::size_t i = 0; i < 4; ++i) file[page_offset + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

class WalkerTest : public testing::Test {
 protected:
  fixtures::TempDir dir;
};

// ---- both jobs: opening and walking --------------------------------------------

TEST_F(WalkerTest, FileThatCannotBeOpenedForUpdate) {
  const fs::path missing = dir.file("missing.ogg");
  for (const Job job : kJobs) {
    const Nav r = nav(missing, job);
    expect_not_opened(r, job);
    EXPECT_EQ(r.console, "!!! Error opening file: " + missing.string() + "\n  reason: no such file or folder\n");
    EXPECT_FALSE(fs::exists(tmp_of(missing)));
  }

  const Bytes file = fixtures::vorbis_file(stream(comments(kRef, {})));
  const fs::path p = dir.put("ro.ogg", file);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
  if (std::FILE* f = std::fopen(p.string().c_str(), "rb+")) {
    std::fclose(f);
    GTEST_SKIP() << "read-only files are writable for this user";
  }
  for (const Job job : kJobs) {
    const Nav r = nav(p, job);
    expect_not_opened(r, job);
    EXPECT_EQ(r.console, "!!! Error opening file: " + p.string() + "\n  reason: no permission\n");
    EXPECT_EQ(fixtures::read_file(p), file);
  }
}

TEST_F(WalkerTest, EmptyFileIsAWholeWalk) {
  for (const Job job : kJobs) {
    const fs::path p = dir.put("empty.ogg", Bytes{});
    const Nav r = nav(p, job);
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_FALSE(fs::exists(tmp_of(p)));
  }
}

std::string sync_lost(std::size_t offset, const char* is) {
  std::array<char, 128> msg{};
  std::snprintf(msg.data(), msg.size(), "!!! --- sync lost at offset %zu (0x%zX), must be 'OggS', is '%s' ---\n",
                offset, offset, is);
  return msg.data();
}

// Each case stops the walk at `stop`: every whole page before it is handled
// (the survey notes it, the rebuild copies it), nothing from `stop` on is.
struct WalkError {
  const char* name;
  Bytes file;
  std::size_t stop;
  std::optional<std::string> message;  // exact; none: a "!!! " line naming `offset`
  std::size_t offset = 0;
};

std::vector<WalkError> walk_errors() {
  // Page 1 already holds the initial record, so a rebuild leaves it as it is
  // and the temporary file is a plain prefix of the input.
  auto pages = fixtures::vorbis_pages(stream(comments(kRef, {initial()})));
  pages[0].corrupt_crc = true;
  pages[2].corrupt_crc = true;
  pages[4].corrupt_crc = true;
  const Bytes file = fixtures::render(pages);
  const auto parsed = fixtures::split_pages(file);
  const std::size_t off3 = parsed[3].offset;
  const std::size_t off4 = parsed[4].offset;

  std::vector<WalkError> cases;
  auto with_tail = [&](Bytes tail) { return fixtures::concat({file, tail}); };
  {
    Bytes junk(40, 'j');
    std::copy_n("junk", 4, junk.begin());
    cases.push_back({"garbage after the last page", with_tail(junk), file.size(), sync_lost(file.size(), "junk")});
  }
  {
    Bytes f = file;
    f[off3 + 3] = 's';
    cases.push_back({"sync lost mid-file", f, off3, sync_lost(off3, "Oggs")});
  }
  {
    Bytes f = fixtures::bytes_of("RIFF");
    f.resize(100, 'x');
    cases.push_back({"not an Ogg file", f, 0, sync_lost(0, "RIFF")});
  }
  {
    auto v = pages;
    v[3].version = 1;
    cases.push_back({"version 1", fixtures::render(v), off3,
                     "!!! --- unknown version of page header structure, must be 0, is 1 ---\n"});
  }
  const Bytes next_header = fixtures::render(pages[2]);
  for (const std::size_t k : {1, 3, 4, 26}) {
    cases.push_back({"fragment after the last page", with_tail(Bytes(next_header.begin(), next_header.begin() + k)),
                     file.size(), std::nullopt, file.size()});
  }
  for (const std::size_t k : {0, 2}) {
    const std::size_t cut = off4 + 27 + k;
    cases.push_back({"segment table cut short", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                     off4, std::nullopt, cut});
  }
  cases.push_back({"body cut short",
                   Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(off4 + 27 + 3 + 10)), off4,
                   "!!! --- Error reading page content\n"});
  return cases;
}

void expect_error_message(const std::string& console, const WalkError& c) {
  if (c.message) {
    EXPECT_EQ(console, *c.message);
    return;
  }
  ASSERT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
  ASSERT_EQ(console.back(), '\n') << console;
  EXPECT_EQ(console.rfind("!!! ", 0), 0u) << console;
  EXPECT_NE(console.find(std::to_string(c.offset)), std::string::npos) << console;
}

// The four bytes found where a page should begin are the file's: on a
// terminal their control bytes, NULs included, show as \xHH.
TEST_F(WalkerTest, SyncLossBytesAreShownEscapedOnATerminalOnly) {
  const Bytes file = fixtures::render(fixtures::vorbis_pages(stream(comments(kRef, {initial()}))));
  const fs::path p = dir.put("tail.ogg", fixtures::concat({file, Bytes{0x1b, ']', 0x00, 0x07, 'x', 'x'}}));
  for (const bool terminal : {false, true}) {
    Report rep;
    rep.con_terminal = terminal;
    const Survey s = survey_pages(rep, p.string().c_str(), kInitialRecord);
    EXPECT_EQ(s.end, WalkEnd::kContentError);
    const std::string found = terminal ? "\\x1B]\\x00\\x07" : std::string("\x1b]\0\x07", 4);
    std::string expected = sync_lost(file.size(), "");
    expected.insert(expected.find("''") + 1, found);
    EXPECT_EQ(s.told.con, expected);
  }
}

// The survey notes every wrong checksum before the error, tells the error,
// and writes nothing.
TEST_F(WalkerTest, SurveyStopsAtAnErrorNotingEarlierPages) {
  for (const auto& c : walk_errors()) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.file.size()));
    const fs::path p = dir.put("e.ogg", c.file);
    const Nav r = nav(p, Job::kSurvey);
    EXPECT_EQ(r.walked, WalkEnd::kContentError);
    EXPECT_TRUE(r.found.broken);
    EXPECT_TRUE(r.found.damaged());
    EXPECT_EQ(r.found.wrong_checksums, wrong_before(c.file, c.stop));
    expect_error_message(r.console, c);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(fixtures::read_file(p), c.file);
  }
}

TEST_F(WalkerTest, RebuildStopsAtAnErrorLeavingTheInputAndNoTempFile) {
  for (const auto& c : walk_errors()) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.file.size()));
    const fs::path p = dir.put("x.ogg", c.file);
    const Nav r = nav(p, Job::kRebuild);
    EXPECT_EQ(r.copied, CopyResult::kStopped);
    EXPECT_EQ(r.found.wrong_checksums, wrong_before(c.file, c.stop));
    expect_error_message(r.console, c);
    EXPECT_EQ(fixtures::read_file(p), c.file);
    EXPECT_FALSE(fs::exists(tmp_of(p)));
  }
}

// Pages whose lacing values are all 0 carry empty packets, which Ogg allows
// (encoders end streams that way): both jobs walk past them.
TEST_F(WalkerTest, EmptyPacketsAreWalked) {
  auto pages = fixtures::vorbis_pages(stream(comments(kRef, {})));
  PageShape empty;
  empty.segments = {0, 0, 0};
  empty.sequence = 9;
  empty.corrupt_crc = true;
  pages.push_back(empty);
  const Bytes file = fixtures::render(pages);
  const fs::path p = dir.put("x.ogg", file);

  Nav r = nav(p, Job::kSurvey);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.found.wrong_checksums, wrong_before(file, file.size())) << "checksum over header and segment table";
  auto parsed = fixtures::split_pages(fixtures::read_file(p));
  ASSERT_EQ(parsed.size(), pages.size());

  r = nav(p, Job::kRebuild);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  parsed = fixtures::split_pages(fixtures::read_file(p));
  ASSERT_EQ(parsed.size(), pages.size());
  EXPECT_EQ(parsed.back().segments, empty.segments);
  EXPECT_TRUE(parsed.back().body.empty());
}

// ---- the survey and the in-place patch -----------------------------------------

TEST_F(WalkerTest, SurveyNotesEveryWrongChecksumAndWritesNothing) {
  const VorbisShape shape = stream(comments("Lavf", {initial()}), 4);
  const Bytes right = fixtures::vorbis_file(shape);

  const fs::path ok = dir.put("ok.ogg", right);
  Nav r = nav(ok, Job::kSurvey);
  EXPECT_TRUE(r.whole());
  EXPECT_FALSE(r.found.damaged());
  EXPECT_EQ(r.console, "");

  auto pages = fixtures::vorbis_pages(shape);
  for (const std::size_t i : {0, 2, 5}) pages[i].corrupt_crc = true;
  pages[3].crc = 0;
  const Bytes wrong = fixtures::render(pages);
  const fs::path bad = dir.put("bad.ogg", wrong);
  r = nav(bad, Job::kSurvey);
  EXPECT_TRUE(r.whole());
  EXPECT_TRUE(r.found.damaged());
  // Each wrong page by its offset, in file order; nothing told, nothing written.
  const auto parsed = fixtures::split_pages(wrong);
  std::vector<std::int64_t> expected;
  for (const std::size_t i : {0, 2, 3, 5}) expected.push_back(static_cast<std::int64_t>(parsed[i].offset));
  EXPECT_EQ(r.found.wrong_checksums, expected);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(fixtures::read_file(bad), wrong);
}

// The page of `file` that holds offset `at`.
std::int64_t page_holding(const Bytes& file, std::int64_t at) {
  for (const auto& pg : fixtures::split_pages(file))
    if (at < static_cast<std::int64_t>(pg.offset + pg.size)) return static_cast<std::int64_t>(pg.offset);
  return -1;
}

// The survey notes every link's comment header, one per stream of a chained
// file, with its record when it holds one 24-byte comment inside its packet,
// on whatever page that lies.
TEST_F(WalkerTest, SurveyNotesEveryLinkAndItsRecord) {
  const Bytes other = fixtures::to_bytes(fixtures::make_record(0, 1, 2, 3, 4, 5));
  VorbisShape a = stream(comments(kRef, {other}), 2);
  VorbisShape b = stream(comments("Lavf", {initial()}), 1);
  b.serial = 222;
  VorbisShape c = stream(comments("Lavf", {fixtures::bytes_of("TITLE=t")}), 1);
  c.serial = 333;
  VorbisShape d = stream(comments(kRef, {other, other}), 1);
  d.serial = 444;
  // One lacing value a page: the comment packet goes on in the next page,
  // which holds the record.
  VorbisShape e = stream(comments(kRef + std::string(300, 'x'), {initial()}), 1);
  e.serial = 555;
  PageShape e_tmpl;
  e_tmpl.serial = 555;
  const auto e_pages = fixtures::paginate({fixtures::ident_packet(), fixtures::comment_packet(e.comment),
                                           fixtures::setup_packet(), fixtures::audio_packet(40)},
                                          e_tmpl, 1);
  const std::vector<Bytes> links = {fixtures::vorbis_file(a), fixtures::vorbis_file(b), fixtures::vorbis_file(c),
                                    fixtures::vorbis_file(d), fixtures::render(e_pages)};
  Bytes file;
  std::vector<std::int64_t> link_starts;
  for (const Bytes& link : links) {
    link_starts.push_back(static_cast<std::int64_t>(file.size()));
    file.insert(file.end(), link.begin(), link.end());
  }

  const fs::path p = dir.put("chain.ogg", file);
  Report rep;
  const Survey r = survey_pages(rep, p.string().c_str(), kInitialRecord);
  EXPECT_EQ(r.end, WalkEnd::kWhole);
  EXPECT_FALSE(r.header_refused || r.broken);
  EXPECT_EQ(r.told.con, "");
  ASSERT_EQ(r.links.size(), links.size());
  const bool records[] = {true, true, false, false, true};
  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(i);
    // The comment packet begins each link's second page.
    const auto second = fixtures::split_pages(links[i])[1];
    EXPECT_EQ(r.links[i].page_start, link_starts[i] + static_cast<std::int64_t>(second.offset));
    ASSERT_EQ(r.links[i].has_record(), records[i]);
    if (!records[i]) continue;
    const Bytes& rec = i == 0 ? other : initial();
    const std::int64_t at =
        std::search(file.begin() + r.links[i].page_start, file.end(), rec.begin(), rec.end()) - file.begin();
    EXPECT_EQ(r.links[i].record.at, at);
    EXPECT_EQ(r.links[i].record.page_start, page_holding(file, at));
    EXPECT_EQ(r.links[i].holds_target, i != 0);
    EXPECT_TRUE(r.links[i].patchable());
  }
  EXPECT_NE(r.links[4].record.page_start, r.links[4].page_start);
  EXPECT_EQ(r.links[2].dropped, std::vector<std::string>{"TITLE"});
  EXPECT_TRUE(r.chained());
  EXPECT_FALSE(r.every_link_patchable());
  EXPECT_EQ(fixtures::read_file(p), file);
}

// Wherever the record lies, the survey finds it and the patch writes it
// with its page's checksum; a record that runs from one page into the next
// is found, but is no record the patch can write.
TEST_F(WalkerTest, SurveyFindsTheRecordWhereverItLiesAndThePatchWritesIt) {
  const Bytes target = fixtures::to_bytes(fixtures::make_record(3, 5.0f, 50.0f, 0.5f, 0x20004000u, 40.0f));
  Record target_record{};
  std::copy(target.begin(), target.end(), target_record.begin());
  struct Case {
    const char* name;
    std::string vendor;
    std::optional<std::size_t> page1_segments;
    bool straddles = false;
  };
  // A comment packet of 65,035 bytes and more takes 255 lacing values on page 1 (65,025 bytes), the rest on page 2.
  const std::vector<Case> cases = {
      {"reference vendor", kRef, std::nullopt},
      {"a long vendor", kRef + std::string(96, 'x'), std::nullopt},
      {"header at 199", "Lavf", 114},
      {"header at 200", "Lavf", 115},
      {"after a segment table of 255 values", kRef, 255},
      {"whole at the end of page 1", std::string(64900, 'v'), std::nullopt},
      {"from page 1 into page 2", std::string(64991, 'v'), std::nullopt, true},
      {"whole on page 2", std::string(65010, 'v'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VorbisShape shape = stream(comments(c.vendor, {fixtures::to_bytes(fixtures::make_record(0, 1, 24, 1, 8, 24))}));
    shape.page1_segments = c.page1_segments;
    const Bytes before = fixtures::vorbis_file(shape);
    const fs::path p = dir.put("far.ogg", before);
    Report rep;
    const Survey found = survey_pages(rep, p.string().c_str(), target_record);
    ASSERT_EQ(found.links.size(), 1u);
    const CommentLink& link = found.links[0];
    // The comment packet begins page 1's body and goes on at the start of page 2's.
    const auto pages = fixtures::split_pages(before);
    std::size_t in_packet = 19 + c.vendor.size();
    std::size_t k = 1;
    for (; in_packet >= pages[k].body.size(); ++k) in_packet -= pages[k].body.size();
    const auto at = static_cast<std::int64_t>(pages[k].offset + 27 + pages[k].segments.size() + in_packet);
    EXPECT_EQ(link.record.at, at);
    EXPECT_EQ(link.record.page_start, page_holding(before, at));
    EXPECT_EQ(link.record_straddles, c.straddles);
    EXPECT_EQ(link.patchable(), !c.straddles);
    if (c.straddles) continue;
    EXPECT_TRUE(patch_links(rep, p.string().c_str(), found.links, target_record).written);
    EXPECT_EQ(rep.con, "");
    shape.comment = comments(c.vendor, {target});
    EXPECT_EQ(fixtures::read_file(p), fixtures::vorbis_file(shape));
    EXPECT_TRUE(links_hold(p.string().c_str(), std::vector<RecordSpot>{link.record}, target_record));
  }
}

// Every link's record goes out with its own page's checksum; a link that
// holds the target under a right checksum is not written; a record page
// whose checksum was wrong is named as corrected; every other page keeps
// its bytes, a wrong checksum included.
TEST_F(WalkerTest, PatchWritesEachLinkRecordWithItsPageChecksumOnly) {
  const Bytes other = fixtures::to_bytes(fixtures::make_record(0, 1, 2, 3, 4, 5));
  VorbisShape a = stream(comments("Lavf", {other}), 2);
  VorbisShape b = stream(comments("Lavf", {initial()}), 2);
  b.serial = 222;
  VorbisShape c = stream(comments("Lavf", {other}), 2);
  c.serial = 333;
  auto pages_c = fixtures::vorbis_pages(c);
  pages_c[1].corrupt_crc = true;  // the record's page
  pages_c[3].corrupt_crc = true;  // an audio page
  const Bytes file = fixtures::concat({fixtures::vorbis_file(a), fixtures::vorbis_file(b), fixtures::render(pages_c)});
  const fs::path p = dir.put("chain.ogg", file);
  Report rep;
  const Survey found = survey_pages(rep, p.string().c_str(), kInitialRecord);
  ASSERT_EQ(found.links.size(), 3u);
  const Patching done = patch_links(rep, p.string().c_str(), found.links, kInitialRecord);
  EXPECT_TRUE(done.written);
  EXPECT_FALSE(done.failure);
  EXPECT_EQ(done.corrected, std::vector<std::int64_t>{found.links[2].record.page_start});
  EXPECT_EQ(rep.con, "");

  // What the fixture builder makes of it: every record the target, the
  // record pages with right checksums, the audio page as it was.
  Bytes expected = fixtures::rebuilt(file, fixtures::initial_record());
  const auto audio = fixtures::split_pages(file)[fixtures::split_pages(fixtures::vorbis_file(a)).size() +
                                                 fixtures::split_pages(fixtures::vorbis_file(b)).size() + 3];
  put_crc(expected, audio.offset, audio.stored_crc);
  EXPECT_EQ(fixtures::read_file(p), expected);
  std::vector<RecordSpot> records;
  for (const CommentLink& link : found.links) records.push_back(link.record);
  EXPECT_TRUE(links_hold(p.string().c_str(), records, kInitialRecord));
  EXPECT_FALSE(links_hold(p.string().c_str(), records, fixtures::make_record(0, 1, 2, 3, 4, 5)));
  EXPECT_FALSE(links_hold(p.string().c_str(), std::vector<RecordSpot>{{1, 40}}, kInitialRecord));
  EXPECT_FALSE(links_hold(p.string().c_str(), std::vector<RecordSpot>{{records[0].page_start, records[0].at + 1}},
                          kInitialRecord));

  // Nothing left to write: the file keeps its bytes.
  const Survey again = survey_pages(rep, p.string().c_str(), kInitialRecord);
  EXPECT_TRUE(again.every_link_holds_target());
  const Patching none = patch_links(rep, p.string().c_str(), again.links, kInitialRecord);
  EXPECT_TRUE(none.written);
  EXPECT_TRUE(none.corrected.empty());
  EXPECT_EQ(fixtures::read_file(p), expected);
}

TEST_F(WalkerTest, PatchThatCannotWriteSaysSoAndChangesNothing) {
  const Bytes other = fixtures::to_bytes(fixtures::make_record(0, 1, 2, 3, 4, 5));
  const Bytes file = fixtures::vorbis_file(stream(comments("Lavf", {other}), 2));
  const fs::path p = dir.put("ro.ogg", file);
  Report rep;
  const Survey found = survey_pages(rep, p.string().c_str(), kInitialRecord);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
  if (std::FILE* f = std::fopen(p.string().c_str(), "rb+")) {
    std::fclose(f);
    GTEST_SKIP() << "read-only files are writable for this user";
  }
  const Patching done = patch_links(rep, p.string().c_str(), found.links, kInitialRecord);
  EXPECT_FALSE(done.written);
  EXPECT_EQ(rep.con, "Cant open input file " + p.string() + "\n  reason: no permission\n");
  EXPECT_EQ(fixtures::read_file(p), file);
}

// A zero-segment page has its checksum over 27 bytes; offsets must stay right
// around it, so a wrong checksum after it is noted at the right page.
TEST_F(WalkerTest, ZeroSegmentPageNotedAndCopied) {
  auto pages = fixtures::vorbis_pages(stream(comments(kRef, {initial()}), 2));
  PageShape empty = fixtures::zero_segment_page(9);
  empty.corrupt_crc = true;
  pages.insert(pages.begin() + 2, empty);
  pages.insert(pages.begin() + 3, fixtures::zero_segment_page(10));
  pages[4].corrupt_crc = true;
  const Bytes file = fixtures::render(pages);

  const fs::path p1 = dir.put("z1.ogg", file);
  const Nav surveyed = nav(p1, Job::kSurvey);
  EXPECT_TRUE(surveyed.whole());
  EXPECT_EQ(surveyed.found.wrong_checksums, wrong_before(file, file.size()));
  EXPECT_EQ(surveyed.found.wrong_checksums.size(), 2u);

  const fs::path p2 = dir.put("z2.ogg", file);
  const Nav r = nav(p2, Job::kRebuild);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(fixtures::read_file(p2), file) << "copied with their stored checksums, wrong or not";
}

// ---- the rebuild -------------------------------------------------------------------

TEST_F(WalkerTest, RebuildGrowsTheBareReferenceHeaderFrom45To73) {
  const VorbisShape shape = stream(comments(kRef, {}));
  auto pages = fixtures::vorbis_pages(shape);
  pages[0].corrupt_crc = true;
  pages[3].corrupt_crc = true;
  const Bytes before = fixtures::render(pages);
  const auto old = fixtures::split_pages(before);
  ASSERT_EQ(old[1].segments[0], 45);

  const fs::path p = dir.put("x.ogg", before);
  const Nav r = nav(p, Job::kRebuild);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  EXPECT_FALSE(fs::exists(tmp_of(p)));

  const Bytes after = fixtures::read_file(p);
  ASSERT_EQ(after.size(), before.size() + 28);
  const auto now = fixtures::split_pages(after);
  ASSERT_EQ(now.size(), old.size());
  EXPECT_EQ(now[1].segments[0], 73);
  EXPECT_EQ(now[1].segments.size(), old[1].segments.size());
  EXPECT_EQ(now[1].size, old[1].size + 28);
  EXPECT_TRUE(now[1].crc_ok());
  EXPECT_EQ(now[1].flags, old[1].flags);
  EXPECT_EQ(now[1].granule, old[1].granule);
  EXPECT_EQ(now[1].serial, old[1].serial);
  EXPECT_EQ(now[1].sequence, old[1].sequence);
  const auto comment = fixtures::parse_comment(now[1].body);
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->vendor, kRef);
  ASSERT_EQ(comment->comments.size(), 1u);
  EXPECT_EQ(comment->comments[0], initial());
  for (const std::size_t i : {0, 2, 3, 4}) {
    EXPECT_EQ(now[i].raw, old[i].raw) << "page " << i;
    EXPECT_EQ(now[i].offset, old[i].offset + (i > 1 ? 28 : 0));
  }
  Report rep;
  const Probe probe = probe_file(rep, p.string().c_str(), InfoLevel::kQuiet);
  EXPECT_EQ(probe.verdict, Verdict::kGood);
  EXPECT_TRUE(probe.reference_vendor);
}

struct RebuildCase {
  const char* name;
  CommentShape comment;
  int segment_change;  // of page 1
};

// Whatever the old comment list and its lacing, the rebuilt file is the input
// with page 1 laid out afresh around the record in force.
TEST_F(WalkerTest, RebuildLacesTheNewCommentPacket) {
  const Bytes record = fixtures::to_bytes(fixtures::make_record(3, 2.0f, 30.0f, 0.75f, 0x20008000u, 15.0f));
  Record target{};
  std::copy(record.begin(), record.end(), target.begin());
  CommentShape no_framing = comments(kRef, {fixtures::bytes_of("A=1")});
  no_framing.framing = false;
  CommentShape negative_count = comments(kRef, {});
  negative_count.count = 0xFFFFFFFFu;  // measures no comment

  const std::vector<RebuildCase> cases = {
      {"one 24-byte comment", comments(kRef, {initial()}), 0},
      {"other vendor, several comments",
       comments("Lavf58", {fixtures::bytes_of("TITLE=a"), fixtures::bytes_of("ARTIST=b"), Bytes(40, 'c')}), 0},
      {"new length 254", comments(std::string(210, 'v'), {}), 0},
      {"new length 255 needs a closing 0", comments(std::string(211, 'v'), {}), 1},
      {"new length 274 needs two values", comments(std::string(230, 'v'), {}), 1},
      {"266 bytes to 294, two values each", comments(std::string(250, 'v'), {}), 0},
      {"old packet of 510 bytes shrinks to one value", comments(kRef, {Bytes(461, 'x')}), -2},
      {"old packet of 600 bytes, three values", comments(kRef, {Bytes(300, 'y'), Bytes(247, 'z')}), -2},
      {"no framing byte", no_framing, 0},
      {"negative count", negative_count, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VorbisShape shape = stream(c.comment);
    auto pages = fixtures::vorbis_pages(shape);
    pages[2].corrupt_crc = true;
    const Bytes before = fixtures::render(pages);
    auto expected_pages = pages;
    expected_pages[1] = rebuilt_page1(shape, record);
    const Bytes expected = fixtures::render(expected_pages);

    const fs::path p = dir.put("r.ogg", before);
    const Nav r = nav(p, Job::kRebuild, target);
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.console, "");
    const Bytes after = fixtures::read_file(p);
    EXPECT_EQ(after, expected);
    const auto now = fixtures::split_pages(after);
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(static_cast<int>(now[1].segments.size()) - static_cast<int>(pages[1].segments.size()), c.segment_change);
    EXPECT_TRUE(now[1].crc_ok());
  }
}

TEST_F(WalkerTest, PagesThatDoNotOpenACommentHeaderAreCopied) {
  const Bytes comment = fixtures::comment_packet(comments(kRef, {}));
  std::vector<PageShape> pages;
  PageShape ident;
  ident.flags = fixtures::kBos;
  ident.add_packet(fixtures::ident_packet());
  pages.push_back(ident);
  PageShape continued;  // a comment header's bytes, but continuing a packet: the stream breaks there
  continued.sequence = 1;
  continued.flags = fixtures::kContinued;
  continued.add_packet(comment);
  continued.corrupt_crc = true;
  pages.push_back(continued);
  PageShape setup;
  setup.sequence = 2;
  setup.add_packet(fixtures::setup_packet(80)).add_packet(fixtures::audio_packet(30));
  pages.push_back(setup);
  // A first lacing value of 0: the second packet is empty, and the comment
  // header's bytes after it are the third.
  auto empty_second = fixtures::vorbis_pages(stream(comments(kRef, {})));
  empty_second[1].segments.insert(empty_second[1].segments.begin(), 0);
  // Another codec's second packet.
  auto other_codec = fixtures::vorbis_pages(stream(comments(kRef, {})));
  other_codec[1].body[6] = 'X';

  for (const Bytes& file : {fixtures::render(pages), fixtures::render(empty_second), fixtures::render(other_codec)}) {
    const fs::path p = dir.put("copy.ogg", file);
    const Nav r = nav(p, Job::kRebuild);
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.console, "");
    EXPECT_TRUE(r.found.links.empty());
    EXPECT_EQ(fixtures::read_file(p), file);
    EXPECT_FALSE(fs::exists(tmp_of(p)));
  }
}

TEST_F(WalkerTest, RebuildRefusesWhatItCannotLace) {
  const std::string kLayout = "!!! --- Error set segment_table \n";
  struct Case {
    const char* name;
    Bytes file;
    std::string told;
  };
  std::vector<Case> cases;
  auto pages_with = [](CommentShape c) { return fixtures::vorbis_pages(stream(std::move(c))); };
  {
    CommentShape c = comments(kRef, {});
    c.vendor_len = 0x7FFFFFFFu;
    cases.push_back({"vendor length past the body", fixtures::render(pages_with(c)), kLayout});
  }
  {
    CommentShape c = comments(kRef, {});
    c.vendor_len = 40;  // past the packet into the setup header
    cases.push_back({"vendor length past the packet", fixtures::render(pages_with(c)), kLayout});
  }
  {
    CommentShape c = comments(kRef, {fixtures::bytes_of("A=1")});
    c.count = 1000;
    cases.push_back({"count past the packet", fixtures::render(pages_with(c)), kLayout});
  }
  {
    CommentShape c = comments(kRef, {fixtures::bytes_of("A=1"), fixtures::bytes_of("B=2")});
    c.lengths = {std::nullopt, 30};
    cases.push_back({"comment length past the packet", fixtures::render(pages_with(c)), kLayout});
  }
  {
    CommentShape c = comments(kRef, {fixtures::bytes_of("A=1")});
    c.lengths = {0xFFFFFFF0u};
    cases.push_back({"negative comment length", fixtures::render(pages_with(c)), kLayout});
  }
  const Bytes eight = fixtures::bytes_of("\x03vorbis\x05");
  for (const std::size_t size : {7, 8}) {
    auto pages = pages_with(comments(kRef, {}));
    PageShape cut;
    cut.sequence = 1;
    cut.add_packet(std::span(eight).first(size));
    pages.insert(pages.begin() + 1, cut);
    cases.push_back({"a comment packet of 7 or 8 bytes", fixtures::render(pages), kLayout});
  }
  // A header over pages 1 and 2 (a comment of 70,000 bytes), and what can
  // stand in its way.
  const VorbisShape two = stream(comments(kRef, {fixtures::long_comment("COMMENT", 70000)}));
  const auto two_pages = fixtures::vorbis_pages(two);
  {
    auto pages = two_pages;
    pages.resize(2);
    cases.push_back({"the file ends before the setup header", fixtures::render(pages), kLayout});
  }
  {
    auto pages = two_pages;
    pages[2].flags = 0;  // page 2 does not say it continues the comment packet
    cases.push_back({"a page that does not continue the packet", fixtures::render(pages), kLayout});
  }
  {
    auto pages = two_pages;
    pages.erase(pages.begin() + 2, pages.end());
    const auto again = fixtures::vorbis_pages(two);
    pages.insert(pages.end(), again.begin(), again.end());
    cases.push_back({"its link begun anew before its setup header ends", fixtures::render(pages), kLayout});
  }
  {
    // Two streams whose comment headers lie over each other's pages.
    VorbisShape second = two;
    second.serial = 222;
    const auto b = fixtures::vorbis_pages(second);
    std::vector<PageShape> pages = {two_pages[0], b[0], two_pages[1], b[1], two_pages[2], b[2]};
    cases.push_back({"two headers over each other's pages", fixtures::render(pages), kLayout});
  }
  {
    // More pages of comment header than a rebuild holds.
    VorbisShape huge = stream(comments(kRef, {fixtures::long_comment("COMMENT", kMaxHeaderPages)}));
    cases.push_back({"a header of more than 32 MiB", fixtures::vorbis_file(huge),
                     "!!! --- Error: comment header of more than 32 MiB, left as it is.\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.put("refuse.ogg", c.file);
    const Nav r = nav(p, Job::kRebuild);
    EXPECT_EQ(r.copied, CopyResult::kStopped);
    EXPECT_TRUE(r.found.header_refused);
    EXPECT_EQ(r.console, c.told);
    EXPECT_EQ(fixtures::read_file(p), c.file);
    EXPECT_FALSE(fs::exists(tmp_of(p)));
    // The survey stops where the rebuild would, with the same words.
    const Nav surveyed = nav(p, Job::kSurvey);
    EXPECT_EQ(surveyed.console, r.console);
    EXPECT_EQ(surveyed.found.wrong_checksums, r.found.wrong_checksums);
    EXPECT_TRUE(surveyed.found.header_refused);
  }
}

// The encoder file with a comment of 70,000 bytes and the same file again
// with a picture-like comment of 1 MB, as a muxer lays them out.
Bytes encoder_file(const char* name) { return fixtures::read_file(fs::path(TARNWICK_TEST_DATA) / name); }

// A header of 1, 2 or 40 pages, growing or shrinking, in one link or several:
// the copy is the file as the fixture builder lays it out, every later page
// of a link renumbered; the rebuild's notes are the survey's; each link's
// record is read back where the copy says it lies; the pages the survey says
// a rebuild writes are those the copy no longer holds as they were.
TEST_F(WalkerTest, RebuildLaysHeadersOutOverPages) {
  auto shaped = [](std::string vendor, std::vector<Bytes> list, std::size_t header_segments = 255,
                   std::optional<std::size_t> page1_segments = std::nullopt, std::uint32_t serial = fixtures::kSerial) {
    VorbisShape shape = stream(comments(std::move(vendor), std::move(list)));
    shape.header_segments = header_segments;
    shape.page1_segments = page1_segments;
    shape.serial = serial;
    return fixtures::vorbis_file(shape);
  };
  const Bytes long_one = fixtures::long_comment("COMMENT", 70000);
  // An empty packet where the identification header stands, on the page of
  // the comment packet, which begins at the same byte.
  auto after_empty_packet = [] {
    PageShape tmpl;
    tmpl.flags = fixtures::kBos;
    auto pages = fixtures::paginate(
        {Bytes{}, fixtures::comment_packet(comments("enc", {fixtures::bytes_of("TITLE=t")})), fixtures::setup_packet()},
        tmpl);
    pages.push_back(fixtures::page_with_packets({fixtures::audio_packet(50)}, fixtures::kEos, 9999, 1));
    return fixtures::render(pages);
  };
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::size_t> rebuilt_pages;  // per link
  };
  const std::vector<Case> cases = {
      {"one page", shaped("enc", {fixtures::bytes_of("TITLE=t")}), {1}},
      {"two pages to one", shaped("enc", {long_one}), {2}},
      {"40 pages to one", shaped("enc", {fixtures::long_comment("COMMENT", 156 * 255 - 31)}, 4), {40}},
      {"a picture of 1 MB: 17 pages to one", shaped("enc", {fixtures::base64_comment("COVERART", 786432)}), {17}},
      {"a full page grows to two", shaped(std::string(230, 'v'), {}, 255, 255), {1}},
      {"a record laid over two pages", shaped(std::string(64991, 'v'), {Bytes(100, 'c')}), {2}},
      {"chained: the second link's header over two pages",
       fixtures::concat(
           {shaped("one", {fixtures::bytes_of("A=1")}), shaped("two", {long_one}, 255, std::nullopt, 222)}),
       {1, 2}},
      {"chained, the same serial number",
       fixtures::concat({shaped("one", {long_one}), shaped("two", {long_one})}),
       {2, 2}},
      {"the encoder's file", encoder_file("long_comment.ogg"), {2}},
      {"an empty packet before the comment packet", after_empty_packet(), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.put("pages.ogg", c.file);
    const Nav surveyed = nav(p, Job::kSurvey);
    std::unique_ptr<Rewrite> rw;
    Survey found;
    Report rep;
    ASSERT_EQ(rewrite_begin(rep, p.string().c_str(), kInitialRecord, rw, found), CopyResult::kWritten)
        << found.told.con;
    EXPECT_EQ(found.told.con + rep.con, "");
    platform::Fd no_lock;
    ASSERT_EQ(rewrite_end(rep, *rw, no_lock), CommitResult::kReplaced);
    const Bytes after = fixtures::read_file(p);
    EXPECT_TRUE(after == fixtures::rebuilt(c.file, fixtures::initial_record()));
    EXPECT_TRUE(fixtures::pages_sound(after));
    EXPECT_TRUE(links_hold(p.string().c_str(), rw->records, kInitialRecord));
    EXPECT_EQ(rw->records.size(), c.rebuilt_pages.size());
    ASSERT_EQ(found.links.size(), c.rebuilt_pages.size());
    for (std::size_t i = 0; i < found.links.size(); ++i) {
      SCOPED_TRACE(i);
      const CommentLink& link = found.links[i];
      const CommentLink& same = surveyed.found.links.at(i);
      EXPECT_EQ(std::tuple(link.page_start, link.record.at, link.rebuilt_pages, link.dropped),
                std::tuple(same.page_start, same.record.at, same.rebuilt_pages, same.dropped));
      EXPECT_EQ(link.rebuilt_pages.size(), c.rebuilt_pages[i]);
      EXPECT_EQ(link.rebuilt_pages.front(), link.page_start);
    }
  }
}

// A wrong checksum among a header's pages or after them: the survey tells
// which pages a rebuild writes anew (those get right checksums, and the
// damage there no longer shows) and which it copies or renumbers (those keep
// their checksums wrong, so that a later check still finds them).
TEST_F(WalkerTest, DamageAmongAndAfterHeaderPages) {
  // Header pages 1 and 2, audio pages 3 to 5.
  VorbisShape two = stream(comments("enc", {fixtures::long_comment("COMMENT", 70000)}));
  // The comment packet fits on page 1, the setup header goes on from there to page 2.
  VorbisShape setup_on = stream(comments("enc", {Bytes(3000, 'c')}));
  setup_on.setup_size = 70000;
  struct Case {
    const char* name;
    const VorbisShape& shape;
    std::size_t page;
    bool rebuilt;  // written anew by the rebuild
  };
  const Case cases[] = {
      {"the comment packet's first page", two, 1, true},
      {"the header's second page", two, 2, true},
      {"an audio page after it, renumbered", two, 4, false},
      {"the comment's page, rebuilt alone", setup_on, 1, true},
      {"the setup header's next page, copied", setup_on, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = fixtures::vorbis_pages(c.shape);
    pages[c.page].corrupt_crc = true;
    const Bytes before = fixtures::render(pages);
    const auto offset = static_cast<std::int64_t>(fixtures::split_pages(before)[c.page].offset);
    const fs::path p = dir.put("damaged.ogg", before);
    const Survey found = nav(p, Job::kSurvey).found;
    EXPECT_EQ(found.wrong_checksums, std::vector<std::int64_t>{offset});
    EXPECT_EQ(found.rebuild_writes(offset), c.rebuilt);
    EXPECT_FALSE(found.patch_writes(offset));
    const Nav r = nav(p, Job::kRebuild);
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.found.wrong_checksums, found.wrong_checksums);
    const Bytes after = fixtures::read_file(p);
    EXPECT_TRUE(after == fixtures::rebuilt(before, fixtures::initial_record()));
    EXPECT_EQ(fixtures::pages_sound(after), c.rebuilt);
  }
}

TEST_F(WalkerTest, ChainedStreamsAreBothRebuilt) {
  VorbisShape a = stream(comments(kRef, {}), 2);
  a.serial = 111;
  VorbisShape b = stream(comments("Lavf", {fixtures::bytes_of("TITLE=t")}), 2);
  b.serial = 222;
  b.channels = 2;
  const Bytes file = fixtures::concat({fixtures::vorbis_file(a), fixtures::vorbis_file(b)});

  auto expected_a = fixtures::vorbis_pages(a);
  expected_a[1] = rebuilt_page1(a, initial());
  auto expected_b = fixtures::vorbis_pages(b);
  expected_b[1] = rebuilt_page1(b, initial());

  const fs::path p = dir.put("chain.ogg", file);
  EXPECT_TRUE(nav(p, Job::kRebuild).whole());
  EXPECT_EQ(fixtures::read_file(p), fixtures::concat({fixtures::render(expected_a), fixtures::render(expected_b)}));
}

// The copy names the comments it no longer holds, 24-byte blocks aside, in
// file order over every rebuilt header; nothing is named when the walk fails.
std::vector<std::string> removed_by_rebuild(const fs::path& p, CopyResult& result) {
  Report rep;
  std::unique_ptr<Rewrite> rw;
  Survey found;
  result = rewrite_begin(rep, p.string().c_str(), kInitialRecord, rw, found);
  return rw ? rw->removed : std::vector<std::string>{};
}

TEST_F(WalkerTest, RebuildNamesTheCommentsItDrops) {
  const std::string name64(64, 'N');
  struct NameCase {
    std::string comment;
    std::string name;  // empty: not named
  };
  const NameCase cases[] = {
      {"TITLE=tone", "TITLE"},
      {"a=b=c", "a"},                                // up to the first "="
      {" ~=x", " ~"},                                // 0x20 and 0x7E are printable
      {name64 + "=v", name64},                       // 64 characters
      {std::string(65, 'N') + "=v", "<67 bytes>"},   // 65 are too many
      {"=value", "<6 bytes>"},                       // empty name
      {"no equals sign", "<14 bytes>"},              // no "=" at all
      {"", "<0 bytes>"},                             // empty comment
      {"TI\x01LE=x", "<7 bytes>"},                   // control byte
      {std::string("TI\0LE=x", 7), "<7 bytes>"},     // NUL
      {"TI\x7FLE=x", "<7 bytes>"},                   // DEL
      {"caf\xC3\xA9=x", "<7 bytes>"},                // UTF-8 beyond ASCII
      {"ARTIST=" + std::string(17, 'x'), ""},        // 24 bytes: a block
      {"ARTIST=" + std::string(18, 'x'), "ARTIST"},  // 25 bytes
  };
  std::vector<Bytes> list;
  std::vector<std::string> expected;
  for (const NameCase& c : cases) {
    list.push_back(fixtures::bytes_of(c.comment));
    if (!c.name.empty()) expected.push_back(c.name);
  }
  list.insert(list.begin() + 3, initial());
  CopyResult result = CopyResult::kReadFailed;
  EXPECT_EQ(removed_by_rebuild(dir.put("names.ogg", fixtures::vorbis_file(stream(comments("enc", list)))), result),
            expected);
  EXPECT_EQ(result, CopyResult::kWritten);

  // A chained file: both links' comments, in file order.
  VorbisShape a = stream(comments("enc", {fixtures::bytes_of("TITLE=a"), initial()}), 1);
  a.serial = 111;
  VorbisShape b = stream(comments("enc", {fixtures::bytes_of("ALBUM=b"), fixtures::bytes_of("DATE=c")}), 1);
  b.serial = 222;
  const fs::path chain = dir.put("chain.ogg", fixtures::concat({fixtures::vorbis_file(a), fixtures::vorbis_file(b)}));
  EXPECT_EQ(removed_by_rebuild(chain, result), (std::vector<std::string>{"TITLE", "ALBUM", "DATE"}));
  EXPECT_EQ(result, CopyResult::kWritten);

  // A walk that fails after the first header has no copy to name anything for.
  Bytes cut = fixtures::concat({fixtures::vorbis_file(a), fixtures::vorbis_file(b)});
  cut.resize(cut.size() - 5);
  EXPECT_TRUE(removed_by_rebuild(dir.put("cut.ogg", cut), result).empty());
  EXPECT_EQ(result, CopyResult::kStopped);
}

TEST_F(WalkerTest, TempFileThatCannotBeCreated) {
  const Bytes file = fixtures::vorbis_file(stream(comments(kRef, {})));
  const fs::path p = dir.put("x.ogg", file);
  fs::create_directory(tmp_of(p));
  const Nav r = nav(p, Job::kRebuild);
  EXPECT_EQ(r.copied, CopyResult::kFailed);
  EXPECT_EQ(r.console, "!!! Error opening new_file: " + tmp_of(p).string() + "\n  reason: is a folder\n");
  EXPECT_EQ(fixtures::read_file(p), file);
}

TEST_F(WalkerTest, StaleTempFileIsReplaced) {
  const VorbisShape shape = stream(comments(kRef, {}));
  const fs::path p = dir.put("x.ogg", fixtures::vorbis_file(shape));
  fixtures::write_file(tmp_of(p), Bytes(100000, 0xAA));
  EXPECT_TRUE(nav(p, Job::kRebuild).whole());
  auto expected = fixtures::vorbis_pages(shape);
  expected[1] = rebuilt_page1(shape, initial());
  EXPECT_EQ(fixtures::read_file(p), fixtures::render(expected));
  EXPECT_FALSE(fs::exists(tmp_of(p)));
}

#ifndef _WIN32
// Whatever stands at the temporary name is removed, never written through: a
// link there (placed by someone who may write the folder) must not lead the
// rebuild into another file.
TEST_F(WalkerTest, LinkAtTheTempNameIsReplacedNotFollowed) {
  const Bytes victim = fixtures::bytes_of("somebody else's file");
  const fs::path other = dir.put("victim.txt", victim);
  const VorbisShape shape = stream(comments(kRef, {}));
  const fs::path p = dir.put("x.ogg", fixtures::vorbis_file(shape));
  fs::create_symlink(other, tmp_of(p));
  const Nav r = nav(p, Job::kRebuild);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(fixtures::read_file(other), victim);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_of(p))));
  auto expected = fixtures::vorbis_pages(shape);
  expected[1] = rebuilt_page1(shape, initial());
  EXPECT_EQ(fixtures::read_file(p), fixtures::render(expected));
}

// A link named as the input stays a link: the file it points to is rebuilt.
TEST_F(WalkerTest, RebuildThroughALinkCorrectsItsTarget) {
  const VorbisShape shape = stream(comments(kRef, {}));
  fs::create_directory(dir.file("real"));
  const fs::path target = dir.put("real/t.ogg", fixtures::vorbis_file(shape));
  const fs::path link = dir.file("l.ogg");
  fs::create_symlink("real/t.ogg", link);
  const Nav r = nav(link, Job::kRebuild);
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.console, "");
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/t.ogg");
  auto expected = fixtures::vorbis_pages(shape);
  expected[1] = rebuilt_page1(shape, initial());
  EXPECT_EQ(fixtures::read_file(target), fixtures::render(expected));
  EXPECT_FALSE(fs::exists(tmp_of(target)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_of(link))));
}

TEST_F(WalkerTest, RebuildKeepsPermissionBits) {
  const fs::path p = dir.put("perm.ogg", fixtures::vorbis_file(stream(comments(kRef, {}))));
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read |
                     fs::perms::owner_exec;
  fs::permissions(p, perms);
  EXPECT_TRUE(nav(p, Job::kRebuild).whole());
  EXPECT_EQ(fs::status(p).permissions(), perms);
}
#endif

// ---- the temporary name ----------------------------------------------------------

// "<name>~.tmp" wherever it fits; a longer one is cut to the 255 bytes a
// Linux name may have, whole characters kept, and two names that begin alike
// still get two temporary names.
TEST_F(WalkerTest, TemporaryNameFitsTheFolder) {
  const platform::Folder folder = platform::open_folder(dir.path().string());
  ASSERT_TRUE(folder);
  const std::string e_acute = "\xC3\xA9";
  struct NameCase {
    std::string name;
    bool plain;
    std::size_t head;  // bytes of the name kept at the start of a shorter one
  };
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += e_acute;  // 250 bytes
  for (const NameCase& c : std::vector<NameCase>{{std::string(246, 'a') + ".ogg", true, 0},
                                                 {std::string(247, 'a') + ".ogg", false, 233},
                                                 {std::string(251, 'a') + ".ogg", false, 233},
                                                 {accented + ".ogg", false, 232}}) {
    SCOPED_TRACE(c.name.size());
    const std::string t = temp_name(folder, c.name);
    EXPECT_EQ(t, temp_name(folder, c.name));
    if (c.plain) {
      EXPECT_EQ(t, c.name + "~.tmp");
      continue;
    }
    EXPECT_EQ(t.size(), c.head + 22);
    EXPECT_EQ(t.substr(0, c.head), c.name.substr(0, c.head));
    EXPECT_EQ(t.substr(c.head, 1), "~");
    EXPECT_EQ(t.substr(t.size() - 5), "~.tmp");
#ifdef _WIN32
    // Wine cannot create the accented short name; Windows counts UTF-16 units.
    if (c.name == accented + ".ogg") continue;
#endif
    const platform::Fd made = platform::create_fresh(folder, t);
    EXPECT_TRUE(made);
  }
  const std::string a = std::string(250, 'x') + "1.ogg";
  const std::string b = std::string(250, 'x') + "2.ogg";
  EXPECT_NE(temp_name(folder, a), temp_name(folder, b));
}

// ---- files of 2 GiB and more ----------------------------------------------------

// Pages of the largest size with all-zero bodies, written sparse: only each
// page's header and segment table take room on disk. The walk passes 2 GiB,
// notes the last page's wrong checksum there and reports the bytes after it
// by their full offset.
TEST_F(WalkerTest, OffsetsPast2GiBAreWalkedAndReportedInFull) {
  PageShape full;
  full.segments.assign(255, 255);
  full.body.assign(255 * 255, 0);
  const Bytes page = fixtures::render(full);
  const std::size_t head = 27 + 255;
  const std::int64_t pages = (std::int64_t{1} << 31) / static_cast<std::int64_t>(page.size()) + 2;
  const std::int64_t last = (pages - 1) * static_cast<std::int64_t>(page.size());
  const std::int64_t end = pages * static_cast<std::int64_t>(page.size());

  const fs::path p = dir.file("big.ogg");
  {
    const platform::Folder folder = platform::open_folder(p.parent_path().string());
    const platform::Fd f = platform::create_fresh(folder, p.filename().string());
    ASSERT_TRUE(f);
    for (std::int64_t i = 0; i < pages; ++i) {
      Bytes h(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(head));
      if (i == pages - 1) h[22] ^= 0xFF;  // the one wrong checksum, past 2 GiB
      ASSERT_TRUE(platform::write_all_at(f, i * static_cast<std::int64_t>(page.size()), h));
    }
    ASSERT_TRUE(platform::write_all_at(f, end, fixtures::bytes_of("JUNK and more junk past the pages")));
  }
  ASSERT_GT(last, std::int64_t{1} << 31);

  const Nav r = nav(p, Job::kSurvey);
  EXPECT_EQ(r.walked, WalkEnd::kContentError);
  char expected[160];
  std::snprintf(expected, sizeof expected, "!!! --- sync lost at offset %lld (0x%llX), must be 'OggS', is 'JUNK' ---\n",
                static_cast<long long>(end), static_cast<unsigned long long>(end));
  EXPECT_EQ(r.console, expected);
  EXPECT_EQ(r.found.wrong_checksums, std::vector<std::int64_t>{last});
}

// ---- the check ------------------------------------------------------------------

struct CheckRun {
  Checked found;
  std::string console;
  std::string log;
};

CheckRun check(const fs::path& p) {
  Report rep;
  rep.log_open = true;
  CheckRun r;
  r.found = check_pages(rep, p.string().c_str());
  r.console = rep.con;
  r.log = rep.log;
  return r;
}

std::string wrong_checksum(std::int64_t offset) {
  return "!!! --- page at offset " + std::to_string(offset) + " has a wrong checksum.\n";
}

// The check's line for every whole page of `file` before `end` that stores a wrong checksum.
std::string check_lines_before(const Bytes& file, std::size_t end) {
  std::string lines;
  for (const std::int64_t offset : wrong_before(file, end)) lines += wrong_checksum(offset);
  return lines;
}

// Every wrong checksum is told, in file order, and so is the fault that stops
// the walk: a file that ends inside a page in one line naming where that page
// begins, a broken structure as the walker tells it. Nothing is written, and
// a file only readable is checked all the same.
TEST_F(WalkerTest, CheckTellsEveryFaultAndWritesNothing) {
  for (const auto& c : walk_errors()) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.file.size()));
    const fs::path p = dir.put("c.ogg", c.file);
    fs::permissions(p, fs::perms::owner_read);
    const CheckRun r = check(p);
    EXPECT_EQ(r.found.end, WalkEnd::kContentError);
    EXPECT_TRUE(r.found.damaged);
    const std::string wrong = check_lines_before(c.file, c.stop);
    ASSERT_EQ(r.console.substr(0, wrong.size()), wrong);
    const std::string rest = r.console.substr(wrong.size());
    const std::string name = c.name;
    if (name == "fragment after the last page" || name == "segment table cut short" || name == "body cut short") {
      const std::string cut = "!!! --- the file ends inside a page at offset " + std::to_string(c.stop) + ".\n";
      EXPECT_EQ(rest, cut);
      EXPECT_EQ(r.log, wrong + cut);
    } else {
      expect_error_message(rest, c);
      EXPECT_EQ(r.log, wrong);
    }
    EXPECT_EQ(fixtures::read_file(p), c.file);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(WalkerTest, CheckOfWholeFiles) {
  const VorbisShape shape = stream(comments("Lavf", {initial()}), 4);
  const fs::path good = dir.put("good.ogg", fixtures::vorbis_file(shape));
  CheckRun r = check(good);
  EXPECT_EQ(r.found.end, WalkEnd::kWhole);
  EXPECT_FALSE(r.found.damaged);
  EXPECT_EQ(r.console, "");

  auto pages = fixtures::vorbis_pages(shape);
  pages[1].corrupt_crc = true;
  pages[5].crc = 0;
  const Bytes wrong = fixtures::render(pages);
  const fs::path bad = dir.put("bad.ogg", wrong);
  r = check(bad);
  EXPECT_EQ(r.found.end, WalkEnd::kWhole);
  EXPECT_TRUE(r.found.damaged);
  EXPECT_EQ(r.console, check_lines_before(wrong, wrong.size()));
  EXPECT_EQ(r.log, r.console);
  EXPECT_EQ(fixtures::read_file(bad), wrong);

  const CheckRun missing = check(dir.file("missing.ogg"));
  EXPECT_EQ(missing.found.end, WalkEnd::kIoError);
  EXPECT_FALSE(missing.found.damaged);
}

// The walks of a correction find damage too: a wrong checksum, or a page the
// walk stopped at. A rebuild copies a wrong checksum as it is, and notes it.
TEST_F(WalkerTest, CorrectionsNoteDamageTheyWalkOver) {
  const VorbisShape shape = stream(comments("Lavf", {initial()}), 3);
  auto pages = fixtures::vorbis_pages(shape);
  pages[3].corrupt_crc = true;
  const Bytes wrong = fixtures::render(pages);
  const Bytes right = fixtures::vorbis_file(shape);
  const Bytes cut(right.begin(), right.end() - 5);
  struct Row {
    const char* name;
    Bytes file;
    bool damaged;
  } rows[] = {
      {"whole", right, false},
      {"wrong checksum", wrong, true},
      {"cut short", cut, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const Job job : kJobs) {
      const fs::path p = dir.put("d.ogg", row.file);
      EXPECT_EQ(nav(p, job).found.damaged(), row.damaged);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
