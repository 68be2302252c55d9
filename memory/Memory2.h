// Module Memory2: small requests of equal sizes served from size-class
// pools (ten classes; 1,024-byte pages of up to 64 elements).

#ifndef TIFF2VOR_MEMORY_MEMORY2_H_
#define TIFF2VOR_MEMORY_MEMORY2_H_

#include <cstdint>

namespace Memory2 {

void allocate3(void*& address, uint16_t size, const char* label);
// size must be the size given to the allocate3 that produced address.
void deallocate3(void*& address, uint16_t size, const char* label);

}  // namespace Memory2

#endif  // TIFF2VOR_MEMORY_MEMORY2_H_
