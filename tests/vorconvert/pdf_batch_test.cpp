// vorconvert on PDF files made by real writers: a scanned page wrapped by
// tiff2pdf or img2pdf gives the reference route's picture of the TIFF page
// it came from, byte for byte; a typeset page converts at --dpi without a
// threshold; encrypted, damaged and too large files are reported, each on
// its own line, while the good pages convert.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> ReadReport(const fs::path& p) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Ghostscript's fax device on a small page of text and shapes.
bool ScanPage(const fs::path& dir, const std::string& name) {
  return vorconvert_kit::Tool(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r150",
       "-dDEVICEWIDTHPOINTS=300", "-dDEVICEHEIGHTPOINTS=200", "-sOutputFile=" + name, "-c",
       "/Times-Roman findfont 24 scalefont setfont 20 150 moveto (Scanned) show "
       "30 20 120 60 rectfill showpage"},
      dir);
}

// A letter page of text, typeset by Ghostscript.
bool TypesetPage(const fs::path& dir, const std::string& name) {
  std::ofstream(dir / "page.ps") << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                                    "/Times-Roman findfont 18 scalefont setfont\n"
                                    "72 700 moveto (A typeset letter) show showpage\n";
  return vorconvert_kit::Tool({"ps2pdf", "page.ps", name}, dir);
}

TEST(PdfBatch, ScannedPdfGivesTheTiffPagesPicture) {
  if (const std::string why = vorconvert_kit::Missing({"gs", "tiff2pdf", "img2pdf"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  ASSERT_TRUE(product.ok());
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(ScanPage(work.path(), "scan.tif"));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiff2pdf", "-o", "tiff2pdf.pdf", "scan.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"img2pdf", "-o", "img2pdf.pdf", "scan.tif"}, work.path()));
  const vorconvert_kit::RunResult run =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", "out", "tiff2pdf.pdf", "img2pdf.pdf"},
                 work.path(), product.zv());
  ASSERT_EQ(run.code, 0) << run.err;
  fs::create_directories(work / "reference");
  const vorconvert_kit::Bytes reference =
      vorconvert_kit::Reference(product, work / "scan.tif", 0, work / "reference");
  ASSERT_FALSE(reference.empty());
  for (const char* picture : {"out/tiff2pdf.pic", "out/img2pdf.pic"}) {
    SCOPED_TRACE(picture);
    EXPECT_TRUE(vorconvert_kit::ReadFile(work / picture) == reference);
  }
}

// qpdf's --rotate turns the shown page; until the batch turns rows, such a
// scan is not converted rather than converted as stored.
// A scan turned by /Rotate 90 stands as shown: as its TIFF page of
// orientation 6 (the page's top row shown as its right column) does.
TEST(PdfBatch, TurnedScanStandsAsShown) {
  if (const std::string why = vorconvert_kit::Missing({"gs", "tiff2pdf", "qpdf", "tiffset"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(ScanPage(work.path(), "scan.tif"));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiff2pdf", "-o", "scan.pdf", "scan.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"qpdf", "--rotate=+90", "scan.pdf", "turned.pdf"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"cp", "scan.tif", "turned.tif"}, work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffset", "-s", "274", "6", "turned.tif"}, work.path()));
  const vorconvert_kit::RunResult run = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", "out", "turned.pdf"},
                                          work.path(), vorconvert_kit::SharedProduct().zv());
  ASSERT_EQ(run.code, 0) << run.err;
  const vorconvert_kit::RunResult tiff = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-o", "tiff", "turned.tif"},
                                           work.path(), vorconvert_kit::SharedProduct().zv());
  ASSERT_EQ(tiff.code, 0) << tiff.err;
  const vorconvert_kit::Bytes picture = vorconvert_kit::ReadFile(work / "out" / "turned.pic");
  EXPECT_FALSE(picture.empty());
  EXPECT_EQ(picture, vorconvert_kit::ReadFile(work / "tiff" / "turned.pic"));
}

TEST(PdfBatch, TypesetPageAtDpiWithoutThreshold) {
  if (const std::string why = vorconvert_kit::Missing({"ps2pdf"}); !why.empty()) GTEST_SKIP() << why;
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(TypesetPage(work.path(), "letter.pdf"));
  struct Case {
    std::vector<std::string> args;
    uint32_t width, length;
  };
  const Case cases[] = {
      {{"--dpi", "100"}, 850, 1100},
      {{}, 2550, 3300},
      {{"--dpi", "72", "--threshold", "auto"}, 612, 792},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "--report", "r.jsonl", "-o", "out", "letter.pdf"};
    args.insert(args.begin(), c.args.begin(), c.args.end());
    fs::remove_all(work / "out");
    const vorconvert_kit::RunResult run = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, work.path(), product.zv());
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<nlohmann::json> report = ReadReport(work / "r.jsonl");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["status"], "converted");
    EXPECT_EQ(report[0]["width"], c.width);
    EXPECT_EQ(report[0]["length"], c.length);
    EXPECT_TRUE(fs::exists(work / "out" / "letter.pic"));
  }
}

// Encrypted, damaged, too large at the dpi: a line each, the good pages
// converted, exit 1; -r finds PDF files in any letter case.
TEST(PdfBatch, RefusalsBesideGoodPages) {
  if (const std::string why = vorconvert_kit::Missing({"ps2pdf", "qpdf"}); !why.empty()) GTEST_SKIP() << why;
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  fs::create_directories(work / "in");
  ASSERT_TRUE(TypesetPage(work / "in", "good.PDF"));
  ASSERT_TRUE(vorconvert_kit::Tool(
      {"qpdf", "--encrypt", "user", "owner", "256", "--", "good.PDF", "locked.pdf"}, work / "in"));
  std::ofstream(work / "in" / "damaged.pdf") << "%PDF-1.4\nnot a PDF file at all\n";
  const vorconvert_kit::RunResult run =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "-r", "--report", "r.jsonl", "-o", "out", "in"},
                 work.path(), product.zv());
  EXPECT_EQ(run.code, 1);
  std::map<std::string, nlohmann::json> byInput;
  for (const nlohmann::json& j : ReadReport(work / "r.jsonl")) byInput[j["input"]] = j;
  ASSERT_EQ(byInput.size(), 3u);
  EXPECT_EQ(byInput["in/good.PDF"]["status"], "converted");
  EXPECT_EQ(byInput["in/locked.pdf"]["message"], "is encrypted; a password is not supported");
  EXPECT_NE(byInput["in/damaged.pdf"]["message"].get<std::string>().find("trailer"),
            std::string::npos)
      << byInput["in/damaged.pdf"];
  EXPECT_TRUE(fs::exists(work / "out" / "good.pic"));
  EXPECT_EQ(vorconvert_kit::Tree(work / "out"), std::vector<std::string>{"good.pic"});

  const vorconvert_kit::RunResult large =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(),
                 {"-q", "--dpi", "6000", "--report", "big.jsonl", "-o", "big", "in/good.PDF"},
                 work.path(), product.zv());
  EXPECT_EQ(large.code, 1);
  const std::vector<nlohmann::json> report = ReadReport(work / "big.jsonl");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["status"], "refused");
  EXPECT_EQ(report[0]["message"],
            "is 51000 x 66000 pixels at 6000 dpi; a picture holds at most 65535 x 65535, which "
            "5957 dpi fits");
}

}  // namespace
