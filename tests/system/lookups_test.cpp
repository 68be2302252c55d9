// A name found without regard to case follows the folder as it is at each
// call: respelled or joined by another spelling by another program, or
// renamed through the file layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "system/FIO.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::TempDir;
using testfiles::WriteText;

// The file's text, read through the file layer; "" when it cannot be opened.
std::string ReadThrough(const std::string& name) {
  const FIO::Handle h = FIO::Open(name, FIO::kRead);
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
  WriteText(dir.path() / "Data" / "f.txt", "one");
  const std::string name = dir.File("dAtA/f.txt");
  EXPECT_EQ(ReadThrough(name), "one");
  EXPECT_EQ(ReadThrough(name), "one");

  // Respelled by another program.
  fs::rename(dir.path() / "Data", dir.path() / "data");
  EXPECT_EQ(ReadThrough(name), "one");
  // A spelling that comes first in byte order appears beside it.
  fs::create_directory(dir.path() / "DATa");
  WriteText(dir.path() / "DATa" / "f.txt", "two");
  EXPECT_EQ(ReadThrough(name), "two");
  // Renamed through the file layer.
  FIO::Rename(dir.File("DATa"), dir.File("Dother"));
  ASSERT_EQ(FIO::FileResult, 0);
  EXPECT_EQ(ReadThrough(name), "one");
}

}  // namespace
