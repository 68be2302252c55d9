// Multi-page files that are damaged after or inside a page, made from a
// real writer's file (Ghostscript's tiffg4 of a manual page): every page
// libtiff can still read is converted as a sound file's would be, and the
// damaged one fails with a reason in the batch's words.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"
#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;

struct Strip {
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// The single strip of each page of path.
std::vector<Strip> Strips(const fs::path& path) {
  std::vector<Strip> strips;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return strips;
  do {
    if (TIFFNumberOfStrips(tif) != 1) return {};
    strips.push_back({TIFFGetStrileOffset(tif, 0), TIFFGetStrileByteCount(tif, 0)});
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return strips;
}

class DamagedTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = vorconvert_kit::Missing({"gs", "man", "tiffcp"});
    if (!missing_.empty()) return;
    const fs::path ps = folder_->path() / "ls.ps";
    ASSERT_EQ(std::system(("man -Tps ls > '" + ps.string() + "' 2>/dev/null").c_str()), 0);
    ASSERT_TRUE(
        vorconvert_kit::Tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4",
                              "-r300", "-sOutputFile=multi.tif", ps.string()},
                             folder_->path()));
    strips_ = Strips(folder_->path() / "multi.tif");
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(vorconvert_kit::SharedProduct().ok());
    // The directories come before their strips, page after page.
    ASSERT_GE(strips_.size(), 3u);
    whole_ = vorconvert_kit::ReadFile(folder_->path() / "multi.tif");
  }
  // Converts in (in work) with a report; the pages' ends by page.
  std::vector<BatchReport::PageEnd> Convert(const vorconvert_kit::TempDir& work,
                                            const std::string& in, vorconvert_kit::RunResult& r) {
    r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(),
                            {"-q", "--report", "r.jsonl", "-o", "pics", in}, work.path(),
                            vorconvert_kit::SharedProduct().zv());
    std::vector<BatchReport::PageEnd> ends = vorconvert_kit::ReadEnds(work / "r.jsonl");
    std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.page < b.page; });
    return ends;
  }
  static inline std::string missing_;
  static inline std::vector<Strip> strips_;
  static inline std::unique_ptr<vorconvert_kit::TempDir> folder_ =
      std::make_unique<vorconvert_kit::TempDir>();
  vorconvert_kit::Bytes whole_;
};

TEST_F(DamagedTest, AFileCutShortLosesOnlyTheCutPage) {
  // Cut in the middle of page 3's strip, as head -c does: its directory
  // is whole, its data not, and the directories after it are gone.
  vorconvert_kit::TempDir work;
  const Strip third = strips_[2];
  const uint64_t cut = third.offset + third.bytes / 2;
  testfiles::WriteFile(work / "cut short.tif",
                       vorconvert_kit::Bytes(whole_.begin(), whole_.begin() + cut));

  vorconvert_kit::RunResult r;
  const std::vector<BatchReport::PageEnd> ends = Convert(work, "cut short.tif", r);
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(ends.size(), 3u) << r.err;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const BatchReport::PageEnd& e = ends[page - 1];
    EXPECT_EQ(e.status, BatchReport::Status::kConverted) << e.message;
    EXPECT_EQ(vorconvert_kit::ReadFile(e.output),
              vorconvert_kit::Reference(vorconvert_kit::SharedProduct(), work / "cut short.tif",
                                        page - 1, work.path()));
  }
  const std::string why = "is cut short (" + std::to_string(cut - third.offset) + " of " +
                          std::to_string(third.bytes) + " bytes)";
  EXPECT_EQ(ends[2].status, BatchReport::Status::kFailed);
  EXPECT_EQ(ends[2].message, why);
  EXPECT_NE(r.err.find("vorconvert: cut short.tif page 3: " + why + "\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(ends[2].output));
  EXPECT_EQ(vorconvert_kit::Tree(vorconvert_kit::SharedProduct().temp()),
            std::vector<std::string>{});
}

TEST_F(DamagedTest, DamagedDataIsToldInTheBatchsWordsWithItsRow) {
  struct Case {
    const char* name;
    uint8_t fill;
  };
  for (const Case c : {Case{"ones", 0xFF}, Case{"zeros", 0x00}}) {
    SCOPED_TRACE(c.name);
    vorconvert_kit::TempDir work;
    vorconvert_kit::Bytes damaged = whole_;
    const Strip second = strips_[1];
    std::fill_n(damaged.begin() + static_cast<long>(second.offset + second.bytes / 4), 2000,
                c.fill);
    testfiles::WriteFile(work / "damaged.tif", damaged);

    vorconvert_kit::RunResult r;
    const std::vector<BatchReport::PageEnd> ends = Convert(work, "damaged.tif", r);
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(ends.size(), strips_.size()) << r.err;
    for (const BatchReport::PageEnd& e : ends) {
      if (e.page == 2) {
        EXPECT_EQ(e.status, BatchReport::Status::kFailed);
        EXPECT_EQ(e.message.rfind("its compressed data is damaged (at row ", 0), 0u) << e.message;
      } else {
        EXPECT_EQ(e.status, BatchReport::Status::kConverted) << e.page << ": " << e.message;
      }
    }
    // None of the library's own wording.
    for (const char* library : {"scanline", "Fax4Decode", "strip", "TIFF"}) {
      EXPECT_EQ(r.err.find(library), std::string::npos) << r.err;
    }
  }
}

}  // namespace
