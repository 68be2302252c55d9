// The block manager: chunk and handle tables, placement rounds, discarding,
// compaction and swapping. Backing storage and start-up live in
// MemoryBacking.cpp.

#include "memory/Memory.h"

#include "memory/MemoryInternal.h"
#include "memory/Sorts.h"
#include "system/Fast.h"
#include "system/Storage.h"
#include "system/System.h"

namespace Memory {
namespace internal {

// Serves blocks out of one arena by keeping two tables in step: an in-use chunk names its owner
// handle, and the handle of a resident block names its chunk. AllocateBlock, and LockBlock for a
// swapped-out block, go through Rounds, which tries placement, then discards, compacts and swaps
// out before trying again. ChunkTable entries may be renumbered or merged along the way, so a
// chunk number is good only until the next such step, while a handle stays valid until FreeBlock.
// Setup must have filled the tables before a block is requested.
ChunkEntry ChunkTable[kChunkEntries + 1];
HandleEntry HandleTable[kHandleEntries + 1];
void (*ShortageHandlers[kMaxShortageHandlers + 1])();
uint16_t ShortageHandlerCount = 0;

namespace {

// Looks at the flags alone. A freed handle keeps its old flags, so callers test the state first.
bool Resident(const HandleEntry& e) { return (e.flags & (kOutOfArena | kDiscarded)) == 0; }

// A handle number that names an entry of the table in use. Callers are to
// pass only such handles; anything else is kept away from the tables.
bool InUse(BlockHandle h) {
  return h >= 1 && h <= kHandleEntries && HandleTable[h].state == kHandleInUse;
}

uint16_t FindSpareChunkEntry() {
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    if (ChunkTable[c].state == kChunkSpare) return c;
  }
  HALT();
}

BlockHandle FindFreeHandle() {
  for (BlockHandle h = 1; h <= kHandleEntries; ++h) {
    if (HandleTable[h].state == kHandleFree) return h;
  }
  HALT();
}

// First segment past the run; two runs touch when this equals the other's segment.
uint32_t ChunkEnd(const ChunkEntry& e) { return static_cast<uint32_t>(e.segment) + e.paragraphs; }

// The handle stays in use and must still be freed. Assigning the flags also drops kDiscardable,
// and from then on LockBlock returns FALSE for the block.
void Discard(BlockHandle h) {
  ReleaseChunk(HandleTable[h].location);
  HandleTable[h].flags = kDiscarded;
}

// ---------------------------------------------------------------- Compact
// The sorted lists hold chunk numbers and handle numbers.
int16_t CompareSegments(uint16_t a, uint16_t b) {
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

int16_t CompareChunkAddresses(const void* a, const void* b) {
  return CompareSegments(ChunkTable[*static_cast<const uint16_t*>(a)].segment,
                         ChunkTable[*static_cast<const uint16_t*>(b)].segment);
}

// Valid for resident blocks only: for a block out of the arena, location is a backing id and would
// index the wrong chunk.
int16_t CompareBlockAddresses(const void* a, const void* b) {
  const uint16_t ca = HandleTable[*static_cast<const uint16_t*>(a)].location;
  const uint16_t cb = HandleTable[*static_cast<const uint16_t*>(b)].location;
  return CompareSegments(ChunkTable[ca].segment, ChunkTable[cb].segment);
}

void RemoveAt(uint16_t* list, uint16_t& count, uint16_t k) {
  Fast::MoveBlock(list + k + 1, list + k,
                  static_cast<uint16_t>((count - k - 1) * sizeof(uint16_t)));
  --count;
}

// The free chunks in address order, adjacent ones merged.
uint16_t GatherFreeChunks(uint16_t* list) {
  uint16_t count = 0;
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    if (ChunkTable[c].state == kChunkFree) {
      Sorts::InsertSorted(&c, list, count, sizeof(uint16_t), CompareChunkAddresses);
    }
  }
  // Merging runs from the top down, so a chain collapses in one pass: with A, B, C touching, C
  // joins B, then the enlarged B joins A. With an empty list k wraps to 65,535, and the count > 1
  // test ends the loop before list is read.
  for (uint16_t k = count - 1; count > 1 && k >= 1; --k) {
    ChunkEntry& lower = ChunkTable[list[k - 1]];
    ChunkEntry& upper = ChunkTable[list[k]];
    if (ChunkEnd(lower) == upper.segment) {
      lower.paragraphs = static_cast<uint16_t>(lower.paragraphs + upper.paragraphs);
      upper.state = kChunkSpare;
      RemoveAt(list, count, k);
    }
  }
  return count;
}

// ------------------------------------------------------------- SwapOutFor
bool ChunkInOrder(uint16_t a, uint16_t b) {
  const ChunkEntry& ea = ChunkTable[a];
  const ChunkEntry& eb = ChunkTable[b];
  if (ea.state != kChunkSpare && eb.state != kChunkSpare) return ea.segment <= eb.segment;
  return ea.state <= eb.state;
}

// Moves entries to other numbers without touching HandleTable, so locations are wrong until
// SwapOutFor rewrites them.
void SwapChunkEntries(uint16_t a, uint16_t b) {
  const ChunkEntry t = ChunkTable[a];
  ChunkTable[a] = ChunkTable[b];
  ChunkTable[b] = t;
}

// Meaningful for an in-use chunk only, since owner is stale otherwise.
bool Unlocked(const ChunkEntry& e) { return HandleTable[e.owner].lockCount == 0; }

// One placement attempt: attempt, then each way of making room that the
// options allow, attempting again after each; then the shortage handlers,
// one per further round.
template <typename Attempt>
bool Rounds(Attempt attempt, uint16_t bytes, uint16_t options) {
  for (uint16_t round = 0;; ++round) {
    if (attempt()) return true;
    if ((options & NoDiscarding) == 0) {
      DiscardFor(bytes);
      if (attempt()) return true;
    }
    if ((options & NoCompaction) == 0) {
      Compact();
      if (attempt()) return true;
    }
    if ((options & NoSwapping) == 0) {
      SwapOutFor(bytes);
      if (attempt()) return true;
    }
    // With two handlers installed there are at most three rounds: handler 1 runs after the first,
    // handler 2 after the second, and the third failure returns FALSE. With none there is a single
    // round.
    if (round + 1u > ShortageHandlerCount) return false;
    ShortageHandlers[round + 1]();
  }
}

}  // namespace

// The sum is cut to 16 bits before the division: 100 bytes give 115 / 16 = 7, 65,520 give 4,095,
// but 65,521 wrap to 0. AllocateBlock therefore refuses sizes above kMaxBlockBytes.
uint16_t Paragraphs(uint16_t bytes) { return static_cast<uint16_t>(bytes + 15u) / 16u; }

// 16,384 bytes are 1,024 paragraphs and take one page; one byte more makes 1,025 paragraphs and
// two pages. The largest block takes four, as many as a SwapRecord holds.
uint16_t PagesFor(uint16_t bytes) {
  return static_cast<uint16_t>((Paragraphs(bytes) + (kParagraphsPerPage - 1u)) /
                               kParagraphsPerPage);
}

void* SegmentAddress(uint16_t segment) {
  return ArenaStart + static_cast<uint32_t>(segment - kArenaSegment) * kParagraphBytes;
}

// Leaves no free chunk at all, so nothing can be placed until Setup writes the entry that covers
// the arena.
void ClearTables() {
  for (ChunkEntry& e : ChunkTable) e = ChunkEntry{kChunkSpare, 0, 0, 0};
  for (HandleEntry& e : HandleTable) e = HandleEntry{kHandleFree, 0, 0, 0, 0};
}

// First fit in table order, which need not be address order. Returns 0 when no single free chunk
// is large enough. The caller must set the owner.
uint16_t TakeChunk(uint16_t bytes) {
  const uint16_t need = Paragraphs(bytes);
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    ChunkEntry& e = ChunkTable[c];
    if (e.state != kChunkFree || e.paragraphs < need) continue;
    // The block keeps the low end and the remainder becomes a new free chunk: 7 paragraphs from
    // 100 at 0x1000 leave 93 at 0x1007. This needs a spare entry, and the program stops if there
    // is none.
    if (e.paragraphs > need) {
      ChunkEntry& rest = ChunkTable[FindSpareChunkEntry()];
      rest = ChunkEntry{kChunkFree, static_cast<uint16_t>(e.paragraphs - need),
                        static_cast<uint16_t>(e.segment + need), 0};
      e.paragraphs = need;
    }
    e.state = kChunkInUse;
    return c;
  }
  return 0;
}

void ReleaseChunk(uint16_t c) {
  ChunkTable[c].state = kChunkFree;
  // Free neighbours are never adjacent to each other, so one pass finds
  // both the one below and the one above.
  for (uint16_t j = 1; j <= kChunkEntries; ++j) {
    if (j == c || ChunkTable[j].state != kChunkFree) continue;
    ChunkEntry& other = ChunkTable[j];
    ChunkEntry& self = ChunkTable[c];
    // The lower entry survives and c follows it, so later comparisons use the merged run. Its
    // upper end is unchanged, so an upper neighbour met earlier in the pass was already absorbed.
    if (ChunkEnd(other) == self.segment) {
      other.paragraphs = static_cast<uint16_t>(other.paragraphs + self.paragraphs);
      self.state = kChunkSpare;
      c = j;
    } else if (ChunkEnd(self) == other.segment) {
      self.paragraphs = static_cast<uint16_t>(self.paragraphs + other.paragraphs);
      other.state = kChunkSpare;
    }
  }
}

bool PlaceBlock(BlockHandle h, uint16_t size, uint16_t options) {
  HandleEntry& e = HandleTable[h];
  // Takes no arena space, so it succeeds on the first attempt or stops in AllocateBacking. Setting
  // kOutOfArena as well keeps discarding, compaction and swapping away from the block and makes
  // FreeBlock release its backing.
  if (options & InExpandedMemory) {
    const BackingId id = AllocateBacking(size);
    e = HandleEntry{kHandleInUse, kInExpandedMemory | kOutOfArena, 0, Paragraphs(size), id};
    return true;
  }
  const uint16_t c = TakeChunk(size);
  if (c == 0) return false;
  e = HandleEntry{kHandleInUse, static_cast<uint16_t>(options & Discardable), 0, Paragraphs(size),
                  c};
  ChunkTable[c].owner = h;
  return true;
}

// Discards in handle order until the sum of the freed paragraphs reaches the need. The freed runs
// may lie apart, so the next attempt can still fail and leave the work to Compact. With a need of
// 10, blocks of 6 and 8 are both dropped.
void DiscardFor(uint16_t bytes) {
  uint16_t need = Paragraphs(bytes);
  for (BlockHandle h = 1; h <= kHandleEntries; ++h) {
    const HandleEntry& e = HandleTable[h];
    if (e.state != kHandleInUse || e.lockCount != 0 || !Resident(e) ||
        (e.flags & kDiscardable) == 0) {
      continue;
    }
    const uint16_t freed = e.paragraphs;
    Discard(h);
    need = need > freed ? static_cast<uint16_t>(need - freed) : 0;
    if (need == 0) return;
  }
}

void Compact() {
  uint16_t freeList[kChunkEntries];
  const uint16_t freeCount = GatherFreeChunks(freeList);

  uint16_t movable[kHandleEntries];
  uint16_t movableCount = 0;
  for (BlockHandle h = 1; h <= kHandleEntries; ++h) {
    const HandleEntry& e = HandleTable[h];
    // Locked blocks are left out because their callers hold raw addresses.
    if (e.state == kHandleInUse && e.lockCount == 0 && Resident(e)) {
      Sorts::InsertSorted(&h, movable, movableCount, sizeof(uint16_t), CompareBlockAddresses);
    }
  }

  // At most one block into each hole that was free at the start: the
  // highest one of exactly its size that lies above it.
  for (uint16_t f = 0; f < freeCount; ++f) {
    const uint16_t hole = freeList[f];
    for (uint16_t k = movableCount; k-- > 0;) {
      const BlockHandle h = movable[k];
      HandleEntry& block = HandleTable[h];
      ChunkEntry& from = ChunkTable[block.location];
      ChunkEntry& to = ChunkTable[hole];
      // An exact fit fills the hole without a remainder, so no chunk entry is split. Moving only
      // downwards gathers free space towards the top of the arena.
      if (block.paragraphs != to.paragraphs || from.segment <= to.segment) continue;
      Fast::MoveBlock(SegmentAddress(from.segment), SegmentAddress(to.segment),
                      static_cast<uint16_t>(block.paragraphs * kParagraphBytes));
      from.state = kChunkFree;
      to.state = kChunkInUse;
      to.owner = h;
      block.location = hole;
      // A moved block leaves the list, so a later hole cannot move it again.
      RemoveAt(movable, movableCount, k);
      break;
    }
  }

  // Called for its merging alone: the places the blocks left may now touch other free runs, and
  // ReleaseChunk relies on free runs never being adjacent.
  GatherFreeChunks(freeList);
}

void SwapOutFor(uint16_t bytes) {
  // After sorting, neighbouring entries are neighbouring runs of the arena, so a sum over
  // consecutive entries below measures contiguous space.
  Sorts::ShellSort(1, kChunkEntries, ChunkInOrder, SwapChunkEntries);
  // Sorting renumbered the chunks, so locations are restored from the owners before SwapOut uses
  // them.
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    if (ChunkTable[c].state == kChunkInUse) HandleTable[ChunkTable[c].owner].location = c;
  }

  const uint16_t need = Paragraphs(bytes);
  uint16_t best = 0;
  uint16_t bestBlocks = 0;
  // Above the arena's 3,520 paragraphs, so the first run found is always accepted.
  uint32_t bestCost = 32000;
  for (uint16_t i = 1; i <= kChunkEntries; ++i) {
    const ChunkEntry& start = ChunkTable[i];
    if (!(start.state == kChunkFree || (start.state == kChunkInUse && Unlocked(start)))) continue;
    uint32_t total = 0;
    uint32_t cost = 0;
    uint16_t blocks = 0;
    // Extends a run from i until it is large enough. Only blocks cost anything, as they must be
    // written out: for a need of 30, a free 10 followed by a block of 25 costs 25 and beats a lone
    // block of 40. On equal cost the lower address stays.
    for (uint16_t j = i; j <= kChunkEntries; ++j) {
      const ChunkEntry& e = ChunkTable[j];
      if (e.state == kChunkFree) {
        total += e.paragraphs;
      } else if (e.state == kChunkInUse && Unlocked(e)) {
        total += e.paragraphs;
        cost += e.paragraphs;
        ++blocks;
      } else {
        break;  // a locked block or the spare entries at the end
      }
      if (total >= need) {
        if (cost < bestCost) {
          best = i;
          bestCost = cost;
          bestBlocks = blocks;
        }
        break;
      }
    }
  }
  // Locked blocks leave no run long enough; nothing is swapped out and the next attempt fails.
  if (best == 0) return;

  // Releasing merges entries away, but in-use entries keep their positions,
  // so the run's blocks are the next bestBlocks in-use entries from best.
  uint16_t swapped = 0;
  for (uint16_t p = best; p <= kChunkEntries && swapped < bestBlocks; ++p) {
    if (ChunkTable[p].state != kChunkInUse) continue;
    SwapOut(ChunkTable[p].owner);
    ++swapped;
  }
}

void SwapOut(BlockHandle h) {
  HandleEntry& e = HandleTable[h];
  const auto bytes = static_cast<uint16_t>(e.paragraphs * kParagraphBytes);
  const BackingId id = AllocateBacking(bytes);
  // The contents are written before the chunk is released, and location is overwritten last
  // because it still names the chunk until then.
  WriteBacking(id, SegmentAddress(ChunkTable[e.location].segment), bytes);
  e.flags |= kOutOfArena;
  ReleaseChunk(e.location);
  e.location = id;
}

// FALSE leaves the block swapped out and unchanged. Otherwise the copy is read before its backing
// is released, and location holds the backing id until both are done.
bool SwapIn(BlockHandle h) {
  HandleEntry& e = HandleTable[h];
  const auto bytes = static_cast<uint16_t>(e.paragraphs * kParagraphBytes);
  const uint16_t c = TakeChunk(bytes);
  if (c == 0) return false;
  ReadBacking(e.location, SegmentAddress(ChunkTable[c].segment), bytes);
  e.flags &= static_cast<uint16_t>(~kOutOfArena);
  ReleaseBacking(e.location);
  e.location = c;
  ChunkTable[c].owner = h;
  return true;
}

// Options of 0 allow all three ways of making room. The block itself is not resident, so none of
// them can pick it.
bool BringIn(BlockHandle h) {
  return Rounds([h] { return SwapIn(h); },
                static_cast<uint16_t>(HandleTable[h].paragraphs * kParagraphBytes), 0);
}

}  // namespace internal

using namespace internal;

bool AllocateBlock(BlockHandle& handle, uint16_t size, uint16_t options) {
  // Only PlaceBlock marks the entry in use, so a failure needs no undoing, although handle has
  // already been set.
  handle = FindFreeHandle();
  // 0 bytes would be an empty block; above 65,520 the paragraph count wraps.
  if (size == 0 || size > kMaxBlockBytes) return false;
  const BlockHandle h = handle;
  return Rounds([h, size, options] { return PlaceBlock(h, size, options); }, size, options);
}

bool FreeBlock(BlockHandle handle) {
  if (!InUse(handle)) return false;
  HandleEntry& e = HandleTable[handle];
  if (e.lockCount != 0) return false;
  // Tells what location names. Expanded-memory blocks carry this flag too, and a discarded block
  // has nothing left to release.
  if (e.flags & kOutOfArena) {
    ReleaseBacking(e.location);
  } else if ((e.flags & kDiscarded) == 0) {
    ReleaseChunk(e.location);
  }
  e.state = kHandleFree;
  return true;
}

bool LockBlock(BlockHandle handle, void*& address) {
  // Cleared first so that all the failure returns below leave NIL.
  address = nullptr;
  if (!InUse(handle)) return false;
  HandleEntry& e = HandleTable[handle];
  if (e.flags & kInExpandedMemory) {
    MapExpandedBlock(e.location, static_cast<uint16_t>(e.paragraphs * kParagraphBytes), address);
    return true;
  }
  if (e.flags & kDiscarded) return false;
  // Must come before the address is computed, since BringIn gives the block a new chunk. Counting
  // the lock afterwards leaves the count at 0 on failure.
  if ((e.flags & kOutOfArena) && !BringIn(handle)) return false;
  ++e.lockCount;
  address = SegmentAddress(ChunkTable[e.location].segment);
  return true;
}

bool UnlockBlock(BlockHandle handle) {
  if (!InUse(handle)) return false;
  HandleEntry& e = HandleTable[handle];
  if (e.flags & kInExpandedMemory) return true;
  // The count stops at 0, so a surplus unlock does not wrap it. After two locks the first unlock
  // returns FALSE and the second TRUE.
  if (e.lockCount != 0) --e.lockCount;
  return e.lockCount == 0;
}

void AllocateLocked(void*& address, BlockHandle& handle, uint16_t size, const char* /*label*/) {
  // Options of 0 permit every way of making room and leave the block itself non-discardable.
  if (!AllocateBlock(handle, size, 0)) HALT();
  if (!LockBlock(handle, address)) HALT();
}

void FreeLocked(void*& address, BlockHandle& handle, const char* /*label*/) {
  // A block locked twice still has a count of 1 here, which stops the program before anything is
  // freed.
  if (!UnlockBlock(handle)) HALT();
  if (!FreeBlock(handle)) HALT();
  address = nullptr;
}

void HeapAllocate(void*& address, uint16_t size, const char* /*label*/) {
  Storage::Allocate(address, size);
}

void HeapDeallocate(void*& address, uint16_t size, const char* /*label*/) {
  Storage::Deallocate(address, size);
}

void InstallShortageHandler(void (*handler)()) {
  // The table holds three; a further handler is not taken.
  if (ShortageHandlerCount >= kMaxShortageHandlers) return;
  // Counting first puts the handlers in entries 1 to 3, the numbering Rounds uses.
  ++ShortageHandlerCount;
  ShortageHandlers[ShortageHandlerCount] = handler;
}

}  // namespace Memory
