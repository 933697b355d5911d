// Test plumbing for the engine: what a call printed on the console and in the
// log, and the settings reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ogg_builder.h"
#include "settings.h"

namespace tarnwick::test {

// Opens a scratch log as tarnwick::flog for the life of the object.
class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { tarnwick::flog = f_; }
  ~LogCapture() {
    tarnwick::flog = nullptr;
    if (f_) std::fclose(f_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f_)) > 0) s.append(buf.data(), n);
    return s;
  }

 private:
  std::FILE* f_;
};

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

// Every engine test starts and ends with the program's start-up settings.
class EngineTest : public testing::Test {
 protected:
  void SetUp() override { tarnwick::reset_settings(); }
  void TearDown() override { tarnwick::reset_settings(); }
  fixtures::TempDir dir;
};

}  // namespace tarnwick::test
