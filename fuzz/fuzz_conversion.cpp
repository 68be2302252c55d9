// A whole TIFF2Vor run on an arbitrary input file: the header check, the TIFF
// reader, and for every file it accepts the picture writer (CopyAndCrop,
// AverageImage with its temporary file, ReducePlane) and the memory manager
// with its swap file behind them.
//
// The product folder is made once with the setup tool; each input is written
// to in.tif and converted to out.pic in-process through System::Run, as the
// program's entry runs it. A run must end with exit code 0 or 1 and leave no
// SWAPFILE. A run that ends with 0 must have written a sound picture file
// (the picture inspector's full check) whose level 0 is the image the reader
// accepted, row for row, and must have deleted its temporary file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/TIFF2Vorlan.h"
#include "fuzz/FuzzSupport.h"
#include "system/LittleEndian.h"
#include "inspect/PictureCheck.h"
#include "inspect/PictureFile.h"

namespace {

fuzz::fs::path product;

// Level 0 of out.pic against the rows the reader took from the input.
void CheckLevel0(const PictureFile::Picture& picture, const uint8_t* input, size_t inputSize) {
  PictureFile::Plan plan;
  const std::string why = PictureFile::PlanLevel(picture, 0, plan);
  if (!why.empty()) fuzz::Fail("level 0 cannot be read: " + why);
  fuzz::Require(plan.width == TIFF2Vorlan::ImageWidth && plan.length == TIFF2Vorlan::ImageLength,
                "level 0 size differs from the input's");
  const uint32_t rowBytes = plan.rowBytes;
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t r = 0; r < plan.length; ++r) {
    uint32_t at = plan.rowOffsets;
    if (!plan.singleRow) {
      uint8_t word[4];
      fuzz::Require(PictureFile::ReadAt(picture, plan.rowOffsets + 4 * r, word, 4),
                    "level 0 row offset missing");
      at = LittleEndian::Get32(word);
    }
    fuzz::Require(PictureFile::ReadAt(picture, at, row.data(), static_cast<uint16_t>(rowBytes)),
                  "level 0 row missing");
    const uint64_t source = static_cast<uint64_t>(static_cast<uint32_t>(TIFF2Vorlan::StripOffset)) +
                            static_cast<uint64_t>(r) * TIFF2Vorlan::StripBytes;
    fuzz::Require(source + rowBytes <= inputSize, "a converted row lies outside the input");
    for (uint32_t b = 0; b < rowBytes; ++b) {
      const uint8_t want = TIFF2Vorlan::Photometric == 1 ? static_cast<uint8_t>(~input[source + b])
                                                         : input[source + b];
      if (row[b] != want)
        fuzz::Fail("level 0 row " + std::to_string(r) + " differs from the input");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterWorkFolder("conversion");
  product = fuzz::MakeProductDir();
  fuzz::UseProductDir(product);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  fuzz::fs::remove("out.pic", ec);
  fuzz::WriteFile("in.tif", data, size);
  const int code = fuzz::RunProgram({"TIFF2Vor", "in.tif", "out.pic"}, TIFF2Vorlan::Main);
  if (code == 0) {
    PictureFile::Picture picture;
    fuzz::Require(PictureFile::Open("out.pic", picture) == PictureFile::Opened::kOk,
                  "a successful run left no picture file");
    const std::vector<std::string> problems = PictureCheck::Check(picture);
    if (!problems.empty()) fuzz::Fail("the picture file fails its check: " + problems[0]);
    CheckLevel0(picture, data, size);
    PictureFile::Close(picture);
    fuzz::Require(fuzz::fs::is_empty(product / "TEMP", ec), "the temporary file was left behind");
  }
  // A stopped run may leave its temporary file (the design keeps it for a
  // stop inside the averaging step); clear it for the next input.
  for (const auto& e : fuzz::fs::directory_iterator(product / "TEMP", ec))
    fuzz::fs::remove(e.path(), ec);
  return 0;
}
