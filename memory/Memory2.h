// Module Memory2: small requests of equal sizes served from size-class
// pools (ten classes; 1,024-byte pages of up to 64 elements).

#ifndef TIFF2VOR_MEMORY_MEMORY2_H_
#define TIFF2VOR_MEMORY_MEMORY2_H_

#include <cstdint>

#include "system/Startup.h"

namespace Memory2 {

// address := a free element of exactly size bytes from the class of that
// size. Sizes of 0 and above 1,024 bytes, and an eleventh size while ten
// classes are in use, are plain heap blocks (NIL for 0). A page the heap
// cannot supply stops the program with "heap overflow".
void allocate3(void*& address, uint16_t size, const char* label);
// size must be the size given to the allocate3 that produced address. The
// element goes back to its class (a page left empty goes back to the heap);
// an address in no page was a heap block and goes back to the heap.
// address := NIL; a NIL address does nothing.
void deallocate3(void*& address, uint16_t size, const char* label);

// The module's start-up, place 33 (after General, before Schema): every
// class free.
namespace internal {
void InitMemory2();
}
inline const Startup::Step startupStep{33, internal::InitMemory2};

}  // namespace Memory2

#endif  // TIFF2VOR_MEMORY_MEMORY2_H_
