// Module Memory: movable, swappable and discardable blocks named by handles
// (1 to 22) in a fixed 56,320-byte arena, backed by expanded memory or the
// swap file "SWAPFILE"; and the pass-through to the run-time heap.
//
// Calling order for a managed block: AllocateBlock once; any number of
// LockBlock ... UnlockBlock pairs, using the address only between them;
// FreeBlock with the lock count at 0. AllocateLocked and FreeLocked do the
// whole sequence and stop the program (HALT) on any failure.

#ifndef TIFF2VOR_MEMORY_MEMORY_H_
#define TIFF2VOR_MEMORY_MEMORY_H_

#include <cstdint>

namespace Memory {

using BlockHandle = uint16_t;

// Options of AllocateBlock.
constexpr uint16_t Discardable = 1;
constexpr uint16_t NoDiscarding = 2;
constexpr uint16_t NoCompaction = 4;
constexpr uint16_t NoSwapping = 8;
constexpr uint16_t InExpandedMemory = 16;

bool AllocateBlock(BlockHandle& handle, uint16_t size, uint16_t options);
bool FreeBlock(BlockHandle handle);
bool LockBlock(BlockHandle handle, void*& address);
bool UnlockBlock(BlockHandle handle);
void AllocateLocked(void*& address, BlockHandle& handle, uint16_t size, const char* label);
void FreeLocked(void*& address, BlockHandle& handle, const char* label);
void HeapAllocate(void*& address, uint16_t size, const char* label);
void HeapDeallocate(void*& address, uint16_t size, const char* label);
void InstallShortageHandler(void (*handler)());

}  // namespace Memory

#endif  // TIFF2VOR_MEMORY_MEMORY_H_
