// Files handled side by side: every report is printed whole, in the order the
// files were handed in, whatever order the workers finish them in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.h"
#include "handling/settings.h"
#include "record/report.h"
#include "run/jobs.h"

namespace tarnwick::test {
namespace {

using fixtures::Bytes;

// Files of very different sizes, so that workers finish out of order; some
// rebuilt, some patched, some refused, and scan messages in between.
std::string run_with(unsigned workers, const fixtures::TempDir& dir, const std::vector<Bytes>& files,
                     unsigned readers = 0, bool slowly = false) {
  FileSettings settings;
  settings.correction = Correction::kCorrect;
  settings.info_level = InfoLevel::kInfoHex;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = std::to_string(i);
    name.append(".ogg");
    fixtures::write_file(dir.file(name), files[i]);
    names.push_back(dir.file(name).string());
  }
  return console_of([&] {
    Jobs jobs(settings, workers, readers);
    for (std::size_t i = 0; i < names.size(); ++i) {
      jobs.file(names[i]);
      // Time that passes without this thread running looks like reads that
      // waited for the disk: one file at a time then brings in readers.
      if (slowly) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (i % 7 == 0) {
        Report note;
        note.con = std::to_string(i);
        note.con.append(" noted\n");
        jobs.note(std::move(note));
      }
      if (i == names.size() / 2) jobs.settle();
    }
  });
}

TEST(Jobs, ReportsComeOutInTheOrderHandedIn) {
  std::vector<Bytes> files;
  for (int i = 0; i < 60; ++i) {
    fixtures::VorbisShape shape;
    if (i % 3 == 0) shape.comment.comments = {fixtures::to_bytes(fixtures::make_record(0, 1, 2, 3, 4, 5))};
    shape.audio_pages = (i % 5 == 0) ? 400 : 1;
    Bytes f = fixtures::vorbis_file(shape);
    if (i % 11 == 0) f[0] = 'X';
    files.push_back(f);
  }
  const fixtures::TempDir one;
  const std::string serial = run_with(1, one, files);
  ASSERT_NE(serial.find("Correct ogg-comment completed."), std::string::npos);
  for (const unsigned workers : {2u, 8u}) {
    const fixtures::TempDir many;
    std::string parallel = run_with(workers, many, files);
    // The folder names differ; everything else must not.
    std::string expected = serial;
    for (std::size_t p = 0; (p = expected.find(one.path().string(), p)) != std::string::npos;)
      expected.replace(p, one.path().string().size(), many.path().string());
    EXPECT_EQ(parallel, expected) << workers << " workers";
  }
}

// A run that only reports starts on one thread and brings in readers on the
// way; its output is that of a run on one thread.
TEST(Jobs, ReadersBroughtInOnTheWayKeepTheOrder) {
  std::vector<Bytes> files;
  for (int i = 0; i < 80; ++i) {
    fixtures::VorbisShape shape;
    if (i % 3 == 0) shape.comment.comments = {fixtures::to_bytes(fixtures::make_record(i % 2 ? 3 : 0, 1, 2, 3, 4, 5))};
    shape.audio_pages = (i % 5 == 0) ? 200 : 1;
    files.push_back(fixtures::vorbis_file(shape));
  }
  const fixtures::TempDir one;
  std::string serial = run_with(1, one, files);
  const fixtures::TempDir adaptive;
  std::string switched = run_with(1, adaptive, files, 4, true);
  for (std::size_t p = 0; (p = serial.find(one.path().string(), p)) != std::string::npos;)
    serial.replace(p, one.path().string().size(), adaptive.path().string());
  EXPECT_EQ(switched, serial);
}

}  // namespace
}  // namespace tarnwick::test
