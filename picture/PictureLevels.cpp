// The level makers of CreatePICfile: CopyAndCrop (level 0), AverageImage
// (level 1) and ReducePlane (levels 2 to 5).

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/Install.h"
#include "memory/Memory.h"
#include "picture/PictureInternal.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/System.h"

namespace CreatePICfile {

namespace {

void WriteWhole(FIO::Handle h, const void* buffer, uint16_t count) {
  FIO::WriteBlock(h, buffer, count);
  if (FIO::LastCount != count) HALT();
}

// Reads count bytes; a failed read or fewer than needed stops the program,
// since rows made of stale buffer bytes would be a silently wrong picture.
void ReadAtLeast(FIO::Handle h, void* buffer, uint16_t count, uint16_t needed) {
  FIO::ReadBlock(h, buffer, count);
  if (FIO::FileResult != 0 || FIO::LastCount < needed) HALT();
}

}  // namespace

// ------------------------------------------------------------ CopyAndCrop

void CopyAndCrop(FIO::Handle input, FIO::Handle output, uint16_t stride, uint16_t photometric,
                 uint16_t leftByte, uint16_t rightByte, uint16_t top, uint16_t bottom,
                 int32_t firstRow) {
  // No whole row would fit the block, or the window would reach past a row
  // (and past the block): the reader refuses such files before we get here.
  if (stride == 0 || stride > kBlockSize || leftByte >= rightByte || rightByte > stride ||
      top > bottom)
    HALT();

  void* block = nullptr;
  Memory::BlockHandle handle = 0;
  Memory::AllocateLocked(block, handle, kBlockSize, "CopyAndCrop");
  auto* buffer = static_cast<uint8_t*>(block);

  const uint16_t outRowBytes = rightByte - leftByte;
  const uint16_t rowsPerBuffer = kBlockSize / stride;
  // A window of whole rows leaves each load as one run of bytes.
  const bool wholeRows = leftByte == 0 && rightByte == stride;

  FIO::Seek(input, firstRow, 0);
  FIO::Seek(input, static_cast<int32_t>(static_cast<uint32_t>(top) * stride), 1);

  uint32_t row = top;
  while (row < bottom) {
    const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerBuffer, bottom - row));
    // The last row of a load need not be followed by its padding in the file.
    const uint16_t needed = static_cast<uint16_t>((rows - 1) * stride + rightByte);
    ReadAtLeast(input, buffer, static_cast<uint16_t>(rows * stride), needed);
    if (photometric == 1) {
      for (uint16_t r = 0; r < rows; ++r) {
        uint8_t* p = buffer + r * stride + leftByte;
        for (uint16_t i = 0; i < outRowBytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      }
    }
    if (wholeRows) {
      WriteWhole(output, buffer, static_cast<uint16_t>(rows * stride));
    } else {
      for (uint16_t r = 0; r < rows; ++r) WriteWhole(output, buffer + r * stride + leftByte, outRowBytes);
    }
    row += rows;
  }

  Memory::FreeLocked(block, handle, "CopyAndCrop");
}

// ----------------------------------------------------------- AverageImage

std::vector<Fast::Bin> BuildCells(uint16_t width, uint16_t hNum, uint16_t hDen) {
  std::vector<Fast::Bin> cells;
  cells.reserve(static_cast<size_t>(width) * hNum / (hDen ? hDen : 1) + 2);
  int32_t err = -(hDen / 2);
  uint32_t sum = 0;
  uint16_t current = 0;  // width of the cell being filled
  for (uint32_t x = 0; x < width; ++x) {
    ++current;
    if (err >= 0) {
      cells.push_back({current, 0});
      sum += current;
      current = 0;
      err -= hDen;
    }
    err += hNum;
  }
  if (sum < width) cells.push_back({current, 0});  // the last, partly filled cell
  return cells;
}

namespace {

// Percent of set pixels from which a cell is light, dark, black.
struct Thresholds {
  uint16_t light, dark, black;
};
constexpr Thresholds kPlain{13, 51, 89};
constexpr Thresholds kHalftoned{23, 51, 79};

struct Averager {
  FIO::Handle output;
  FIO::Handle temp;
  Thresholds thresholds;
  std::vector<Fast::Bin> cells;
  uint16_t rowsInBand = 0;
  uint8_t* block = nullptr;
  uint16_t r1 = 0;             // bytes of a level-1 row
  uint16_t rowsPerSection = 0;
  uint16_t sectionLimit = 0;
  uint16_t fill = 0;
  uint16_t outLength = 0;

  void ClearCells() {
    for (Fast::Bin& c : cells) c.tally = 0;
    rowsInBand = 0;
  }

  void WriteBlockToTemp() { WriteWhole(temp, block, kBlockSize); }

  void EmitAveragedRow() {
    uint8_t* plane[kPlaneCount];
    for (uint16_t j = 0; j < kPlaneCount; ++j) {
      plane[j] = block + j * kSectionSize + fill;
      std::memset(plane[j], 0, r1);
    }
    const uint32_t n = static_cast<uint32_t>(cells.size());
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t percent =
          static_cast<uint32_t>(cells[i].tally) * 100 / (static_cast<uint32_t>(cells[i].width) * rowsInBand);
      int j;
      if (percent >= thresholds.black)
        j = 2;
      else if (percent >= thresholds.dark)
        j = 1;
      else if (percent >= thresholds.light)
        j = 0;
      else
        continue;
      plane[j][i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    fill = static_cast<uint16_t>(fill + r1);
    if (fill >= sectionLimit) {
      WriteBlockToTemp();
      fill = 0;
    }
    ++outLength;
  }

  // The temporary file holds whole blocks, each with up to rowsPerSection
  // rows of every plane; a section's rows are consecutive rows of its plane,
  // so each goes to the output in one transfer.
  void CopyPlanesToOutput() {
    FIO::Seek(temp, 0, 0);
    int32_t base = 0;
    FIO::GetPos(output, base);
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    uint32_t left = outLength;
    while (left > 0) {
      ReadAtLeast(temp, block, kBlockSize, kBlockSize);
      const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerSection, left));
      const uint16_t bytes = static_cast<uint16_t>(rows * r1);
      for (uint16_t j = 0; j < kPlaneCount; ++j) {
        FIO::Seek(output, static_cast<int32_t>(static_cast<uint32_t>(base) + j * planeBytes), 0);
        WriteWhole(output, block + j * kSectionSize, bytes);
      }
      base = static_cast<int32_t>(static_cast<uint32_t>(base) + bytes);
      left -= rows;
    }
  }
};

// Level-0 rows are read several at a time into a buffer of this size (or
// one row, when a row is longer).
constexpr uint16_t kLoadBytes = 8192;

}  // namespace

void AverageImage(FIO::Handle reader, FIO::Handle output, bool halftoned, uint16_t width,
                  uint16_t length, uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen,
                  uint16_t& outLength, uint16_t& outWidth) {
  Averager a;
  a.output = output;
  a.thresholds = halftoned ? kHalftoned : kPlain;

  void* block = nullptr;
  Memory::BlockHandle handle = 0;
  Memory::AllocateLocked(block, handle, kBlockSize, "AverageImage");
  a.block = static_cast<uint8_t*>(block);
  Fast::FillBlock(a.block, kBlockSize, 0);  // the last block goes out whole

  char tempName[128] = {};
  a.temp = FIO::CreateTemp(Install::TempDirectory(), tempName);
  if (a.temp < 0) HALT();

  a.cells = BuildCells(width, hNum, hDen);
  outLength = 0;
  outWidth = static_cast<uint16_t>(a.cells.size());
  a.r1 = static_cast<uint16_t>((a.cells.size() + 7) / 8);
  // A level-1 row must fit a section (at most 2,622 bytes at 576/1800).
  if (a.r1 == 0 || a.r1 > kSectionSize) HALT();
  a.rowsPerSection = kSectionSize / a.r1;
  a.sectionLimit = static_cast<uint16_t>(a.rowsPerSection * a.r1);
  a.ClearCells();

  const uint16_t rowBytes = static_cast<uint16_t>((width + 7u) / 8);
  const uint16_t rowsPerLoad = std::max<uint16_t>(1, kLoadBytes / rowBytes);
  std::vector<uint8_t> rows(static_cast<size_t>(rowsPerLoad) * rowBytes);

  int32_t err = 0;
  uint32_t done = 0;
  while (done < length) {
    const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(rowsPerLoad, length - done));
    const uint16_t bytes = static_cast<uint16_t>(count * rowBytes);
    ReadAtLeast(reader, rows.data(), bytes, bytes);
    for (uint16_t r = 0; r < count; ++r) {
      Fast::TallyBits(width, rows.data() + r * rowBytes, a.cells.data());
      ++a.rowsInBand;
      if (err >= 0) {
        a.EmitAveragedRow();
        a.ClearCells();
        err -= vDen;
      }
      err += vNum;
    }
    done += count;
  }
  if (a.fill > 0) a.WriteBlockToTemp();

  a.CopyPlanesToOutput();
  outLength = a.outLength;

  FIO::Close(a.temp);
  FIO::Delete(tempName);
  Memory::FreeLocked(block, handle, "AverageImage");
}

// ------------------------------------------------------------ ReducePlane

namespace {
// The design's 1,000-byte row buffers, grown when one row is longer.
constexpr uint16_t kReduceBuffer = 1000;
// Reduced rows are gathered and written in runs of up to this many bytes.
constexpr uint16_t kReduceOutput = 4096;
}  // namespace

void ReducePlane(FIO::Handle reader, FIO::Handle output, uint16_t width, uint16_t length,
                 uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen,
                 uint16_t& outLength, uint16_t& outWidth) {
  outLength = 0;
  int32_t err = -(vDen / 2);
  const uint16_t rowBytes = static_cast<uint16_t>((width + 7u) / 8);
  const uint16_t newWidth =
      static_cast<uint16_t>(Fast::MulDiv(static_cast<int16_t>(width), static_cast<int16_t>(hNum),
                                         static_cast<int16_t>(hDen)));
  const uint16_t newRowBytes = static_cast<uint16_t>((newWidth + 7u) / 8);

  const uint16_t rowsPerLoad = rowBytes == 0 ? 1 : std::max<uint16_t>(1, kReduceBuffer / rowBytes);
  std::vector<uint8_t> in(std::max<size_t>(1, static_cast<size_t>(rowsPerLoad) * rowBytes));
  const uint16_t outCapacity = std::max<uint16_t>(kReduceOutput, newRowBytes);
  std::vector<uint8_t> out(std::max<size_t>(1, outCapacity));
  uint16_t outFill = 0;
  auto flush = [&] {
    if (outFill > 0) WriteWhole(output, out.data(), outFill);
    outFill = 0;
  };

  uint16_t loaded = 0;  // rows of the current load
  uint16_t pos = 0;     // row within it
  for (uint32_t row = 0; row < length; ++row) {
    if (pos >= loaded) {
      loaded = static_cast<uint16_t>(std::min<uint32_t>(rowsPerLoad, length - row));
      const uint16_t bytes = static_cast<uint16_t>(loaded * rowBytes);
      if (bytes > 0) ReadAtLeast(reader, in.data(), bytes, bytes);
      pos = 0;
    }
    if (err >= 0) {
      if (newRowBytes > 0) {
        if (outFill + newRowBytes > outCapacity) flush();
        Fast::ScaleBitRow(hNum, hDen, in.data() + pos * rowBytes, width, out.data() + outFill);
        outFill = static_cast<uint16_t>(outFill + newRowBytes);
      }
      ++outLength;
      err -= vDen;
    }
    err += vNum;
    ++pos;
  }
  flush();
  outWidth = newWidth;
}

}  // namespace CreatePICfile
