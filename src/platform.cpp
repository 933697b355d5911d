#include "platform.h"

#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef TARNWICK_X86_SIMD
#include <cpuid.h>
#endif

namespace tarnwick::platform {

bool seek_to(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool seek_end(std::FILE* f) {
#ifdef _WIN32
  return _fseeki64(f, 0, SEEK_END) == 0;
#else
  return fseeko(f, 0, SEEK_END) == 0;
#endif
}

std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<std::int64_t>(ftello(f));
#endif
}

bool sync_file(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return fsync(fileno(f)) == 0;
#endif
}

bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  struct stat st {};
  if (stat(to, &st) == 0) {
    // Best effort: a replacement that cannot take the bits still replaces.
    (void)chmod(from, st.st_mode & 07777);
  }
  return std::rename(from, to) == 0;
#endif
}

bool current_dir(std::string& out) {
  std::string buf(4096, '\0');
  for (;;) {
#ifdef _WIN32
    const char* r = _getcwd(buf.data(), static_cast<int>(buf.size()));
#else
    const char* r = getcwd(buf.data(), buf.size());
#endif
    if (r != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      out = std::move(buf);
      return true;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

bool change_dir(const char* dir) {
#ifdef _WIN32
  return _chdir(dir) == 0;
#else
  return chdir(dir) == 0;
#endif
}

std::tm local_time(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

int exit_status(int status) {
#ifdef _WIN32
  return status;
#else
  return status & 0xFF;
#endif
}

namespace {

CpuFeatures read_cpu_features() {
  CpuFeatures f;
#ifdef TARNWICK_X86_SIMD
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return f;
  const unsigned max_leaf = a;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  f.pclmul = sse41 && (c & bit_PCLMUL) != 0;
  // XGETBV is only there when the system has turned on XSAVE (OSXSAVE).
  std::uint64_t xcr0 = 0;
  if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (std::uint64_t{hi} << 32) | lo;
  }
  const bool ymm_state = (xcr0 & 0x06u) == 0x06u;               // SSE and AVX state
  const bool zmm_state = ymm_state && (xcr0 & 0xE0u) == 0xE0u;  // opmask, upper zmm0-15, zmm16-31
  if (max_leaf < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm_state && (b & bit_AVX2) != 0;
  f.vpclmul = (c & bit_VPCLMULQDQ) != 0;
  f.avx512 = zmm_state && f.avx2 && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

}  // namespace tarnwick::platform
