// Test plumbing for the engine: what a call printed on the console and in the
// log, and the settings reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "handling/settings.h"
#include "ogg_builder.h"
#include "record/comment.h"
#include "record/report.h"
#include "walker/oggnav.h"

namespace tarnwick::test {

// What one engine call printed: its console part and its log part (a log is
// taken as open).
struct Printed {
  int result = 0;
  std::string console;
  std::string log;
};

template <class Fn>
Printed printed_by(Fn&& fn) {
  Report rep;
  rep.log_open = true;
  Printed r;
  r.result = fn(rep);
  r.console = rep.con;
  r.log = rep.log;
  return r;
}

// The engine calls for tests that look only at the result.
inline int get_ogg_info(const char* fname, std::int8_t mod) {
  Report rep;
  return tarnwick::get_ogg_info(rep, fname, mod);
}
inline int correct_ogg_info(const char* fname, std::int8_t mod) {
  Report rep;
  return tarnwick::correct_ogg_info(rep, fname, mod);
}
// The page walker's two jobs, with the record in force, for tests that look
// only at how they ended: the repair, and the whole rebuild (true when the
// copy took the file's place).
inline WalkEnd repair(const char* fname) {
  Report rep;
  return tarnwick::repair_checksums(rep, fname, ogg_corr).end;
}
inline bool rebuild(const char* fname) {
  Report rep;
  std::unique_ptr<Rewrite> rw;
  if (tarnwick::rewrite_begin(rep, fname, ogg_corr, rw) != CopyResult::kWritten) return false;
  platform::Fd no_lock;
  return tarnwick::rewrite_end(rep, *rw, no_lock) == CommitResult::kReplaced;
}

// Runs `fn` and returns what it wrote to standard output.
template <class Fn>
std::string console_of(Fn&& fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Every engine test starts and ends with the program's start-up target record.
class EngineTest : public testing::Test {
 protected:
  void SetUp() override { tarnwick::ogg_corr = tarnwick::kInitialRecord; }
  void TearDown() override { tarnwick::ogg_corr = tarnwick::kInitialRecord; }
  fixtures::TempDir dir;
};

}  // namespace tarnwick::test
