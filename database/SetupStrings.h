// Module SetupStrings: the five 256-byte character tables of the setup,
// indexed by character code, filled by the setup loader from root fields 1
// to 5 of Install.DB:
//   table 1  weight of each character for sorting
//   table 2  folding map (case-insensitive comparisons, folding)
//   table 3  second case map
//   tables 4 and 5  loaded; nothing in this system reads them

#ifndef TIFF2VOR_DATABASE_SETUPSTRINGS_H_
#define TIFF2VOR_DATABASE_SETUPSTRINGS_H_

#include <cstdint>

namespace SetupStrings {

constexpr uint16_t kTableCount = 5;
constexpr uint16_t kTableSize = 256;

// Table numbers, from 1, as the root fields that fill them.
constexpr uint16_t kWeights = 1;
constexpr uint16_t kFolding = 2;
constexpr uint16_t kSecondCase = 3;

// Tables[k - 1] is table k.
extern uint8_t Tables[kTableCount][kTableSize];

}  // namespace SetupStrings

#endif  // TIFF2VOR_DATABASE_SETUPSTRINGS_H_
