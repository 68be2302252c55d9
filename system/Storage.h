// Module Storage: the run-time heap.

#ifndef TIFF2VOR_SYSTEM_STORAGE_H_
#define TIFF2VOR_SYSTEM_STORAGE_H_

#include <cstdint>

namespace Storage {

// a := a block of size bytes; NIL for 0. A request above 65,520 bytes, or one
// the heap cannot meet, stops the program with status 7 ("heap overflow").
void Allocate(void*& a, uint16_t size);

// Gives the block back; a := NIL.
void Deallocate(void*& a, uint16_t size);

}  // namespace Storage

#endif  // TIFF2VOR_SYSTEM_STORAGE_H_
