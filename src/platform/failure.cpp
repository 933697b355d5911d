// Why a call failed: the thread's record of its last failure, and the tables
// that sort the system's error numbers into the causes messages name. Both
// tables are built on every system, so that each can be tested anywhere.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace tarnwick::platform {

namespace {

thread_local Failure thread_failure;

// Windows system error codes (winerror.h), by value: the table is built on
// every system.
enum SystemCode : unsigned long {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidDrive = 15,
  kWriteProtect = 19,
  kSharingViolation = 32,
  kLockViolation = 33,
  kHandleDiskFull = 39,
  kBadNetPath = 53,
  kNetworkAccessDenied = 65,
  kBadNetName = 67,
  kFileExists = 80,
  kNameBufferOverflow = 111,
  kDiskFull = 112,
  kInvalidName = 123,  // a name no file can have: a tab in it, for one
  kBusy = 170,
  kAlreadyExists = 183,
  kFilenameExcedRange = 206,
  kNotAFolder = 267,  // ERROR_DIRECTORY: the folder name is invalid
  kDirectoryNotSupported = 336,
  kUserMappedFile = 1224,
  kDiskQuotaExceeded = 1295,
  kPrivilegeNotHeld = 1314,
};

}  // namespace

Failure last_failure() { return thread_failure; }

void record_failure(Failure f) { thread_failure = f; }

void record_errno() {
  const int e = errno;
  thread_failure = failure_of_errno(e);
#ifdef _WIN32
  // The C runtime folds several system errors into EACCES (a file another
  // program holds, a write-protected medium), ENOENT (a name too long) or
  // EINVAL (a name no file can have): the system's own code, kept beside
  // errno, tells them apart.
  if (e == EACCES || e == ENOENT || e == EINVAL) {
    const Failure system = failure_of_system_code(static_cast<unsigned long>(_doserrno));
    const bool folded =
        system.cause == Cause::kInUse || system.cause == Cause::kReadOnly || system.cause == Cause::kNameTooLong;
    if (folded || (e == EINVAL && _doserrno == kInvalidName)) thread_failure = system;
  }
#endif
}

Failure failure_of_errno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return {Cause::kNoPermission, e};
    case ENOENT:
    case ENOTDIR:
      return {Cause::kMissing, e};
    case EROFS:
      return {Cause::kReadOnly, e};
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return {Cause::kNoSpace, e};
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return {Cause::kInUse, e};
    case ENAMETOOLONG:
      return {Cause::kNameTooLong, e};
    case EISDIR:
      return {Cause::kIsFolder, e};
    case EEXIST:
      return {Cause::kExists, e};
    case EMFILE:
    case ENFILE:
      return {Cause::kShortage, e};
    default:
      return {Cause::kOther, e};
  }
}

Failure failure_of_system_code(unsigned long code) {
  const long n = static_cast<long>(code);
  switch (code) {
    case kAccessDenied:
    case kNetworkAccessDenied:
    case kPrivilegeNotHeld:
      return {Cause::kNoPermission, n};
    case kFileNotFound:
    case kPathNotFound:
    case kInvalidDrive:
    case kBadNetPath:
    case kBadNetName:
    case kInvalidName:
    case kNotAFolder:
      return {Cause::kMissing, n};
    case kWriteProtect:
      return {Cause::kReadOnly, n};
    case kHandleDiskFull:
    case kDiskFull:
    case kDiskQuotaExceeded:
      return {Cause::kNoSpace, n};
    case kSharingViolation:
    case kLockViolation:
    case kBusy:
    case kUserMappedFile:
      return {Cause::kInUse, n};
    case kNameBufferOverflow:
    case kFilenameExcedRange:
      return {Cause::kNameTooLong, n};
    case kDirectoryNotSupported:
      return {Cause::kIsFolder, n};
    case kFileExists:
    case kAlreadyExists:
      return {Cause::kExists, n};
    case kTooManyOpenFiles:
      return {Cause::kShortage, n};
    default:
      return {Cause::kOther, n};
  }
}

std::string failure_text(const Failure& f) {
  switch (f.cause) {
    case Cause::kNoPermission:
      return "no permission";
    case Cause::kMissing:
      return "no such file or folder";
    case Cause::kReadOnly:
      return "read-only file system";
    case Cause::kNoSpace:
      return "no space left on the device";
    case Cause::kInUse:
      return "the file is in use";
    case Cause::kNameTooLong:
      return "the name is too long";
    case Cause::kIsFolder:
      return "is a folder";
    case Cause::kNotRegular:
      return "not a regular file";
    case Cause::kExists:
      return "a file of that name exists already";
    case Cause::kShortage:
      return "too many files open";
    case Cause::kNone:
    case Cause::kOther:
      break;
  }
  char text[40];
  std::snprintf(text, sizeof text, "system error %ld", f.code);
  return text;
}

}  // namespace tarnwick::platform
