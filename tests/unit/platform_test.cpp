// The platform layer's lock on a file, on every system the program is built
// for: runs correcting one file take turns, without stopping the holder's own
// reads and writes or anyone's probe; and the holder deletes the file it
// holds before it lets the lock go.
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
#include "platform/wildcard.h"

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

// A deleting run deletes under its lock: no other run can take the file
// between the two, and none finds the name once the lock is gone.
TEST(LockFile, HolderDeletesTheFileItHolds) {
  const fixtures::TempDir dir;
  const std::filesystem::path p = dir.put("a.ogg", fixtures::bytes_of("some bytes of a file"));
  const std::string name = p.string();
  Fd held;
  ASSERT_EQ(lock_file(name.c_str(), held), Locked::kYes);
  EXPECT_TRUE(remove_file(name.c_str()));
  Fd other;
  EXPECT_NE(lock_file(name.c_str(), other), Locked::kYes);
  held.reset();
  EXPECT_FALSE(std::filesystem::exists(p));
  EXPECT_EQ(lock_file(name.c_str(), other), Locked::kFailed);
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
      {EMFILE, "too many files open"},
      {ENFILE, "too many files open"},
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
      {4, "too many files open"},             // ERROR_TOO_MANY_OPEN_FILES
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
      {"create over a folder",
       [](const std::string& n) { return !create_fresh(open_folder(folder_of(n)), name_in_folder(n)); },
       folder.string(), Cause::kIsFolder},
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

// Wildcards as the Windows program expands them: the matcher and the order,
// pure functions built on every system.
namespace tarnwick::platform {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(Wildcard, MatchesByCharacterWithoutRegardToCase) {
  const MatchCase cases[] = {
      {"*.ogg", "a.ogg", true},
      {"*.ogg", "A.OGG", true},
      {"*.OGG", "tune.ogg", true},
      {"*.ogg", "a.ogg.bak", false},
      {"*", "", true},
      {"a*", "a", true},
      {"*a*b", "xaxxab", true},  // the second * has to take back what it took
      {"*a*b", "xaxxa", false},
      {"**x", "x", true},
      {"?.ogg", "a.ogg", true},
      {"?.ogg", "ab.ogg", false},
      {"?.ogg", ".ogg", false},
      {"a?c", "ac", false},
      // "?" is one character, however many bytes it takes.
      {"?.ogg", "\xC3\xA9.ogg", true},
      {"??.ogg", "\xC3\xA9.ogg", false},
      {"?.ogg", "\xE2\x82\xAC.ogg", true},      // three bytes
      {"?.ogg", "\xF0\x9F\x8E\xB5.ogg", true},  // four bytes
      // Case beyond ASCII: Latin, Greek, Cyrillic.
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9.ogg", true},                // É, é
      {"\xC5\x81*", "\xC5\x82\xC3\xB3" "d\xC5\xBA.ogg", true},        // Ł, ł
      {"\xCE\xA3*", "\xCF\x83.ogg", true},                         // Σ, σ
      {"*\xCE\xA3.ogg", "\xCE\xBB\xCF\x82.ogg", true},             // final ς
      {"\xD0\x96*", "\xD0\xB6.ogg", true},                         // Ж, ж
      {"\xD0\x81*", "\xD1\x91.ogg", true},                         // Ё, ё
      {"\xC3\xA9*", "e.ogg", false},                               // no accent is not é
      {"\xC3\x97", "\xC3\xB7", false},                             // × and ÷ are no pair
      // Bytes that are no UTF-8 stand for themselves.
      {"?.ogg", "\xFF.ogg", true},
      {"\xC3*", "\xC3\xA9", false},
      // Dot files as a Linux shell has them: a leading dot only by a dot.
      {"*", ".hidden.ogg", false},
      {"?hidden.ogg", ".hidden.ogg", false},
      {"*.ogg", ".ogg", false},
      {".*", ".hidden.ogg", true},
      {".h*", ".Hidden.ogg", true},
      {"*.*", "a.b", true},
      // Anything else is itself, brackets included.
      {"[ab].ogg", "a.ogg", false},
      {"[ab].ogg", "[AB].ogg", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(Wildcard, MatchesSortedWithoutRegardToCaseThenByBytes) {
  const std::vector<std::string> listing = {"c.OGG", ".hidden.ogg", "B.ogg", "notes.txt", "a.ogg",  "A.ogg",
                                            "b.OGG", "\xC3\x89.ogg", "\xC3\xA9.ogg", "_x.ogg", "a.ogg.bak"};
  EXPECT_EQ(matching_names("*.ogg", listing),
            (std::vector<std::string>{"A.ogg", "a.ogg", "B.ogg", "b.OGG", "c.OGG", "_x.ogg", "\xC3\x89.ogg",
                                      "\xC3\xA9.ogg"}));
  EXPECT_EQ(matching_names("?.OGG", listing),
            (std::vector<std::string>{"A.ogg", "a.ogg", "B.ogg", "b.OGG", "c.OGG", "\xC3\x89.ogg", "\xC3\xA9.ogg"}));
  EXPECT_EQ(matching_names("x*", listing), std::vector<std::string>{});
  EXPECT_EQ(matching_names(".*", listing), std::vector<std::string>{".hidden.ogg"});
  // The listing's order does not matter.
  std::vector<std::string> reversed(listing.rbegin(), listing.rend());
  EXPECT_EQ(matching_names("*", reversed), matching_names("*", listing));
}

TEST(Wildcard, OnlyTheLastPartOfAPathIsThePattern) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"*.ogg", "", "*.ogg"},
      {"sub\\*.ogg", "sub\\", "*.ogg"},
      {"a/b\\c?.ogg", "a/b\\", "c?.ogg"},
      {"s*\\x.ogg", "s*\\", "x.ogg"},
      {"C:\\music\\", "C:\\music\\", ""},
  };
  for (const auto& c : cases) {
    const PathParts p = split_last_part(c.path);
    EXPECT_EQ(p.folder, c.folder) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
  }
  EXPECT_TRUE(has_wildcard("a?"));
  EXPECT_TRUE(has_wildcard("*"));
  EXPECT_FALSE(has_wildcard("a.ogg"));
}

}  // namespace
}  // namespace tarnwick::platform
