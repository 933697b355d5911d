// Real encoder output through the rebuild and the patch, judged by the
// vorbis-tools and oggz validators rather than by our own page parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_support.h"
#include "handling/policy.h"
#include "handling/settings.h"
#include "ogg_builder.h"
#include "record/comment.h"
#include "record/record.h"
#include "walker/page_walker.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

const std::vector<const char*> kFiles = {"tone_mono.ogg", "tone_stereo.ogg"};

#ifndef _WIN32
// The page walker's jobs: the whole rebuild with `target` (true when the
// copy took the file's place), and the in-place patch of every link the
// survey finds (true when every link was written).
bool rebuild(const fs::path& p, const Record& target) {
  Report rep;
  std::unique_ptr<Rewrite> rw;
  Survey found;
  if (rewrite_begin(rep, p.string().c_str(), target, rw, found) != CopyResult::kWritten) return false;
  platform::Fd no_lock;
  return rewrite_end(rep, *rw, no_lock) == CommitResult::kReplaced;
}

bool patch(const fs::path& p, const Record& target) {
  Report rep;
  const Survey found = survey_pages(rep, p.string().c_str(), target);
  return found.end == WalkEnd::kWhole && patch_links(rep, p.string().c_str(), found.links, target).written;
}

// Gives the command's exit code, or -1 when it did not end normally, so a validator that crashes
// cannot pass for one that returned 0.
int run(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "'" + string.
std::string quoted(const fs::path& p) {
  std::string q(1, '\'');
  q.append(p.string());
  q.push_back('\'');
  return q;
}

std::string text_of(const fs::path& p) {
  const Bytes b = fixtures::read_file(p);
  return std::string(b.begin(), b.end());
}

// The links of a chained file, each as its bytes: a page flagged first of
// its stream begins the next.
std::vector<Bytes> links_of(const Bytes& file) {
  std::vector<Bytes> links;
  for (const auto& page : fixtures::split_pages(file)) {
    if ((page.flags & fixtures::kBos) != 0 || links.empty()) links.emplace_back();
    links.back().insert(links.back().end(), page.raw.begin(), page.raw.end());
  }
  return links;
}

// What every page of `file` whose stored checksum is wrong gives in --check.
std::string wrong_pages_of(const Bytes& file) {
  std::string lines;
  for (const auto& page : fixtures::split_pages(file))
    if (!page.crc_ok()) lines += "!!! --- page at offset " + std::to_string(page.offset) + " has a wrong checksum.\n";
  return lines;
}

// The file with one byte of page `page` changed, `from_end` bytes before the
// page's end; its stored checksum left as it was.
Bytes flipped(Bytes file, std::size_t page, std::size_t from_end = 5) {
  const auto p = fixtures::split_pages(file).at(page);
  file[p.offset + p.size - from_end] ^= 0x40;
  return file;
}

// The file with one byte of its first link's vendor text changed, the
// checksum of its page left as it was.
Bytes flipped_vendor(Bytes file) {
  file.at(*fixtures::find_comment_start(file) + 11) ^= 0x01;
  return file;
}

// The file with its first page after the identification header split in
// two: the comment header on a page of its own, the setup header on the
// next, every later page numbered one on.
Bytes split_header(const Bytes& file) {
  const auto pages = fixtures::split_pages(file);
  const auto packets = fixtures::packets_of(file, pages[0].serial);
  Bytes out = pages[0].raw;
  for (std::uint32_t k = 1; k <= 2; ++k) {
    const Bytes page = fixtures::render(fixtures::page_with_packets({packets[k]}, 0, 0, k, pages[0].serial));
    out.insert(out.end(), page.begin(), page.end());
  }
  for (std::size_t i = 2; i < pages.size(); ++i) {
    Bytes raw = pages[i].raw;
    for (std::size_t b = 0; b < 4; ++b) {
      raw[18 + b] = static_cast<std::uint8_t>((pages[i].sequence + 1) >> (8 * b));
      raw[22 + b] = 0;
    }
    const std::uint32_t crc = fixtures::ogg_crc(raw);
    for (std::size_t b = 0; b < 4; ++b) raw[22 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}
#endif

class RealFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
#ifdef _WIN32
    GTEST_SKIP() << "the validators are run through a POSIX shell";
#else
    for (const char* tool : {"oggz-validate", "ogginfo", "oggdec"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
#endif
  }

  // The committed file copied in, and a second copy to work on.
  std::pair<fs::path, fs::path> copy_in(const char* name) {
    const fs::path original = dir.file(name);
    const fs::path work = dir.file(std::string("work_") + name);
    fs::copy_file(fs::path(TARNWICK_TEST_DATA) / name, original);
    fs::copy_file(original, work);
    return {original, work};
  }

#ifndef _WIN32
  // A tone with noise of `seconds` (mono, 22050 Hz), its samples made here,
  // encoded by oggenc with `tags` as its comments: real encoder output over
  // a page of audio a second. The command goes through a script, whose
  // arguments may be as long as one argument may be.
  Bytes encoded(double seconds, std::uint32_t serial, const std::vector<std::string>& tags = {}) {
    const fs::path raw = dir.file("tone.raw");
    const fs::path out = dir.file("tone.ogg");
    Bytes pcm;
    const auto samples = static_cast<std::size_t>(seconds * 22050);
    std::uint32_t noise = serial;
    for (std::size_t i = 0; i < samples; ++i) {
      noise = noise * 1103515245u + 12345u;
      const double tone = 6000 * std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / 22050);
      const auto v = static_cast<std::int16_t>(tone + static_cast<double>(noise >> 16 & 4095) - 2048);
      pcm.push_back(static_cast<std::uint8_t>(v));
      pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    fixtures::write_file(raw, pcm);
    std::string cmd = "oggenc -Q -r -R 22050 -C 1 -B 16 -q 0 --serial " + std::to_string(serial);
    for (const std::string& tag : tags) cmd += " -c '" + tag + "'";
    cmd += " -o " + quoted(out) + " " + quoted(raw) + "\n";
    const fs::path script = dir.file("encode.sh");
    std::ofstream(script) << cmd;
    EXPECT_EQ(run("sh " + quoted(script)), 0);
    const Bytes made = fixtures::read_file(out);
    fs::remove(out);
    return made;
  }

  // What oggdec makes of `file`: its status and the samples.
  std::pair<int, Bytes> decoded(const Bytes& file) {
    const fs::path in = dir.put("decode.ogg", file);
    const fs::path out = dir.file("decode.raw");
    fs::remove(out);
    const int rc = run("oggdec -Q -R -o " + quoted(out) + " " + quoted(in) + " >/dev/null 2>&1");
    return {rc, fs::exists(out) ? fixtures::read_file(out) : Bytes {}};
  }

  // The file passes oggz-validate, ogginfo's only remark is the one about a
  // comment without "=", and it decodes to the samples of `original`.
  void expect_sound(const fs::path& file, const fs::path& original) {
    const fs::path out = dir.file("tool.txt");
    EXPECT_EQ(run("oggz-validate " + quoted(file) + " >" + quoted(out) + " 2>&1"), 0) << text_of(out);

    run("ogginfo " + quoted(file) + " >" + quoted(out) + " 2>&1");
    const std::string info = text_of(out);
    EXPECT_NE(info.find("Vorbis headers parsed"), std::string::npos) << info;
    EXPECT_NE(info.find("Logical stream 1 ended"), std::string::npos) << info;
    for (const auto& line : lines_of(info)) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      const bool remark = lower.find("warning") != std::string::npos || lower.find("error") != std::string::npos;
      if (remark) {
        EXPECT_NE(line.find("'='"), std::string::npos) << line;
      }
    }

    const fs::path a = dir.file("a.raw");
    const fs::path b = dir.file("b.raw");
    ASSERT_EQ(run("oggdec -Q -R -o " + quoted(a) + " " + quoted(original) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("oggdec -Q -R -o " + quoted(b) + " " + quoted(file) + " >" + quoted(out) + " 2>&1"), 0)
        << text_of(out);
    const Bytes sa = fixtures::read_file(a);
    EXPECT_GT(sa.size(), 1000u);
    EXPECT_TRUE(sa == fixtures::read_file(b)) << "decoded samples differ";
  }
#endif
};

TEST_F(RealFileTest, RebuiltFileStaysValidAndSoundsTheSame) {
#ifndef _WIN32
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto [original, work] = copy_in(name);
    ASSERT_EQ(quiet_verdict(work), std::pair(Verdict::kNoRecord, false)) << "encoder output has no record yet";

    EXPECT_TRUE(rebuild(work, kInitialRecord));
    EXPECT_EQ(quiet_verdict(work), std::pair(Verdict::kGood, false));
    for (const auto& page : fixtures::split_pages(fixtures::read_file(work))) EXPECT_TRUE(page.crc_ok());
    expect_sound(work, original);
  }
#endif
}

TEST_F(RealFileTest, PatchedAndRepairedFileStaysValidAndSoundsTheSame) {
#ifndef _WIN32
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto [original, work] = copy_in(name);

    // First a record that is not legal, then the patch path over it.
    const auto bad = fixtures::make_record(0, 1.0f, 24.0f, 1.0f, 0x08000080u, 24.0f);
    Record bad_record{};
    std::copy(bad.begin(), bad.end(), bad_record.begin());
    ASSERT_TRUE(rebuild(work, bad_record));
    ASSERT_EQ(quiet_verdict(work), std::pair(Verdict::kRecordNotLegal, false));
    const Bytes rebuilt = fixtures::read_file(work);

    EXPECT_TRUE(patch(work, kInitialRecord));
    EXPECT_EQ(quiet_verdict(work), std::pair(Verdict::kGood, false));

    const Bytes patched = fixtures::read_file(work);
    ASSERT_EQ(patched.size(), rebuilt.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < patched.size(); ++i) differing += patched[i] != rebuilt[i];
    EXPECT_LE(differing, 24u + 4u) << "only the record and one checksum change";
    expect_sound(work, original);
  }
#endif
}

// The committed files one after the other, each with a record that is not
// legal: the per-file policy writes the record into both links in place, and
// the chain stays valid and decodes to the same samples.
TEST_F(RealFileTest, ChainedFileGetsTheRecordInEveryLinkInPlace) {
#ifndef _WIN32
  const auto bad = fixtures::make_record(0, 1.0f, 24.0f, 1.0f, 0x08000080u, 24.0f);
  Bytes chain;
  std::vector<std::size_t> link_sizes;
  for (const char* name : kFiles) {
    const Bytes link = fixtures::rebuilt(fixtures::read_file(fs::path(TARNWICK_TEST_DATA) / name), bad);
    chain.insert(chain.end(), link.begin(), link.end());
    link_sizes.push_back(link.size());
  }
  const fs::path work = dir.put("work_chain.ogg", chain);
  FileSettings settings;
  settings.correction = Correction::kCorrect;
  Report rep;
  EXPECT_EQ(handle_one_file(rep, work.string().c_str(), settings).action, Action::kPatched) << rep.con;

  const Bytes after = fixtures::read_file(work);
  EXPECT_EQ(after, fixtures::rebuilt(chain, fixtures::initial_record()));
  std::size_t links = 0;
  for (const auto& page : fixtures::split_pages(after)) {
    EXPECT_TRUE(page.crc_ok());
    if ((page.flags & fixtures::kContinued) != 0) continue;
    if (const auto c = fixtures::parse_comment(page.body)) {
      ++links;
      ASSERT_EQ(c->comments.size(), 1u);
      EXPECT_EQ(c->comments[0], fixtures::to_bytes(fixtures::initial_record()));
    }
  }
  EXPECT_EQ(links, kFiles.size());

  const fs::path out = dir.file("info.txt");
  run("ogginfo " + quoted(work) + " >" + quoted(out) + " 2>&1");
  const std::string info = text_of(out);
  EXPECT_NE(info.find("Logical stream 1 ended"), std::string::npos) << info;
  EXPECT_NE(info.find("Logical stream 2 ended"), std::string::npos) << info;
  EXPECT_EQ(run("oggz-validate " + quoted(work) + " >" + quoted(out) + " 2>&1"), 0) << text_of(out);
  // The decoder takes no chain whose links differ in channels: each link,
  // as long as it was, decodes on its own to the samples it had.
  std::size_t from = 0;
  for (const std::size_t size : link_sizes) {
    const auto part = [&](const Bytes& b) {
      return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + size));
    };
    fixtures::write_file(dir.file("link_before.ogg"), part(chain));
    fixtures::write_file(dir.file("link_after.ogg"), part(after));
    expect_sound(dir.file("link_after.ogg"), dir.file("link_before.ogg"));
    from += size;
  }
#endif
}

// Comment headers of any size and over any number of pages, in one link or
// several: -C rebuilds each file as the fixture builder lays it out, and
// every link stays valid and decodes to the samples it had.
TEST_F(RealFileTest, LargeHeadersAreRebuiltValidAndSoundTheSame) {
#ifndef _WIN32
  const std::string long_comment = "COMMENT=" + std::string(70000, 'x');
  const Bytes picture_100k = fixtures::base64_comment("COVERART", 75000);  // 100,000 characters of base64
  const Bytes picture_1m = fixtures::base64_comment("METADATA_BLOCK_PICTURE", 786432);
  std::vector<std::string> tags;
  for (const Bytes& tag : fixtures::many_tags(2000)) tags.emplace_back(tag.begin(), tag.end());
  const Bytes plain = encoded(3, 501);
  const Bytes with_long = encoded(3, 502, {long_comment});
  struct Case {
    const char* name;
    Bytes file;
    std::string removed;  // the line that names what the rebuild dropped
  };
  const std::vector<Case> cases = {
      {"a comment of 70,000 bytes", with_long, "COMMENT"},
      {"a picture-like comment of 100 KB", encoded(3, 503, {std::string(picture_100k.begin(), picture_100k.end())}),
       "COVERART"},
      {"a picture-like comment of 1 MB", fixtures::with_comments(plain, {picture_1m, fixtures::bytes_of("TITLE=t")}),
       "METADATA_BLOCK_PICTURE, TITLE"},
      {"2,000 tags", encoded(3, 504, tags), ""},
      {"the committed file with a comment of 70,000 bytes",
       fixtures::read_file(fs::path(TARNWICK_TEST_DATA) / "long_comment.ogg"), "COMMENT"},
      {"chained, the second link's header over pages", fixtures::concat({encoded(2, 505, {"TITLE=one"}), with_long}),
       "TITLE, COMMENT"},
      {"chained, both links' headers over pages",
       fixtures::concat({with_long, fixtures::with_comments(encoded(2, 506), {picture_1m})}),
       "COMMENT, METADATA_BLOCK_PICTURE"},
  };
  FileSettings settings;
  settings.correction = Correction::kCorrect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = dir.put("work.ogg", c.file);
    Report rep;
    EXPECT_EQ(handle_one_file(rep, work.string().c_str(), settings).action, Action::kRebuilt) << rep.con;
    EXPECT_NE(rep.con.find("Correct ogg-comment completed.\nRemoved comments: " + c.removed), std::string::npos)
        << rep.con;
    const Bytes after = fixtures::read_file(work);
    EXPECT_TRUE(after == fixtures::rebuilt(c.file, fixtures::initial_record()));
    EXPECT_EQ(quiet_verdict(work).first, Verdict::kGood);
    const auto before_links = links_of(c.file);
    const auto after_links = links_of(after);
    ASSERT_EQ(after_links.size(), before_links.size());
    for (std::size_t i = 0; i < after_links.size(); ++i) {
      SCOPED_TRACE(i);
      expect_sound(dir.put("link_after.ogg", after_links[i]), dir.put("link_before.ogg", before_links[i]));
    }
  }
#endif
}

// A damaged page is told and left as it is, but for a page the correction
// writes anyway: a later --check still finds every damaged page the run did
// not write, and the decoder makes of the file what it made of it before.
TEST_F(RealFileTest, DamageIsToldAndLeftForLaterChecksAndTheDecoder) {
#ifndef _WIN32
  const fixtures::RecordBytes not_legal = fixtures::make_record(0, 1, 24, 1, 0x08000080, 24);
  // An encoder file with a record, and the same with its comment and setup
  // headers on pages of their own (ident, comment, setup, audio...).
  const Bytes with_record = fixtures::rebuilt(encoded(3, 601), not_legal);
  const Bytes split = split_header(with_record);
  // An encoder file whose header of 2 pages the rebuild makes 1: every later
  // page renumbered.
  const Bytes long_header = encoded(3, 602, {"COMMENT=" + std::string(70000, 'x')});
  const std::size_t last = fixtures::split_pages(with_record).size() - 1;
  struct Case {
    const char* name;
    Bytes file;
    std::size_t page;      // the damaged page
    std::size_t from_end;  // where in it
    bool written;          // the correction writes that page anyway
  };
  const std::vector<Case> cases = {
      {"a flipped byte in the setup header", split, 2, 5, false},
      {"a flipped byte in an audio page", with_record, last - 1, 9, false},
      {"a flipped byte in an audio page after a header made shorter", long_header, 4, 9, false},
      // A byte of the vendor text: the sound is whole.
      {"a flipped byte in the record's page", with_record, 1, 0, true},
  };
  FileSettings settings;
  settings.correction = Correction::kCorrect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = fixtures::split_pages(c.file).at(c.page);
    const Bytes damaged = c.from_end != 0 ? flipped(c.file, c.page, c.from_end) : flipped_vendor(c.file);
    const fs::path work = dir.put("work.ogg", damaged);
    Report rep;
    const FileRow row = handle_one_file(rep, work.string().c_str(), settings);
    const std::string told = "!!! --- page at offset " + std::to_string(page.offset) +
                             (c.written ? " had a wrong checksum, corrected: its data may be damaged.\n"
                                        : " has a wrong checksum: its data may be damaged; left as it is.\n");
    EXPECT_NE(rep.con.find(told), std::string::npos) << rep.con;
    EXPECT_NE(rep.con.find("Correct ogg-comment completed.\n"), std::string::npos) << rep.con;
    EXPECT_EQ(row.health, Health::kDamaged);
    const Bytes after = fixtures::read_file(work);
    EXPECT_TRUE(after == fixtures::rebuilt(damaged, fixtures::initial_record()));
    // --check finds the damaged page where it now lies, unless the run wrote it.
    Report checked;
    const Checked found = check_pages(checked, work.string().c_str());
    EXPECT_EQ(found.damaged, !c.written);
    EXPECT_EQ(checked.con, wrong_pages_of(after));
    EXPECT_EQ(checked.con.empty(), c.written);
    // A damaged page left as it is shows to the decoder as much afterwards
    // as before; the record's page, written, decodes whole.
    if (c.written) {
      EXPECT_EQ(decoded(after), decoded(c.file));
    } else {
      EXPECT_NE(decoded(damaged), decoded(c.file));
      EXPECT_EQ(decoded(after), decoded(damaged));
    }
  }
#endif
}

}  // namespace
}  // namespace tarnwick::test
