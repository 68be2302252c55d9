// Module Install2: the setup loader. LoadSetup finds the product directory
// through the environment variable ZV and loads the settings from
// Install.DB there (schema "[QXINST]" version "2.24").

#ifndef TIFF2VOR_DATABASE_INSTALL2_H_
#define TIFF2VOR_DATABASE_INSTALL2_H_

#include <span>

namespace Install2 {

// The product directory, in upper case, as GetEnv gave it.
extern char ProductDir[128];

// Stops with FatalError "ZV string not found in DOS environment" or
// "Invalid version of Install database", or with HALT, when the setup
// cannot be loaded.
void LoadSetup();

// name := ProductDir + "\" + name.
void PrefixProductDir(std::span<char> name);

}  // namespace Install2

#endif  // TIFF2VOR_DATABASE_INSTALL2_H_
