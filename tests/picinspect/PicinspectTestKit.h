// Shared by the inspector's tests: a fresh current work folder per test, picture
// files assembled by hand from the layout constants or written by the real
// writer from TIFFs made with libtiff, PNG files decoded with libpng, and the
// picinspect program run as a real process.

#ifndef TIFF2VOR_TESTS_PICINSPECT_PICINSPECTTESTKIT_H_
#define TIFF2VOR_TESTS_PICINSPECT_PICINSPECTTESTKIT_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/BilevelTiff.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace picinspect_kit {

using testfiles::Bitmap;
// Patches of varying density, so that level 1 gets every tone.
Bitmap RandomBitmap(uint32_t w, uint32_t h, uint32_t seed);

// A four-tone level: tone[y * width + x] is 0 white, 1 light, 2 dark, 3 black.
struct ToneLevel {
  uint32_t width = 0, length = 0;
  std::vector<uint8_t> tone;
  static ToneLevel Random(uint32_t w, uint32_t h, uint32_t seed);
  // The three planes: plane j (0 light, 1 dark, 2 black) has the pixels of
  // tone j + 1 set.
  Bitmap Plane(int j) const;
};

// A picture file as the writer lays it out, with its content chosen freely.
struct HandPicture {
  Bitmap level0;
  std::array<ToneLevel, 5> reduced;  // levels 1 to 5
  std::string description, make, model;
};
std::vector<uint8_t> Assemble(const HandPicture& picture);
// A small picture with every tone in level 1, a two-row level 0, short and
// long texts, and an empty level 4.
HandPicture SamplePicture();

// Little-endian access to file bytes.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at);
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// An 8-bit grayscale image decoded with libpng.
struct Gray {
  uint32_t width = 0, length = 0;
  int bitDepth = 0, colorType = -1;
  std::vector<uint8_t> pixels;
};
bool DecodePng(const std::string& path, Gray& out);

// What a run of the program gave.
using testfiles::Outcome;

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> ReadFile(const std::string& name) const;

  // Problems that the checker finds in the file.
  std::vector<std::string> CheckFile(const std::string& name) const;
  std::vector<std::string> CheckBytes(const std::vector<uint8_t>& bytes) const;

  // Writes image as a one-row-per-strip TIFF with libtiff and converts it
  // with the real writer inside System::Run; returns the writer's exit code.
  int Convert(const Bitmap& image, const std::string& out, const std::string& description = "",
              const std::string& make = "", const std::string& model = "", bool halftoned = false);

  // Runs picinspect with args (each passed as one argument) in the work
  // directory.
  Outcome Run(const std::vector<std::string>& args) const;

  // The writer's memory manager keeps its swap file in the current folder.
  testfiles::ScratchDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

}  // namespace picinspect_kit

#endif  // TIFF2VOR_TESTS_PICINSPECT_PICINSPECTTESTKIT_H_
