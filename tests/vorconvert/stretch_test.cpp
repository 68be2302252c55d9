// Pages whose pixels are not square, as Ghostscript's fax devices write
// them: stretched to square pixels by default, each compared byte for byte
// with the reference route of the same page widened by libtiff here; kept
// as stored with --keep-rows; every other page as it always was.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "gallery/BatchReport.h"
#include "tests/vorconvert/VorconvertTestKit.h"
#include "tools/vorconvert/Binarize.h"

namespace {

namespace fs = std::filesystem;

// Page dir of in, each row repeated rows times and each pixel columns
// times, written uncompressed to out with the page's photometric.
bool Widened(const fs::path& in, int dir, uint32_t rows, uint32_t columns, const fs::path& out) {
  TIFF* src = TIFFOpen(in.c_str(), "r");
  if (src == nullptr) return false;
  TIFF* dst = TIFFOpen(out.c_str(), "w");
  // From here on ok gathers each failure, so the later steps are skipped while both files still
  // reach the closes at the end.
  bool ok = dst != nullptr && TIFFSetDirectory(src, static_cast<tdir_t>(dir)) == 1;
  uint32_t width = 0, length = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  ok = ok && TIFFGetField(src, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
       TIFFGetField(src, TIFFTAG_IMAGELENGTH, &length) == 1;
  // The result is not looked at: a page without the tag keeps the min-is-white set above.
  TIFFGetField(src, TIFFTAG_PHOTOMETRIC, &photometric);
  const uint32_t wide = width * columns;
  if (ok) {
    TIFFSetField(dst, TIFFTAG_IMAGEWIDTH, wide);
    TIFFSetField(dst, TIFFTAG_IMAGELENGTH, length * rows);
    TIFFSetField(dst, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(dst, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(dst, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(dst, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(dst, TIFFTAG_ROWSPERSTRIP, 1);
  }
  // The scanline size is that of the current directory, so the buffer can be sized only after
  // TIFFSetDirectory has chosen the page.
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(src)));
  std::vector<uint8_t> out_row((wide + 7) / 8);
  uint32_t y_out = 0;
  for (uint32_t y = 0; ok && y < length; ++y) {
    ok = TIFFReadScanline(src, row.data(), y, 0) >= 0;
    // Pixels below only set bits, so ink of the row before would stay without this.
    std::fill(out_row.begin(), out_row.end(), 0);
    for (uint32_t x = 0; x < wide; ++x) {
      // With columns 2, output pixels 4 and 5 both take source pixel 2. It is read as bit 5 of
      // byte 0, and for x = 5 written as 0x80 >> 5 = 0x04.
      const uint32_t from = x / columns;
      if ((row[from / 8] >> (7 - from % 8)) & 1) out_row[x / 8] |= 0x80 >> (x % 8);
    }
    // y_out runs on across the source rows: with rows 2, source row y is written as rows 2y and 2y
    // + 1.
    for (uint32_t r = 0; ok && r < rows; ++r) {
      ok = TIFFWriteScanline(dst, out_row.data(), y_out++, 0) == 1;
    }
  }
  TIFFClose(src);
  if (dst != nullptr) TIFFClose(dst);
  return ok;
}

// SetUpTestSuite makes the PostScript once for the suite, and Fax renders it anew at each
// resolution. Without the tools the suite setup stops early and leaves their names in missing_,
// which SetUp turns into a skip before a test body runs.
class StretchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = vorconvert_kit::Missing({"gs", "man", "tiffcp"});
    if (!missing_.empty()) return;
    // A manual page, as PostScript: real text on a real page.
    const std::string ps = (folder_->path() / "ls.ps").string();
    // The command goes through a shell, so the quotes keep a folder name with spaces in one piece.
    ASSERT_EQ(std::system(("man -Tps ls > '" + ps + "' 2>/dev/null").c_str()), 0);
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(vorconvert_kit::SharedProduct().ok());
  }
  // The first page of the manual page as a Group 3 fax of resolution dpi.
  static bool Fax(const std::string& dpi, const fs::path& out) {
    // Ghostscript gets the two resolutions as one option, so dpi has the form "204x98", horizontal
    // first.
    return vorconvert_kit::Tool(
        {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dFirstPage=1", "-dLastPage=1",
         "-sDEVICE=tiffg3", "-r" + dpi, "-sOutputFile=" + out.string(),
         (folder_->path() / "ls.ps").string()},
        out.parent_path());
  }
  static inline std::string missing_;
  static inline std::unique_ptr<vorconvert_kit::TempDir> folder_ =
      std::make_unique<vorconvert_kit::TempDir>();
};

TEST(StretchOfTest, WholeRatiosWithinFivePercent) {
  struct Case {
    double xres, yres;
    uint32_t rows, columns;
  };
  // Rows repeat when the horizontal resolution is the higher one, columns when the vertical is.
  // 190 / 100 = 1.9 is just 5% below 2 and counts as 2, while 189 / 100 is 5.5% off and leaves the
  // page alone; 210 and 211 mark the same edge above. A resolution of 0 gives no ratio, hence 1
  // and 1.
  const Case cases[] = {
      {204, 98, 2, 1},  {98, 204, 1, 2},  {200, 100, 2, 1}, {300, 100, 3, 1}, {100, 400, 1, 4},
      {190, 100, 2, 1}, {210, 100, 2, 1}, {189, 100, 1, 1}, {211, 100, 1, 1}, {305, 100, 3, 1},
      {204, 150, 1, 1}, {300, 300, 1, 1}, {0, 98, 1, 1},    {204, 0, 1, 1},   {0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const vorconvert::Stretch s = vorconvert::StretchOf(c.xres, c.yres);
    EXPECT_EQ(s.rows, c.rows) << c.xres << " x " << c.yres;
    EXPECT_EQ(s.columns, c.columns) << c.xres << " x " << c.yres;
  }
}

TEST_F(StretchTest, FaxPagesAreMadeSquareAndOtherPagesStayAsTheyWere) {
  // rows and columns are the widening the test applies to the fax itself; xres and yres are what
  // the report must say, which stays unstretched.
  struct Case {
    const char* dpi;
    uint32_t rows, columns;
    uint32_t xres, yres;
  };
  // 204 / 98 is about 2.08, within 5% of 2, so its rows double; 204 / 196 is about 1.04, nearest
  // to 1, so nothing repeats.
  const Case cases[] = {
      {"204x98", 2, 1, 204, 98},                                 // standard fax
      {"98x204", 1, 2, 98, 204},                                 // its converse
      {"300x100", 3, 1, 300, 100}, {"204x150", 1, 1, 204, 150},  // no whole ratio: as stored
      {"204x196", 1, 1, 204, 196},                               // fine fax
  };
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    vorconvert_kit::TempDir work;
    ASSERT_TRUE(Fax(c.dpi, work / "fax.tif"));
    const vorconvert_kit::RunResult r = vorconvert_kit::Run(
        vorconvert_kit::Vorconvert(), {"-q", "--report", "r.jsonl", "-o", "pics", "fax.tif"},
        work.path(), product.zv());
    ASSERT_EQ(r.code, 0) << r.err;
    // With 1 and 1 this is a plain uncompressed copy, so the same comparison also shows that
    // unstretched pages keep their pixels.
    ASSERT_TRUE(Widened(work / "fax.tif", 0, c.rows, c.columns, work / "wide.tif"));
    const vorconvert_kit::Bytes expected =
        vorconvert_kit::Reference(product, work / "wide.tif", 0, work.path());
    // Two empty results would compare equal, so the reference must hold something first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "pics" / "fax.pic"), expected);

    // The report gives the page's size and resolution as the file does.
    const std::vector<BatchReport::PageEnd> ends = vorconvert_kit::ReadEnds(work / "r.jsonl");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0].xres, c.xres, 1e-3);
    EXPECT_NEAR(ends[0].yres, c.yres, 1e-3);
    const std::string line = testfiles::ReadText(work / "r.jsonl");
    // The raw line is searched too: the comma right after the number makes "204.0" or "204.5" fail
    // where the parsed value might pass.
    EXPECT_NE(line.find("\"xres\":" + std::to_string(c.xres) +
                        ",\"yres\":" + std::to_string(c.yres) + ","),
              std::string::npos)
        << line;

    // --keep-rows: the rows as the file stores them.
    const vorconvert_kit::RunResult kept = vorconvert_kit::Run(
        vorconvert_kit::Vorconvert(), {"-q", "--keep-rows", "-o", "kept", "fax.tif"}, work.path(),
        product.zv());
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "kept" / "fax.pic"),
              vorconvert_kit::Reference(product, work / "fax.tif", 0, work.path()));
    // Neither run may leave anything in the product's temporary folder.
    EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
  }
}

TEST_F(StretchTest, APageTooLongOnceStretchedIsRefusedNamingKeepRows) {
  // 40000 rows at 400 x 100 dpi would be 160000 rows once square.
  vorconvert_kit::TempDir work;
  // The stored 40000 rows are within the limit of 65535, so the page is refused only for its
  // stretched length, 40000 x 4, and converts once --keep-rows drops the factor.
  TIFF* tif = TIFFOpen((work / "long.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 40000);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 400.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const uint8_t row[2] = {0x81, 0x18};
  // libtiff takes the row through a pointer to non-const, hence the cast.
  for (uint32_t y = 0; y < 40000; ++y) ASSERT_EQ(TIFFWriteScanline(tif, (void*)row, y, 0), 1);
  // Closing writes the directory; before that the program would find no complete TIFF.
  TIFFClose(tif);
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "long.tif"}, work.path(),
                          vorconvert_kit::SharedProduct().zv());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.err.find("long.tif page 1: is 16 x 160000 pixels with its pixels made square; a picture "
                 "holds at most 65535 x 65535 (--keep-rows converts it as stored)"),
      std::string::npos)
      << r.err;
  const vorconvert_kit::RunResult kept =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "--keep-rows", "long.tif"},
                          work.path(), vorconvert_kit::SharedProduct().zv());
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(fs::exists(work / "long.pic"));
}

}  // namespace
