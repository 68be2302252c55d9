// The registry of page sources and the TIFF source behind it, on files
// written by libtiff: which heads are TIFF (and which another format's), what a file without pages
// scans to, and the rows a bilevel page (kBits, as stored) and a gray page
// (kGray, luminance) hand out, one by one and through the binarizing stage.

#include "tools/vorconvert/Sources.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/TestFiles.h"
#include "tools/vorconvert/Binarize.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Head(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Sources, HeadsAreKnownByTheirFirstBytes) {
  struct Case {
    std::string head;
    const char* format;  // nullptr: no source takes it
  };
  const Case cases[] = {
      {std::string("II*\0", 4), "TIFF"},
      {std::string("MM\0*", 4), "TIFF"},
      {std::string("II+\0", 4), "TIFF"},
      {std::string("MM\0+", 4), "TIFF"},
      {std::string("II*", 3), nullptr},
      {std::string("MM*\0", 4), nullptr},
      {std::string("II\0*", 4), nullptr},
      {"%PDF-1.7", "PDF"},
      {"\r\n%PDF-1.4", "PDF"},
      {"%PDF", nullptr},
      {"\x89PNG\r\n\x1a\n", "PNG"},
      {"GIF89a", "GIF"},
      {"P4\n1 1\n", "PNM"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const vorconvert::PageSource* s = vorconvert::SourceFor(Head(c.head));
    EXPECT_EQ(s != nullptr, c.format != nullptr) << testing::PrintToString(c.head);
    if (s != nullptr && c.format != nullptr) {
      EXPECT_STREQ(s->Format(), c.format);
    }
  }
  // TIFF's first, then every other format's, each once.
  const std::vector<std::string> extensions = vorconvert::SourceExtensions();
  ASSERT_GE(extensions.size(), 2u);
  EXPECT_EQ(extensions[0], "tif");
  EXPECT_EQ(extensions[1], "tiff");
  for (const char* e :
       {"pdf", "png", "jpg", "jpeg", "webp", "heic", "heif", "bmp", "pbm", "pgm", "ppm", "gif"}) {
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), e), 1) << e;
  }
}

TEST(Sources, FilesWithoutPages) {
  testfiles::TempDir dir;
  testfiles::WriteText(dir / "notes.tif", "not a picture at all");
  testfiles::WriteText(dir / "short.tif", "II");
  for (const char* name : {"notes.tif", "short.tif"}) {
    const vorconvert::ScannedFile s = vorconvert::ScanInput(dir.File(name), {});
    EXPECT_EQ(s.source, nullptr);
    EXPECT_FALSE(s.unreadable);
    EXPECT_EQ(s.scan.error, vorconvert::kUnknownFormat);
  }
  const vorconvert::ScannedFile gone = vorconvert::ScanInput(dir.File("gone.tif"), {});
  EXPECT_TRUE(gone.unreadable);
  EXPECT_EQ(gone.scan.error, "cannot read: No such file or directory");
}

// A page of width x length written by libtiff: 1-bit with photometric 0,
// or 8-bit gray (photometric 1) whose pixel (x, y) is x * 40 + y.
void WritePage(const fs::path& path, uint32_t width, uint32_t length, bool gray) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, gray ? 8 : 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, gray ? COMPRESSION_LZW : COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
  std::vector<uint8_t> row(gray ? width : (width + 7) / 8);
  for (uint32_t y = 0; y < length; ++y) {
    for (uint32_t x = 0; x < row.size(); ++x) {
      row[x] = gray ? static_cast<uint8_t>(x * 40 + y) : static_cast<uint8_t>(0x81 ^ y);
    }
    if (!gray) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8) % 8);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

TEST(Sources, TiffPagesGiveBitsOrLuminanceRowByRow) {
  testfiles::TempDir dir;
  WritePage(dir / "bits.tif", 13, 5, false);
  WritePage(dir / "gray.tif", 7, 3, true);

  const vorconvert::ScannedFile bits = vorconvert::ScanInput(dir.File("bits.tif"), {});
  ASSERT_NE(bits.source, nullptr);
  ASSERT_EQ(bits.scan.pages.size(), 1u);
  EXPECT_TRUE(bits.scan.pages[0].bilevel);
  vorconvert::PageTexts texts;
  std::string error;
  auto rows = bits.source->Open(dir.File("bits.tif"), bits.scan.pages[0], {}, texts, error);
  ASSERT_NE(rows, nullptr) << error;
  EXPECT_EQ(rows->Form(), vorconvert::RowForm::kBits);
  EXPECT_EQ(texts.make, "Maker");
  EXPECT_EQ(texts.photometric, 0);
  for (uint32_t y = 0; y < 5; ++y) {
    uint8_t row[2] = {};
    ASSERT_TRUE(rows->Next(row, error)) << error;
    EXPECT_EQ(row[0], 0x81 ^ y);
    EXPECT_EQ(row[1], (0x81 ^ y) & 0xF8);
  }
  uint8_t beyond[2];
  EXPECT_FALSE(rows->Next(beyond, error));
  EXPECT_FALSE(error.empty());

  const vorconvert::ScannedFile gray = vorconvert::ScanInput(dir.File("gray.tif"), {});
  ASSERT_EQ(gray.scan.pages.size(), 1u);
  const vorconvert::PageInfo& page = gray.scan.pages[0];
  EXPECT_FALSE(page.bilevel);
  EXPECT_TRUE(page.binarizable);
  EXPECT_EQ(page.kind, "8-bit gray");
  rows = gray.source->Open(dir.File("gray.tif"), page, {}, texts, error);
  ASSERT_NE(rows, nullptr) << error;
  EXPECT_EQ(rows->Form(), vorconvert::RowForm::kGray);
  for (uint32_t y = 0; y < 3; ++y) {
    uint8_t row[7] = {};
    ASSERT_TRUE(rows->Next(row, error)) << error;
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(row[x], x * 40 + y) << x << "," << y;
  }

  // Through the stage: refused without a threshold; black below the level
  // (x * 40 + y < 150: the first four columns), and by Otsu's level, which
  // splits the seven columns' values after the third.
  std::vector<std::vector<uint8_t>> out;
  const vorconvert::RowSink keep = [&](const uint8_t* r, size_t n) { out.emplace_back(r, r + n); };
  error.clear();
  EXPECT_FALSE(vorconvert::DecodePage(*gray.source, dir.File("gray.tif"), page, {}, std::nullopt,
                                      false, keep, error));
  EXPECT_EQ(error, "is 8-bit gray, not bilevel; --threshold N, auto, paper, sauvola or wolf converts it");
  for (bool automatic : {false, true}) {
    out.clear();
    const auto made = vorconvert::DecodePage(
        *gray.source, dir.File("gray.tif"), page, {},
        vorconvert::ThresholdSpec{
            automatic ? vorconvert::ThresholdMethod::kOtsu : vorconvert::ThresholdMethod::kLevel,
            150},
        false, keep, error);
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(made->photometric, 0);
    EXPECT_FALSE(made->halftoned);
    ASSERT_EQ(out.size(), 3u);
    const uint8_t black = automatic ? 0xE0 : 0xF0;
    for (const auto& r : out) EXPECT_EQ(r, std::vector<uint8_t>{black});
  }
}

}  // namespace
