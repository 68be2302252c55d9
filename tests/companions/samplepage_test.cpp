// samplepage's files: a page libtiff reads as written, put in place only
// when complete; a failure names the file and the system's reason and
// leaves a previous file as it was and no temporary file.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

using testfiles::Bytes;

// Each test runs in a TempDir of its own, so a listing of the folder shows what the program left
// there.
class Samplepage : public testing::Test {
 protected:
  // The program runs inside dir_, so the arguments can be plain relative names, and its messages
  // are expected to repeat them unchanged.
  testfiles::Outcome Run(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0) {
    return testfiles::RunProgram(SAMPLEPAGE_EXE, args,
                                 {.cwd = dir_.path(), .fileSizeLimit = fileSizeLimit});
  }
  testfiles::TempDir dir_;
  // Three bytes that are no TIFF file: if the program left them in place, TIFFOpen in the first
  // test would return null.
  const Bytes previous_ = {'o', 'l', 'd'};
};

TEST_F(Samplepage, WritesThePageItIsAskedFor) {
  testfiles::WriteFile(dir_ / "page.tif", previous_);
  const testfiles::Outcome o = Run(
      {"page.tif", "--width", "333", "--length", "75", "--rows-per-strip", "75", "--min-is-black"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  TIFF* t = TIFFOpen((dir_ / "page.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t width = 0, length = 0, rows = 0;
  // Starts at 9, neither min-is-white (0) nor min-is-black (1), because TIFFGetField leaves the
  // variable alone when the tag is absent.
  uint16_t photometric = 9;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFClose(t);
  EXPECT_EQ(width, 333u);
  EXPECT_EQ(length, 75u);
  EXPECT_EQ(rows, 75u);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(testfiles::List(dir_.path()), std::vector<std::string>{"page.tif"});
}

TEST_F(Samplepage, FailuresNameTheFileAndTheReason) {
  testfiles::WriteFile(dir_ / "page.tif", previous_);
  std::filesystem::create_directory(dir_ / "folder");
  struct Failure {
    std::vector<std::string> args;
    uint64_t fileSizeLimit;
    std::string err;
  };
  // The messages end in the system's texts for ENOENT, EISDIR and EFBIG. Only the last case sets a
  // size limit, and it aims at a file that already exists.
  const Failure failures[] = {
      {{"nodir/x.tif"}, 0, "samplepage: cannot create nodir/x.tif: No such file or directory\n"},
      {{"folder"}, 0, "samplepage: cannot create folder: Is a directory\n"},
      {{"page.tif"}, 20000, "samplepage: cannot write page.tif: File too large\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.args[0]);
    const testfiles::Outcome o = Run(f.args, f.fileSizeLimit);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, f.err);
    // The cases share one folder, so a file left behind by one would also fail the checks of those
    // after it.
    EXPECT_EQ(testfiles::List(dir_.path()), (std::vector<std::string>{"folder", "page.tif"}));
    EXPECT_EQ(testfiles::ReadFile(dir_ / "page.tif"), previous_);
  }
}

}  // namespace
