// The emulated expanded-memory manager on its own.

#include "platform/Ems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

namespace ems = platform::ems;

// Installs an emulated manager with 8 pages before each test and removes it afterwards. A fatal
// failure in SetUp skips the test body, so the tests can use frame_ without checking it. TearDown
// clears any armed fault before it removes the manager, so a fault does not leak into the next
// test.
class EmulatedEms : public ::testing::Test {
 protected:
  void SetUp() override {
    ems::testing::Install(8);
    ASSERT_EQ(ems::GetPageFrame(frame_), ems::kOk);
  }
  void TearDown() override {
    ems::testing::ClearFault();
    ems::testing::Remove();
  }
  // Physical pages lie back to back in the frame, so page 2 starts 2 * kPageBytes above frame_.
  uint8_t* Page(int p) { return static_cast<uint8_t*>(frame_) + p * ems::kPageBytes; }
  void* frame_ = nullptr;
};

TEST(EmsAbsent, EveryCallFailsWithoutAManager) {
  // Removing first makes the result independent of whichever test ran before.
  ems::testing::Remove();
  EXPECT_FALSE(ems::DriverPresent());
  EXPECT_NE(ems::GetStatus(), ems::kOk);
  uint16_t a = 0, t = 0;
  EXPECT_NE(ems::GetPageCounts(a, t), ems::kOk);
}

TEST_F(EmulatedEms, PagesKeepWhatWasWrittenThroughTheFrame) {
  uint16_t h1 = 0, h2 = 0;
  ASSERT_EQ(ems::AllocatePages(2, h1), ems::kOk);
  ASSERT_EQ(ems::AllocatePages(1, h2), ems::kOk);
  EXPECT_NE(h1, h2);
  uint16_t unallocated = 0, total = 0;
  ASSERT_EQ(ems::GetPageCounts(unallocated, total), ems::kOk);
  EXPECT_EQ(unallocated, 5);
  EXPECT_EQ(total, 8);

  ASSERT_EQ(ems::MapPage(0, 0, h1), ems::kOk);
  ASSERT_EQ(ems::MapPage(1, 1, h1), ems::kOk);
  std::memset(Page(0), 0x11, ems::kPageBytes);
  std::memset(Page(1), 0x22, ems::kPageBytes);
  ASSERT_EQ(ems::MapPage(0, 0, h2), ems::kOk);  // replaces h1's page 0
  std::memset(Page(0), 0x33, ems::kPageBytes);
  // Physical page 1 showed h1's page 1 until now. The 0x22 bytes must survive this remapping,
  // which the check through physical page 2 proves.
  ASSERT_EQ(ems::MapPage(1, 0, h1), ems::kOk);  // h1's page 0 now in physical page 1
  EXPECT_EQ(Page(1)[0], 0x11);
  EXPECT_EQ(Page(1)[ems::kPageBytes - 1], 0x11);
  ASSERT_EQ(ems::MapPage(2, 1, h1), ems::kOk);
  EXPECT_EQ(Page(2)[100], 0x22);
  ASSERT_EQ(ems::MapPage(3, 0, h2), ems::kOk);  // moves h2's page from physical 0 to 3
  EXPECT_EQ(Page(3)[5], 0x33);

  ASSERT_EQ(ems::ReleasePages(h1), ems::kOk);
  ASSERT_EQ(ems::GetPageCounts(unallocated, total), ems::kOk);
  EXPECT_EQ(unallocated, 7);
  EXPECT_EQ(ems::MapPage(0, 0, h1), ems::kInvalidHandle);
  EXPECT_EQ(ems::ReleasePages(h1), ems::kInvalidHandle) << "released twice";
}

TEST_F(EmulatedEms, RefusalsReportTheirStatusAndChangeNothing) {
  uint16_t h = 0;
  ASSERT_EQ(ems::AllocatePages(3, h), ems::kOk);
  // A sentinel: a refused allocation must leave the caller's handle variable as it was.
  uint16_t other = 77;
  EXPECT_EQ(ems::AllocatePages(9, other), ems::kNotEnoughTotalPages);
  // With 3 of 8 pages taken, 5 are free. So 6 fails on free pages, while 9 above fails on the
  // total.
  EXPECT_EQ(ems::AllocatePages(6, other), ems::kNotEnoughFreePages);
  EXPECT_EQ(ems::AllocatePages(0, other), ems::kZeroPages);
  EXPECT_EQ(other, 77);
  EXPECT_EQ(ems::MapPage(4, 0, h), ems::kPhysicalPageOutOfRange);
  // Logical pages count from 0, so a block of 3 has pages 0 to 2.
  EXPECT_EQ(ems::MapPage(0, 3, h), ems::kLogicalPageOutOfRange);
  EXPECT_EQ(ems::MapPage(0, 0, 0), ems::kInvalidHandle);
  EXPECT_EQ(ems::testing::AllocatedPages(), 3);
}

TEST_F(EmulatedEms, InjectedFaultsHitTheNthCallOrEveryOneFromThere) {
  uint16_t h = 0;
  // The count starts when the fault is armed, and without the third argument only that one call
  // fails: the third allocation succeeds again, leaving two open handles.
  ems::testing::FailCall(ems::testing::Call::kAllocate, 2);
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kOk);
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kMalfunction);
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kOk);
  EXPECT_EQ(ems::testing::OpenHandles(), 2);
  // With true, each call from the first on fails until ClearFault. The handle itself is valid, as
  // the last mapping shows, so the status comes from the injection.
  ems::testing::FailCall(ems::testing::Call::kMap, 1, true, ems::kInvalidHandle);
  EXPECT_EQ(ems::MapPage(0, 0, h), ems::kInvalidHandle);
  EXPECT_EQ(ems::MapPage(0, 0, h), ems::kInvalidHandle);
  ems::testing::ClearFault();
  EXPECT_EQ(ems::MapPage(0, 0, h), ems::kOk);
}

}  // namespace
