// The inside of module Memory, shared by its two sources (the block manager
// in Memory.cpp, backing storage and start-up in MemoryBacking.cpp) and by
// its tests, which inspect the tables. Nothing else includes it.
//
// The arena is 56,320 bytes from the run-time heap, cut into paragraphs of
// 16 bytes. Segment numbers name its paragraphs: the first whole paragraph
// of the arena is segment kArenaSegment, the next kArenaSegment + 1, and so
// on, so all 3,520 fit in 16 bits; SegmentAddress maps a segment number
// back to its address.
//
// Chunk table, entries 1 to 30: each describes a run of arena paragraphs
// (free or held by one block) or nothing (spare). The free and in-use runs
// cover the arena without overlap, and outside Compact no two free runs are
// adjacent.
//
// Handle table, entries 1 to 22, one per BlockHandle. The flags say where a
// block is:
//   none or Discardable            resident; location = chunk number
//   OutOfArena (+ Discardable)     swapped out; location = backing id
//   InExpandedMemory + OutOfArena  lives in backing storage, used through
//                                  the page frame; location = backing id
//   Discarded                      contents dropped; no storage held
//
// Backing storage: expanded memory when a manager with at least 12 free
// pages is found at start-up, otherwise the swap file "SWAPFILE" in the
// current directory, created only when no file of that name exists (a
// file the program did not make is never touched: without its own swap file
// the program runs until a swap-out has nowhere to go, which stops it), and
// deleted at the end only when this run made it. The swap file is a row of
// 16,384-byte slots; slot k
// begins at byte k * 16,384 (bytes 0 to 16,383 are never written). A block
// out of the arena holds one swap record: up to four slot numbers, its
// first 16,384 bytes in the first slot, the next in the second, and so on.

#ifndef TIFF2VOR_MEMORY_MEMORYINTERNAL_H_
#define TIFF2VOR_MEMORY_MEMORYINTERNAL_H_

#include <cstdint>

#include "memory/Memory.h"
#include "system/FIO.h"

namespace Memory::internal {

constexpr uint16_t kParagraphBytes = 16;
constexpr uint16_t kArenaBytes = 56320;
constexpr uint16_t kArenaParagraphs = kArenaBytes / kParagraphBytes;  // 3,520
constexpr uint16_t kArenaSegment = 0x1000;
constexpr uint16_t kMaxBlockBytes = 65520;
constexpr uint16_t kChunkEntries = 30;
constexpr uint16_t kHandleEntries = 22;
constexpr uint16_t kMaxShortageHandlers = 3;
constexpr uint16_t kPageBytes = 16384;
constexpr uint16_t kParagraphsPerPage = kPageBytes / kParagraphBytes;  // 1,024
constexpr uint16_t kSwapSlots = 128;
constexpr uint16_t kSlotsPerRecord = 4;
constexpr uint16_t kMinFreeExpandedPages = 12;
constexpr char kSwapFileName[] = "SWAPFILE";

// Handle flags (Discardable and InExpandedMemory share the option values).
constexpr uint16_t kDiscardable = Discardable;            // 1
constexpr uint16_t kInExpandedMemory = InExpandedMemory;  // 16
constexpr uint16_t kDiscarded = 32;
constexpr uint16_t kOutOfArena = 64;

enum ChunkState : uint8_t { kChunkFree = 0, kChunkInUse = 1, kChunkSpare = 2 };
enum HandleState : uint8_t { kHandleInUse = 1, kHandleFree = 2 };

struct ChunkEntry {
  uint8_t state;
  uint16_t paragraphs;
  uint16_t segment;
  uint16_t owner;  // handle; meaningful while in use
};

struct HandleEntry {
  uint8_t state;
  uint16_t flags;
  uint16_t lockCount;
  uint16_t paragraphs;
  uint16_t location;  // chunk number, or backing id while OutOfArena
};

struct SwapRecord {
  uint16_t slots[kSlotsPerRecord];  // 0: no slot; free when slots[0] is 0
};

using BackingId = uint16_t;

// Index 0 of each table is unused so that numbers index directly.
extern ChunkEntry ChunkTable[kChunkEntries + 1];
extern HandleEntry HandleTable[kHandleEntries + 1];
extern void (*ShortageHandlers[kMaxShortageHandlers + 1])();
extern uint16_t ShortageHandlerCount;

extern bool EmsPresent;
extern void* PageFrame;
extern FIO::Handle SwapFile;  // -1 (0xFFFF) when there is none
extern bool SlotInUse[kSwapSlots + 1];
extern SwapRecord SwapRecords[kHandleEntries + 1];

// The arena's first paragraph and length, set by InitMemory.
extern uint8_t* ArenaStart;
extern uint16_t ArenaLength;

// (n + 15) DIV 16 in 16-bit arithmetic.
uint16_t Paragraphs(uint16_t bytes);
// 16 KB pages (or swap slots) that hold n bytes.
uint16_t PagesFor(uint16_t bytes);
void* SegmentAddress(uint16_t segment);

// The block manager's steps.
uint16_t TakeChunk(uint16_t bytes);
void ReleaseChunk(uint16_t c);
bool PlaceBlock(BlockHandle h, uint16_t size, uint16_t options);
void DiscardFor(uint16_t bytes);
void Compact();
void SwapOutFor(uint16_t bytes);
void SwapOut(BlockHandle h);
bool SwapIn(BlockHandle h);
bool BringIn(BlockHandle h);
// Clears both tables: all chunk entries spare, all handles free.
void ClearTables();

// Backing storage. Each stops the program (HALT) rather than go on with
// storage it could not get, read or write.
BackingId AllocateBacking(uint16_t bytes);
void ReleaseBacking(BackingId id);
void MapExpandedBlock(BackingId id, uint16_t bytes, void*& address);
void ReadBacking(BackingId id, void* address, uint16_t bytes);
void WriteBacking(BackingId id, const void* address, uint16_t bytes);

// Start-up (Memory.h joins it to the start-up chain) and termination
// procedure.
void InitMemory();
void CloseMemory();
bool Active();

// For tests that drive the manager outside System::Run: the start-up
// without installing the termination procedure, and the termination.
void StartForTest();
void StopForTest();

}  // namespace Memory::internal

#endif  // TIFF2VOR_MEMORY_MEMORYINTERNAL_H_
