// The start-up chain: every module's start-up runs once, before the main
// body, in one fixed order (the order in which the modules depend on each
// other). A module joins the chain by naming its place and its procedure;
// System::Run calls RunStartup.

#ifndef TIFF2VOR_SYSTEM_STARTUP_H_
#define TIFF2VOR_SYSTEM_STARTUP_H_

namespace Startup {

// The modules that have start-up work, in the order they run.
enum class Module {
  Global,
  Fast,
  Alarm,
  LongMath,
  RawStrings,
  DOS,
  SetupStrings,
  Install,
  Conv,
  Console,
  System,
  FIO,
  BIOS,
  Sorts,
  Storage,
  Memory,
  Math,
  Rects,
  CreatePICfile,
  Memory2,
  Database,
  StatusDef,
  Install2,
  kCount
};

using Proc = void (*)();

// Records proc as the start-up of module m (a later Join replaces it).
// Modules call it from a static registrar in their own source file:
//   static const bool joined = (Startup::Join(Startup::Module::Memory, InitMemory), true);
void Join(Module m, Proc proc);

// Runs every joined start-up in the order of Module.
void RunStartup();

}  // namespace Startup

#endif  // TIFF2VOR_SYSTEM_STARTUP_H_
