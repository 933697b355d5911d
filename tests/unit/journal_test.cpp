// The journal's engine: what an entry keeps of a change and the file it
// makes again from the file the change left, for a header rebuilt on its
// page, a header laid out over other pages with the later pages renumbered
// (as the fixture builder lays it out, independent of the program's code),
// records patched in place, and a file changed since; and a journal cut off
// at any byte, read back up to its last whole entry.
#include "walker/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ogg_builder.h"
#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"
#include "walker/journal_entry.h"
#include "walker/journal_notes.h"
#include "walker/page_walker.h"
#include "walker/restore.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::VorbisShape;

FileState state_of(const Bytes& b) { return {static_cast<std::int64_t>(b.size()), sha256_of(b)}; }

Record record_of(const fixtures::RecordBytes& r) {
  Record out{};
  std::copy(r.begin(), r.end(), out.begin());
  return out;
}

// A copied entry put back: the copy made, checked and put in place.
Restored put_back(const fs::path& p, const JournalEntry& e, PutBack& back) {
  Report rep;
  std::unique_ptr<Rewrite> copy;
  const Restored r = restore_copy(rep, p.string().c_str(), e, false, copy, back);
  platform::Fd no_lock;
  if (r == Restored::kReady) {
    EXPECT_EQ(rewrite_end(rep, *copy, no_lock), CommitResult::kReplaced) << rep.con;
  }
  return r;
}

// The entry a rebuild notes as it copies, and the file it leaves.
JournalEntry rebuilt_by_walker(const fs::path& p) {
  Report rep;
  Survey found;
  std::unique_ptr<Rewrite> copy;
  JournalNotes notes;
  EXPECT_EQ(rewrite_begin(rep, p.string().c_str(), kInitialRecord, copy, found, &notes), CopyResult::kWritten);
  platform::Fd no_lock;
  EXPECT_EQ(rewrite_end(rep, *copy, no_lock), CommitResult::kReplaced);
  return notes.copied_entry();
}

VorbisShape tagged(std::uint32_t serial = fixtures::kSerial) {
  VorbisShape s;
  s.serial = serial;
  s.comment.comments = {fixtures::bytes_of("TITLE=wind"), fixtures::bytes_of("ARTIST=someone")};
  s.setup_size = 3000;
  return s;
}

// A rebuild on the header's own page: the entry keeps the old comments and
// page header, not the setup header the file still holds; it makes the old
// file again, and the entry of that put back makes the rebuilt one again.
TEST(JournalRestore, RebuiltPageGoesBackAndForth) {
  fixtures::TempDir dir;
  const Bytes old = fixtures::vorbis_file(tagged());
  const fs::path p = dir.put("a.ogg", old);
  const JournalEntry e = rebuilt_by_walker(p);
  const Bytes now = fixtures::read_file(p);
  ASSERT_EQ(now, fixtures::rebuilt(old, fixtures::initial_record()));
  EXPECT_EQ(e.before, state_of(old));
  EXPECT_EQ(e.after, state_of(now));
  EXPECT_LT(e.kept.size(), 120u) << "the setup header is named, not kept";
  const auto stored = decode_entry(encode_entry(e));
  ASSERT_TRUE(stored);
  PutBack back;
  ASSERT_EQ(put_back(p, *stored, back), Restored::kReady);
  EXPECT_EQ(fixtures::read_file(p), old);
  PutBack again;
  ASSERT_EQ(put_back(p, back.undoing, again), Restored::kReady);
  EXPECT_EQ(fixtures::read_file(p), now);
}

// The spans in which `now` differs from `old` as a header laid out anew
// over other pages leaves them: the pages from the first that differs up to
// those that differ only by their sequence numbers and checksums, which are
// the link's later pages, renumbered. What a rebuild over many pages notes.
JournalEntry laid_out_entry(const Bytes& old, const Bytes& now) {
  const auto op = fixtures::split_pages(old);
  const auto np = fixtures::split_pages(now);
  std::size_t same = 0;
  while (same < op.size() && same < np.size() && op[same].raw == np[same].raw) ++same;
  auto renumbered_only = [](const fixtures::ParsedPage& a, const fixtures::ParsedPage& b) {
    Bytes x = a.raw, y = b.raw;
    std::fill_n(x.begin() + 18, 8, 0);
    std::fill_n(y.begin() + 18, 8, 0);
    return x == y;
  };
  // The old pages replaced end where the rest of the link matches, renumbered.
  for (std::size_t j = 1; same + j <= op.size(); ++j) {
    const std::size_t k = np.size() - (op.size() - same - j);
    if (k <= same || k > np.size()) continue;
    bool rest = true;
    for (std::size_t i = 0; same + j + i < op.size() && rest; ++i) rest = renumbered_only(op[same + j + i], np[k + i]);
    if (!rest) continue;
    JournalEntry e;
    const auto at = static_cast<std::int64_t>(np[same].offset);
    const std::size_t old_end = same + j < op.size() ? op[same + j].offset : old.size();
    const std::size_t new_end = k < np.size() ? np[k].offset : now.size();
    note_replaced(e, at, std::span(old).subspan(op[same].offset, old_end - op[same].offset),
                  std::span(now).subspan(np[same].offset, new_end - np[same].offset));
    const auto change = static_cast<std::int64_t>(k - same) - static_cast<std::int64_t>(j);
    if (change != 0)
      e.renumbered.push_back({static_cast<std::int64_t>(new_end), static_cast<std::int64_t>(now.size() - new_end),
                              fixtures::kSerial, change});
    e.before = state_of(old);
    e.after = state_of(now);
    return e;
  }
  ADD_FAILURE() << "no layout found";
  return {};
}

// Headers over many pages, laid out on fewer or more, the later pages
// renumbered, one of them with a wrong checksum that stays wrong.
TEST(JournalRestore, HeaderOverManyPagesGoesBack) {
  struct Shape {
    const char* what;
    std::size_t header_segments;
    std::vector<Bytes> comments;
    std::optional<std::size_t> page1_segments;
    int page_change;  // pages the new layout has more
  };
  const std::vector<Shape> shapes = {
      {"to fewer pages", 8, {fixtures::long_comment("COMMENT", 3000)}, std::nullopt, -3},
      {"many tags to fewer pages", 40, fixtures::many_tags(2000), std::nullopt, -4},
      // A vendor of 220 bytes: the new comment packet needs one lacing value
      // more than the old one, which a full page has no room for.
      {"a full page to more pages", 255, {}, 255, 1},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    VorbisShape s = tagged();
    s.header_segments = shape.header_segments;
    s.page1_segments = shape.page1_segments;
    if (shape.page1_segments) {
      s.comment.comments.clear();
      s.comment.vendor = std::string(220, 'v');
    }
    s.comment.comments.insert(s.comment.comments.end(), shape.comments.begin(), shape.comments.end());
    s.audio_pages = 4;
    auto pages = fixtures::vorbis_pages(s);
    pages[pages.size() - 2].corrupt_crc = true;
    const Bytes old = fixtures::render(pages);
    const Bytes now = fixtures::rebuilt(old, fixtures::initial_record());
    ASSERT_NE(old, now);
    const JournalEntry e = laid_out_entry(old, now);
    ASSERT_EQ(e.renumbered.size(), 1u);
    EXPECT_EQ(e.renumbered[0].change, shape.page_change);
    EXPECT_LT(e.kept.size(), old.size() - now.size() + 1000) << "the setup header is named, not kept";
    fixtures::TempDir dir;
    const fs::path p = dir.put("a.ogg", now);
    PutBack back;
    ASSERT_EQ(put_back(p, *decode_entry(encode_entry(e)), back), Restored::kReady);
    EXPECT_EQ(fixtures::read_file(p), old);
    PutBack again;
    ASSERT_EQ(put_back(p, back.undoing, again), Restored::kReady);
    EXPECT_EQ(fixtures::read_file(p), now);
  }
}

// Records patched in place, two links of a chained file, the second page's
// checksum wrong before: written back as they were, the first link last; a
// file the run left half done (only the second link written) goes back too.
TEST(JournalRestore, PatchedRecordsGoBack) {
  VorbisShape first;
  first.comment.comments = {fixtures::to_bytes(fixtures::make_record(9, 1, 2, 1, 0x08000080, 3))};
  VorbisShape second = first;
  second.serial = 0x200;
  auto second_pages = fixtures::vorbis_pages(second);
  second_pages[1].corrupt_crc = true;
  const Bytes old = fixtures::concat({fixtures::vorbis_file(first), fixtures::render(second_pages)});
  fixtures::TempDir dir;
  const fs::path p = dir.put("a.ogg", old);
  Report rep;
  JournalNotes notes;
  const Survey found = survey_pages(rep, p.string().c_str(), kInitialRecord, &notes);
  ASSERT_EQ(found.links.size(), 2u);
  const JournalEntry e = *decode_entry(encode_entry(notes.patched_entry()));
  ASSERT_TRUE(patch_links(rep, p.string().c_str(), found.links, kInitialRecord).written);
  const Bytes now = fixtures::read_file(p);
  EXPECT_EQ(e.after, state_of(now)) << "the survey foretold the patched file";
  EXPECT_TRUE(fixtures::pages_sound(now));
  PutBack back;
  ASSERT_EQ(restore_in_place(rep, p.string().c_str(), e, false, back), Restored::kReady) << rep.con;
  EXPECT_EQ(fixtures::read_file(p), old);
  // Half done: the second link only.
  ASSERT_TRUE(patch_links(rep, p.string().c_str(), {found.links[1]}, kInitialRecord).written);
  ASSERT_EQ(restore_in_place(rep, p.string().c_str(), e, false, back), Restored::kReady);
  EXPECT_EQ(fixtures::read_file(p), old);
  EXPECT_EQ(restore_in_place(rep, p.string().c_str(), e, false, back), Restored::kAlready);
}

// A file changed since the run, anywhere, is left as it is; one that is as
// it was before already is left too.
TEST(JournalRestore, ChangedFileIsLeftAlone) {
  fixtures::TempDir dir;
  const Bytes old = fixtures::vorbis_file(tagged());
  const fs::path p = dir.put("a.ogg", old);
  const JournalEntry e = rebuilt_by_walker(p);
  Bytes now = fixtures::read_file(p);
  now[now.size() - 5] ^= 1;
  fixtures::write_file(p, now);
  PutBack back;
  EXPECT_EQ(put_back(p, e, back), Restored::kChanged);
  now.push_back(0);
  fixtures::write_file(p, now);
  EXPECT_EQ(put_back(p, e, back), Restored::kChanged);
  EXPECT_EQ(fixtures::read_file(p), now);
  fixtures::write_file(p, old);
  EXPECT_EQ(put_back(p, e, back), Restored::kAlready);
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir.path())) left.push_back(f.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.ogg"}) << "no copy stays";
}

// A journal cut off at any byte, as a killed run may leave it: its head and
// every entry before the cut, nothing more, never a half entry; and one a
// run is still writing.
TEST(JournalFile, CutAnywhereReadsItsWholeEntries) {
  fixtures::TempDir dir;
  JournalWriter writer;
  ASSERT_TRUE(writer.open(platform::open_folder(dir.path().string()), "j.journal", "j.journal",
                          {"20270104 10:11:12", "/music"}));
  std::vector<JournalEntry> entries(3);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "sounds/" + std::to_string(i) + ".ogg";
    entries[i].kind = i == 1 ? ChangeKind::kInPlace : ChangeKind::kCopied;
    if (i == 1) entries[i].links.push_back({58, 140, {1, 2, 3, 4}, record_of(fixtures::initial_record())});
    if (i != 1) note_replaced(entries[i], 58, fixtures::bytes_of("old header bytes, old comments"), Bytes(40, 7));
    writer.add(entries[i]);
    ASSERT_TRUE(writer.make_durable());
    // A run going on: its journal reads up to its last entry on disk.
    EXPECT_EQ(read_journal(dir.file("j.journal").string()).entries.size(), i + 1);
  }
  ASSERT_TRUE(writer.finish());
  const Bytes whole = fixtures::read_file(dir.file("j.journal"));
  std::size_t seen = 0;
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    fixtures::write_file(dir.file("cut.journal"), std::span(whole).first(cut));
    const JournalRead r = read_journal(dir.file("cut.journal").string());
    if (r.end != JournalReadEnd::kRead) {
      ASSERT_EQ(seen, 0u) << "at " << cut;
      continue;
    }
    EXPECT_EQ(r.head.stamp, "20270104 10:11:12");
    ASSERT_GE(r.entries.size(), seen) << "at " << cut;
    seen = r.entries.size();
    for (std::size_t i = 0; i < seen; ++i) {
      EXPECT_EQ(encode_entry(r.entries[i]), encode_entry(entries[i]));
    }
  }
  EXPECT_EQ(seen, entries.size());
}

// A run that changed nothing leaves no journal.
TEST(JournalFile, NoEntryNoJournal) {
  fixtures::TempDir dir;
  JournalWriter writer;
  ASSERT_TRUE(writer.open(platform::open_folder(dir.path().string()), "j.journal", "j.journal", {"x", "/"}));
  ASSERT_TRUE(writer.finish());
  EXPECT_FALSE(fs::exists(dir.file("j.journal")));
  JournalWriter second;
  ASSERT_TRUE(second.open(platform::open_folder(dir.path().string()), "j.journal", "j.journal", {"x", "/"}));
  JournalWriter taken;
  EXPECT_FALSE(taken.open(platform::open_folder(dir.path().string()), "j.journal", "j.journal", {"x", "/"}));
  EXPECT_EQ(platform::last_failure().cause, platform::Cause::kExists);
}

}  // namespace
}  // namespace tarnwick::test
