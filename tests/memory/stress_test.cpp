// Long random sequences against a shadow copy of every block, on both
// backing paths (the same driver runs longer in bench/memory).

#include <gtest/gtest.h>

#include "bench/memory/StressDriver.h"
#include "memory/MemoryInternal.h"
#include "tests/memory/MemoryTestKit.h"

namespace {

struct Path {
  const char* name;
  uint16_t emsPages;  // 0: the swap file
  uint32_t seed;
};
void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

class Stress : public memory_kit::MemoryFixture, public ::testing::WithParamInterface<Path> {
 protected:
  Stress() { emsPages_ = GetParam().emsPages; }
};

TEST_P(Stress, NoByteOfAKeptBlockIsLostOrChanged) {
  ASSERT_EQ(Memory::internal::EmsPresent, GetParam().emsPages > 0);
  memstress::Options options;
  options.seed = GetParam().seed;
  options.operations = 50000;
  const memstress::Report r = memstress::Run(options);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.operations, options.operations);
  // The arena was under real pressure: every way of making room was used.
  EXPECT_GT(r.swappedInLocks, 100u);
  EXPECT_GT(r.discardedSeen, 10u);
  EXPECT_GT(r.compactions, 100u);
  EXPECT_GT(r.handlerCalls, 0u);
  if (GetParam().emsPages > 0) {
    EXPECT_GT(r.expandedLocks, 100u);
  }
  RecordProperty("swappedInLocks", static_cast<int>(r.swappedInLocks));
}

INSTANTIATE_TEST_SUITE_P(Paths, Stress,
                         ::testing::Values(Path{"SwapFile", 0, 1}, Path{"SwapFileOtherSeed", 0, 77},
                                           Path{"ExpandedMemory", 64, 1},
                                           Path{"ExpandedMemoryOtherSeed", 64, 77}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
