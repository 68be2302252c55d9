// Shared by the picture writer's tests: a fresh current work folder per
// test, input TIFFs written by libtiff, conversions and other bodies run
// inside System::Run, and the finished picture file read back by libtiff.

#ifndef TIFF2VOR_TESTS_PICTURE_PICTURETESTKIT_H_
#define TIFF2VOR_TESTS_PICTURE_PICTURETESTKIT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/BilevelTiff.h"
#include "tests/common/TestFiles.h"

namespace picture_kit {

using testfiles::Bitmap;
// Blobs of varying density, so that every tone occurs.
Bitmap RandomBitmap(uint32_t w, uint32_t h, uint32_t seed);

// What libtiff gives back for one directory of a picture file.
struct Level {
  uint32_t width = 0, length = 0, subfileType = 0, rowsPerStrip = 0;
  uint16_t samples = 0, planar = 0, photometric = 0;
  std::vector<uint64_t> offsets, byteCounts;
  std::vector<std::vector<uint8_t>> strips;  // raw bytes of each strip
  bool viaLibtiff = false;                   // else read by hand: libtiff refuses empty levels
};

// One call of the writer.
struct Job {
  std::string in, out;
  bool halftoned = false;
  std::string description, make, model;
  uint16_t photometric = 0, stripBytes = 0;
  uint16_t left = 0, right = 0, top = 0, bottom = 0;  // used when area
  int32_t stripOffset = 0;
  bool area = false;
};

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string TempDir() const { return (dir_ / "tmp").string() + "/"; }

  // Writes image as a TIFF with one row per strip; fills the job's input
  // fields (name, stride, first row offset, photometric, whole window).
  Job WriteInput(const Bitmap& image, uint16_t photometric = 0, const std::string& name = "in.tif");
  // Runs the writer inside System::Run; returns the exit code.
  int Convert(const Job& job);
  // The same, with the nth file operation of the writer failing in the
  // kind's way; struck tells whether the writer got that far.
  int ConvertWithFault(const Job& job, platform::faults::Kind kind, uint32_t n, bool& struck);
  // Runs body inside System::Run with the temporary directory set; returns
  // the exit code.
  int RunBody(const std::function<void()>& body);
  // All directories of a picture file, through libtiff.
  std::vector<Level> ReadPicture(const std::string& name);
  std::vector<uint8_t> ReadBytes(const std::string& name);

  // The memory manager keeps its swap file in the current folder.
  testfiles::ScratchDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

// Reference renderings, computed pixel by pixel with no buffering.
// Level 1 of a level 0 image: the three planes, each rows of (n + 7) / 8
// bytes, and their width and length.
struct Planes {
  uint32_t width = 0, length = 0;
  std::vector<uint8_t> plane[3];
};
Planes ReferenceLevel1(const Bitmap& level0, bool halftoned);
Planes ReferenceReduce(const Planes& level1, uint32_t hNum, uint32_t hDen);

}  // namespace picture_kit

#endif  // TIFF2VOR_TESTS_PICTURE_PICTURETESTKIT_H_
