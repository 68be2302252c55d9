// What the processor offers the picture writer's tally and scaler: AVX2
// (with the system saving its 256-bit registers) and BMI2, read once with
// the few CPUID leaves they need (0, 1 and 7). The compiler's own probe
// reads a dozen leaves at start-up, and under a hypervisor each costs a
// trap.

#ifndef TIFF2VOR_PICTURE_PROCESSOR_H_
#define TIFF2VOR_PICTURE_PROCESSOR_H_

#include <cstdint>

namespace CreatePICfile {

struct ProcessorOffers {
  bool avx2 = false;
  bool bmi2 = false;
  bool amd = false;
  uint32_t family = 0;  // base family plus extended family, as CPUID leaf 1 gives them
};

#if defined(__x86_64__)
inline void Cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
  __asm__("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(sub));
}
#endif

inline const ProcessorOffers& Offers() {
  static const ProcessorOffers offers = [] {
    ProcessorOffers o;
#if defined(__x86_64__)
    uint32_t r[4];
    Cpuid(0, 0, r);
    const uint32_t most = r[0];
    o.amd = r[1] == 0x68747541u && r[3] == 0x69746E65u && r[2] == 0x444D4163u;  // AuthenticAMD
    if (most < 1) return o;
    Cpuid(1, 0, r);
    o.family = ((r[0] >> 8) & 0xF) + ((r[0] >> 20) & 0xFF);
    constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
    bool ymmSaved = false;
    if ((r[2] & (kOsxsave | kAvx)) == (kOsxsave | kAvx)) {
      uint32_t lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      ymmSaved = (lo & 0x6u) == 0x6u;  // the SSE and AVX register states
    }
    if (most < 7) return o;
    Cpuid(7, 0, r);
    o.avx2 = ymmSaved && (r[1] & (1u << 5)) != 0;
    o.bmi2 = (r[1] & (1u << 8)) != 0;
#endif
    return o;
  }();
  return offers;
}

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_PROCESSOR_H_
