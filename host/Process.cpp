/*
 * Answers questions about the calling process from system calls, and installs stop-signal handlers
 * that share one path pointer, stored before any of them is set.
 */
#include "host/Process.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace host {

namespace {

const char* removed = nullptr;

extern "C" void RemoveAndEnd(int signal) {
  if (removed != nullptr && removed[0] != '\0') unlink(removed);
  ::signal(signal, SIG_DFL);
  // With the default action back, the raised signal ends the process itself, so its parent sees a
  // death by signal.
  raise(signal);
}

}  // namespace

unsigned Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t UserId() { return static_cast<uint32_t>(geteuid()); }

void RemoveOnStop(const char* path) {
  removed = path;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, RemoveAndEnd);
  FileSizeLimitFailsWrites();
}

void FileSizeLimitFailsWrites() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace host
