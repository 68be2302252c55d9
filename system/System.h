// Module System: the run-time library's stops and termination procedures,
// and the program entry that runs the start-up chain, the main body and
// the stop rules.
//
// A stop with status s:
//   s = 0  nothing is written; exit code 0.
//   s != 0 exit code 1; the status line CR LF "===> " " " <text> CR LF goes
//          to standard output (not after FatalError, which has shown its
//          own message).
// Then the termination procedures run, the last installed first.

#ifndef TIFF2VOR_SYSTEM_SYSTEM_H_
#define TIFF2VOR_SYSTEM_SYSTEM_H_

#include <cstdint>
#include <functional>

// Stop with status 4, "HALT called".
[[noreturn]] void HALT();

namespace System {

using TermProc = void (*)();

// Stops with the given status; 0 is a normal end.
[[noreturn]] void Terminate(uint16_t status);

// Adds a termination procedure in the lowest free of 20 slots; a 21st stops
// the program with HALT.
void InstallTermProc(TermProc proc);

// The text of a run-time status (0 "normal termination" ... 26); "" beyond.
const char* StatusText(uint16_t status);

// The program entry: rebuilds the command tail from argv, runs the start-up
// chain (Startup.h), then body, then the stop rules above.
// Returns the exit code. Tests may call it more than once in one process,
// with any callable as the body; each call starts with no termination
// procedures installed.
int Run(int argc, const char* const* argv, const std::function<void()>& body);

}  // namespace System

#endif  // TIFF2VOR_SYSTEM_SYSTEM_H_
