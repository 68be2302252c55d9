// Module Memory: movable, swappable and discardable blocks named by handles
// (1 to 22) in a fixed 56,320-byte arena, backed by expanded memory or the
// swap file "SWAPFILE"; and the pass-through to the run-time heap.
//
// Calling order for a managed block: AllocateBlock once; any number of
// LockBlock ... UnlockBlock pairs, using the address only between them;
// FreeBlock with the lock count at 0. AllocateLocked and FreeLocked do the
// whole sequence and stop the program (HALT) on any failure.
//
// Addresses: a locked block is never moved, swapped out or discarded; once
// its lock count is back at 0, the next AllocateBlock or LockBlock of any
// block may do so. An InExpandedMemory block is seen through the page frame:
// its address holds only until other pages are mapped there (a lock of
// another such block, any swap-in or swap-out); locks are not counted.
//
// The manager prints nothing. A swap-file or expanded-memory operation
// that fails stops the program (HALT): a block never comes back with wrong
// contents.

#ifndef TIFF2VOR_MEMORY_MEMORY_H_
#define TIFF2VOR_MEMORY_MEMORY_H_

#include <cstdint>

#include "system/Startup.h"

namespace Memory {

using BlockHandle = uint16_t;

// Options of AllocateBlock.
constexpr uint16_t Discardable = 1;
constexpr uint16_t NoDiscarding = 2;
constexpr uint16_t NoCompaction = 4;
constexpr uint16_t NoSwapping = 8;
constexpr uint16_t InExpandedMemory = 16;

// handle := the lowest free handle at once (HALT when all 22 are in use).
// TRUE when the block was placed, after discarding, compaction and swapping
// as the options allow and one further round per shortage handler. FALSE
// leaves the handle free; so do sizes of 0 and above 65,520 bytes, which are
// refused at once. The contents are undefined.
bool AllocateBlock(BlockHandle& handle, uint16_t size, uint16_t options);
// FALSE, with nothing changed, while the block is locked or when the handle
// is not in use (so a second FreeBlock gives nothing back twice).
bool FreeBlock(BlockHandle handle);
// TRUE with the block's address (paragraph-aligned), bringing a swapped-out
// block back first. FALSE with address NIL for a discarded block, a
// swapped-out one for which no room can be made (it stays out), or a
// handle not in use.
bool LockBlock(BlockHandle handle, void*& address);
// TRUE when the lock count is now 0 (also when it already was); FALSE for
// a handle not in use.
bool UnlockBlock(BlockHandle handle);
// The label names the caller ("AverageImage", "CopyAndCrop", ...); unused.
void AllocateLocked(void*& address, BlockHandle& handle, uint16_t size, const char* label);
// HALT when the block was locked more than once; address := NIL.
void FreeLocked(void*& address, BlockHandle& handle, const char* label);
// The run-time heap, unchanged: NIL for 0 bytes; "heap overflow" when it
// cannot serve. Deallocate sets address to NIL.
void HeapAllocate(void*& address, uint16_t size, const char* label);
void HeapDeallocate(void*& address, uint16_t size, const char* label);
// Handlers are called one per round, in the order of installation, when a
// request cannot be placed. The table holds three; a further one is ignored.
void InstallShortageHandler(void (*handler)());

// The module's start-up, place 25 (after Storage, before Math): detects
// expanded memory or makes the swap file, takes the arena and installs the
// termination procedure.
namespace internal {
void InitMemory();
}
inline const Startup::Step startupStep{25, internal::InitMemory};

}  // namespace Memory

#endif  // TIFF2VOR_MEMORY_MEMORY_H_
