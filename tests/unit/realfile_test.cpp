// Real encoder output through the rebuild and the patch, judged by the
// vorbis-tools and oggz validators rather than by our own page parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
#include "walker/oggnav.h"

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
  EXPECT_EQ(one_ogg_file(rep, work.string().c_str(), settings).action, Action::kPatched) << rep.con;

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
    const auto part = [&](const Bytes& b) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                                                         b.begin() + static_cast<std::ptrdiff_t>(from + size)); };
    fixtures::write_file(dir.file("link_before.ogg"), part(chain));
    fixtures::write_file(dir.file("link_after.ogg"), part(after));
    expect_sound(dir.file("link_after.ogg"), dir.file("link_before.ogg"));
    from += size;
  }
#endif
}

}  // namespace
}  // namespace tarnwick::test
