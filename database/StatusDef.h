// Module StatusDef: nine status texts of 156 bytes each; the setup loader
// fills the first 128 bytes of each from root field 9 of Install.DB.
// Nothing in this system reads them.

#ifndef TIFF2VOR_DATABASE_STATUSDEF_H_
#define TIFF2VOR_DATABASE_STATUSDEF_H_

#include <cstdint>

namespace StatusDef {

constexpr uint16_t kStatusTextCount = 9;
constexpr uint16_t kStatusTextSize = 156;
constexpr uint16_t kLoadedTextSize = 128;  // the part that comes from the setup

extern char StatusTexts[kStatusTextCount][kStatusTextSize];

}  // namespace StatusDef

#endif  // TIFF2VOR_DATABASE_STATUSDEF_H_
