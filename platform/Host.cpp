// The host services that are not files: stops and signals, the command tail
// and environment, the clock, the screen and standard output, the keyboard
// and the run-time heap.

#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/Platform.h"

extern char** environ;

namespace platform {

// ---------------------------------------------------------------- stops

void Stop(uint16_t status, bool quiet) {
  FlushScreen();
  throw StopRequest{status, quiet};
}

namespace {

volatile sig_atomic_t interruptPending = 0;
// Set by BeginTermination; only the program entry clears it again (through
// InstallInterruptHandlers) for the next run in the same process.
bool terminating = false;

extern "C" void OnInterrupt(int) { interruptPending = 1; }

}  // namespace

void InstallInterruptHandlers() {
  terminating = false;
  interruptPending = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a key or a sleep must end so the stop is taken.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void BeginTermination() { terminating = true; }

namespace {

void TakeInterrupt() {
  if (interruptPending && !terminating) {
    interruptPending = 0;
    Stop(1);
  }
}

}  // namespace

void PollInterrupt() {
  FlushScreen();
  TakeInterrupt();
}

// ------------------------------------------------- command line, environment

namespace {

std::string commandTail = "\r";

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (i > 1) tail += ' ';
    bool enclose =
        arg.empty() || arg.find(' ') != std::string::npos || arg[0] == '"' || arg[0] == '\'';
    if (enclose) {
      char quote = arg.find('"') != std::string::npos ? '\'' : '"';
      tail += quote;
      tail += arg;
      tail += quote;
    } else {
      tail += arg;
    }
  }
  tail += '\r';
  commandTail = tail;
}

const char* CommandTail() { return commandTail.c_str(); }

namespace {

const char* const* environmentOverride = nullptr;

}  // namespace

const char* const* EnvironmentBlock() {
  static const char* const empty[] = {nullptr};
  if (environmentOverride != nullptr) return environmentOverride;
  return environ != nullptr ? environ : empty;
}

void SetRawCommandTail(const char* tail) { commandTail = tail; }

void SetEnvironmentBlock(const char* const* block) { environmentOverride = block; }

// ------------------------------------------------------------------ clock

namespace {

int64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const int64_t startMilliseconds = MonotonicMilliseconds();

}  // namespace

DateTime LocalNow() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  DateTime result{};
  result.year = static_cast<uint16_t>(local.tm_year + 1900);
  result.month = static_cast<uint8_t>(local.tm_mon + 1);
  result.day = static_cast<uint8_t>(local.tm_mday);
  result.hour = static_cast<uint8_t>(local.tm_hour);
  result.minute = static_cast<uint8_t>(local.tm_min);
  result.second = static_cast<uint8_t>(local.tm_sec);
  PollInterrupt();
  return result;
}

uint32_t MillisecondsSinceStart() {
  uint32_t result = static_cast<uint32_t>(MonotonicMilliseconds() - startMilliseconds);
  PollInterrupt();
  return result;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

void SleepMilliseconds(uint32_t ms) {
  timespec request{};
  request.tv_sec = ms / 1000;
  request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
    PollInterrupt();  // a deferred Ctrl-C ends the sleep with its stop
    request = remaining;
  }
  PollInterrupt();
}

// ------------------------------------------------------- screen and output

namespace {

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the screen has no error return
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace {

// The screen's line being written: sent in one write when it is complete,
// or as far as it goes before any other service (and at a stop), so that
// the user sees each line as the program finishes it.
constexpr size_t kScreenLine = 256;
char screenLine[kScreenLine];
size_t screenFill = 0;

}  // namespace

void FlushScreen() {
  if (screenFill == 0) return;
  WriteAll(STDERR_FILENO, screenLine, screenFill);
  screenFill = 0;
}

void TeletypeWrite(char c) {
  screenLine[screenFill++] = c;
  if (c == '\n' || screenFill == kScreenLine) FlushScreen();
  TakeInterrupt();
}

void StandardOutputWrite(const char* text, size_t length) {
  FlushScreen();
  WriteAll(STDOUT_FILENO, text, length);
  PollInterrupt();
}

// --------------------------------------------------------------- keyboard

uint16_t ReadKeyboard() {
  FlushScreen();  // the prompt before the wait
  unsigned char c = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) {
      PollInterrupt();
      continue;
    }
    c = 0;  // end of input or an error: no key
    break;
  }
  PollInterrupt();
  return c;
}

// ----------------------------------------------------------------- heap

namespace {

constexpr uint32_t kLargestHeapBlock = 65520;
constexpr uint16_t kHeapOverflow = 7;

}  // namespace

void* HeapAllocate(uint32_t size) {
  if (size == 0) return nullptr;
  if (size > kLargestHeapBlock) Stop(kHeapOverflow);
  PollInterrupt();  // before the block exists, so a stop loses nothing
  void* block = malloc(size);
  if (block == nullptr) Stop(kHeapOverflow);
  return block;
}

void HeapFree(void* block) {
  free(block);
  PollInterrupt();
}

void PrepareHeap() {
  constexpr int kGrowth = 4 << 20;      // bytes the heap grows beyond a request
  constexpr int kOwnBlocks = 8 << 20;   // blocks below this come from the heap
  constexpr int kNeverGiven = 1 << 30;  // free space at the top that is kept
  mallopt(M_TOP_PAD, kGrowth);
  mallopt(M_MMAP_THRESHOLD, kOwnBlocks);
  mallopt(M_TRIM_THRESHOLD, kNeverGiven);
}

}  // namespace platform
