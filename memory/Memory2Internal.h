// The inside of module Memory2, for its tests.
//
// Ten size classes, numbered 1 to 10. A class with count 0 is free for any
// size (its other fields are stale and it has no pages). Each page is one
// heap block: a 1,024-byte data area, a 64-bit use map (four 16-bit sets;
// bit b of set j marks element j * 16 + b) and the next page of the chain.
// Element e of a page occupies bytes e * size .. e * size + size - 1 of the
// data area; a page offers min(1024 DIV size, 64) elements.

#ifndef TIFF2VOR_MEMORY_MEMORY2INTERNAL_H_
#define TIFF2VOR_MEMORY_MEMORY2INTERNAL_H_

#include <cstdint>

namespace Memory2::internal {

constexpr uint16_t kClasses = 10;
constexpr uint16_t kPageDataBytes = 1024;
constexpr uint16_t kMapSets = 4;
constexpr uint16_t kMaxElementsPerPage = kMapSets * 16;  // 64

struct PoolPage {
  uint8_t data[kPageDataBytes];
  uint16_t useMap[kMapSets];
  PoolPage* next;
};

struct SizePool {
  uint16_t count;  // elements in use over all pages; 0: the class is free
  uint16_t size;
  uint16_t perPage;  // 1024 DIV size
  PoolPage* firstPage;
};

extern SizePool Pools[kClasses + 1];  // index 0 unused

// The module's start-up (Memory2.h joins it to the start-up chain): every
// class free.
void InitMemory2();

}  // namespace Memory2::internal

#endif  // TIFF2VOR_MEMORY_MEMORY2INTERNAL_H_
