/*
 * Puts the block manager through a seeded random mix of operations and holds its answers and
 * tables against a model of the live blocks. After each step the driver compares locked blocks
 * byte for byte with shadow copies and tests the handle flags; the full table check is optional.
 * The first failure ends the loop; whatever is still live is then freed and, if nothing had
 * failed, the tables are searched for leaks. The shortage handlers find the driver through one
 * global pointer, so runs must not overlap, and no other block may be live, since the end check
 * wants the whole arena free.
 */
#include "bench/memory/StressDriver.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "memory/Memory.h"
#include "memory/MemoryInternal.h"
#include "platform/Ems.h"

namespace memstress {
namespace {

using namespace Memory::internal;

// Live blocks at a time. Each resident block and the free run beside it
// take a chunk entry, so 14 blocks (and at most 15 free runs between and
// around them) never exhaust the 30 entries; the arena still holds far less
// than 14 blocks of up to 20,000 bytes.
constexpr size_t kMaxLive = 14;
// A new block can be the fifth locked one for a moment, until Allocate unlocks it again.
constexpr int kMaxLocked = 4;
constexpr uint16_t kMaxNesting = 2;

// The model of one block. A slot that is not live holds the default values; shadow has exactly
// size bytes. Expanded blocks keep locks at 0 even after a lock.
struct Block {
  bool live = false;
  Memory::BlockHandle handle = 0;
  uint16_t size = 0;
  bool discardable = false;
  bool expanded = false;
  bool discarded = false;  // seen discarded by a lock
  uint16_t locks = 0;
  uint8_t* address = nullptr;  // valid while locks > 0
  std::vector<uint8_t> shadow;
};

class Driver;
// The handlers take no argument, so this is their way to the driver; it is set just for the length
// of Run.
Driver* current = nullptr;

class Driver {
 public:
  explicit Driver(const Options& options)
      : options_(options), rng_(options.seed), blocks_(kMaxLive) {}

  Report Run() {
    Memory::InstallShortageHandler(UnlockOneHandler);
    Memory::InstallShortageHandler(UnlockAllHandler);
    // The report's counter is the loop index, so a failure in the first step reads "at operation
    // 0" while the report ends with 1 operation.
    for (report_.operations = 0; report_.operations < options_.operations && ok();
         ++report_.operations) {
      Step();
      CheckLocked();
      CheckModel();
      if (options_.checkTables && ok()) {
        if (std::string e = CheckTables(); !e.empty()) Fail(e);
      }
    }
    FreeAll();
    return report_;
  }

  // The two handlers differ in how much they release: one random locked block here, every lock in
  // the next.
  static void UnlockOneHandler() {
    ++current->report_.handlerCalls;
    current->UnlockOne();
  }
  static void UnlockAllHandler() {
    ++current->report_.handlerCalls;
    current->UnlockAll();
  }

 private:
  bool ok() const { return report_.failure.empty(); }

  // Keeps the first failure; later ones are often just its consequences.
  void Fail(const std::string& what) {
    if (ok()) report_.failure = what + " at operation " + std::to_string(report_.operations);
  }

  // Both ends are included, so Chance(30) succeeds for 1 to 30 out of 100.
  uint32_t Random(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  bool Chance(uint32_t percent) { return Random(1, 100) <= percent; }

  int LockedCount() const {
    return static_cast<int>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.locks > 0; }));
  }

  // Gives null when no block qualifies. The pointer stays good because blocks_ keeps its size
  // after construction.
  Block* Pick(bool (*wanted)(const Block&)) {
    std::vector<Block*> candidates;
    for (Block& b : blocks_) {
      if (wanted(b)) candidates.push_back(&b);
    }
    if (candidates.empty()) return nullptr;
    return candidates[Random(0, static_cast<uint32_t>(candidates.size() - 1))];
  }

  // Out of 100: allocate 22, lock 28, write 15, unlock 15, free 12, compact 4, swap out 4. A step
  // that finds no suitable block does nothing but still counts as an operation.
  void Step() {
    const uint32_t r = Random(1, 100);
    if (r <= 22) {
      Allocate();
    } else if (r <= 50) {
      Lock();
    } else if (r <= 65) {
      Write();
    } else if (r <= 80) {
      Unlock();
    } else if (r <= 92) {
      Free();
    } else if (r <= 96) {
      Compact();
      ++report_.compactions;
    } else {
      SwapOutFor(static_cast<uint16_t>(Random(16, 30000)));
      ++report_.swapRounds;
    }
  }

  // Changes shadow and block together, so they agree again afterwards. The target must be locked
  // or shown in the page frame, and from + count must not pass the block's size.
  void FillRandom(uint8_t* target, std::vector<uint8_t>& shadow, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) shadow[i] = static_cast<uint8_t>(rng_());
    std::memcpy(target + from, shadow.data() + from, count);
  }

  bool Matches(const Block& b, const uint8_t* at, const char* what) {
    report_.bytesVerified += b.size;
    if (std::memcmp(at, b.shadow.data(), b.size) == 0) return true;
    Fail(std::string(what) + ": block " + std::to_string(b.handle) + " lost its contents");
    return false;
  }

  void Allocate() {
    Block* b = Pick([](const Block& x) { return !x.live; });
    if (b == nullptr) return;
    const uint16_t size = static_cast<uint16_t>(Chance(70) ? Random(1, 4000) : Random(4000, 20000));
    uint16_t opts = 0;
    const bool expanded = EmsPresent && Chance(10);
    if (expanded) {
      opts |= Memory::InExpandedMemory;
    } else {
      if (Chance(30)) opts |= Memory::Discardable;
      if (Chance(15)) opts |= Memory::NoDiscarding;
      if (Chance(15)) opts |= Memory::NoCompaction;
      if (Chance(15)) opts |= Memory::NoSwapping;
    }
    Memory::BlockHandle h = 0;
    ++report_.allocations;
    // A refusal is a normal outcome when space is short, so it is counted and is not a failure.
    if (!Memory::AllocateBlock(h, size, opts)) {
      ++report_.refusedAllocations;
      if (HandleTable[h].state != kHandleFree) Fail("refused allocation left its handle in use");
      return;
    }
    *b = Block{true,  h, size,    (opts & Memory::Discardable) != 0, expanded,
               false, 0, nullptr, std::vector<uint8_t>(size)};
    void* at = nullptr;
    // The block must be filled before any later lock, because its shadow starts as zeros and the
    // block's own bytes need not.
    if (!Memory::LockBlock(h, at) || at == nullptr) {
      Fail("a new block could not be locked");
      return;
    }
    FillRandom(static_cast<uint8_t*>(at), b->shadow, 0, size);
    // Every expanded block is shown at the same page frame address, so no lasting address or lock
    // is recorded for it.
    if (expanded) return;
    b->locks = 1;
    b->address = static_cast<uint8_t*>(at);
    // The count includes the new block: with four locked already it is 5, so the new one is
    // unlocked at once.
    if (LockedCount() > kMaxLocked || Chance(50)) UnlockFully(*b);
  }

  void Lock() {
    Block* b = Pick([](const Block& x) { return x.live; });
    if (b == nullptr) return;
    // Taken before the call, since a successful lock can change the flags; the outcome is judged
    // by the state the block was in.
    const uint16_t before = HandleTable[b->handle].flags;
    void* at = nullptr;
    ++report_.locks;
    if (b->expanded) {
      if (!Memory::LockBlock(b->handle, at) || at != PageFrame) {
        Fail("an expanded-memory block was not shown in the page frame");
        return;
      }
      ++report_.expandedLocks;
      auto* frame = static_cast<uint8_t*>(at);
      if (!Matches(*b, frame, "expanded lock")) return;
      // Sizes start at 1, so size - 1 cannot wrap. With size 1000 and from 900, at most 100 bytes
      // are written.
      const size_t from = Random(0, b->size - 1u);
      FillRandom(frame, b->shadow, from, std::min<size_t>(Random(1, 512), b->size - from));
      return;
    }
    if (b->locks >= kMaxNesting) return;
    if (b->locks == 0 && LockedCount() >= kMaxLocked) UnlockOne();
    const bool locked = Memory::LockBlock(b->handle, at);
    if (!locked) {
      if (at != nullptr) Fail("a refused lock gave an address");
      // A refusal is accepted for two reasons: the block was already discarded, counted once per
      // block, or it was outside the arena and its flags are unchanged.
      if (before & kDiscarded) {
        if (!b->discardable) Fail("a block that was not discardable was discarded");
        if (!b->discarded) ++report_.discardedSeen;
        b->discarded = true;
      } else if ((before & kOutOfArena) && HandleTable[b->handle].flags == before) {
        ++report_.refusedLocks;
      } else {
        Fail("a lock failed for a block that is neither discarded nor swapped out");
      }
      return;
    }
    if (before & kDiscarded) {
      Fail("a discarded block was locked");
      return;
    }
    if (b->locks > 0) {
      if (at != b->address) Fail("a locked block moved");
    } else if (before & kOutOfArena) {
      ++report_.swappedInLocks;
    }
    ++b->locks;
    b->address = static_cast<uint8_t*>(at);
    Matches(*b, b->address, "lock");
  }

  // Expanded blocks have no recorded locks and so are not picked here; Lock rewrites part of them
  // instead.
  void Write() {
    Block* b = Pick([](const Block& x) { return x.live && x.locks > 0; });
    if (b == nullptr) return;
    const size_t from = Random(0, b->size - 1u);
    FillRandom(b->address, b->shadow, from, std::min<size_t>(Random(1, 2048), b->size - from));
  }

  void Unlock() {
    Block* b = Pick([](const Block& x) { return x.live && (x.locks > 0 || x.expanded); });
    if (b == nullptr) return;
    if (b->expanded) {
      if (!Memory::UnlockBlock(b->handle)) Fail("unlocking an expanded-memory block gave FALSE");
      return;
    }
    const bool zero = Memory::UnlockBlock(b->handle);
    // The address is left as it was even when the count reaches 0, so test locks before using it.
    --b->locks;
    if (zero != (b->locks == 0)) Fail("UnlockBlock told the wrong lock count");
  }

  void UnlockFully(Block& b) {
    while (b.locks > 0) {
      const bool zero = Memory::UnlockBlock(b.handle);
      --b.locks;
      if (zero != (b.locks == 0)) Fail("UnlockBlock told the wrong lock count");
    }
    b.address = nullptr;
  }

  void UnlockOne() {
    if (Block* b = Pick([](const Block& x) { return x.live && x.locks > 0; })) UnlockFully(*b);
  }

  void UnlockAll() {
    for (Block& b : blocks_) {
      if (b.live) UnlockFully(b);
    }
  }

  void Free() {
    Block* b = Pick([](const Block& x) { return x.live; });
    if (b == nullptr) return;
    // Freeing a locked block must be refused, and the block then stays in the model unchanged.
    if (b->locks > 0) {
      if (Memory::FreeBlock(b->handle)) Fail("a locked block was freed");
      return;
    }
    if (!Memory::FreeBlock(b->handle)) {
      Fail("an unlocked block could not be freed");
      return;
    }
    *b = Block{};
  }

  // Locked blocks never move, swap out or lose a byte.
  void CheckLocked() {
    for (const Block& b : blocks_) {
      if (!ok()) return;
      if (!b.live || b.locks == 0) continue;
      const HandleEntry& e = HandleTable[b.handle];
      // The flags are tested first because location is used as a chunk index just for a block
      // inside the arena.
      if ((e.flags & (kOutOfArena | kDiscarded)) || e.lockCount != b.locks ||
          SegmentAddress(ChunkTable[e.location].segment) != b.address) {
        Fail("a locked block was moved, swapped out or discarded");
        return;
      }
      Matches(b, b.address, "locked block");
    }
  }

  void CheckModel() {
    for (const Block& b : blocks_) {
      if (!ok() || !b.live) continue;
      const HandleEntry& e = HandleTable[b.handle];
      if (e.state != kHandleInUse) Fail("a live block's handle became free");
      if ((e.flags & kDiscarded) && !b.discardable)
        Fail("a block that was not discardable was discarded");
    }
  }

  void FreeAll() {
    for (Block& b : blocks_) {
      if (!b.live) continue;
      UnlockFully(b);
      if (!Memory::FreeBlock(b.handle)) Fail("a block could not be freed at the end");
      b = Block{};
    }
    // After an earlier failure the tables may be inconsistent, so the leak checks are skipped.
    if (!ok()) return;
    uint16_t freeRuns = 0;
    for (uint16_t c = 1; c <= kChunkEntries; ++c) {
      const ChunkEntry& e = ChunkTable[c];
      if (e.state == kChunkInUse) Fail("a chunk is still in use after every block was freed");
      if (e.state == kChunkFree) {
        ++freeRuns;
        if (e.paragraphs != ArenaLength) Fail("the arena did not merge back into one free run");
      }
    }
    if (freeRuns != 1) Fail("the arena did not merge back into one free run");
    if (EmsPresent) {
      if (platform::ems::testing::AllocatedPages() != 0)
        Fail("expanded-memory pages were not given back");
    } else if (std::any_of(std::begin(SlotInUse), std::end(SlotInUse), [](bool u) { return u; })) {
      Fail("swap-file slots were not given back");
    }
  }

  Options options_;
  std::mt19937 rng_;
  std::vector<Block> blocks_;
  Report report_;
};

}  // namespace

Report Run(const Options& options) {
  Driver driver(options);
  current = &driver;
  Report report = driver.Run();
  current = nullptr;
  return report;
}

// Returns an empty string when the tables agree, otherwise the first problem found. Chunks are
// checked against their owners, then resident handles against their chunks.
std::string CheckTables() {
  struct Span {
    uint16_t segment, paragraphs, entry;
    uint8_t state;
  };
  std::vector<Span> runs;
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    const ChunkEntry& e = ChunkTable[c];
    if (e.state == kChunkSpare) continue;
    if (e.state != kChunkFree && e.state != kChunkInUse)
      return "chunk " + std::to_string(c) + " has a bad state";
    runs.push_back({e.segment, e.paragraphs, c, e.state});
  }
  // Table order need not be address order, and the walk below needs neighbours side by side.
  std::sort(runs.begin(), runs.end(),
            [](const Span& a, const Span& b) { return a.segment < b.segment; });
  uint32_t next = kArenaSegment;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Span& r = runs[i];
    // Each run must start where the last ended: after one at 100 with 20 paragraphs, 118 would
    // overlap and 125 would leave a gap.
    if (r.segment != next || r.paragraphs == 0)
      return "the chunks do not cover the arena without overlap";
    next = r.segment + r.paragraphs;
    if (i > 0 && r.state == kChunkFree && runs[i - 1].state == kChunkFree)
      return "two free chunks touch";
    if (r.state == kChunkInUse) {
      const ChunkEntry& e = ChunkTable[r.entry];
      if (e.owner < 1 || e.owner > kHandleEntries) return "an in-use chunk has no owner";
      const HandleEntry& h = HandleTable[e.owner];
      if (h.state != kHandleInUse || (h.flags & (kOutOfArena | kDiscarded)) ||
          h.location != r.entry || h.paragraphs != r.paragraphs) {
        return "chunk " + std::to_string(r.entry) + " and its owner disagree";
      }
    }
  }
  if (next != static_cast<uint32_t>(kArenaSegment) + ArenaLength)
    return "the chunks do not reach the arena's end";
  // The reverse direction catches a resident handle whose chunk is spare, free or owned by
  // another, which the walk over chunks cannot see.
  for (uint16_t h = 1; h <= kHandleEntries; ++h) {
    const HandleEntry& e = HandleTable[h];
    if (e.state != kHandleInUse || (e.flags & (kOutOfArena | kDiscarded))) continue;
    if (e.location < 1 || e.location > kChunkEntries ||
        ChunkTable[e.location].state != kChunkInUse || ChunkTable[e.location].owner != h) {
      return "resident block " + std::to_string(h) + " does not own its chunk";
    }
  }
  return {};
}

}  // namespace memstress
