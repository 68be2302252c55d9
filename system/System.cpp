#include "system/System.h"

#include <exception>
#include <new>

#include "platform/Platform.h"
#include "system/Startup.h"

namespace {

constexpr uint16_t kHaltCalled = 4;
constexpr uint16_t kStopped = 2;
constexpr uint16_t kHeapOverflow = 7;
constexpr int kTermSlots = 20;

System::TermProc termProcs[kTermSlots];

const char* const kStatusTexts[] = {
    "normal termination",
    "warning",
    "stopped",
    "wrong assertion",
    "HALT called",
    "case-tag error",
    "stack overflow",
    "heap overflow",
    "function return error",
    "address overflow",
    "real overflow",
    "real underflow",
    "bad operand",
    "cardinal overflow",
    "integer overflow",
    "range error",
    "division by zero",
    "coroutine end",
    "cannot load",
    "unsuccessfull program call",
    "program not found",
    "module not found",
    "incompatible module keys",
    "bad structure in file",
    "illegal instruction encountered",
    "illegal RTS call",
    "too many concurrent IO-Processes",
};

void Write(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  platform::StandardOutputWrite(text, n);
}

void WriteStatusLine(uint16_t status) {
  Write("\r\n===> ");
  Write(" ");
  Write(System::StatusText(status));
  Write("\r\n");
}

// Runs one piece of the program and turns whatever ends it into a status.
// A C++ exception that no module expects is a stop, so the termination
// procedures still run: an exhausted host heap as "heap overflow", anything
// else as "stopped".
template <typename F>
platform::StopRequest Guarded(F f) {
  try {
    f();
  } catch (const platform::StopRequest& stop) {
    return stop;
  } catch (const std::bad_alloc&) {
    return {kHeapOverflow, false};
  } catch (const std::exception&) {
    return {kStopped, false};
  }
  return {0, false};
}

}  // namespace

void HALT() { platform::Stop(kHaltCalled); }

namespace System {

void Terminate(uint16_t status) { platform::Stop(status); }

void InstallTermProc(TermProc proc) {
  for (TermProc& slot : termProcs) {
    if (slot == nullptr) {
      slot = proc;
      return;
    }
  }
  HALT();
}

const char* StatusText(uint16_t status) {
  constexpr uint16_t count = sizeof kStatusTexts / sizeof kStatusTexts[0];
  return status < count ? kStatusTexts[status] : "";
}

int Run(int argc, const char* const* argv, const std::function<void()>& body) {
  for (TermProc& slot : termProcs) slot = nullptr;
  platform::PrepareHeap();
  platform::SetCommandLine(argc, argv);
  platform::InstallInterruptHandlers();
  platform::KeepNames(true);

  platform::StopRequest end = Guarded([&body] {
    Startup::RunStartup();
    body();
    platform::PollInterrupt();  // a Ctrl-C after the last platform call
  });
  if (end.status != 0 && !end.quiet) WriteStatusLine(end.status);
  bool failed = end.status != 0;

  platform::BeginTermination();
  // Last installed first. A stop inside one procedure is reported like any
  // other and does not keep the others from running.
  for (int k = kTermSlots - 1; k >= 0; --k) {
    TermProc proc = termProcs[k];
    if (proc == nullptr) continue;
    termProcs[k] = nullptr;
    platform::StopRequest stop = Guarded(proc);
    if (stop.status != 0) {
      if (!stop.quiet) WriteStatusLine(stop.status);
      failed = true;
    }
  }
  platform::KeepNames(false);
  platform::FlushScreen();
  return failed ? 1 : 0;
}

}  // namespace System
