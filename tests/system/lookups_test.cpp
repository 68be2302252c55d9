// Names found without regard to case are remembered between calls; a
// folder that changes must be looked at again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "system/FIO.h"
#include "tests/system/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using systemtest::TempDir;
using systemtest::WriteAll;

// The file's text, read through the file layer; "" when it cannot be opened.
std::string ReadThrough(const std::string& name) {
  const FIO::Handle h = FIO::Open(name, 0);
  if (h < 0) return "";
  std::string text(16, '\0');
  FIO::ReadBlock(h, text.data(), static_cast<uint16_t>(text.size()));
  text.resize(FIO::LastCount);
  FIO::Close(h);
  return text;
}

TEST(FolderLookUps, AFolderThatChangesIsLookedAtAgain) {
  TempDir dir;
  fs::create_directory(dir.path() / "Data");
  WriteAll(dir.path() / "Data" / "f.txt", "one");
  // Only folders left alone for a while are remembered (a few seconds on
  // file systems that keep whole seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  const std::string name = dir / "dAtA/f.txt";
  EXPECT_EQ(ReadThrough(name), "one");
  EXPECT_EQ(ReadThrough(name), "one");

  // Respelled by another program.
  fs::rename(dir.path() / "Data", dir.path() / "data");
  EXPECT_EQ(ReadThrough(name), "one");
  // A spelling that comes first in byte order appears beside it.
  fs::create_directory(dir.path() / "DATa");
  WriteAll(dir.path() / "DATa" / "f.txt", "two");
  EXPECT_EQ(ReadThrough(name), "two");
  // Renamed through the file layer.
  FIO::Rename(dir / "DATa", dir / "Dother");
  ASSERT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(ReadThrough(name), "one");
}

}  // namespace
