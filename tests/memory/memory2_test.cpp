// Size-class pools: page filling, page release, class reuse, the heap for
// sizes and requests the pools do not serve.

#include "memory/Memory2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/Memory2Internal.h"

namespace {

using namespace Memory2::internal;
using Memory2::allocate3;
using Memory2::deallocate3;

// Tracks each element the tests take, so that TearDown can release what is left and then require a
// count of 0 in each class. An element lost or released twice by the pools therefore shows up even
// in a test that does not look for it. Classes are numbered from 1.
class SizeClasses : public ::testing::Test {
 protected:
  void SetUp() override { InitMemory2(); }
  void TearDown() override {
    for (auto& [address, size] : live_) deallocate3(address, size, "EraseRecords");
    for (uint16_t k = 1; k <= kClasses; ++k) EXPECT_EQ(Pools[k].count, 0) << "class " << k;
  }
  // The size is kept with the address because deallocate3 needs both. A null result is recorded
  // too, which is harmless since releasing null does nothing.
  void* Get(uint16_t size) {
    void* a = nullptr;
    allocate3(a, size, "NewRecord");
    live_.push_back({a, size});
    return a;
  }
  // The address comes by value, so deallocate3 clears only this copy and the caller's variable
  // still holds the old address for later comparison. The entry leaves live_ first, or TearDown
  // would release the element again.
  void Put(void* address, uint16_t size) {
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->first == address) {
        live_.erase(it);
        break;
      }
    }
    deallocate3(address, size, "ReleaseRecord");
    EXPECT_EQ(address, nullptr);
  }
  static bool InPages(const SizePool& pool, const void* a) {
    for (const PoolPage* p = pool.firstPage; p != nullptr; p = p->next) {
      if (a >= p->data && a < p->data + kPageDataBytes) return true;
    }
    return false;
  }
  static int Pages(const SizePool& pool) {
    int n = 0;
    for (const PoolPage* p = pool.firstPage; p != nullptr; p = p->next) ++n;
    return n;
  }
  std::vector<std::pair<void*, uint16_t>> live_;
};

struct Fill {
  uint16_t size;
  // The rows fit 1024 / size rounded down: 100 gives 10, 8 gives 128 and 1000 gives 1. The
  // elements offered stop at 64, so a page of 8-byte elements is full at half its capacity.
  uint16_t perPage;
  uint16_t offered;  // elements a page gives out
};
// GoogleTest finds this overload through the namespace of Fill and uses it when it prints the
// parameter.
void PrintTo(const Fill& f, std::ostream* os) { *os << "size " << f.size; }

class PageFilling : public SizeClasses, public ::testing::WithParamInterface<Fill> {};

TEST_P(PageFilling, ElementsComeInOrderUntilThePageIsFull) {
  const Fill f = GetParam();
  std::vector<uint8_t*> got;
  // The bound is inclusive on purpose: one element more than a page offers forces a second page.
  for (uint16_t i = 0; i <= f.offered; ++i) got.push_back(static_cast<uint8_t*>(Get(f.size)));
  // All classes are free after InitMemory2, so the first size requested takes class 1.
  const SizePool& pool = Pools[1];
  EXPECT_EQ(pool.size, f.size);
  EXPECT_EQ(pool.perPage, f.perPage);
  EXPECT_EQ(pool.count, f.offered + 1);
  for (uint16_t i = 0; i < f.offered; ++i)
    EXPECT_EQ(got[i], pool.firstPage->data + i * f.size) << i;
  ASSERT_NE(pool.firstPage->next, nullptr);
  EXPECT_EQ(got[f.offered], pool.firstPage->next->data) << "the next one starts a second page";
  EXPECT_EQ(Pages(pool), 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageFilling,
                         ::testing::Values(Fill{100, 10, 10}, Fill{8, 128, 64}, Fill{1024, 1, 1},
                                           Fill{16, 64, 64}, Fill{1000, 1, 1}),
                         [](const auto& info) { return "Size" + std::to_string(info.param.size); });

TEST_F(SizeClasses, AnEmptiedPageIsUnlinkedAndFreedSlotsAreReused) {
  std::vector<void*> a;
  for (int i = 0; i < 30; ++i) a.push_back(Get(100));  // three pages
  ASSERT_EQ(Pages(Pools[1]), 3);
  PoolPage* first = Pools[1].firstPage;
  PoolPage* third = first->next->next;
  // Ten elements of 100 bytes fill a page, so indexes 10 to 19 are exactly the second page. Its
  // pointer must not be used after this loop; first and third were saved beforehand.
  for (int i = 10; i < 20; ++i) Put(a[i], 100);  // the whole middle page
  EXPECT_EQ(Pages(Pools[1]), 2);
  EXPECT_EQ(Pools[1].firstPage, first);
  EXPECT_EQ(first->next, third);
  EXPECT_EQ(Pools[1].count, 20);
  Put(a[3], 100);
  // Both remaining pages were full before this release, so the slot of a[3] is the only one open.
  // Getting it back also makes a[3] live again, and the loop below can release all ten elements
  // once each.
  EXPECT_EQ(Get(100), a[3]) << "the first clear bit in chain order";
  for (int i = 0; i < 10; ++i) Put(a[i], 100);  // the first page
  // Unlinking the head has to move firstPage itself, unlike the middle page, where only a next
  // pointer changes.
  EXPECT_EQ(Pools[1].firstPage, third);
}

TEST_F(SizeClasses, AClassFreedByItsLastElementServesAnySizeAgain) {
  void* a = Get(40);
  Put(a, 40);
  EXPECT_EQ(Pools[1].count, 0);
  EXPECT_EQ(Pools[1].firstPage, nullptr);
  void* b = Get(300);
  EXPECT_EQ(Pools[1].size, 300);
  EXPECT_EQ(b, Pools[1].firstPage->data);
}

TEST_F(SizeClasses, AMatchingClassWinsOverAFreeOneBeforeIt) {
  void* a = Get(10);  // class 1
  void* b = Get(20);  // class 2
  Put(a, 10);         // class 1 free again
  // Class 1 is free and comes first, yet class 2 already serves 20 bytes. The search must look for
  // a matching size in all classes before it settles for a free one, or one size would end up in
  // two classes.
  void* c = Get(20);
  EXPECT_EQ(Pools[1].count, 0);
  EXPECT_EQ(Pools[2].count, 2);
  EXPECT_EQ(c, static_cast<uint8_t*>(b) + 20);
}

TEST_F(SizeClasses, TheEleventhSizeAndUnservedSizesGoToTheHeap) {
  // Sizes 10, 20 up to 100 occupy all ten classes, so 110 finds neither a match nor a free class.
  for (uint16_t k = 1; k <= kClasses; ++k) Get(k * 10);
  void* eleventh = Get(110);
  ASSERT_NE(eleventh, nullptr);
  for (uint16_t k = 1; k <= kClasses; ++k) {
    EXPECT_FALSE(InPages(Pools[k], eleventh)) << k;
    EXPECT_NE(Pools[k].size, 110);
  }
  // Touching the last byte lets a sanitizer build notice a block that is too short.
  static_cast<uint8_t*>(eleventh)[109] = 1;
  void* big = Get(1025);
  ASSERT_NE(big, nullptr);
  static_cast<uint8_t*>(big)[1024] = 1;
  EXPECT_EQ(Get(0), nullptr) << "the heap gives NIL for 0 bytes";
  // deallocate3 gives these back to the heap (the leak checker of the
  // sanitizer build sees any that it does not) and clears the variable.
  Put(eleventh, 110);
  Put(big, 1025);
}

TEST_F(SizeClasses, AHeapBlockOfASizeThatLaterGotAClassGoesBackToTheHeap) {
  std::vector<void*> first;
  for (uint16_t k = 1; k <= kClasses; ++k) first.push_back(Get(k * 10));
  void* heapBlock = Get(110);  // all classes busy
  Put(first[9], 100);          // frees class 10
  void* pooled = Get(110);     // class 10 now serves 110
  EXPECT_TRUE(InPages(Pools[10], pooled));
  // Class 10 now has size 110 as well, so the size alone cannot tell where this block came from.
  // The address must decide: it lies in none of the pool's pages, and the count has to stay 1.
  Put(heapBlock, 110);
  EXPECT_EQ(Pools[10].count, 1) << "the pooled element is untouched";
}

TEST_F(SizeClasses, ReleasingNilDoesNothing) {
  void* a = nullptr;
  deallocate3(a, 100, "ClearDatabase");
  EXPECT_EQ(a, nullptr);
}

}  // namespace
