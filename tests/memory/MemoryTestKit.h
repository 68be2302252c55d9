// Shared by the memory tests: a fixture that starts the block manager in a
// scratch current folder (the swap file goes there).

#ifndef TIFF2VOR_TESTS_MEMORY_MEMORYTESTKIT_H_
#define TIFF2VOR_TESTS_MEMORY_MEMORYTESTKIT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/MemoryInternal.h"
#include "platform/Ems.h"
#include "platform/Platform.h"
#include "tests/common/TestFiles.h"

namespace memory_kit {

namespace fs = std::filesystem;

// The block manager started in a scratch directory, without expanded
// memory unless emsPages is set before SetUp runs (a derived fixture's
// constructor). Each test starts with empty tables.
class MemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (emsPages_ > 0) platform::ems::testing::Install(emsPages_);
    Memory::internal::StartForTest();
  }
  void TearDown() override {
    platform::faults::Disarm();
    platform::ems::testing::ClearFault();
    Memory::internal::StopForTest();
    platform::ems::testing::Remove();
  }

  // Allocates and fills a block with bytes that depend on seed.
  Memory::BlockHandle Make(uint16_t size, uint16_t options = 0, uint8_t seed = 1) {
    Memory::BlockHandle h = 0;
    EXPECT_TRUE(Memory::AllocateBlock(h, size, options)) << "size " << size;
    void* at = nullptr;
    EXPECT_TRUE(Memory::LockBlock(h, at));
    if (at != nullptr) Fill(at, size, seed);
    Memory::UnlockBlock(h);
    return h;
  }
  static void Fill(void* at, uint16_t size, uint8_t seed) {
    auto* p = static_cast<uint8_t*>(at);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  }
  static bool Holds(const void* at, uint16_t size, uint8_t seed) {
    const auto* p = static_cast<const uint8_t*>(at);
    for (uint32_t i = 0; i < size; ++i) {
      if (p[i] != static_cast<uint8_t>(i * 7 + seed + (i >> 8))) return false;
    }
    return true;
  }
  // Locks, compares and unlocks.
  static bool Contains(Memory::BlockHandle h, uint16_t size, uint8_t seed) {
    void* at = nullptr;
    if (!Memory::LockBlock(h, at)) return false;
    const bool same = Holds(at, size, seed);
    Memory::UnlockBlock(h);
    return same;
  }

  testfiles::ScratchDir dir_;
  uint16_t emsPages_ = 0;
};

}  // namespace memory_kit

#endif  // TIFF2VOR_TESTS_MEMORY_MEMORYTESTKIT_H_
