// Times the orientation stage on pages of random bits made row by row (the
// bench never holds a page) and prints, per page size and orientation, the
// time and the process's peak resident memory so far (VmHWM). The pages go
// from small to large, so that each peak is that case's or an earlier one's.
//   orient_bench [scratch folder]   (default: the current folder)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/vorconvert/Orient.h"

namespace {

// What the rows add up to, kept so that the stage's work is not dropped.
volatile uint64_t kept = 0;

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scratch = std::string(argc > 1 ? argv[1] : ".") + "/orient_bench.scratch";
  struct Size {
    const char* name;
    uint32_t width, length;
  } sizes[] = {
      {"letter 300 dpi", 2550, 3300}, {"A0 600 dpi", 19866, 28087}, {"largest", 65535, 65535}};
  std::printf("%-16s %-13s %4s %10s %12s %12s\n", "page", "pixels", "or.", "seconds", "Mpixel/s",
              "peak MiB");
  for (const Size& s : sizes) {
    for (uint16_t o : {1, 3, 6}) {
      std::mt19937_64 random(o);
      std::vector<uint64_t> row((s.width + 63) / 64);
      vorconvert::Orienter orienter(s.width, s.length, o, scratch,
                                    [](const uint8_t* r, size_t) { kept = kept + r[0]; });
      std::string error;
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t y = 0; y < s.length; ++y) {
        for (auto& w : row) w = random();
        auto* bytes = reinterpret_cast<uint8_t*>(row.data());
        if (s.width % 8 != 0)
          bytes[(s.width + 7) / 8 - 1] &= static_cast<uint8_t>(0xFF << (8 - s.width % 8));
        if (!orienter.Put(bytes, error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
      }
      if (!orienter.Finish(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double pixels = static_cast<double>(s.width) * s.length;
      std::printf("%-16s %5u x %-5u %4u %10.3f %12.1f %12.1f\n", s.name, s.width, s.length, o,
                  seconds, pixels / seconds / 1e6, PeakKiB() / 1024.0);
    }
  }
  return 0;
}
