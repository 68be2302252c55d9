// Shared by the memory tests: a scratch current directory (the swap file
// goes there) and a fixture that starts the block manager in it.

#ifndef TIFF2VOR_TESTS_MEMORY_TESTSUPPORT_H_
#define TIFF2VOR_TESTS_MEMORY_TESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "memory/MemoryInternal.h"
#include "platform/Ems.h"
#include "platform/Platform.h"

namespace memtest {

namespace fs = std::filesystem;

// Makes a fresh directory and makes it current; puts everything back.
class ScratchDir {
 public:
  ScratchDir() : home_(fs::current_path()) {
    std::random_device rd;
    for (;;) {
      path_ = fs::temp_directory_path() / ("memtest." + std::to_string(rd()));
      if (fs::create_directory(path_)) break;
    }
    fs::current_path(path_);
  }
  ~ScratchDir() {
    fs::current_path(home_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path home_;
  fs::path path_;
};

inline std::vector<uint8_t> ReadWholeFile(const fs::path& p) {
  std::vector<uint8_t> bytes(fs::file_size(p));
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f != nullptr) {
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    bytes.resize(got);
    std::fclose(f);
  }
  return bytes;
}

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

  ScratchDir dir_;
  uint16_t emsPages_ = 0;
};

}  // namespace memtest

#endif  // TIFF2VOR_TESTS_MEMORY_TESTSUPPORT_H_
