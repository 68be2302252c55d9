// Three faults of the picture writer and the reader found in review, each
// shown mended on a real page: the pictures are read back with libtiff.
//   1. a one-row image: level 0's StripOffsets and StripByteCounts of count
//      1 hold the row's offset and length themselves, as TIFF readers take
//      them, while the 4-byte arrays stay where they stand;
//   2. the thumbnail of a 16 x 40,000 image (above the 16-bit signed range):
//      level 5 is 0 x 114;
//   3. a single strip of 65,536 x k bytes, whose byte count has low 16 bits
//      of 0, is converted.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "converter/TIFF2Vorlan.h"
#include "picture/CreatePICfile.h"
#include "system/LittleEndian.h"
#include "tests/hardening/HardeningTestKit.h"
#include "inspect/PictureFile.h"

namespace {

using hardening_kit::Bytes;
namespace fs = hardening_kit::fs;
using CreatePICfile::kImageLength;
using CreatePICfile::kImageWidth;
using CreatePICfile::kStripByteCounts;
using CreatePICfile::kStripOffsets;

// The rows of directory `directory` of a TIFF file as libtiff reads them.
std::vector<Bytes> LibtiffRows(const fs::path& path, uint16_t directory) {
  std::vector<Bytes> rows;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return rows;
  if (TIFFSetDirectory(tif, directory)) {
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    for (uint32_t y = 0; y < length; ++y) {
      Bytes row(TIFFScanlineSize(tif));
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) break;
      rows.push_back(row);
    }
  }
  TIFFClose(tif);
  return rows;
}

uint32_t Le32(const Bytes& b, uint32_t at) { return LittleEndian::Get32(b.data() + at); }

class MendedFaults : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hardening_kit::MakeProductDir(product_.path())); }

  // Makes the page, converts it and opens the picture.
  void Convert(const std::vector<std::string>& page) {
    ASSERT_TRUE(hardening_kit::MakeSamplePage(work_ / "in.tif", page));
    const hardening_kit::RunResult r = hardening_kit::RunInProcess(
        work_.path(), product_.path(), {"TIFF2Vor", "in.tif", "out.pic"}, TIFF2Vorlan::Main);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    ASSERT_EQ(PictureFile::Open((work_ / "out.pic").string(), picture_), PictureFile::Opened::kOk);
  }
  void TearDown() override { PictureFile::Close(picture_); }

  hardening_kit::TempDir work_;
  hardening_kit::TempDir product_;
  PictureFile::Picture picture_;
};

TEST_F(MendedFaults, OneRowKeepsItsStripValuesInTheValueWords) {
  ASSERT_NO_FATAL_FAILURE(Convert({"--width", "200", "--length", "1", "--rows-per-strip", "1"}));
  const auto& offsets = picture_.At(0, kStripOffsets);
  const auto& counts = picture_.At(0, kStripByteCounts);
  EXPECT_EQ(offsets.count, 1u);
  EXPECT_EQ(counts.count, 1u);
  EXPECT_EQ(counts.value, 25u);  // (200 + 7) / 8

  // The arrays still follow the row: its byte count, then its offset, and
  // level 1 begins right after them.
  const Bytes file = hardening_kit::ReadFile(work_ / "out.pic");
  const uint32_t row = offsets.value;
  EXPECT_EQ(Le32(file, row + 25), 25u);
  EXPECT_EQ(Le32(file, row + 29), row);
  EXPECT_EQ(Le32(file, picture_.At(1, kStripOffsets).value), row + 33);

  const std::vector<Bytes> in = LibtiffRows(work_ / "in.tif", 0);
  const std::vector<Bytes> out = LibtiffRows(work_ / "out.pic", 0);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(out, in);
}

TEST_F(MendedFaults, ThumbnailOfAVeryLongImage) {
  ASSERT_NO_FATAL_FAILURE(Convert({"--width", "16", "--length", "40000"}));
  EXPECT_EQ(picture_.At(5, kImageWidth).value, 0u);
  EXPECT_EQ(picture_.At(5, kImageLength).value, 114u);
}

TEST_F(MendedFaults, SingleStripOfWhole64KBlocks) {
  for (const char* length : {"64", "128"}) {  // 65,536 and 131,072 bytes
    SCOPED_TRACE(std::string("length ") + length);
    PictureFile::Close(picture_);
    ASSERT_NO_FATAL_FAILURE(
        Convert({"--width", "8192", "--length", length, "--rows-per-strip", length}));
    const std::vector<Bytes> in = LibtiffRows(work_ / "in.tif", 0);
    ASSERT_EQ(in.size(), static_cast<size_t>(std::stoi(length)));
    EXPECT_TRUE(LibtiffRows(work_ / "out.pic", 0) == in);
  }
}

}  // namespace
