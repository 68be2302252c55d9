// Module Global: constants shared by the console modules.

#ifndef TIFF2VOR_SYSTEM_GLOBAL_H_
#define TIFF2VOR_SYSTEM_GLOBAL_H_

#include "system/Startup.h"

namespace Global {

// Carriage return and line feed, set by the module's start-up.
extern char CrLf[2];

// The module's start-up, the first of the chain: sets CrLf.
void InitGlobal();
inline const Startup::Step startupStep{1, InitGlobal};

}  // namespace Global

#endif  // TIFF2VOR_SYSTEM_GLOBAL_H_
