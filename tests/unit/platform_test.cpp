// The platform layer's lock on a file, on every system the program is built
// for: runs correcting one file take turns, without stopping the holder's own
// reads and writes or anyone's probe.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "ogg_builder.h"
#include "platform/platform.h"

namespace tarnwick::platform {
namespace {

TEST(LockFile, OneHolderAtATimeAndItsOwnInputOutputStaysFree) {
  const fixtures::TempDir dir;
  const std::filesystem::path p = dir.put("a.ogg", fixtures::bytes_of("some bytes of a file"));
  Fd held;
  ASSERT_EQ(lock_file(p.string().c_str(), held), Locked::kYes);
  Fd other;
  EXPECT_EQ(lock_file(p.string().c_str(), other), Locked::kBusy);
  EXPECT_FALSE(other);

  // The holder, and anyone else, still reads and writes the file.
  {
    const Fd rw = open_regular(p.string().c_str(), Access::kUpdate);
    ASSERT_TRUE(rw);
    const std::array<std::uint8_t, 4> four = {'S', 'O', 'M', 'E'};
    EXPECT_TRUE(write_all_at(rw, 0, four));
    std::array<std::uint8_t, 4> back{};
    std::int64_t failed_at = 0;
    EXPECT_EQ(read_full_at(rw, 0, back, &failed_at), 4);
    EXPECT_EQ(back, four);
  }

  held.reset();
  EXPECT_EQ(lock_file(p.string().c_str(), other), Locked::kYes);
  EXPECT_EQ(lock_file(dir.file("missing.ogg").string().c_str(), held), Locked::kFailed);
}

}  // namespace
}  // namespace tarnwick::platform
