// The start-up chain: every module's start-up runs once per run, before the
// main body, in the system's one fixed order. The chain knows no module: a
// module joins it at its own place in that order, a number from 1 (the
// first to start) to kPlaces, and System::Run calls RunStartup.
//
// A module joins from its header, so that every file that includes the
// header (every importer) makes the module part of the program and its
// start-up part of the chain, whichever object files the linker keeps:
//   void InitMemory();
//   inline const Startup::Step startupStep{25, InitMemory};
// The chain is a table that is constant-initialised, so joining works from
// any static initialiser, in whatever order they run.

#ifndef TIFF2VOR_SYSTEM_STARTUP_H_
#define TIFF2VOR_SYSTEM_STARTUP_H_

namespace Startup {

using Proc = void (*)();

// The places of the order; every module of the system has one.
constexpr int kPlaces = 64;

// Records proc as the start-up at place (1 to kPlaces). Joining the same
// procedure again changes nothing; nullptr empties the place (for tests).
// Two modules at one place are a fault of the build (assert).
void Join(int place, Proc proc);

// Runs every joined start-up, place 1 first.
void RunStartup();

// Joins at construction; a module's header defines one inline.
struct Step {
  Step(int place, Proc proc) { Join(place, proc); }
};

}  // namespace Startup

#endif  // TIFF2VOR_SYSTEM_STARTUP_H_
