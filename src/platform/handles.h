// Owning handles for the program's streams and heap buffers, and the
// little-endian field reads the byte parsers share. A stream or buffer held
// here is released on every path out of its scope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace tarnwick {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a stream; a failure is recorded for last_failure().
inline File open_file(const char* name, const char* mode) {
  File f(std::fopen(name, mode));
  if (!f) platform::record_errno_for(name);
  return f;
}

// Closes a stream that was written and tells whether everything reached the
// file: a full disk often shows only here.
inline bool close_checked(File& f) {
  if (std::fclose(f.release()) == 0) return true;
  platform::record_errno();
  return false;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A heap buffer that may fail to allocate without ending the program: the
// caller reports the failure in its own words.
class HeapBuf {
 public:
  HeapBuf() = default;
  bool allocate(std::size_t n) {
    // malloc(0) may give null; a buffer of no bytes is still a buffer.
    mem_.reset(static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n)));
    size_ = mem_ ? n : 0;
    return mem_ != nullptr;
  }
  void release() {
    mem_.reset();
    size_ = 0;
  }
  std::span<std::uint8_t> span() { return {mem_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {mem_.get(), size_}; }
  std::uint8_t* data() { return mem_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t, FreeDeleter> mem_;
  std::size_t size_ = 0;
};

// The unsigned 32-bit little-endian value at `pos`, or nothing when its four
// bytes do not all lie within `bytes`.
inline std::optional<std::uint32_t> le32_at(std::span<const std::uint8_t> bytes, std::int64_t pos) {
  if (pos < 0 || pos > static_cast<std::int64_t>(bytes.size()) - 4) return std::nullopt;
  const auto p = static_cast<std::size_t>(pos);
  return static_cast<std::uint32_t>(bytes[p]) | static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[p + 2]) << 16 | static_cast<std::uint32_t>(bytes[p + 3]) << 24;
}

// The same value taken as signed 32-bit, as the comment header's lengths and
// counts are.
inline std::optional<std::int32_t> sle32_at(std::span<const std::uint8_t> bytes, std::int64_t pos) {
  const auto v = le32_at(bytes, pos);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

inline void put_le32(std::span<std::uint8_t> bytes, std::size_t pos, std::uint32_t v) {
  bytes[pos] = static_cast<std::uint8_t>(v);
  bytes[pos + 1] = static_cast<std::uint8_t>(v >> 8);
  bytes[pos + 2] = static_cast<std::uint8_t>(v >> 16);
  bytes[pos + 3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace tarnwick
