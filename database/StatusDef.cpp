/*
 * Static storage; LoadSetup leaves bytes 128 to 155 of each text zero.
 */
#include "database/StatusDef.h"

namespace StatusDef {

char StatusTexts[kStatusTextCount][kStatusTextSize];

}  // namespace StatusDef
