// Backing storage of the block manager (expanded memory or the swap file)
// and the start-up and termination of module Memory.
//
// A failed expanded-memory call or swap-file operation stops the program
// (HALT): going on would bring a block back with wrong contents or use a
// handle that the manager refused.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "memory/MemoryInternal.h"
#include "platform/Ems.h"
#include "system/CheckedIO.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/Storage.h"
#include "system/System.h"

namespace Memory::internal {

namespace ems = platform::ems;

bool EmsPresent = false;
void* PageFrame = nullptr;
FIO::Handle SwapFile = -1;
bool SlotInUse[kSwapSlots + 1];
SwapRecord SwapRecords[kHandleEntries + 1];
uint8_t* ArenaStart = nullptr;
uint16_t ArenaLength = 0;

namespace {

void* arenaBlock = nullptr;
bool active = false;
bool swapFileMade = false;  // by this run: the only swap file it may delete

void Check(uint8_t emsStatus) {
  if (emsStatus != ems::kOk) HALT();
}

bool DetectExpandedMemory() {
  if (!ems::DriverPresent()) return false;
  if (ems::GetStatus() != ems::kOk) return false;
  uint16_t unallocated = 0;
  uint16_t total = 0;
  if (ems::GetPageCounts(unallocated, total) != ems::kOk) return false;
  return unallocated >= kMinFreeExpandedPages;
}

// Moves a block between memory and its swap record's slots, one slot at a
// time, in the record's order: from memory when Byte is const, else to it.
template <typename Byte>
void TransferSlots(BackingId id, Byte* address, uint16_t bytes) {
  if (SwapFile < 0) HALT();  // "SWAPFILE" could not be created
  uint32_t remaining = bytes;
  for (uint16_t slot : SwapRecords[id].slots) {
    if (slot == 0 || remaining == 0) continue;
    const auto n = static_cast<uint16_t>(std::min<uint32_t>(remaining, kPageBytes));
    CheckedIO::SeekOrHalt(SwapFile, static_cast<int32_t>(slot) * kPageBytes, FIO::kFromStart);
    if constexpr (std::is_const_v<Byte>) {
      CheckedIO::WriteOrHalt(SwapFile, address, n);
    } else {
      if (!CheckedIO::ReadHere(SwapFile, address, n)) HALT();
    }
    address += n;
    remaining -= n;
  }
  if (remaining != 0) HALT();
}

// Steps 1 to 5 of the start-up, and the shortage handler count.
void Setup() {
  if (active) CloseMemory();  // a run that never reached its termination

  EmsPresent = DetectExpandedMemory();
  if (EmsPresent && ems::GetPageFrame(PageFrame) != ems::kOk) EmsPresent = false;
  if (EmsPresent) {
    SwapFile = -1;
  } else {
    PageFrame = nullptr;
    std::fill(std::begin(SlotInUse), std::end(SlotInUse), false);
    for (SwapRecord& r : SwapRecords) r = SwapRecord{};
    // A current directory where the file cannot be made, or that holds a
    // file of that name already (the user's, or another program's swap
    // file), does not stop the run; only a swap-out that then has nowhere
    // to go does. Every run spells the name alike, so only that spelling is
    // another run's file; a file spelled otherwise is left as it is beside
    // the new one, and the folder need not be searched for spellings.
    SwapFile = FIO::CreateUnique(kSwapFileName);
    swapFileMade = SwapFile >= 0;
  }

  ClearTables();

  Storage::Allocate(arenaBlock, kArenaBytes);
  const auto start = reinterpret_cast<uintptr_t>(arenaBlock);
  const uintptr_t aligned = (start + (kParagraphBytes - 1)) & ~uintptr_t{kParagraphBytes - 1};
  ArenaStart = reinterpret_cast<uint8_t*>(aligned);
  ArenaLength = aligned == start ? kArenaParagraphs : kArenaParagraphs - 1;
  ChunkTable[1] = ChunkEntry{kChunkFree, ArenaLength, kArenaSegment, 0};

  ShortageHandlerCount = 0;
  active = true;
}

}  // namespace

BackingId AllocateBacking(uint16_t bytes) {
  const uint16_t pages = PagesFor(bytes);
  if (EmsPresent) {
    uint16_t handle = 0;
    Check(ems::AllocatePages(pages, handle));
    return handle;
  }
  BackingId id = 0;
  for (BackingId r = 1; r <= kHandleEntries && id == 0; ++r) {
    if (SwapRecords[r].slots[0] == 0) id = r;
  }
  if (id == 0) HALT();
  SwapRecord& record = SwapRecords[id];
  uint16_t taken = 0;
  for (uint16_t slot = 1; slot <= kSwapSlots && taken < pages; ++slot) {
    if (SlotInUse[slot]) continue;
    SlotInUse[slot] = true;
    record.slots[taken++] = slot;
  }
  if (taken < pages) HALT();
  return id;
}

void ReleaseBacking(BackingId id) {
  if (EmsPresent) {
    Check(ems::ReleasePages(id));
    return;
  }
  for (uint16_t& slot : SwapRecords[id].slots) {
    if (slot == 0) continue;
    SlotInUse[slot] = false;
    slot = 0;
  }
}

void MapExpandedBlock(BackingId id, uint16_t bytes, void*& address) {
  if (!EmsPresent) HALT();
  const uint16_t pages = PagesFor(bytes);
  for (uint16_t p = 0; p < pages; ++p) Check(ems::MapPage(static_cast<uint8_t>(p), p, id));
  address = PageFrame;
}

void ReadBacking(BackingId id, void* address, uint16_t bytes) {
  if (EmsPresent) {
    void* frame = nullptr;
    MapExpandedBlock(id, bytes, frame);
    Fast::MoveBlock(frame, address, bytes);
    return;
  }
  TransferSlots(id, static_cast<uint8_t*>(address), bytes);
}

void WriteBacking(BackingId id, const void* address, uint16_t bytes) {
  if (EmsPresent) {
    void* frame = nullptr;
    MapExpandedBlock(id, bytes, frame);
    Fast::MoveBlock(address, frame, bytes);
    return;
  }
  TransferSlots(id, static_cast<const uint8_t*>(address), bytes);
}

void InitMemory() {
  Setup();
  System::InstallTermProc(CloseMemory);
}

void CloseMemory() {
  if (!active) return;
  active = false;
  if (EmsPresent) {
    for (BlockHandle h = 1; h <= kHandleEntries; ++h) {
      HandleEntry& e = HandleTable[h];
      if (e.state != kHandleInUse || (e.flags & kOutOfArena) == 0) continue;
      // The program is ending: a refusal here has nothing left to protect.
      ems::ReleasePages(e.location);
      e.state = kHandleFree;
    }
    EmsPresent = false;
  } else {
    if (SwapFile >= 0) FIO::Close(SwapFile);
    SwapFile = -1;
    if (swapFileMade) {
      swapFileMade = false;
      FIO::Delete(kSwapFileName);  // its absence is no failure
      // A delete refused once is tried again: the swap file must not
      // outlive the program.
      if (FIO::FileResult != 0) FIO::Delete(kSwapFileName);
    }
  }
  Storage::Deallocate(arenaBlock, kArenaBytes);
  ArenaStart = nullptr;
  ArenaLength = 0;
}

bool Active() { return active; }

void StartForTest() { Setup(); }

void StopForTest() { CloseMemory(); }

}  // namespace Memory::internal
