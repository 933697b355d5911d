// The platform layer's lock on a file, on every system the program is built
// for: runs correcting one file take turns, without stopping the holder's own
// reads and writes or anyone's probe.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// The words every build gives for the system's error numbers: the errno
// values and the Windows system error codes, each table on every build.
TEST(Failure, SystemNumbersInTheProgramsWords) {
  struct Row {
    long number;
    const char* words;
  };
  const std::vector<Row> errnos = {
      {EACCES, "no permission"},
      {EPERM, "no permission"},
      {ENOENT, "no such file or folder"},
      {ENOTDIR, "no such file or folder"},
      {EROFS, "read-only file system"},
      {ENOSPC, "no space left on the device"},
#ifdef EDQUOT
      {EDQUOT, "no space left on the device"},
#endif
      {EBUSY, "the file is in use"},
#ifdef ETXTBSY
      {ETXTBSY, "the file is in use"},
#endif
      {ENAMETOOLONG, "the name is too long"},
      {EISDIR, "is a folder"},
      {EIO, nullptr},
      {EINVAL, nullptr},
  };
  for (const Row& r : errnos) {
    SCOPED_TRACE(r.number);
    const Failure f = failure_of_errno(static_cast<int>(r.number));
    EXPECT_EQ(f.code, r.number);
    EXPECT_EQ(failure_text(f), r.words ? std::string(r.words) : "system error " + std::to_string(r.number));
  }
  const std::vector<Row> codes = {
      {5, "no permission"},                   // ERROR_ACCESS_DENIED
      {2, "no such file or folder"},          // ERROR_FILE_NOT_FOUND
      {3, "no such file or folder"},          // ERROR_PATH_NOT_FOUND
      {267, "no such file or folder"},        // ERROR_DIRECTORY
      {123, "no such file or folder"},        // ERROR_INVALID_NAME
      {19, "read-only file system"},          // ERROR_WRITE_PROTECT
      {112, "no space left on the device"},   // ERROR_DISK_FULL
      {39, "no space left on the device"},    // ERROR_HANDLE_DISK_FULL
      {1295, "no space left on the device"},  // ERROR_DISK_QUOTA_EXCEEDED
      {32, "the file is in use"},             // ERROR_SHARING_VIOLATION
      {33, "the file is in use"},             // ERROR_LOCK_VIOLATION
      {206, "the name is too long"},          // ERROR_FILENAME_EXCED_RANGE
      {336, "is a folder"},                   // ERROR_DIRECTORY_NOT_SUPPORTED
      {23, nullptr},                          // ERROR_CRC
      {1117, nullptr},                        // ERROR_IO_DEVICE
  };
  for (const Row& r : codes) {
    SCOPED_TRACE(r.number);
    const Failure f = failure_of_system_code(static_cast<unsigned long>(r.number));
    EXPECT_EQ(failure_text(f), r.words ? std::string(r.words) : "system error " + std::to_string(r.number));
  }
  EXPECT_EQ(failure_text({Cause::kNotRegular, 0}), "not a regular file");
}

// A failure is recorded by the call that meets it, for its own thread: a
// later call that succeeds, or a failure on another thread, leaves it as it
// was.
TEST(Failure, RecordedWhereTheCallFailsForItsThread) {
  const fixtures::TempDir dir;
  const std::filesystem::path folder = dir.file("sub.ogg");
  std::filesystem::create_directory(folder);
  const std::filesystem::path file = dir.put("a.ogg", fixtures::bytes_of("some bytes"));
  struct Row {
    const char* what;
    bool (*call)(const std::string& name);
    std::string name;
    Cause cause;
  };
  const std::vector<Row> rows = {
      {"open a missing file", [](const std::string& n) { return !open_regular(n.c_str(), Access::kRead); },
       dir.file("missing.ogg").string(), Cause::kMissing},
      {"open a folder for update", [](const std::string& n) { return !open_regular(n.c_str(), Access::kUpdate); },
       folder.string(), Cause::kIsFolder},
      {"open a folder to read", [](const std::string& n) { return !open_regular(n.c_str(), Access::kRead); },
       folder.string(), Cause::kIsFolder},
      {"create over a folder", [](const std::string& n) { return !create_fresh(n.c_str()); }, folder.string(),
       Cause::kIsFolder},
      {"list a missing folder",
       [](const std::string& n) {
         std::vector<DirEntry> entries;
         return !list_folder(n, entries);
       },
       dir.file("nothing").string(), Cause::kMissing},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    record_failure({});
    ASSERT_TRUE(r.call(r.name));
    EXPECT_EQ(last_failure().cause, r.cause);
    // Calls that succeed afterwards keep the record.
    EXPECT_TRUE(open_regular(file.string().c_str(), Access::kRead));
    EXPECT_EQ(last_failure().cause, r.cause);
  }

  record_failure({});
  std::thread other([&] { (void)open_regular(dir.file("missing.ogg").string().c_str(), Access::kRead); });
  other.join();
  EXPECT_EQ(last_failure(), Failure{});
}

}  // namespace
}  // namespace tarnwick::platform
