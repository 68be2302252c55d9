// Module Global: constants shared by the console modules.

#ifndef TIFF2VOR_SYSTEM_GLOBAL_H_
#define TIFF2VOR_SYSTEM_GLOBAL_H_

namespace Global {

// Carriage return and line feed, set by the module's start-up.
extern char CrLf[2];

}  // namespace Global

#endif  // TIFF2VOR_SYSTEM_GLOBAL_H_
