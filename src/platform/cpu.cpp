// Which vector instructions the processor offers and the system lets the
// program use; the same on every operating system of the x86-64 builds.
#include <cstdint>

#include "platform/platform.h"  // defines TARNWICK_X86_SIMD where it applies

#ifdef TARNWICK_X86_SIMD
#include <cpuid.h>
#endif

namespace tarnwick::platform {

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
  f.sha = sse41 && (b & bit_SHA) != 0;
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
