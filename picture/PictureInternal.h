// The level makers of module CreatePICfile, exposed for its own tests. The
// writer (CreatePICfile.cpp) is their only caller in the program.
//
//   CopyAndCrop   level 0: the input rows (or a whole-byte window of them),
//                 complemented when the input's set bits are white;
//   AverageImage  level 1: cells of about 3.125 x 3.125 pixels of level 0,
//                 each rendered white, light, dark or black into three planes;
//   ReducePlane   levels 2 to 5: a nearest-neighbour reduction of one plane.
//
// All of them stop the program with HALT when a transfer comes up short.

#ifndef TIFF2VOR_PICTURE_PICTUREINTERNAL_H_
#define TIFF2VOR_PICTURE_PICTUREINTERNAL_H_

#include <cstdint>
#include <vector>

#include "picture/CreatePICfile.h"
#include "system/FIO.h"
#include "system/Fast.h"

namespace CreatePICfile {

// The work buffers of CopyAndCrop and AverageImage, from the memory manager.
constexpr uint16_t kBlockSize = 12288;
// AverageImage gathers each plane in its own third of the block.
constexpr uint16_t kSectionSize = 4096;

// File operations whose failure would leave a silently wrong picture:
// each stops the program with HALT when the file layer reports a failure
// (or, for a write, fewer bytes than asked).
void WriteWhole(FIO::Handle h, const void* buffer, uint16_t count);
void SeekOrHalt(FIO::Handle h, int32_t position, uint8_t mode);
int32_t PositionOrHalt(FIO::Handle h);
void CloseOrHalt(FIO::Handle h);

// The whole 1484-byte header in structured form, and its stored bytes.
struct PictureDirectory {
  uint16_t entryCount;
  DirEntry entries[kEntryCount];
  uint32_t next;
};
struct PictureHeader {
  uint16_t byteOrder;  // "II"
  uint16_t magic;
  uint32_t firstDirectory;
  PictureDirectory directories[kLevelCount];
};
void EncodeHeader(const PictureHeader& header, uint8_t* bytes);  // kHeaderSize bytes
// Every entry as it stands before any value is known (placeholders).
void InitDirectories(PictureHeader& header);

// Level 0. Writes rows top..bottom-1 of the input, bytes leftByte..
// rightByte-1 of each, at the output's position. The input rows are stride
// bytes apart from firstRow on. HALT when stride is 0 or above kBlockSize,
// when the window is empty or passes the end of a row, when image data is
// missing from the input, and when a write comes up short.
void CopyAndCrop(FIO::Handle input, FIO::Handle output, uint16_t stride, uint16_t photometric,
                 uint16_t leftByte, uint16_t rightByte, uint16_t top, uint16_t bottom,
                 int32_t firstRow);

// The horizontal partition of a row of width pixels into cells by the ratio
// hNum/hDen: one Bin per cell, widths adding up to width, tallies 0.
std::vector<Fast::Bin> BuildCells(uint16_t width, uint16_t hNum, uint16_t hDen);

// Adds the set pixels of a row to the tallies of its cells, as
// Fast::TallyBits (width, row, cells) does, but a byte at a time.
class RowTally {
 public:
  RowTally(const std::vector<Fast::Bin>& cells, uint16_t width);
  void Add(const uint8_t* row, Fast::Bin* cells) const;

 private:
  struct CellMask {
    uint32_t cell;
    uint8_t mask;  // the bits of the byte that the cell covers
  };
  std::vector<uint32_t> byteStart_;  // masks of byte b: byteStart_[b] .. byteStart_[b + 1] - 1
  std::vector<CellMask> masks_;
};

// Resamples rows of width bits by num/den, as Fast::ScaleBitRow does, with
// the choice of source bits made once for all rows of a plane.
class RowScaler {
 public:
  RowScaler(uint16_t num, uint16_t den, uint16_t width);
  uint32_t OutputBits() const { return bits_; }
  // Writes (OutputBits() + 7) / 8 bytes (or, when num = den, the row's
  // (width + 7) / 8 bytes unchanged). Reads only the row's bytes.
  void Scale(const uint8_t* row, uint8_t* out) const;

 private:
  // The eight bits of one output byte come from a run of at most eight
  // source bytes starting at first; bit b is bit offset[b] of that run read
  // as one big-endian number (0 the most significant), when taken is set.
  struct OutputByte {
    uint32_t first;
    uint8_t bytes;
    uint8_t taken;  // a mask over the output bits, 80h for bit 0
    uint8_t offset[8];
  };
  bool copy_;
  uint32_t rowBytes_;
  uint32_t bits_;
  std::vector<OutputByte> out_;
  std::vector<uint32_t> source_;  // of every output bit, for runs too long
};

// Level 1 from level 0 (rows of (width + 7) / 8 bytes at the reader's
// position), written as plane 1, 2, 3 at the output's position, which is
// left at the end of plane 3. Returns the level's size. The planes pass
// through a temporary file in Install::TempDirectory(), deleted at the end.
void AverageImage(FIO::Handle reader, FIO::Handle output, bool halftoned, uint16_t width,
                  uint16_t length, uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen,
                  uint16_t& outLength, uint16_t& outWidth);

// One reduced plane: reads exactly length rows of (width + 7) / 8 bytes from
// the reader and writes the kept rows, scaled by hNum/hDen, to the output.
void ReducePlane(FIO::Handle reader, FIO::Handle output, uint16_t width, uint16_t length,
                 uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen,
                 uint16_t& outLength, uint16_t& outWidth);

// The thumbnail fraction t/u of a level 0 of width x length pixels: the
// smaller of 1350/width and 1350/length, reduced with limit 36. Sizes up to
// 32,767 use the 16-bit rule; larger ones the same rule in 32 bits.
void ThumbnailFraction(uint16_t width, uint16_t length, uint16_t& t, uint16_t& u);

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_PICTUREINTERNAL_H_
