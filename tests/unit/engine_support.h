// Test plumbing for the engine: what a call printed on the console and in the
// log, and a folder of its own for each test. It needs no layer above the
// record layer: the probe and the patch take everything they use as
// parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ogg_builder.h"
#include "record/comment.h"
#include "record/record.h"
#include "record/report.h"

namespace tarnwick::test {

// What one engine call printed: its console part and its log part (a log is
// taken as open).
template <class Result>
struct Printed {
  Result result{};
  std::string console;
  std::string log;
};

template <class Fn>
auto printed_by(Fn&& fn) {
  Report rep;
  rep.log_open = true;
  Printed<decltype(fn(rep))> r;
  r.result = fn(rep);
  r.console = rep.con;
  r.log = rep.log;
  return r;
}

// The verdict of a quiet probe of `p`, and whether the vendor is the
// reference one.
inline std::pair<Verdict, bool> quiet_verdict(const std::filesystem::path& p) {
  Report rep;
  const Probe found = probe_file(rep, p.string().c_str(), InfoLevel::kQuiet);
  return {found.verdict, found.reference_vendor};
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

// Every engine test works in a temporary folder of its own.
class EngineTest : public testing::Test {
 protected:
  fixtures::TempDir dir;
};

}  // namespace tarnwick::test
