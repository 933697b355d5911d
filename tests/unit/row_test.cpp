// Each file's row: the file as the run left it (in a dry run: as the run
// would leave it): its health, what was done (would be done), and the block,
// vendor and other comments it then holds. Also a file's own record (--apply).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "handling/policy.h"
#include "handling/settings.h"
#include "ogg_builder.h"
#include "record/record.h"
#include "record/report.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The copy is bounded by the source alone, so the fixture's bytes must not outnumber those of
// Record; bytes it did not reach would stay zero.
Record record_of(const fixtures::RecordBytes& r) {
  Record out{};
  std::copy(r.begin(), r.end(), out.begin());
  return out;
}

const fixtures::RecordBytes kNotLegalBytes = fixtures::make_record(0, 1, 24, 1, 0x08000080, 24);
// Built from the bytes above, so it has to stay below them: globals of one file are initialized in
// the order they are defined.
const Record kNotLegalRecord = record_of(kNotLegalBytes);
const Record kOther = record_of(fixtures::make_record(3, 2, 30, 0.5f, 0x20004000, 12));

// The vendor is fixed here because the table test expects "Lavf" back from each file made this
// way.
fixtures::VorbisShape shape_with(std::vector<Bytes> comments) {
  fixtures::VorbisShape s;
  s.comment.vendor = "Lavf";
  s.comment.comments = std::move(comments);
  return s;
}

Bytes good() { return fixtures::vorbis_file(shape_with({fixtures::to_bytes(fixtures::initial_record())})); }
Bytes not_legal() { return fixtures::vorbis_file(shape_with({fixtures::to_bytes(kNotLegalBytes)})); }
// Neither comment is 24 bytes long (7 and 8), so neither can pass for a record, and a report of
// this file counts 2 other comments.
Bytes no_block() {
  return fixtures::vorbis_file(shape_with({fixtures::bytes_of("TITLE=x"), fixtures::bytes_of("ARTIST=y")}));
}
// The file with its last page's checksum wrong.
Bytes damaged(const fixtures::VorbisShape& s) {
  auto pages = fixtures::vorbis_pages(s);
  // Only the stored checksum is spoiled. A plain report therefore still gives kGood, while a check
  // or a correction, which do come upon the page, give kDamaged.
  pages.back().corrupt_crc = true;
  return fixtures::render(pages);
}
Bytes damaged_good() { return damaged(shape_with({fixtures::to_bytes(fixtures::initial_record())})); }
Bytes damaged_not_legal() { return damaged(shape_with({fixtures::to_bytes(kNotLegalBytes)})); }
// 300 bytes that do not begin with an Ogg page, so the row has neither record nor vendor to show.
Bytes riff() {
  Bytes b = fixtures::bytes_of("RIFF");
  b.resize(300, 'x');
  return b;
}

enum class RunKind { kReport, kCheck, kCorrect, kCorrectAlways, kDelete, kDeleteAlways, kDryCorrect, kDryDelete };

// A dry kind differs from its real counterpart in dry_run alone, which lets the table expect the
// same health, action and record from both. kReport turns on none of the switches.
FileSettings settings_for(RunKind run) {
  FileSettings s;
  s.info_level = InfoLevel::kQuiet;
  s.correction = run == RunKind::kCorrect || run == RunKind::kCorrectAlways || run == RunKind::kDryCorrect
                     ? Correction::kCorrect
                     : Correction::kNone;
  s.correct_always = run == RunKind::kCorrectAlways || run == RunKind::kDeleteAlways;
  s.delete_good = run == RunKind::kDelete || run == RunKind::kDeleteAlways || run == RunKind::kDryDelete;
  s.check = run == RunKind::kCheck;
  s.dry_run = run == RunKind::kDryCorrect || run == RunKind::kDryDelete;
  s.rows_show_vendor = true;  // as a table's rows do
  return s;
}

// The defaults describe a run that writes nothing and leaves no other comments. A row whose run
// patches, rebuilds or deletes has to say false for `unchanged` itself; the dry rows rely on the
// default.
struct Row {
  const char* name;
  Bytes (*make)();  // none: a missing file
  RunKind run;
  Health health;
  Action action;
  std::optional<Record> record;  // after the run
  int other_comments = 0;
  bool unchanged = true;  // the file's bytes as they were (a deleted file: gone)
};

class RowTest : public testing::Test {
 protected:
  fixtures::TempDir dir;

  // finish_file is called only when start_file returns false; after a true return the row is read
  // as start_file left it. Without `target` the file has no record of its own.
  FileRow run(const fs::path& p, const FileSettings& s, std::optional<Record> target = std::nullopt) {
    FileCase c;
    c.fname = p.string();
    c.target = target;
    if (!start_file(c, s)) finish_file(c, s);
    return c.row;
  }
};

TEST_F(RowTest, HealthActionAndWhatTheFileHoldsAfterwards) {
  using enum Health;
  using enum Action;
  using enum RunKind;
  const std::optional<Record> none;
  // Health and record are those after the run: a file that is not legal and gets patched is
  // expected as kGood with kInitialRecord. A rebuild drops TITLE and ARTIST, so the count goes
  // from 2 to 0. A deleted file keeps its health but has no record, in a dry run too, although the
  // file is still there.
  const Row rows[] = {
      {"good, reported", good, kReport, kGood, kNone, kInitialRecord},
      {"damaged, reported: no page read", damaged_good, kReport, kGood, kNone, kInitialRecord},
      {"damaged, checked", damaged_good, kCheck, kDamaged, kNone, kInitialRecord},
      {"good, checked", good, kCheck, kGood, kNone, kInitialRecord},
      {"no block, checked", no_block, kCheck, kNoBlock, kNone, none, 2},
      {"not Ogg outranks damage", riff, kCheck, kNotOgg, kNone, none},
      {"missing, checked", nullptr, kCheck, kUnreadable, kNone, none},
      {"good, kept by -C", good, kCorrect, kGood, kKept, kInitialRecord},
      {"good, -C -Y: holds it already", good, kCorrectAlways, kGood, kKept, kInitialRecord},
      {"not legal, patched: good after", not_legal, kCorrect, kGood, kPatched, kInitialRecord, 0, false},
      {"damage found on the way", damaged_not_legal, kCorrect, kDamaged, kPatched, kInitialRecord, 0, false},
      {"no block, rebuilt: good after", no_block, kCorrect, kGood, kRebuilt, kInitialRecord, 0, false},
      {"not Ogg, not corrected", riff, kCorrect, kNotOgg, kFailed, none},
      {"missing, not corrected", nullptr, kCorrect, kUnreadable, kFailed, none},
      {"good, deleted", good, kDelete, kGood, kDeleted, none, 0, false},
      {"not legal, not deleted", not_legal, kDelete, kNotLegal, kNone, kNotLegalRecord},
      {"good, -D -Y: kept", good, kDeleteAlways, kGood, kKept, kInitialRecord},
      // A dry run's row is the file as the run would leave it.
      {"dry: would patch", not_legal, kDryCorrect, kGood, kPatched, kInitialRecord},
      {"dry: would rebuild", no_block, kDryCorrect, kGood, kRebuilt, kInitialRecord},
      {"dry: would keep", good, kDryCorrect, kGood, kKept, kInitialRecord},
      {"dry: would fail", riff, kDryCorrect, kNotOgg, kFailed, none},
      {"dry: damage stays", damaged_not_legal, kDryCorrect, kDamaged, kPatched, kInitialRecord},
      {"dry: would delete", good, kDryDelete, kGood, kDeleted, none},
      {"dry: would not delete", not_legal, kDryDelete, kNotLegal, kNone, kNotLegalRecord},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share this one path, so each must leave it empty for the next: the missing-file
    // rows count on finding nothing here.
    const fs::path p = dir.file("a.ogg");
    const Bytes before = row.make != nullptr ? row.make() : Bytes{};
    if (row.make != nullptr) dir.put("a.ogg", before);
    const FileRow got = run(p, settings_for(row.run));
    EXPECT_EQ(got.file, p.string());
    EXPECT_EQ(got.health, row.health);
    EXPECT_EQ(got.action, row.action);
    EXPECT_EQ(got.record, row.record);
    EXPECT_EQ(got.other_comments, row.other_comments);
    if (row.make == nullptr) continue;
    // The vendor outlives a rebuild, and a deleted file's row still names it.
    EXPECT_EQ(got.vendor, std::string(row.make == riff ? "" : "Lavf"));
    // Asked before the action, because a dry delete also reports kDeleted while its file must
    // still be there, byte for byte.
    if (row.unchanged) {
      EXPECT_EQ(fixtures::read_file(p), before);
    } else if (row.action == kDeleted) {
      EXPECT_FALSE(fs::exists(p));
    } else {
      EXPECT_NE(fixtures::read_file(p), before);
    }
    // Does no harm after a deletion: removing a path that is gone returns false and does not
    // throw.
    fs::remove(p);
  }
}

// The vendor as the file holds it, whole, within the bytes the probe reads.
TEST_F(RowTest, VendorIsWholeUpToWhatTheProbeReads) {
  for (const std::size_t len : {std::size_t{0}, std::size_t{99}, std::size_t{150}, std::size_t{400}}) {
    SCOPED_TRACE(len);
    fixtures::VorbisShape s = shape_with({fixtures::bytes_of("TITLE=x")});
    s.comment.vendor = std::string(len, 'v');
    const fs::path p = dir.put("v.ogg", fixtures::vorbis_file(s));
    const FileRow got = run(p, settings_for(RunKind::kReport));
    // The text starts 11 bytes into the comment packet: 1 for the type, 6 for "vorbis", 4 for the
    // length. The place is found anew for each length, as a longer packet takes more lacing values
    // and moves the page's body.
    const std::size_t vendor_at = *fixtures::find_comment_start(fixtures::vorbis_file(s)) + 11;
    // The probe's share ends at byte 255 of the file: a vendor starting at byte 100 would show at
    // most 155 characters, so one of 400 is cut.
    EXPECT_EQ(got.vendor, std::string(std::min(len, 255 - vendor_at), 'v'));
  }
}

// A file with a record of its own gets it as under -C -Y, unless its block is
// that record already: then nothing is written, whatever the block's quality.
TEST_F(RowTest, OwnRecord) {
  FileSettings s = settings_for(RunKind::kCorrect);
  s.correct_always = true;
  struct Own {
    const char* name;
    Bytes (*make)();
    // Both the record asked for and the one the row must show afterwards, whether it was written
    // or already there.
    Record target;
    Action action;
    bool unchanged;
  } cases[] = {
      {"good, another record", good, kOther, Action::kPatched, false},
      {"good, its own already", good, kInitialRecord, Action::kKept, true},
      {"not legal, its own already", not_legal, kNotLegalRecord, Action::kKept, true},
      {"no block", no_block, kOther, Action::kRebuilt, false},
  };
  for (const Own& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.make();
    const fs::path p = dir.put("own.ogg", before);
    FileRow got = run(p, s, c.target);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.record, c.target);
    // Kept aside because `got` is used again for the dry run, which must agree with it.
    const FileRow ran = got;
    EXPECT_EQ(fixtures::read_file(p) == before, c.unchanged);
    // The run's own record plays no part, in a dry run neither.
    const fs::path q = dir.put("dry.ogg", before);
    // The settings are shared by the cases, so the switch is set back right after the run; left
    // on, the next case's real run would write nothing.
    s.dry_run = true;
    got = run(q, s, c.target);
    s.dry_run = false;
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.health, ran.health);
    EXPECT_EQ(got.record, ran.record);
    // Holds for the patched and rebuilt cases too: the dry run reports the action but leaves the
    // bytes alone.
    EXPECT_EQ(fixtures::read_file(q), before);
  }
}

}  // namespace
}  // namespace tarnwick::test
