// The block manager: placement, discarding, compaction, swapping, locks,
// shortage handlers and the one-step pair.

#include "memory/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/memory/StressDriver.h"
#include "memory/MemoryInternal.h"
#include "platform/Platform.h"
#include "tests/memory/MemoryTestKit.h"

namespace {

using namespace Memory::internal;
using Memory::BlockHandle;
using memory_kit::MemoryFixture;

constexpr uint16_t kFree = 0xFFFF;  // owner of a free run in a Layout

// The defaulted comparison lets whole layouts be compared at once, and the stream operator below
// makes a mismatch readable.
struct Piece {
  uint16_t paragraphs;
  uint16_t owner;  // kFree for a free run
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& r) {
  return os << (r.owner == kFree ? std::string("free") : "block " + std::to_string(r.owner)) << " "
            << r.paragraphs;
}

// The arena in address order.
std::vector<Piece> Layout() {
  // Neighbouring free runs are not joined here, so a merge that the manager failed to do appears
  // as two pieces. Entry 0 is skipped because the table is used from 1.
  std::vector<const ChunkEntry*> entries;
  for (uint16_t c = 1; c <= kChunkEntries; ++c) {
    if (ChunkTable[c].state != kChunkSpare) entries.push_back(&ChunkTable[c]);
  }
  // Table order says nothing about address order, since the rest of a split run can land in any
  // spare entry.
  std::sort(entries.begin(), entries.end(),
            [](const ChunkEntry* a, const ChunkEntry* b) { return a->segment < b->segment; });
  std::vector<Piece> runs;
  for (const ChunkEntry* e : entries) {
    runs.push_back({e->paragraphs, e->state == kChunkFree ? kFree : e->owner});
  }
  return runs;
}

uint16_t SpareEntries() {
  return static_cast<uint16_t>(
      std::count_if(std::begin(ChunkTable) + 1, std::end(ChunkTable),
                    [](const ChunkEntry& e) { return e.state == kChunkSpare; }));
}

// Goes from handle to chunk entry to segment. The result holds only while the block stays in the
// arena and is not moved, so tests call this again after each step that may move it.
void* AddressOf(BlockHandle h) {
  return SegmentAddress(ChunkTable[HandleTable[h].location].segment);
}

// The cast wraps from 4096 paragraphs on; 4095 gives 65520, the largest value that fits. The whole
// arena, 3520 paragraphs, is 56320 bytes.
uint16_t Bytes(uint16_t paragraphs) { return static_cast<uint16_t>(paragraphs * 16); }

// Takes a plain function pointer, so only lambdas without captures fit; that is why they declare
// their own variables. A normal return counts as a failure.
void ExpectHalt(void (*what)()) {
  try {
    what();
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopRequest& stop) {
    EXPECT_EQ(stop.status, 4) << "HALT stops with status 4";
  }
}

class BlockManager : public MemoryFixture {};

TEST_F(BlockManager, StartsWithOneFreeRunOverTheWholeArena) {
  EXPECT_EQ(ArenaLength, kArenaParagraphs);  // the host heap gives paragraph-aligned blocks
  EXPECT_EQ(Layout(), (std::vector<Piece>{{kArenaParagraphs, kFree}}));
  // The single free run uses up one entry.
  EXPECT_EQ(SpareEntries(), kChunkEntries - 1);
  // Addresses are whole paragraphs of the arena; segment numbers fit 16 bits.
  EXPECT_EQ(SegmentAddress(kArenaSegment), ArenaStart);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ArenaStart) % 16, 0u);
  // The sum is one past the last segment, so it may equal 0x10000 while the last segment still
  // fits 16 bits.
  EXPECT_LE(kArenaSegment + ArenaLength, 0x10000);
}

TEST_F(BlockManager, BlocksAreTakenFirstFitAndSplitFromTheLowEnd) {
  // 100 / 16 is 6.25, which rounds up to 7.
  const BlockHandle a = Make(100);   // 7 paragraphs
  const BlockHandle b = Make(1600);  // 100
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Layout(), (std::vector<Piece>{{7, a}, {100, b}, {kArenaParagraphs - 107, kFree}}));
  EXPECT_EQ(AddressOf(b), static_cast<uint8_t*>(AddressOf(a)) + 7 * 16);
  EXPECT_TRUE(Memory::FreeBlock(a));
  // At this point b has a free run of 7 below it and the free rest above it, so one release has to
  // join three runs into one.
  EXPECT_TRUE(Memory::FreeBlock(b));
  EXPECT_EQ(Layout(), (std::vector<Piece>{{kArenaParagraphs, kFree}}))
      << "released runs merge both ways";
  EXPECT_EQ(SpareEntries(), kChunkEntries - 1);
}

TEST_F(BlockManager, AnExactFitTakesTheRunWithoutASplit) {
  const BlockHandle a = Make(Bytes(100));
  // Filling the rest of the arena leaves the hole of 100 as the only place where c can go.
  const BlockHandle b = Make(Bytes(kArenaParagraphs - 100));
  ASSERT_TRUE(Memory::FreeBlock(a));
  const uint16_t spare = SpareEntries();
  BlockHandle c = 0;
  // 1600 - 15 = 1585 bytes need 99.06 paragraphs, hence 100. A split would have used up a spare
  // entry, so an unchanged count shows there was none.
  ASSERT_TRUE(Memory::AllocateBlock(c, Bytes(100) - 15, Memory::NoDiscarding));  // rounds up to 100
  EXPECT_EQ(SpareEntries(), spare);
  EXPECT_EQ(Layout(), (std::vector<Piece>{{100, c}, {kArenaParagraphs - 100, b}}));
}

TEST_F(BlockManager, RequestsOfNoBytesOrAboveTheLimitAreRefused) {
  struct Case {
    uint16_t size;
    uint16_t options;
  };
  // The largest size in whole paragraphs below 64 KB is 65520. Rounding 65521 up would add 15 and
  // give 65536, which does not fit 16 bits.
  for (const Case& c : {Case{0, 0}, Case{65521, 0}, Case{65535, 0},
                        Case{0, Memory::InExpandedMemory}, Case{65535, Memory::InExpandedMemory}}) {
    BlockHandle h = 0;
    EXPECT_FALSE(Memory::AllocateBlock(h, c.size, c.options)) << c.size;
    EXPECT_EQ(HandleTable[h].state, kHandleFree) << c.size;
  }
  EXPECT_EQ(Layout(), (std::vector<Piece>{{kArenaParagraphs, kFree}}));
  EXPECT_TRUE(memstress::CheckTables().empty());
}

TEST_F(BlockManager, TheTwentyThirdHandleStopsTheProgram) {
  for (BlockHandle expected = 1; expected <= kHandleEntries; ++expected) {
    BlockHandle h = 0;
    // One paragraph each keeps the arena nearly empty, so the handles run out and not the space.
    ASSERT_TRUE(Memory::AllocateBlock(h, 16, 0));
    ASSERT_EQ(h, expected);
  }
  ExpectHalt([] {
    BlockHandle h = 0;
    Memory::AllocateBlock(h, 16, 0);
  });
}

// Free 10, B 20, free 20, D 20, E the rest.
class Compaction : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    // The last argument is the byte value that Contains looks for later. A different value per
    // block reveals contents copied to the wrong place.
    const BlockHandle a = Make(Bytes(10), 0, 1);
    b_ = Make(Bytes(20), 0, 2);
    const BlockHandle c = Make(Bytes(20), 0, 3);
    d_ = Make(Bytes(20), 0, 4);
    // 10 + 20 + 20 + 20 = 70 paragraphs precede E, so E reaches the end of the arena and the only
    // free space is the two holes made below.
    e_ = Make(Bytes(kArenaParagraphs - 70), 0, 5);
    ASSERT_TRUE(Memory::FreeBlock(a));
    ASSERT_TRUE(Memory::FreeBlock(c));
    ASSERT_EQ(Layout(),
              (std::vector<Piece>{
                  {10, kFree}, {20, b_}, {20, kFree}, {20, d_}, {kArenaParagraphs - 70, e_}}));
  }
  BlockHandle b_ = 0, d_ = 0, e_ = 0;
};

TEST_F(Compaction, MovesOnlyABlockOfExactlyAHolesSizeFromAbove) {
  void* bAt = AddressOf(b_);
  void* eAt = AddressOf(e_);
  // No block has 10 paragraphs, so the first hole stays. D has exactly the 20 of the second hole
  // and moves down into it, leaving its old place free. B also has 20 but lies below that hole.
  Compact();
  EXPECT_EQ(Layout(),
            (std::vector<Piece>{
                {10, kFree}, {20, b_}, {20, d_}, {20, kFree}, {kArenaParagraphs - 70, e_}}));
  EXPECT_EQ(AddressOf(b_), bAt);
  EXPECT_EQ(AddressOf(e_), eAt);
  EXPECT_TRUE(Contains(d_, Bytes(20), 4));
  EXPECT_TRUE(Contains(b_, Bytes(20), 2));
  EXPECT_TRUE(Contains(e_, Bytes(kArenaParagraphs - 70), 5));
  EXPECT_TRUE(memstress::CheckTables().empty()) << memstress::CheckTables();
}

TEST_F(Compaction, LeavesLockedBlocksWhereTheyAre) {
  void* at = nullptr;
  ASSERT_TRUE(Memory::LockBlock(d_, at));
  Compact();
  EXPECT_EQ(Layout(),
            (std::vector<Piece>{
                {10, kFree}, {20, b_}, {20, kFree}, {20, d_}, {kArenaParagraphs - 70, e_}}));
  // The pointer handed out by LockBlock has to stay valid for as long as the lock is held, so a
  // locked block may not move even into a perfect hole.
  EXPECT_EQ(AddressOf(d_), at);
}

TEST_F(Compaction, ThenMergesTheFreedRunWithItsFreeNeighbour) {
  ASSERT_TRUE(Memory::FreeBlock(e_));  // D's old place then touches the free end
  // D's old 20 paragraphs join the arena - 70 free ones behind them, giving arena - 50 in one
  // piece.
  Compact();
  EXPECT_EQ(Layout(),
            (std::vector<Piece>{{10, kFree}, {20, b_}, {20, d_}, {kArenaParagraphs - 50, kFree}}));
  EXPECT_TRUE(Contains(d_, Bytes(20), 4));
  EXPECT_TRUE(memstress::CheckTables().empty()) << memstress::CheckTables();
}

// A 1000, B 500, C 1000, D 1020 paragraphs fill the arena; a request of
// 1000 paragraphs must swap one run out.
struct SwapCase {
  const char* name;
  std::vector<int> locked;  // indexes into A, B, C, D
  int expectedOut;          // index, or -1 when nothing can go
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapRuns : public MemoryFixture, public ::testing::WithParamInterface<SwapCase> {};

// Each row locks some blocks, makes a request that only swapping can serve, and compares flags and
// layout with the expected victim. Then the victim is brought back and its contents are checked.
TEST_P(SwapRuns, TheCheapestRunAtTheLowestAddressGoes) {
  const uint16_t sizes[] = {1000, 500, 1000, 1020};
  BlockHandle blocks[4];
  for (int i = 0; i < 4; ++i) blocks[i] = Make(Bytes(sizes[i]), 0, static_cast<uint8_t>(10 + i));
  // Four pieces mean that no free run is left: 1000 + 500 + 1000 + 1020 = 3520 paragraphs is the
  // whole arena.
  ASSERT_EQ(Layout().size(), 4u);
  for (int i : GetParam().locked) {
    void* at = nullptr;
    ASSERT_TRUE(Memory::LockBlock(blocks[i], at));
  }
  BlockHandle n = 0;
  // Discarding and compaction are switched off, so swapping is the only way left to make room.
  const bool placed =
      Memory::AllocateBlock(n, Bytes(1000), Memory::NoDiscarding | Memory::NoCompaction);
  const int out = GetParam().expectedOut;
  EXPECT_EQ(placed, out >= 0);
  for (int i = 0; i < 4; ++i) {
    const bool isOut = (HandleTable[blocks[i]].flags & kOutOfArena) != 0;
    EXPECT_EQ(isOut, i == out) << "block " << i;
  }
  // Nothing was placed, so n names no block and the checks below do not apply.
  if (out < 0) return;
  EXPECT_EQ(HandleTable[n].paragraphs, 1000);
  // The new block sits where the swapped one was.
  std::vector<Piece> expected;
  for (int i = 0; i < 4; ++i) {
    if (i != out) {
      expected.push_back({sizes[i], blocks[i]});
    } else {
      expected.push_back({1000, n});
      // Only D is larger than the request: 1020 - 1000 leaves a free run of 20 behind the new
      // block.
      if (sizes[i] > 1000) expected.push_back({static_cast<uint16_t>(sizes[i] - 1000), kFree});
    }
  }
  EXPECT_EQ(Layout(), expected);
  // It keeps its handle and comes back whole when locked again.
  for (int i : GetParam().locked) Memory::UnlockBlock(blocks[i]);
  // The swapped block needs room to return. For D the released 1000 must also merge with the 20
  // behind it, since neither alone holds 1020.
  ASSERT_TRUE(Memory::FreeBlock(n));
  EXPECT_TRUE(Contains(blocks[out], Bytes(sizes[out]), static_cast<uint8_t>(10 + out)));
  EXPECT_EQ(HandleTable[blocks[out]].flags & kOutOfArena, 0);
  EXPECT_TRUE(memstress::CheckTables().empty()) << memstress::CheckTables();
}

// With no locks, A and C both cost 1000 and A is lower. With A locked, B and C together cost 1500,
// but C alone costs 1000. With A and C locked, B is too small on its own and cannot join D across
// the locked C, so D goes for 1020.
INSTANTIATE_TEST_SUITE_P(Cases, SwapRuns,
                         ::testing::Values(SwapCase{"EqualCostLowerAddressWins", {}, 0},
                                           SwapCase{"LockedBlockEndsARun", {0}, 2},
                                           SwapCase{"OnlyTheLastBlockIsFree", {0, 2}, 3},
                                           SwapCase{"EverythingLocked", {0, 1, 2, 3}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockManager, SwapOutForSortsTheChunkTableByAddressWithSpareEntriesLast) {
  const BlockHandle a = Make(Bytes(10));
  const BlockHandle b = Make(Bytes(10));
  const BlockHandle c = Make(Bytes(10));
  ASSERT_TRUE(Memory::FreeBlock(a));
  // First fit puts d at the low end of the old run of 10 and leaves 5 free, so table order and
  // address order now differ and the sort has work to do.
  const BlockHandle d = Make(Bytes(5));  // splits a's run: its rest lands in a later entry
  SwapOutFor(16);                        // a free run fits: nothing needs to go out
  for (uint16_t p = 1; p < kChunkEntries; ++p) {
    const ChunkEntry& x = ChunkTable[p];
    const ChunkEntry& y = ChunkTable[p + 1];
    // A spare y needs no check. A used y requires a used x with a lower segment, and over all
    // pairs this rules out a spare entry in front of a used one.
    if (y.state == kChunkSpare) continue;
    ASSERT_NE(x.state, kChunkSpare) << "spare entry before a used one at " << p;
    EXPECT_LT(x.segment, y.segment) << p;
  }
  for (BlockHandle h : {b, c, d}) EXPECT_EQ(HandleTable[h].flags & kOutOfArena, 0) << h;
  // Sorting moves entries, not blocks, so the layout by address stays as it was and the handles
  // must still find their entries, which CheckTables looks at.
  EXPECT_EQ(Layout(), (std::vector<Piece>{
                          {5, d}, {5, kFree}, {10, b}, {10, c}, {kArenaParagraphs - 30, kFree}}));
  EXPECT_TRUE(memstress::CheckTables().empty()) << memstress::CheckTables();
}

TEST_F(BlockManager, DiscardingStopsOnceEnoughIsFreed) {
  const BlockHandle d1 = Make(Bytes(10), Memory::Discardable);
  const BlockHandle keep = Make(Bytes(10));
  const BlockHandle d2 = Make(Bytes(10), Memory::Discardable);
  const BlockHandle d3 = Make(Bytes(10), Memory::Discardable);
  const BlockHandle d4 = Make(Bytes(10), Memory::Discardable);
  void* at = nullptr;
  ASSERT_TRUE(Memory::LockBlock(d2, at));  // locked: passed over
  // The need is 15 paragraphs. d1 gives 10 and leaves 5, keep is not discardable, d2 is locked,
  // and d3 covers the rest, so d4 is not reached.
  DiscardFor(Bytes(15));
  EXPECT_EQ(HandleTable[d1].flags, kDiscarded);
  EXPECT_EQ(HandleTable[keep].flags, 0);
  EXPECT_EQ(HandleTable[d2].flags, kDiscardable);
  EXPECT_EQ(HandleTable[d3].flags, kDiscarded);
  EXPECT_EQ(HandleTable[d4].flags, kDiscardable) << "need reached 0 at d3";
  EXPECT_EQ(HandleTable[d1].state, kHandleInUse) << "a discarded block keeps its handle";
}

TEST_F(BlockManager, DiscardedBlocksRefuseLocksAndFreeNoStorage) {
  const BlockHandle d = Make(Bytes(1000), Memory::Discardable);
  const BlockHandle rest = Make(Bytes(kArenaParagraphs - 1000));
  BlockHandle n = 0;
  // The arena is full and has no hole to compact, and swapping is off, so discarding d is the only
  // way to place this block.
  ASSERT_TRUE(Memory::AllocateBlock(n, Bytes(1000), Memory::NoSwapping));
  EXPECT_EQ(HandleTable[d].flags, kDiscarded);
  // Starting from a non-null value shows that the failed lock clears the pointer itself.
  void* at = &at;
  EXPECT_FALSE(Memory::LockBlock(d, at));
  EXPECT_EQ(at, nullptr);
  const std::vector<Piece> before = Layout();
  // n now occupies the run that d once had. Releasing by d's old location would free n's storage,
  // so the layout must not change.
  EXPECT_TRUE(Memory::FreeBlock(d));
  EXPECT_EQ(Layout(), before) << "a discarded block holds no arena space";
  EXPECT_EQ(HandleTable[d].state, kHandleFree);
  EXPECT_FALSE(Memory::FreeBlock(d)) << "freed twice";
  EXPECT_EQ(Layout(), before);
  EXPECT_TRUE(Memory::FreeBlock(rest));
  EXPECT_TRUE(Memory::FreeBlock(n));
  EXPECT_EQ(Layout(), (std::vector<Piece>{{kArenaParagraphs, kFree}}));
}

TEST_F(BlockManager, LockCountsGuardBlocks) {
  const BlockHandle h = Make(Bytes(20), 0, 9);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_TRUE(Memory::LockBlock(h, first));
  ASSERT_TRUE(Memory::LockBlock(h, second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(HandleTable[h].lockCount, 2);
  EXPECT_FALSE(Memory::FreeBlock(h)) << "locked";
  EXPECT_EQ(AddressOf(h), first);
  EXPECT_TRUE(Holds(first, Bytes(20), 9));
  // UnlockBlock returns true when the count is 0 afterwards: 2 to 1 gives false, 1 to 0 gives
  // true, and a further call stays at 0 without wrapping and gives true.
  EXPECT_FALSE(Memory::UnlockBlock(h));
  EXPECT_TRUE(Memory::UnlockBlock(h));
  EXPECT_TRUE(Memory::UnlockBlock(h)) << "already at 0";
  EXPECT_EQ(HandleTable[h].lockCount, 0);
  EXPECT_TRUE(Memory::FreeBlock(h));
}

TEST_F(BlockManager, HandlesNotInUseAreLeftAlone) {
  const BlockHandle h = Make(Bytes(20));
  ASSERT_TRUE(Memory::FreeBlock(h));
  const std::vector<Piece> before = Layout();
  void* at = &at;
  // A handle already freed, the unused index 0, the first number past the table and the largest
  // value. The last two would index outside the table if the range were not checked first.
  for (BlockHandle bad : {h, BlockHandle{0}, BlockHandle{23}, BlockHandle{0xFFFF}}) {
    EXPECT_FALSE(Memory::FreeBlock(bad)) << bad;
    EXPECT_FALSE(Memory::LockBlock(bad, at)) << bad;
    EXPECT_EQ(at, nullptr);
    // False therefore has two meanings: the block is still locked, or the handle is not in use.
    EXPECT_FALSE(Memory::UnlockBlock(bad)) << bad;
  }
  EXPECT_EQ(Layout(), before);
}

// The handlers are plain functions without a context argument, so they can only report through a
// global. A test has to clear it before use.
std::vector<int> handlerOrder;
void Handler1() { handlerOrder.push_back(1); }
void Handler2() { handlerOrder.push_back(2); }
void Handler3() { handlerOrder.push_back(3); }
void Handler4() { handlerOrder.push_back(4); }

TEST_F(BlockManager, AnImpossibleRequestRunsEveryRoundThenFails) {
  const BlockHandle d1 = Make(Bytes(100), Memory::Discardable);
  const BlockHandle d2 = Make(Bytes(100), Memory::Discardable);
  const BlockHandle kept = Make(Bytes(100));
  handlerOrder.clear();
  Memory::InstallShortageHandler(Handler1);
  Memory::InstallShortageHandler(Handler2);
  Memory::InstallShortageHandler(Handler3);
  Memory::InstallShortageHandler(Handler4);  // the table holds three: not taken
  BlockHandle h = 0;
  // One paragraph more than the arena is 3521 * 16 = 56336 bytes. That is below the size limit, so
  // the request is not refused up front but goes through the whole search for room, which cannot
  // succeed.
  EXPECT_FALSE(Memory::AllocateBlock(h, Bytes(kArenaParagraphs + 1), 0));
  // Each handler runs once, in the order of installation.
  EXPECT_EQ(handlerOrder, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(HandleTable[h].state, kHandleFree);
  EXPECT_EQ(HandleTable[d1].flags, kDiscarded);
  EXPECT_EQ(HandleTable[d2].flags, kDiscarded);
  EXPECT_TRUE(Contains(kept, Bytes(100), 1));
  // AllocateLocked has no result to report failure with; it stops the program where AllocateBlock
  // returns false.
  ExpectHalt([] {
    void* at = nullptr;
    BlockHandle x = 0;
    Memory::AllocateLocked(at, x, Bytes(kArenaParagraphs + 1), "AverageImage");
  });
}

// Global for the same reason as handlerOrder: the handler receives no argument that could name the
// block.
BlockHandle heldByTest = 0;
void UnlockHeld() { Memory::UnlockBlock(heldByTest); }

TEST_F(BlockManager, AShortageHandlerThatUnlocksGivesTheNextRoundRoom) {
  heldByTest = Make(Bytes(kArenaParagraphs - 10));
  void* at = nullptr;
  ASSERT_TRUE(Memory::LockBlock(heldByTest, at));
  BlockHandle h = 0;
  // Only 10 paragraphs are free, and the one other block is locked, so it can be neither moved nor
  // swapped.
  ASSERT_FALSE(Memory::AllocateBlock(h, Bytes(100), 0)) << "no handlers yet";
  Memory::InstallShortageHandler(UnlockHeld);
  ASSERT_TRUE(Memory::AllocateBlock(h, Bytes(100), 0));
  EXPECT_NE(HandleTable[heldByTest].flags & kOutOfArena, 0) << "swapped out once unlocked";
  // The held block needs 3510 of 3520 paragraphs, so it cannot come back while h occupies 100.
  EXPECT_TRUE(Memory::FreeBlock(h));
  EXPECT_TRUE(Contains(heldByTest, Bytes(kArenaParagraphs - 10), 1));
}

TEST_F(BlockManager, OptionsLimitHowRoomIsMade) {
  struct Case {
    uint16_t options;
    bool placed;
  };
  // A discardable 200 and a plain 200 fill the rest behind a locked block;
  // each way of making room alone can serve a request of 200.
  for (const Case& c :
       {Case{Memory::NoCompaction | Memory::NoSwapping, true},
        Case{Memory::NoDiscarding | Memory::NoCompaction, true},
        Case{Memory::NoDiscarding | Memory::NoCompaction | Memory::NoSwapping, false}}) {
    SCOPED_TRACE(c.options);
    // Each row changes the arena, so it is rebuilt before the next one.
    StopForTest();
    StartForTest();
    const BlockHandle pin = Make(Bytes(kArenaParagraphs - 400));
    // Locking the large block takes it out of the choice and leaves just the two blocks of 200 as
    // candidates.
    void* at = nullptr;
    ASSERT_TRUE(Memory::LockBlock(pin, at));
    const BlockHandle d = Make(Bytes(200), Memory::Discardable);
    const BlockHandle p = Make(Bytes(200));
    BlockHandle h = 0;
    EXPECT_EQ(Memory::AllocateBlock(h, Bytes(200), c.options), c.placed);
    const bool discarded = HandleTable[d].flags == kDiscarded;
    EXPECT_EQ(discarded, (c.options & Memory::NoDiscarding) == 0);
    // Either block of 200 is enough, so the check accepts whichever one the swap picks.
    const bool swapped = (HandleTable[d].flags | HandleTable[p].flags) & kOutOfArena;
    // Only the second row expects a swap: the first is served by discarding, and the third forbids
    // all three ways and is not placed.
    EXPECT_EQ(swapped, c.placed && (c.options & Memory::NoDiscarding) != 0);
  }
}

TEST_F(BlockManager, TheOneStepPairStopsOnMisuse) {
  void* at = nullptr;
  BlockHandle h = 0;
  Memory::AllocateLocked(at, h, 12288, "CopyAndCrop");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(HandleTable[h].lockCount, 1);
  // Undoes both steps in one call: it drops the single lock, frees the block and clears the
  // pointer. This works only while the lock count is exactly 1.
  Memory::FreeLocked(at, h, "CopyAndCrop");
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(Layout(), (std::vector<Piece>{{kArenaParagraphs, kFree}}));

  ExpectHalt([] {  // locked twice: one lock remains
    void* a = nullptr;
    BlockHandle x = 0;
    Memory::AllocateLocked(a, x, 100, "AverageImage");
    Memory::LockBlock(x, a);
    Memory::FreeLocked(a, x, "AverageImage");
  });
}

TEST_F(BlockManager, HeapPassThrough) {
  void* a = &a;
  Memory::HeapAllocate(a, 0, "ReadHeader");
  EXPECT_EQ(a, nullptr);
  // 65520 bytes is more than the whole arena of 56320, so this block cannot come from there.
  // Writing index 65519 touches its last byte.
  Memory::HeapAllocate(a, 65520, "ReadHeader");
  ASSERT_NE(a, nullptr);
  static_cast<uint8_t*>(a)[65519] = 1;
  Memory::HeapDeallocate(a, 65520, "ReadHeader");
  EXPECT_EQ(a, nullptr);
}

}  // namespace
