// The batch's gallery: vorconvert --gallery writes the site that picinspect
// gallery makes from the batch's report (one job at a time, so that the
// report's order is the batch's).

#include <gtest/gtest.h>

#include <string>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Gallery, BatchGalleryIsTheGalleryOfItsReport) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "b.tif", 300, 200, 4));
  ASSERT_TRUE(vorconvert_kit::SamplePage(work / "a.tif", 200, 150, 5));
  // A refused input between two good ones: the gallery has to list it with its reason although it
  // has no picture.
  testfiles::WriteText(work / "text.tif", "hello\n");
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(),
                                        {"-q", "-j", "1", "--report", "report.jsonl", "-o", "out",
                                         "--gallery", "site", "b.tif", "text.tif", "a.tif"},
                                        work.path(), product.zv());
  EXPECT_EQ(r.code, 1);  // text.tif is refused
  EXPECT_TRUE(Has(r.err,
                  "vorconvert: gallery of 2 pictures written to site/index.html; 1 page not "
                  "converted, listed\n"))
      << r.err;
  const vorconvert_kit::Bytes bytes = vorconvert_kit::ReadFile(work / "site" / "index.html");
  const std::string index(bytes.begin(), bytes.end());
  // A picture's own page takes the picture's stem, so a.tif leads to a.html.
  EXPECT_TRUE(Has(index, "<a href=\"a.html\">")) << index;
  EXPECT_TRUE(Has(index, "b.tif page 1")) << index;
  EXPECT_TRUE(Has(index, "<td class=\"input\">text.tif</td>")) << index;
  EXPECT_TRUE(Has(index,
                  "<td class=\"message\">not in a format vorconvert reads (TIFF, PDF, PNG, JPEG, "
                  "WebP, HEIF, BMP, PNM or GIF)</td>"))
      << index;

  // Makes a second gallery from the report the batch has just written. It runs in the same folder,
  // so that relative paths in the report lead to the same pictures.
  const vorconvert_kit::RunResult g = vorconvert_kit::Run(
      PICINSPECT_EXE, {"gallery", "fromreport", "--report", "report.jsonl"}, work.path(), "");
  ASSERT_EQ(g.code, 0) << g.err;
  const std::vector<std::string> files = vorconvert_kit::Tree(work / "site");
  // The listings are compared before the contents, because the loop below walks only the names
  // found in site and would miss an extra file in fromreport.
  EXPECT_EQ(vorconvert_kit::Tree(work / "fromreport"), files);
  // Two shared files and six for each of the two pictures: 2 + 2 * 6 = 14.
  EXPECT_EQ(files.size(), 14u);  // index, manifest, and per picture a page and five levels
  for (const std::string& f : files) {
    // Every file must agree byte for byte, so nothing in a gallery may depend on which program
    // wrote it or on the folder's name.
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "site" / f), vorconvert_kit::ReadFile(work / "fromreport" / f)) << f;
  }
}

}  // namespace
