// Backing storage: the swap file's slots on disk, the emulated expanded
// memory, the choice between them at start-up, and the stops on failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "memory/Memory.h"
#include "memory/Memory2.h"
#include "memory/Memory2Internal.h"
#include "memory/MemoryInternal.h"
#include "platform/Ems.h"
#include "platform/Platform.h"
#include "system/System.h"
#include "tests/memory/MemoryTestKit.h"

namespace {

using namespace Memory::internal;
using Memory::BlockHandle;
using memory_kit::MemoryFixture;
namespace ems = platform::ems;
namespace fs = std::filesystem;

// The swap slot holding part k of block h, or 0 after the last part. It is meaningful only while h
// is out in the swap file, because location then serves as the index into SwapRecords.
uint16_t Slot(BlockHandle h, int k) { return SwapRecords[HandleTable[h].location].slots[k]; }

// Leaves emsPages_ at 0, so the manager that SetUp starts has no expanded memory and backs its
// blocks with the swap file.
class SwapFileBacking : public MemoryFixture {
 protected:
  // The bytes of the file from offset on, as many as the block holds.
  bool FileHolds(uint32_t offset, uint16_t size, uint8_t seed, uint32_t blockOffset = 0) {
    const std::vector<uint8_t> file = testfiles::ReadFile(kSwapFileName);
    // A file that ends too early counts as a mismatch, and the comparison below never reads past
    // its end.
    if (file.size() < offset + size) return false;
    // Fill derives each byte from its index in the block, so the pattern is built from byte 0 and
    // compared from blockOffset on. With seed 5, byte 16384 is (16384 * 7 + 5 + 64) mod 256 = 69,
    // whereas byte 0 is 5, so a part stored in the wrong slot shows up.
    std::vector<uint8_t> expected(blockOffset + size);
    Fill(expected.data(), static_cast<uint16_t>(expected.size()), seed);
    return std::equal(file.begin() + offset, file.begin() + offset + size,
                      expected.begin() + blockOffset);
  }
};

TEST_F(SwapFileBacking, IsCreatedEmptyAtStartUpAndDeletedAtTheEnd) {
  EXPECT_FALSE(EmsPresent);
  EXPECT_GE(SwapFile, 0);
  ASSERT_TRUE(fs::exists(kSwapFileName));
  EXPECT_EQ(fs::file_size(kSwapFileName), 0u);
  StopForTest();
  EXPECT_FALSE(fs::exists(kSwapFileName)) << "gone even though nothing was swapped";
  StopForTest();  // inactive: nothing happens

  StartForTest();
  // The file is taken away behind the manager's back, so the stop has nothing to delete.
  fs::remove(kSwapFileName);
  StopForTest();  // its absence at the end is no failure
  EXPECT_FALSE(fs::exists(kSwapFileName));
}

TEST_F(SwapFileBacking, AFileOfThatNameIsLeftAloneAndTheFirstSwapOutStops) {
  // SetUp has already started the manager with its own file. It must stop first, so that the
  // planted file is there when the next start looks.
  StopForTest();
  { std::ofstream(kSwapFileName) << std::string(40000, 'x'); }
  StartForTest();
  EXPECT_LT(SwapFile, 0) << "not the run's own swap file";
  EXPECT_EQ(fs::file_size(kSwapFileName), 40000u);
  // Blocks that stay in the arena need no swap file, so allocating and locking work until
  // something has to go out.
  const BlockHandle h = Make(1000, 0, 1);
  EXPECT_TRUE(Contains(h, 1000, 1));
  EXPECT_THROW(SwapOut(h), platform::StopRequest);
  StopForTest();
  ASSERT_TRUE(fs::exists(kSwapFileName)) << "not deleted at the end";
  EXPECT_EQ(testfiles::ReadFile(kSwapFileName), std::vector<uint8_t>(40000, 'x'));
  // The planted file goes before the restart, since a start that finds it gets no swap file of its
  // own.
  fs::remove(kSwapFileName);
  StartForTest();
}

// Slot n begins at byte n * 16384. Numbering starts at 1, which leaves 0 free to mean that a
// record has no further slot.
TEST_F(SwapFileBacking, TheFirstBlockOutTakesSlotOneAtByte16384) {
  const BlockHandle h = Make(100, 0, 3);
  SwapOut(h);
  EXPECT_EQ(HandleTable[h].flags, kOutOfArena);
  EXPECT_EQ(Slot(h, 0), 1);
  EXPECT_EQ(Slot(h, 1), 0);
  // 7 paragraphs are written: the block's 100 bytes and the rest of its last paragraph.
  EXPECT_EQ(fs::file_size(kSwapFileName), 16384u + 112u);
  EXPECT_TRUE(FileHolds(16384, 100, 3));
  const std::vector<uint8_t> file = testfiles::ReadFile(kSwapFileName);
  // The first write lands at byte 16384, and the gap a file gets in front of such a write reads as
  // zeros.
  EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 16384, [](uint8_t b) { return b == 0; }))
      << "bytes 0 to 16,383 are never written";
  // Contains locks the block, which brings it back into the arena and gives up its slot. The
  // checks of the record and the file therefore come before it, those of the cleared state after.
  EXPECT_TRUE(Contains(h, 100, 3));
  EXPECT_EQ(HandleTable[h].flags, 0);
  EXPECT_FALSE(SlotInUse[1]) << "released on the way back";
}

// One byte more than a slot holds. The odd byte needs a second slot and is written as a whole
// paragraph of 16 bytes, so the file ends at 32768 + 16 = 32784.
TEST_F(SwapFileBacking, ABlockOf16385BytesTakesTwoSlots) {
  const BlockHandle h = Make(16385, 0, 5);
  SwapOut(h);
  EXPECT_EQ(Slot(h, 0), 1);
  EXPECT_EQ(Slot(h, 1), 2);
  EXPECT_EQ(Slot(h, 2), 0);
  EXPECT_EQ(fs::file_size(kSwapFileName), 2u * 16384 + 16) << "16,384 bytes, then 16";
  EXPECT_TRUE(FileHolds(16384, 16384, 5));
  EXPECT_TRUE(FileHolds(32768, 1, 5, 16384));
  EXPECT_TRUE(Contains(h, 16385, 5));
}

TEST_F(SwapFileBacking, ReleasedSlotsAreTakenLowestFirst) {
  const BlockHandle a = Make(1000, 0, 1);
  const BlockHandle b = Make(1000, 0, 2);
  const BlockHandle c = Make(20000, 0, 3);
  SwapOut(a);                         // slot 1
  SwapOut(b);                         // slot 2
  ASSERT_TRUE(Contains(a, 1000, 1));  // slot 1 free again
  // 20000 bytes are 16384 + 3616 and need two slots. Slot 1 is free again and b still holds slot
  // 2, so the second part goes to slot 3, at byte 49152.
  SwapOut(c);
  EXPECT_EQ(Slot(c, 0), 1);
  EXPECT_EQ(Slot(c, 1), 3) << "the record's slots need not be adjacent";
  EXPECT_TRUE(FileHolds(16384, 16384, 3));
  EXPECT_TRUE(FileHolds(3 * 16384, 20000 - 16384, 3, 16384));
  EXPECT_TRUE(Contains(c, 20000, 3));
  EXPECT_TRUE(Contains(b, 1000, 2));
  for (uint16_t s = 1; s <= kSwapSlots; ++s) EXPECT_FALSE(SlotInUse[s]) << s;
}

// The allocation itself succeeds without expanded memory; the stop comes only when the block is
// locked.
TEST_F(SwapFileBacking, AnExpandedMemoryBlockWithoutExpandedMemoryStopsWhenLocked) {
  BlockHandle h = 0;
  ASSERT_TRUE(Memory::AllocateBlock(h, 100, Memory::InExpandedMemory));
  void* at = nullptr;
  EXPECT_THROW(Memory::LockBlock(h, at), platform::StopRequest);
}

// Each failing swap-file operation stops the program rather than let a
// block come back with wrong contents.
struct FileFault {
  // Also the suffix of the generated test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  platform::faults::Kind kind;
  bool duringSwapIn;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }

class SwapFileFaults : public SwapFileBacking, public ::testing::WithParamInterface<FileFault> {};

TEST_P(SwapFileFaults, StopTheProgram) {
  const BlockHandle h = Make(20000, 0, 4);
  // For the read cases the block goes out before the fault is armed, so that the failure meets the
  // way back and not the write.
  if (GetParam().duringSwapIn) SwapOut(h);
  platform::faults::Arm(GetParam().kind, 1, true);
  try {
    if (GetParam().duringSwapIn) {
      void* at = nullptr;
      Memory::LockBlock(h, at);
    } else {
      SwapOut(h);
    }
    // Reached only when the operation returned normally. The try block stands in for EXPECT_THROW
    // because the status of the stop is checked too.
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopRequest& stop) {
    EXPECT_EQ(stop.status, 4);
  }
  // Shows that the armed fault was really met, so a stop for some other reason does not pass.
  EXPECT_TRUE(platform::faults::Fired());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapFileFaults,
    ::testing::Values(FileFault{"ShortWrite", platform::faults::Kind::kShortWrite, false},
                      FileFault{"FailedWrite", platform::faults::Kind::kFailedWrite, false},
                      FileFault{"AnyOnSwapOut", platform::faults::Kind::kAny, false},
                      FileFault{"FailedRead", platform::faults::Kind::kFailedRead, true},
                      FileFault{"AnyOnSwapIn", platform::faults::Kind::kAny, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up itself survives the failed open and leaves SwapFile negative. The stop is put off
// until a block has to leave the arena.
TEST_F(SwapFileBacking, ASwapFileThatCannotBeMadeStopsOnlyTheFirstSwapOut) {
  StopForTest();
  platform::faults::Arm(platform::faults::Kind::kFailedOpen, 1);
  StartForTest();
  // Disarmed right after the start, so that the fault covers the start-up alone.
  platform::faults::Disarm();
  EXPECT_FALSE(EmsPresent);
  EXPECT_LT(SwapFile, 0);
  EXPECT_FALSE(fs::exists(kSwapFileName));
  const BlockHandle h = Make(1000, 0, 1);  // the arena works as before
  EXPECT_TRUE(Contains(h, 1000, 1));
  EXPECT_THROW(SwapOut(h), platform::StopRequest);
}

// ------------------------------------------------------ expanded memory

struct Detection {
  const char* name;
  // Free pages at start-up; with 0 the test installs no manager at all.
  uint16_t pages;  // 0: no manager
  bool failStatus;
  bool failCounts;
  bool failFrame;
  bool used;
};
void PrintTo(const Detection& d, std::ostream* os) { *os << d.name; }

// Not built on MemoryFixture, whose SetUp would start the manager before the test body has
// installed the pages and planted the failing call.
class ExpandedMemoryDetection : public ::testing::TestWithParam<Detection> {
 protected:
  void TearDown() override {
    // The fault is cleared before the stop so that it cannot strike the clean-up, and the
    // emulation is removed last because the stop may still have pages to give back.
    ems::testing::ClearFault();
    StopForTest();
    ems::testing::Remove();
  }
  testfiles::ScratchDir dir_;
};

// Exactly one backing is chosen: either expanded memory, with PageFrame set and SwapFile at -1, or
// the swap file. An error in any of the three queries leads to the swap file and not to a stop.
TEST_P(ExpandedMemoryDetection, ChoosesTheBackingOnce) {
  const Detection& d = GetParam();
  if (d.pages > 0) ems::testing::Install(d.pages);
  if (d.failStatus) ems::testing::FailCall(ems::testing::Call::kStatus, 1);
  if (d.failCounts) ems::testing::FailCall(ems::testing::Call::kPageCounts, 1);
  if (d.failFrame) ems::testing::FailCall(ems::testing::Call::kPageFrame, 1);
  StartForTest();
  EXPECT_EQ(EmsPresent, d.used);
  EXPECT_EQ(fs::exists(kSwapFileName), !d.used);
  if (d.used) {
    void* frame = nullptr;
    ASSERT_EQ(ems::GetPageFrame(frame), ems::kOk);
    EXPECT_EQ(PageFrame, frame);
    EXPECT_EQ(SwapFile, -1);
  }
  StopForTest();
  EXPECT_FALSE(fs::exists(kSwapFileName));
  EXPECT_FALSE(EmsPresent);
}

// Twelve free pages are enough and eleven are not. The error cases have 64 pages, so only the
// failing call can be what turns expanded memory down.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandedMemoryDetection,
    ::testing::Values(Detection{"TwelveFreePages", 12, false, false, false, true},
                      Detection{"ElevenFreePages", 11, false, false, false, false},
                      Detection{"NoManager", 0, false, false, false, false},
                      Detection{"StatusError", 64, true, false, false, false},
                      Detection{"PageCountError", 64, false, true, false, false},
                      Detection{"PageFrameError", 64, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

class ExpandedMemory : public MemoryFixture {
 protected:
  // Set in the constructor because SetUp, which runs after it, reads the value. Twelve is the
  // smallest count with which the start-up takes expanded memory.
  ExpandedMemory() { emsPages_ = 12; }
};

TEST_F(ExpandedMemory, SwappedBlocksHoldPagesUntilTheyComeBack) {
  ASSERT_TRUE(EmsPresent);
  const BlockHandle a = Make(16385, 0, 6);  // two pages
  const BlockHandle b = Make(100, 0, 7);
  SwapOut(a);
  SwapOut(b);
  // Two pages for the 16385 bytes of a and one for b. Each block has a handle of its own, hence
  // two handles.
  EXPECT_EQ(ems::testing::AllocatedPages(), 3);
  EXPECT_EQ(ems::testing::OpenHandles(), 2);
  EXPECT_FALSE(fs::exists(kSwapFileName));
  EXPECT_TRUE(Contains(a, 16385, 6));
  EXPECT_TRUE(Contains(b, 100, 7));
  EXPECT_EQ(ems::testing::AllocatedPages(), 0);
}

// Locking such a block maps its pages into the one frame. A pointer from an earlier lock then
// shows the block locked last, so a block must be locked again before its contents are used.
TEST_F(ExpandedMemory, BlocksInExpandedMemoryShareThePageFrame) {
  BlockHandle a = 0;
  BlockHandle b = 0;
  ASSERT_TRUE(Memory::AllocateBlock(a, 40000, Memory::InExpandedMemory));
  ASSERT_TRUE(Memory::AllocateBlock(b, 40000, Memory::InExpandedMemory));
  // 40000 bytes take three pages of 16384, and there are two blocks.
  EXPECT_EQ(ems::testing::AllocatedPages(), 6);
  void* at = nullptr;
  ASSERT_TRUE(Memory::LockBlock(a, at));
  EXPECT_EQ(at, PageFrame);
  Fill(at, 40000, 1);
  void* bt = nullptr;
  ASSERT_TRUE(Memory::LockBlock(b, bt));
  EXPECT_EQ(bt, at) << "both are seen through the frame";
  EXPECT_FALSE(Holds(bt, 40000, 1)) << "a's contents are no longer visible";
  Fill(bt, 40000, 2);
  EXPECT_TRUE(Memory::UnlockBlock(b));
  EXPECT_EQ(HandleTable[b].lockCount, 0) << "locking does not count for these blocks";
  // Each call locks its block again and so maps that block's pages back, which shows that both
  // contents were kept apart behind the shared frame.
  EXPECT_TRUE(Contains(a, 40000, 1));
  EXPECT_TRUE(Contains(b, 40000, 2));
  EXPECT_EQ(ChunkTable[1].state, kChunkFree) << "the arena is not used for them";
  EXPECT_EQ(ChunkTable[1].paragraphs, ArenaLength);
}

TEST_F(ExpandedMemory, CloseMemoryGivesBackEveryPage) {
  BlockHandle a = 0;
  ASSERT_TRUE(Memory::AllocateBlock(a, 30000, Memory::InExpandedMemory));
  SwapOut(Make(20000));
  Make(20000);  // resident: holds no pages
  // Two pages for the 30000 bytes of a and two for the 20000 bytes swapped out.
  EXPECT_EQ(ems::testing::AllocatedPages(), 4);
  StopForTest();
  EXPECT_EQ(ems::testing::AllocatedPages(), 0);
  EXPECT_EQ(ems::testing::OpenHandles(), 0);
}

struct EmsFault {
  const char* name;
  ems::testing::Call call;
};
void PrintTo(const EmsFault& f, std::ostream* os) { *os << f.name; }

class ExpandedMemoryFaults : public ExpandedMemory,
                             public ::testing::WithParamInterface<EmsFault> {};

// A refused allocation, mapping or release stops the program: no refused
// handle is used and no block comes back with wrong contents.
TEST_P(ExpandedMemoryFaults, StopTheProgram) {
  const BlockHandle h = Make(20000, 0, 8);
  BlockHandle e = 0;
  ASSERT_TRUE(Memory::AllocateBlock(e, 100, Memory::InExpandedMemory));
  // Swapping out is what allocates pages, so for that case h has to be in the arena still. Mapping
  // and release are reached only from a block that already holds pages.
  if (GetParam().call != ems::testing::Call::kAllocate) SwapOut(h);
  ems::testing::FailCall(GetParam().call, 1, true);
  void* at = nullptr;
  switch (GetParam().call) {
    case ems::testing::Call::kAllocate:
      EXPECT_THROW(SwapOut(h), platform::StopRequest);
      break;
    case ems::testing::Call::kMap:
      // Both kinds of block map pages when locked: h to be copied back into the arena, e to be
      // seen through the frame.
      EXPECT_THROW(Memory::LockBlock(h, at), platform::StopRequest);
      EXPECT_THROW(Memory::LockBlock(e, at), platform::StopRequest);
      break;
    default:
      // Freeing a block that is swapped out has to release its pages, and that is the refused
      // call.
      EXPECT_THROW(Memory::FreeBlock(h), platform::StopRequest);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandedMemoryFaults,
                         ::testing::Values(EmsFault{"Allocate", ems::testing::Call::kAllocate},
                                           EmsFault{"Map", ems::testing::Call::kMap},
                                           EmsFault{"Release", ems::testing::Call::kRelease}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExpandedMemory, RunningOutOfPagesStops) {
  BlockHandle a = 0;
  // The handle is overwritten by the next two calls, but the blocks keep their pages. 65520 bytes
  // fill all but 16 bytes of four pages.
  ASSERT_TRUE(Memory::AllocateBlock(a, 65520, Memory::InExpandedMemory));  // 4 pages
  ASSERT_TRUE(Memory::AllocateBlock(a, 65520, Memory::InExpandedMemory));  // 8
  ASSERT_TRUE(Memory::AllocateBlock(a, 65520, Memory::InExpandedMemory));  // 12: all
  const BlockHandle h = Make(100);
  // Even 100 bytes need a whole page, and none of the twelve is left.
  EXPECT_THROW(SwapOut(h), platform::StopRequest);
}

}  // namespace

// ------------------------------------------- start-up on the real chain

namespace run {

// Set inside the program body and read after System::Run returns. The body is a plain function
// pointer and cannot capture locals, hence the globals.
bool sawSwapFile = false;
bool sawFreshArena = false;
bool sawFreshPools = false;

void LeaveThingsBehind() {
  // Everything is looked at before the allocations below, which would themselves change the
  // tables. A fresh arena is a single free chunk of the full length.
  sawSwapFile = fs::exists(kSwapFileName);
  sawFreshArena = ChunkTable[1].state == kChunkFree && ChunkTable[1].paragraphs == ArenaLength &&
                  HandleTable[1].state == kHandleFree;
  sawFreshPools = Memory2::internal::Pools[1].count == 0;
  BlockHandle h = 0;
  Memory::AllocateBlock(h, 30000, 0);
  Memory::AllocateBlock(h, 30000, 0);  // swaps the first out
  void* a = nullptr;
  Memory2::allocate3(a, 100, "NewRecord");
}

void LeaveThingsBehindAndHalt() {
  LeaveThingsBehind();
  HALT();
}

}  // namespace run

// The third run follows one that ended in HALT, so it also shows that a halted run leaves nothing
// behind for the next.
TEST(MemoryStartUp, EachRunStartsFreshAndEndsWithoutTheSwapFile) {
  testfiles::ScratchDir dir;
  const char* argv[] = {"memory_tests", nullptr};
  for (void (*body)() :
       {run::LeaveThingsBehind, run::LeaveThingsBehindAndHalt, run::LeaveThingsBehind}) {
    // Cleared before each run, so that a body that never ran cannot pass on the flags of the run
    // before.
    run::sawSwapFile = run::sawFreshArena = run::sawFreshPools = false;
    const int code = System::Run(1, argv, body);
    // A body that returns gives exit code 0, one that calls HALT gives 1.
    EXPECT_EQ(code, body == run::LeaveThingsBehind ? 0 : 1);
    EXPECT_TRUE(run::sawSwapFile);
    EXPECT_TRUE(run::sawFreshArena);
    EXPECT_TRUE(run::sawFreshPools);
    EXPECT_FALSE(Active()) << "the termination procedure ran";
    EXPECT_FALSE(fs::exists(kSwapFileName));
  }
  Memory2::internal::InitMemory2();  // the pools' pages go back to the heap
}
