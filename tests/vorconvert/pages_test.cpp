// Pages of every form the TIFF writers of today produce, converted by the
// real vorconvert and compared byte for byte with the reference route:
// tiffcp to an uncompressed Intel-order page with one row per strip and
// FillOrder 1, then TIFF2Vor.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

using vorconvert_kit::Bytes;
using vorconvert_kit::fs::path;
namespace fs = std::filesystem;

// One row of the table below: a command line that turns page.tif into out.tif. The file names in
// it are relative because the test runs the command inside its own temporary directory.
struct Form {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores and wants no duplicates.
  const char* name;
  std::vector<std::string> make;  // a tool and its arguments: makes out.tif from page.tif
  // Handed to SamplePage, so it changes how page.tif itself is written, not the command. Standing
  // last with a default, it can be left out of a row.
  bool minIsBlack = false;
};

// page.tif is a 613 x 419 document-like page: its rows end inside a byte,
// so the padding bits each decoder leaves are compared too.
const Form kForms[] = {
    {"None", {"tiffcp", "-c", "none", "page.tif", "out.tif"}},
    {"Group4", {"tiffcp", "-c", "g4", "page.tif", "out.tif"}},
    {"Group3", {"tiffcp", "-c", "g3", "page.tif", "out.tif"}},
    {"Group3TwoD", {"tiffcp", "-c", "g3:2d:fill", "page.tif", "out.tif"}},
    {"Lzw", {"tiffcp", "-c", "lzw", "page.tif", "out.tif"}},
    {"PackBits", {"tiffcp", "-c", "packbits", "page.tif", "out.tif"}},
    {"Deflate", {"tiffcp", "-c", "zip", "page.tif", "out.tif"}},
    {"MotorolaNone", {"tiffcp", "-B", "-c", "none", "page.tif", "out.tif"}},
    {"MotorolaGroup4", {"tiffcp", "-B", "-c", "g4", "page.tif", "out.tif"}},
    {"TilesGroup4", {"tiffcp", "-t", "-w", "128", "-l", "64", "-c", "g4", "page.tif", "out.tif"}},
    {"TilesMotorolaLzw",
     {"tiffcp", "-B", "-t", "-w", "256", "-l", "32", "-c", "lzw", "page.tif", "out.tif"}},
    {"FillOrder2None", {"tiffcp", "-f", "lsb2msb", "-c", "none", "page.tif", "out.tif"}},
    {"FillOrder2Group4", {"tiffcp", "-f", "lsb2msb", "-c", "g4", "page.tif", "out.tif"}},
    {"ManyStripsLzw", {"tiffcp", "-c", "lzw", "-r", "7", "page.tif", "out.tif"}},
    {"MinIsBlackGroup4", {"tiffcp", "-c", "g4", "page.tif", "out.tif"}, true},
    {"MinIsBlackNone", {"tiffcp", "-c", "none", "page.tif", "out.tif"}, true},
    {"ImageMagickGroup4", {"convert", "page.tif", "-compress", "Group4", "out.tif"}},
    {"ImageMagickMotorolaLzw",
     {"convert", "page.tif", "-endian", "MSB", "-compress", "LZW", "out.tif"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Form's namespace; without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const Form& c, std::ostream* os) { *os << c.name; }

class Forms : public testing::TestWithParam<Form> {};

TEST_P(Forms, PictureIsTheReferenceRoutes) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  ASSERT_TRUE(product.ok());
  const Form& f = GetParam();
  // The first element of make is the program; where it is not installed the form is skipped, not
  // failed.
  if (const std::string why = vorconvert_kit::Missing({f.make.front()}); !why.empty()) GTEST_SKIP() << why;
  vorconvert_kit::TempDir work;
  // 613 pixels are 76 whole bytes and 5 bits, so each row takes 77 bytes with 3 padding bits in
  // the last.
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "page.tif", 613, 419, 7, f.minIsBlack));
  ASSERT_TRUE(vorconvert_kit::Tool(f.make, work.path())) << testing::PrintToString(f.make);

  const vorconvert_kit::RunResult r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", "pictures", "out.tif"},
                                        work.path(), product.zv());
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes expected = vorconvert_kit::Reference(product, work / "out.tif", 0, work.path());
  // An empty reference would also equal an empty picture, so the comparison below means something
  // only after this check.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "pictures" / "out.pic"), expected);
  // The whole listing is compared, so a second picture or a leftover partial file fails the test
  // as well.
  EXPECT_EQ(vorconvert_kit::Tree(work / "pictures"), std::vector<std::string>{"out.pic"});
  // The run must also leave nothing behind in the product's temporary directory.
  EXPECT_EQ(vorconvert_kit::Tree(product.temp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Vorconvert, Forms, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& i) { return i.param.name; });

TEST(Pages, EachFullSizePageGetsItsNumberedPicture) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  // Pages 1 and 3 are full-size; 2 is a reduced image and 4 a mask, which
  // are not pages. Texts and photometric differ from page to page.
  auto dir = [](uint32_t width, uint32_t length, uint32_t subfile, uint16_t photometric,
                const char* description) {
    vorconvert_kit::PageSpec p;
    p.width = width;
    p.length = length;
    p.subfileType = subfile;
    p.photometric = photometric;
    // Gives the three full-size pages different seeds: 1400, 2112 and 45.
    p.seed = width * length;
    p.description = description;
    return p;
  };
  // The fifth directory is a page too, although its subfile type is not zero: FILETYPE_PAGE marks
  // one page of several. The page widths 70, 64 and 9 leave 2, 0 and 7 padding bits in a row's
  // last byte.
  const std::vector<vorconvert_kit::PageSpec> dirs = {
      dir(70, 20, 0, 0, "first page"), dir(35, 10, FILETYPE_REDUCEDIMAGE, 0, ""),
      dir(64, 33, 0, 1, "B"), dir(70, 20, FILETYPE_MASK, 0, ""), dir(9, 5, FILETYPE_PAGE, 0, "")};
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "scan.tif", dirs));

  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "scan.tif"}, work.path(), product.zv());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan-001.pic"),
            vorconvert_kit::Reference(product, work / "scan.tif", 0, work.path()));
  // The picture's number counts pages from 1, while Reference's index counts directories from 0,
  // including those that are not pages: picture 002 is directory 2 and picture 003 is directory 4.
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan-002.pic"),
            vorconvert_kit::Reference(product, work / "scan.tif", 2, work.path()));
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan-003.pic"),
            vorconvert_kit::Reference(product, work / "scan.tif", 4, work.path()));
  EXPECT_FALSE(fs::exists(work / "scan-004.pic"));
  // The reduced image and the mask do not count as skipped. The match stops before the elapsed
  // time, which differs from run to run.
  EXPECT_NE(r.err.find("vorconvert: 3 converted, 0 skipped, 0 refused, 0 failed in "),
            std::string::npos);
}

TEST(Pages, ThreePagesMadeByTiffcp) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  // The widths are 309, 318 and 327, which end 5, 6 and 7 bits into a byte, so no two pages share
  // a size and a swapped pair of pictures would show.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(vorconvert_kit::SamplePage(work / std::string("p").append(std::to_string(i)).append(".tif"),
                                  300 + 9 * i, 200, i));
  }
  // The order of the inputs sets the order of the pages: p1.tif becomes directory 0 of three.tif.
  ASSERT_TRUE(
      vorconvert_kit::Tool({"tiffcp", "-c", "g4", "p1.tif", "p2.tif", "p3.tif", "three.tif"}, work.path()));
  const vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-j", "3", "three.tif"}, work.path(), product.zv());
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    // Names count from 1 and directories from 0. The fixed "00" gives three digits only while the
    // page number is below 10.
    const path picture = work / ("three-00" + std::to_string(i + 1) + ".pic");
    EXPECT_EQ(vorconvert_kit::ReadFile(picture),
              vorconvert_kit::Reference(product, work / "three.tif", i, work.path()))
        << picture;
  }
}

}  // namespace
