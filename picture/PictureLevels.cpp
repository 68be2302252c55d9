// The level makers of CreatePICfile: CopyAndCrop (level 0), AverageImage
// (level 1) and ReducePlane (levels 2 to 5).

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "database/Install.h"
#include "memory/Memory.h"
#include "picture/Lanes.h"
#include "picture/PictureInternal.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/System.h"

namespace CreatePICfile {

Gather::Gather(FIO::Handle h, uint32_t position)
    : h_(h),
      start_(position),
      limit_(kAlign - position % kAlign),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kAlign)) {}

Gather::Gather(FIO::Handle h) : Gather(h, static_cast<uint32_t>(PositionWatched(h))) {
  alone_ = true;
}

void Gather::Put(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (fill_ == 0 && count >= limit_) {
      // A whole stretch up to the boundary: written from where it is, the
      // same write the held bytes would have made.
      if (!alone_) SeekWatched(h_, static_cast<int32_t>(start_), FIO::kFromStart);
      WriteWatched(h_, p, static_cast<uint16_t>(limit_));
      start_ += limit_;
      p += limit_;
      count -= limit_;
      limit_ = kAlign;
      continue;
    }
    const uint32_t n = std::min(count, limit_ - fill_);
    std::memcpy(buffer_.get() + fill_, p, n);
    fill_ += n;
    p += n;
    count -= n;
    if (fill_ == limit_) Flush();
  }
}

void Gather::Flush() {
  if (fill_ > 0) {
    if (!alone_) SeekWatched(h_, static_cast<int32_t>(start_), FIO::kFromStart);
    WriteWatched(h_, buffer_.get(), static_cast<uint16_t>(fill_));
  }
  start_ += fill_;
  fill_ = 0;
  limit_ = kAlign - start_ % kAlign;
}

namespace {

// Reads count bytes; a failed read or fewer than needed stops the program,
// since rows made of stale buffer bytes would be a silently wrong picture.
void ReadAtLeast(FIO::Handle h, void* buffer, uint16_t count, uint16_t needed) {
  FIO::ReadBlock(h, buffer, count);
  if (FIO::FileResult != 0 || FIO::LastCount < needed) FailedOn(h, "read");
}

}  // namespace

// ------------------------------------------------------------ CopyAndCrop

namespace {
// Rows are read in loads of as many whole rows as fit this many bytes: the
// most a transfer of the file layer holds that is a whole number of 4 KB
// pages (and of the temporary file's blocks). The host moves large
// transfers at a fraction of the cost per byte of 12 KB ones.
constexpr uint16_t kLargestLoad = 61440;
constexpr uint16_t kInputLoad = kLargestLoad;
}  // namespace

void CopyAndCrop(FIO::Handle input, FIO::Handle output, uint16_t stride, uint16_t photometric,
                 uint16_t leftByte, uint16_t rightByte, uint16_t top, uint16_t bottom,
                 int32_t firstRow) {
  // No whole row would fit the block, or the window would reach past a row
  // (and past the block): the reader refuses such files before we get here.
  if (stride == 0 || stride > kBlockSize || leftByte >= rightByte || rightByte > stride ||
      top > bottom)
    HALT();

  const uint16_t rowsPerBuffer = kInputLoad / stride;
  const auto load =
      std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(rowsPerBuffer) * stride);
  uint8_t* const buffer = load.get();

  const uint16_t outRowBytes = rightByte - leftByte;
  // A window of whole rows leaves each load as one run of bytes.
  const bool wholeRows = leftByte == 0 && rightByte == stride;

  SeekWatched(input, firstRow, FIO::kFromStart);
  SeekWatched(input, static_cast<int32_t>(static_cast<uint32_t>(top) * stride), FIO::kFromCurrent);

  Gather out(output);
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
      out.Put(buffer, static_cast<uint32_t>(rows) * stride);
    } else {
      for (uint16_t r = 0; r < rows; ++r) out.Put(buffer + r * stride + leftByte, outRowBytes);
    }
    row += rows;
  }
  out.Flush();
}

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

}  // namespace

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

// The tone (0 white, 1 light, 2 dark, 3 black) of a cell with count set
// pixels among area: percent = count * 100 DIV area reaches a threshold T
// exactly when count * 100 >= T * area.
uint32_t ToneOf(const Thresholds& t, uint32_t count, uint32_t area) {
  const uint32_t hundredths = count * 100;
  return (hundredths >= t.light * area) + (hundredths >= t.dark * area) +
         (hundredths >= t.black * area);
}

constexpr uint32_t kBlocksPerTransfer = kLargestLoad / kBlockSize;
constexpr uint32_t kRunBytes = kBlocksPerTransfer * kBlockSize;

struct Averager {
  FIO::Handle output;
  FIO::Handle temp;
  Thresholds thresholds;
  std::vector<Fast::Bin> cells;
  BandTally* tally = nullptr;
  // By bytes (BandTally::ByBytes), the band's count of each cell, 0 again
  // once the level-1 row is made; padded to whole groups of eight. Eight
  // cells are toned at once: for each band length up to mostRows and each
  // group of eight cells, the least counts that make them light, dark and
  // black, as 8-bit lanes.
  std::vector<uint8_t> counts;
  uint32_t mostRows = 0;
  std::vector<std::vector<uint64_t>> limits;
  uint16_t rowsInBand = 0;
  uint8_t* block = nullptr;
  uint16_t r1 = 0;  // bytes of a level-1 row
  uint16_t rowsPerSection = 0;
  uint16_t sectionLimit = 0;
  uint16_t fill = 0;
  uint16_t outLength = 0;
  // Whole blocks on their way to and from the temporary file, which moves
  // them kBlocksPerTransfer (5) at a time: the file holds the same sequence
  // of blocks, in a fifth of the transfers.
  std::unique_ptr<uint8_t[]> run = std::make_unique_for_overwrite<uint8_t[]>(kRunBytes);
  uint32_t runBlocks = 0;     // held in run, not yet written
  uint32_t blocksInTemp = 0;  // written

  void WriteBlockToTemp() {
    std::memcpy(run.get() + runBlocks * kBlockSize, block, kBlockSize);
    if (++runBlocks == kBlocksPerTransfer) WriteRunToTemp();
  }
  void WriteRunToTemp() {
    if (runBlocks == 0) return;
    WriteWatched(temp, run.get(), static_cast<uint16_t>(runBlocks * kBlockSize));
    blocksInTemp += runBlocks;
    runBlocks = 0;
  }

  // A word a group for its light limits, then for its dark ones, then for
  // its black ones (as BandTally::Tone takes them). Cells past the last are
  // never reached, nor are the counts of the others above 126.
  const uint64_t* LimitsFor(uint32_t rows) {
    if (limits.size() <= rows) limits.resize(rows + 1);
    std::vector<uint64_t>& l = limits[rows];
    if (!l.empty()) return l.data();
    l.assign(3 * static_cast<size_t>(r1), 0);
    const uint32_t n = static_cast<uint32_t>(cells.size());
    const uint16_t percents[3] = {thresholds.light, thresholds.dark, thresholds.black};
    for (uint32_t i = 0; i < 8u * r1; ++i) {
      const uint32_t area = i < n ? cells[i].width * rows : 0;
      for (uint32_t t = 0; t < 3; ++t) {
        // The least count with count * 100 >= percent * area; a cell
        // without set pixels stays white.
        const uint64_t least = i < n ? std::max<uint32_t>(1, (percents[t] * area + 99) / 100) : 127;
        l[t * r1 + i / 8] |= least << (8 * (i % 8));
      }
    }
    return l.data();
  }

  // One level-1 row from the band's counts; leaves the counts (or the
  // tallies) 0 and the band empty for the next.
  void EmitAveragedRow() {
    uint8_t* plane[kPlaneCount];
    for (uint16_t j = 0; j < kPlaneCount; ++j) {
      plane[j] = block + j * kSectionSize + fill;
      std::memset(plane[j], 0, r1);
    }
    if (tally->ByBytes()) {
      if (rowsInBand > mostRows) HALT();  // the counts could have passed their lanes
      tally->TakeBand(counts.data());
      tally->Tone(counts.data(), LimitsFor(rowsInBand), r1, plane);
      FinishRow();
      return;
    }
    // Cell by cell from the tallies; a cell without set pixels is white.
    std::vector<Fast::Bin>& bins = tally->Bins();
    for (uint32_t i = 0; i < bins.size(); ++i) {
      const uint32_t count = bins[i].tally;
      if (count == 0) continue;
      bins[i].tally = 0;
      const uint32_t tone =
          ToneOf(thresholds, count, static_cast<uint32_t>(cells[i].width) * rowsInBand);
      if (tone != 0) plane[tone - 1][i / 8] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    FinishRow();
  }

  void FinishRow() {
    rowsInBand = 0;
    fill = static_cast<uint16_t>(fill + r1);
    if (fill >= sectionLimit) {
      WriteBlockToTemp();
      fill = 0;
    }
    ++outLength;
  }

  // The temporary file holds whole blocks, each with up to rowsPerSection
  // rows of every plane; a section's rows are consecutive rows of its plane,
  // and the planes are gathered each for its own stretch of the output.
  void CopyPlanesToOutput() {
    SeekWatched(temp, 0, FIO::kFromStart);
    const uint32_t base = static_cast<uint32_t>(PositionWatched(output));
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    std::vector<Gather> planes;
    planes.reserve(kPlaneCount);
    for (uint32_t j = 0; j < kPlaneCount; ++j) planes.emplace_back(output, base + j * planeBytes);
    uint32_t left = outLength;
    uint32_t blocksLeft = blocksInTemp;
    while (left > 0) {
      // More rows than the blocks written hold: the temporary file has lost
      // some, and HALT follows from the short read.
      const uint32_t blocks = std::max<uint32_t>(1, std::min(blocksLeft, kBlocksPerTransfer));
      const uint16_t bytes = static_cast<uint16_t>(blocks * kBlockSize);
      ReadAtLeast(temp, run.get(), bytes, bytes);
      blocksLeft -= std::min(blocksLeft, blocks);
      for (uint32_t b = 0; b < blocks && left > 0; ++b) {
        const uint8_t* from = run.get() + b * kBlockSize;
        const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerSection, left));
        for (uint32_t j = 0; j < kPlaneCount; ++j)
          planes[j].Put(from + j * kSectionSize, static_cast<uint32_t>(rows) * r1);
        left -= rows;
      }
    }
    for (Gather& g : planes) g.Flush();
    SeekWatched(output, static_cast<int32_t>(base + kPlaneCount * planeBytes),
               FIO::kFromStart);  // behind plane 3
  }
};

// Level-0 rows are read several at a time into a buffer of this size (or
// one row, when a row is longer).
constexpr uint16_t kLoadBytes = kLargestLoad;

}  // namespace

namespace {

// The most level-0 rows of a band that becomes a level-1 row. The
// accumulator makes a row of the first band's one row, then of every band
// at which it has gained vDen by steps of vNum: ceil(vDen / vNum) rows at
// most, which vDen / vNum + 2 bounds with a row to spare. Without vNum only
// the first band is made a row.
uint32_t MostRowsInBand(uint16_t vNum, uint16_t vDen) { return vNum == 0 ? 1 : vDen / vNum + 2u; }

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
  if (a.temp < 0) FileFailure("create", "temporary file in", Install::TempDirectory());
  KeepTemporary(tempName);
  WatchFile(a.temp, "temporary file", "write", tempName);

  a.cells = BuildCells(width, hNum, hDen);
  outLength = 0;
  outWidth = static_cast<uint16_t>(a.cells.size());
  a.r1 = static_cast<uint16_t>((a.cells.size() + 7) / 8);
  // A level-1 row must fit a section (at most 2,622 bytes at 576/1800).
  if (a.r1 == 0 || a.r1 > kSectionSize) HALT();
  a.rowsPerSection = kSectionSize / a.r1;
  a.sectionLimit = static_cast<uint16_t>(a.rowsPerSection * a.r1);
  a.counts.assign(8 * static_cast<size_t>(a.r1) + BandTally::SpareCounts(), 0);

  a.mostRows = MostRowsInBand(vNum, vDen);
  BandTally tally(a.cells, width, a.mostRows);
  a.tally = &tally;
  const uint16_t rowBytes = static_cast<uint16_t>((width + 7u) / 8);
  const uint16_t rowsPerLoad = std::max<uint16_t>(1, kLoadBytes / rowBytes);
  // Every byte is read before it is used: no need to clear the buffer.
  const auto rows =
      std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(rowsPerLoad) * rowBytes);

  int32_t err = 0;
  uint32_t done = 0;
  while (done < length) {
    const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(rowsPerLoad, length - done));
    const uint16_t bytes = static_cast<uint16_t>(count * rowBytes);
    ReadAtLeast(reader, rows.get(), bytes, bytes);
    for (uint16_t r = 0; r < count; ++r) {
      tally.AddRow(rows.get() + r * rowBytes);
      ++a.rowsInBand;
      if (err >= 0) {
        a.EmitAveragedRow();  // and starts the next band
        err -= vDen;
      }
      err += vNum;
    }
    done += count;
  }
  if (a.fill > 0) a.WriteBlockToTemp();
  a.WriteRunToTemp();

  a.CopyPlanesToOutput();
  outLength = a.outLength;

  // The planes are out; a temporary file that cannot be closed or deleted
  // does not make the picture wrong. A delete refused once is tried again,
  // so that a finished conversion leaves no temporary file.
  ForgetFile(a.temp);
  FIO::Close(a.temp);
  FIO::Delete(tempName);
  if (FIO::FileResult != 0) FIO::Delete(tempName);
  if (FIO::FileResult == 0) DropTemporary(tempName);  // else the end tries again
  Memory::FreeLocked(block, handle, "AverageImage");
}

// ------------------------------------------------------------ ReducePlane

namespace {
// Level-1 rows are read in loads of up to this many bytes (at least one
// row); level 1 is read four times, once for each reduced level.
constexpr uint16_t kReduceBuffer = kLargestLoad;
// Reduced rows are put together in runs of up to this many bytes.
constexpr uint16_t kReduceOutput = 8192;
}  // namespace

void ReducePlane(FIO::Handle reader, FIO::Handle output, const RowScaler& scaler, uint16_t length,
                 uint16_t vNum, uint16_t vDen, uint16_t& outLength, uint16_t& outWidth) {
  const uint16_t width = scaler.Width();
  outLength = 0;
  int32_t err = -(vDen / 2);
  const uint16_t rowBytes = static_cast<uint16_t>((width + 7u) / 8);
  const uint16_t newWidth = static_cast<uint16_t>(Fast::MulDiv(static_cast<int16_t>(width),
                                                               static_cast<int16_t>(scaler.Num()),
                                                               static_cast<int16_t>(scaler.Den())));
  const uint16_t newRowBytes = static_cast<uint16_t>((newWidth + 7u) / 8);

  const uint16_t rowsPerLoad = rowBytes == 0 ? 1 : std::max<uint16_t>(1, kReduceBuffer / rowBytes);
  // Both buffers are written before they are read.
  const auto in = std::make_unique_for_overwrite<uint8_t[]>(
      std::max<size_t>(1, static_cast<size_t>(rowsPerLoad) * rowBytes));
  const uint16_t outCapacity = std::max<uint16_t>(kReduceOutput, newRowBytes);
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(1, outCapacity));
  uint16_t outFill = 0;
  Gather gather(output);
  auto flush = [&] {
    gather.Put(out.get(), outFill);
    outFill = 0;
  };

  uint16_t loaded = 0;  // rows of the current load
  uint16_t pos = 0;     // row within it
  for (uint32_t row = 0; row < length; ++row) {
    if (pos >= loaded) {
      loaded = static_cast<uint16_t>(std::min<uint32_t>(rowsPerLoad, length - row));
      const uint16_t bytes = static_cast<uint16_t>(loaded * rowBytes);
      if (bytes > 0) ReadAtLeast(reader, in.get(), bytes, bytes);
      pos = 0;
    }
    if (err >= 0) {
      if (newRowBytes > 0) {
        if (outFill + newRowBytes > outCapacity) flush();
        const uint8_t* row = in.get() + pos * rowBytes;
        if (AllZero(row, rowBytes))
          std::memset(out.get() + outFill, 0, newRowBytes);  // what scaling gives
        else
          scaler.Scale(row, out.get() + outFill);
        outFill = static_cast<uint16_t>(outFill + newRowBytes);
      }
      ++outLength;
      err -= vDen;
    }
    err += vNum;
    ++pos;
  }
  flush();
  gather.Flush();
  outWidth = newWidth;
}

}  // namespace CreatePICfile
