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
//
// The places taken, in the order they start (every module that joins is
// listed here; a new one takes a free place between those it needs):
//    1  Global         system/Global.h
//    3  Alarm          system/Alarm.h
//    8  DOS            system/DOS.h
//   14  Install        database/Install.h
//   16  Conv           system/Conv.h
//   25  Memory         memory/Memory.h
//   26  Math           system/Math.h
//   31  CreatePICfile  picture/CreatePICfile.h
//   33  Memory2        memory/Memory2.h
//   35  Database       database/Database.h

#ifndef TIFF2VOR_SYSTEM_STARTUP_H_
#define TIFF2VOR_SYSTEM_STARTUP_H_

namespace Startup {

using Proc = void (*)();

// The places of the order; every module of the system has one.
constexpr int kPlaces = 64;

// Records proc as the start-up at place (1 to kPlaces). Joining the same
// procedure again changes nothing; nullptr empties the place (for tests).
// Two modules at one place, or a place outside 1 to kPlaces, are a fault of
// the build: in every build, a line on standard error names the place and
// the program aborts before its main body.
void Join(int place, Proc proc);

// Runs every joined start-up, place 1 first.
void RunStartup();

// Joins at construction; a module's header defines one inline.
struct Step {
  Step(int place, Proc proc) { Join(place, proc); }
};

}  // namespace Startup

#endif  // TIFF2VOR_SYSTEM_STARTUP_H_
