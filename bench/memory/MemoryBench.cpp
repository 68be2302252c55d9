// Runs the randomized block-manager workload on both backing paths (swap
// file, emulated expanded memory) and prints operations per second.
//   memory_bench [operations] [seed]
// Table checks are off so that the figures show the manager, not the
// checker; every lock still compares the block with its shadow copy.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/memory/StressDriver.h"
#include "memory/MemoryInternal.h"
#include "platform/Ems.h"
#include "system/System.h"

namespace {

memstress::Options options;
memstress::Report report;
double seconds = 0;

void Body() {
  const auto start = std::chrono::steady_clock::now();
  report = memstress::Run(options);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Measure(const char* path) {
  const char* argv[] = {"memory_bench", nullptr};
  const int code = System::Run(1, argv, Body);
  const double perSecond = seconds > 0 ? static_cast<double>(report.operations) / seconds : 0;
  std::printf(
      "%-16s %10llu ops in %7.3f s = %10.0f ops/s  (allocations %llu, refused %llu, locks %llu, "
      "brought back %llu, refused locks %llu, discarded %llu, expanded %llu, compactions %llu, "
      "swap rounds %llu, shortage handlers %llu, MB verified %.1f)\n",
      path, static_cast<unsigned long long>(report.operations), seconds, perSecond,
      static_cast<unsigned long long>(report.allocations),
      static_cast<unsigned long long>(report.refusedAllocations),
      static_cast<unsigned long long>(report.locks),
      static_cast<unsigned long long>(report.swappedInLocks),
      static_cast<unsigned long long>(report.refusedLocks),
      static_cast<unsigned long long>(report.discardedSeen),
      static_cast<unsigned long long>(report.expandedLocks),
      static_cast<unsigned long long>(report.compactions),
      static_cast<unsigned long long>(report.swapRounds),
      static_cast<unsigned long long>(report.handlerCalls), report.bytesVerified / 1e6);
  if (code != 0 || !report.failure.empty()) {
    std::printf("%s: FAILED (exit code %d) %s\n", path, code, report.failure.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options.operations =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 300000;
  options.seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20240601;
  options.checkTables = false;

  // "SWAPFILE" goes to the current directory: use a scratch one.
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  const fs::path scratch =
      fs::temp_directory_path() / ("memory_bench." + std::to_string(options.seed));
  fs::create_directories(scratch);
  fs::current_path(scratch);

  bool ok = Measure("swap file");
  platform::ems::testing::Install(128);
  ok = Measure("expanded memory") && ok;
  platform::ems::testing::Remove();

  fs::current_path(home);
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
