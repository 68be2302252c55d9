// Pages written by libtiff the way today's programs write them, converted
// by the real TIFF2Vor program, and the picture file read back by libtiff.

#include <gtest/gtest.h>

#include <string>

#include "tests/converter/ConverterTestKit.h"

namespace {

struct Size {
  uint32_t width, length;
};

// The name becomes part of the test's name, so it must be unique and made of characters that
// GoogleTest accepts.
struct PageCase {
  const char* name;
  converter_kit::LibtiffPage page;
  std::vector<Size> levels;  // when known: the sizes of levels 0 to 5
};

// The product folder is made once and shared by all page cases, while each test keeps its input
// and output in a work folder of its own.
class LibtiffPages : public testing::TestWithParam<PageCase> {
 protected:
  static void SetUpTestSuite() {
    product_ = new converter_kit::TempDir;
    // The result is kept and asserted at the start of each test, so a failed setup is reported
    // there instead of as a conversion error.
    made_ = converter_kit::MakeProductDir(product_->path());
  }
  static void TearDownTestSuite() {
    delete product_;
    product_ = nullptr;
  }
  static converter_kit::TempDir* product_;
  static bool made_;
};

converter_kit::TempDir* LibtiffPages::product_ = nullptr;
bool LibtiffPages::made_ = false;

TEST_P(LibtiffPages, ConvertAndReadBack) {
  ASSERT_TRUE(made_) << "vorsetup create failed";
  const PageCase& c = GetParam();
  converter_kit::TempDir work;
  const std::vector<converter_kit::Bytes> rows = converter_kit::WriteLibtiff(work / "in.tif", c.page);

  const converter_kit::RunResult r =
      converter_kit::RunTIFF2Vor(work.path(), product_->path().string(), {"in.tif", "out.pic"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;

  std::string errors;
  const std::vector<converter_kit::Level> levels = converter_kit::ReadLibtiff(work / "out.pic", errors);
  EXPECT_EQ(errors, "");
  // Fatal, because the checks below index levels[0] and, for the letter page, all six levels.
  ASSERT_EQ(levels.size(), 6u);

  const converter_kit::Level& zero = levels[0];
  EXPECT_EQ(zero.width, c.page.width);
  EXPECT_EQ(zero.length, c.page.length);
  EXPECT_EQ(zero.samples, 1);
  EXPECT_EQ(zero.bits, 1);
  // Expected to be min-is-white for both kinds of input, which is why the rows of a min-is-black
  // page must be inverted.
  EXPECT_EQ(zero.photometric, 0);
  EXPECT_EQ(zero.description, c.page.description);
  // Level 0 is the input image with a set bit black: min-is-black input
  // comes out complemented.
  ASSERT_EQ(zero.rows.size(), rows.size());
  // Rows are compared as whole bytes: for min-is-black input 0xA5 must come back as 0x5A. Unused
  // end bits count too; a row 100 pixels wide has 13 bytes, 4 bits of them spare.
  for (size_t y = 0; y < rows.size(); ++y) {
    converter_kit::Bytes expected = rows[y];
    if (c.page.photometric == 1) {
      for (uint8_t& b : expected) b = static_cast<uint8_t>(~b);
    }
    ASSERT_EQ(zero.rows[y], expected) << "row " << y;
  }
  // The reduced levels hold three one-bit samples per pixel, stored in separate planes (planar 2).
  for (size_t k = 1; k < levels.size(); ++k) {
    EXPECT_EQ(levels[k].samples, 3) << k;
    EXPECT_EQ(levels[k].planar, 2) << k;
    EXPECT_EQ(levels[k].bits, 1) << k;
    EXPECT_GT(levels[k].width, 0u) << k;
    EXPECT_GT(levels[k].length, 0u) << k;
  }
  // Does nothing for cases that list no sizes. A list may have at most six, the number of levels
  // asserted above.
  for (size_t k = 0; k < c.levels.size(); ++k) {
    EXPECT_EQ(levels[k].width, c.levels[k].width) << "level " << k;
    EXPECT_EQ(levels[k].length, c.levels[k].length) << "level " << k;
  }
}

// The widths and strip heights cover uneven layouts: 203 pixels leave 5 spare bits in 26 bytes,
// and 24 rows in strips of 7 end with a strip of 3. For the letter page, level 1 is 0.32 of the
// input: 2550 gives 816 and 3300 gives 1056.
INSTANTIATE_TEST_SUITE_P(
    Pages, LibtiffPages,
    testing::Values(PageCase{"DefaultStripsMinIsWhite", {64, 40, 0, 0, "", 1}, {}},
                    PageCase{"OneRowPerStripMinIsBlack", {100, 37, 1, 1, "", 2}, {}},
                    PageCase{"SingleStrip", {203, 50, 50, 0, "one strip", 3}, {}},
                    PageCase{"StripsOfSevenRowsMinIsBlack", {3000, 24, 7, 1, "", 4}, {}},
                    // 2048 x 512 in one strip: 131,072 bytes, whose low 16 bits are 0.
                    PageCase{"StripOf2x65536Bytes", {2048, 512, 512, 0, "", 5}, {}},
                    PageCase{
                        "LetterPage",
                        {2550, 3300, 0, 0, "Letter page at 300 dpi", 7},
                        {{2550, 3300}, {816, 1056}, {544, 704}, {408, 528}, {272, 352}, {74, 96}}}),
    [](const testing::TestParamInfo<PageCase>& i) { return i.param.name; });

}  // namespace
