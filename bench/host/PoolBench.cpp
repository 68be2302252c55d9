// Times the process pool against the fastest plain way to run the same
// items: fork, _exit, wait4 for any child, at most JOBS at a time. Items
// do nothing, so the figures are the pool's own cost per item (its pipe,
// its signal bookkeeping, its wait); rounds alternate so that both see the
// same load. Prints, per round, the wall time per item of each and the
// calling process's system time.
//   pool_bench [ITEMS] [JOBS] [ROUNDS]   (default 3000, the processors, 5)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Pool.h"
#include "host/Process.h"

namespace {

struct Nothing : host::PoolWork {
  int Run(size_t, std::string&) override { return 0; }
  void End(const host::PoolEnding&) override {}
};

double SystemSeconds() {
  rusage r = {};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) / 1e6;
}

void Plain(size_t items, unsigned jobs) {
  size_t started = 0;
  unsigned running = 0;
  while (started < items || running > 0) {
    while (running < jobs && started < items) {
      std::fflush(nullptr);
      if (fork() == 0) _exit(0);
      ++running;
      ++started;
    }
    int status = 0;
    if (wait4(-1, &status, 0, nullptr) > 0) --running;
  }
}

void Pooled(size_t items, unsigned jobs) {
  Nothing work;
  host::RunPool(items, work, {.jobs = jobs});
}

// Microseconds per item of wall time and of this process's system time.
std::pair<double, double> Time(void (*run)(size_t, unsigned), size_t items, unsigned jobs) {
  const double sys = SystemSeconds();
  const auto start = std::chrono::steady_clock::now();
  run(items, jobs);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall * 1e6 / static_cast<double>(items),
          (SystemSeconds() - sys) * 1e6 / static_cast<double>(items)};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000;
  const unsigned jobs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : host::Processors();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::printf("%zu items that do nothing, %u at a time; microseconds per item\n", items, jobs);
  std::vector<double> plain, pooled;
  for (int r = 0; r < rounds; ++r) {
    const auto [pw, ps] = Time(Plain, items, jobs);
    const auto [qw, qs] = Time(Pooled, items, jobs);
    plain.push_back(pw);
    pooled.push_back(qw);
    std::printf("round %d: fork and wait4 %.1f (system %.1f)   pool %.1f (system %.1f)\n", r + 1,
                pw, ps, qw, qs);
  }
  std::sort(plain.begin(), plain.end());
  std::sort(pooled.begin(), pooled.end());
  std::printf("fastest: fork and wait4 %.1f   pool %.1f   ratio %.2f\n", plain.front(),
              pooled.front(), pooled.front() / plain.front());
  return 0;
}
