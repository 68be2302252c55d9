/*
 * Static storage for the tables, all zero until LoadSetup fills them.
 */
#include "database/SetupStrings.h"

namespace SetupStrings {

uint8_t Tables[kTableCount][kTableSize];

}  // namespace SetupStrings
