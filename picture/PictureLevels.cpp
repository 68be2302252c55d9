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

Gather::Gather(FIO::Handle h, uint32_t most)
    : h_(h),
      start_(static_cast<uint32_t>(PositionWatched(h))),
      limit_(kTransfer - start_ % kTransfer),
      capacity_(std::max<uint32_t>(1, std::min(most, kTransfer))),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)) {}

void Gather::Write(const uint8_t* bytes, uint32_t count) {
  WriteLargeWatched(h_, bytes, count);
  start_ += count;
  limit_ = kTransfer - start_ % kTransfer;
}

void Gather::Put(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (fill_ == 0 && count >= limit_) {
      // A whole stretch up to the boundary: written from where it is, the
      // same write the held bytes would have made.
      const uint32_t n = limit_;
      Write(p, n);
      p += n;
      count -= n;
      continue;
    }
    const uint32_t n = std::min({count, limit_ - fill_, capacity_ - fill_});
    std::memcpy(buffer_.get() + fill_, p, n);
    fill_ += n;
    p += n;
    count -= n;
    if (fill_ == limit_ || fill_ == capacity_) Flush();
  }
}

void Gather::Flush() {
  if (fill_ > 0) {
    const uint32_t n = fill_;
    fill_ = 0;
    Write(buffer_.get(), n);
  }
}

namespace {

// A step that reads and writes through two buffers of its own shares
// kTransfer between them, so that no step holds more and the run's memory
// is the same for a page of any length: a quarter for its reads, the rest
// for its writes, since the host's cost per call is far higher for a write
// (the file's times and space are updated at each) than for a read.
constexpr uint32_t kReadShare = kTransfer / 4;
constexpr uint32_t kWriteShare = kTransfer - kReadShare;

// Whole rows of rowBytes for a load of at most limit bytes (at least one
// row), and no more than the rows there are.
uint32_t RowsPerLoad(uint32_t rowBytes, uint32_t rows, uint32_t limit) {
  const uint32_t fit = rowBytes == 0 ? 1 : std::max<uint32_t>(1, limit / rowBytes);
  return std::max<uint32_t>(1, std::min(fit, rows));
}

// At least the rows a level reduced by vNum/vDen from length rows has, for
// the size of a buffer that need hold no more; length when vDen is 0.
uint32_t MostLevelRows(uint32_t length, uint16_t vNum, uint16_t vDen) {
  return vDen == 0 ? length : length * uint32_t{vNum} / vDen + 2;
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

  const uint32_t rowsPerBuffer = RowsPerLoad(stride, bottom - top, kTransfer);
  const auto load = std::make_unique_for_overwrite<uint8_t[]>(rowsPerBuffer * stride);
  uint8_t* const buffer = load.get();

  const uint16_t outRowBytes = rightByte - leftByte;
  // A window of whole rows leaves each load as one run of bytes.
  const bool wholeRows = leftByte == 0 && rightByte == stride;

  SeekWatched(input, firstRow, FIO::kFromStart);
  SeekWatched(input, static_cast<int32_t>(static_cast<uint32_t>(top) * stride), FIO::kFromCurrent);

  uint32_t row = top;
  while (row < bottom) {
    const uint32_t rows = std::min<uint32_t>(rowsPerBuffer, bottom - row);
    // The last row of a load need not be followed by its padding in the file.
    const uint32_t needed = (rows - 1) * stride + rightByte;
    ReadWatched(input, buffer, rows * stride, needed);
    if (photometric == 1) {
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* p = buffer + r * stride + leftByte;
        for (uint16_t i = 0; i < outRowBytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      }
    }
    if (!wholeRows) {
      // The window's bytes of each row moved together at the front of the
      // load, in order: no row is overwritten before it is moved.
      for (uint32_t r = 0; r < rows; ++r)
        std::memmove(buffer + r * outRowBytes, buffer + r * stride + leftByte, outRowBytes);
    }
    WriteLargeWatched(output, buffer, rows * outRowBytes);
    row += rows;
  }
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
  if (i < n && n >= 8) {
    // The last bytes within the 8 that end the row.
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    any |= w;
  } else {
    for (; i < n; ++i) any |= p[i];
  }
  return any == 0;
}

// A short run of zeros without the start-up of a string store, which the
// compiler makes of a memset (or of this loop, seen as one) of unknown
// length.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void ZeroShort(uint8_t* p, size_t n) {
  constexpr uint64_t kZero = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(p + i, &kZero, 8);
  if (i < n && n >= 8)
    std::memcpy(p + n - 8, &kZero, 8);
  else
    for (; i < n; ++i) p[i] = 0;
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
  // The planes' rows on their way to and from the temporary file, which
  // takes them a run at a time: up to runRows rows of each plane, the rows
  // of plane 1, then those of plane 2, then those of plane 3, each plane's
  // rows in order. A run read back is three stretches of the output as
  // they are, written from where they were read.
  std::unique_ptr<uint8_t[]> run;
  uint32_t runRows = 0;   // rows of a plane a run holds, whole sections
  uint32_t heldRows = 0;  // of each plane in run, not yet written

  // The block's sections, fill bytes each, join the run.
  void WriteBlockToTemp() {
    const uint32_t rows = fill / r1;
    for (uint32_t j = 0; j < kPlaneCount; ++j)
      std::memcpy(run.get() + (j * runRows + heldRows) * r1, block + j * kSectionSize, rows * r1);
    heldRows += rows;
    if (heldRows == runRows) WriteRunToTemp();
  }
  void WriteRunToTemp() {
    if (heldRows == 0) return;
    // A run cut short closes up behind its planes' rows.
    for (uint32_t j = 1; j < kPlaneCount && heldRows < runRows; ++j)
      std::memmove(run.get() + j * heldRows * r1, run.get() + j * runRows * r1, heldRows * r1);
    WriteLargeWatched(temp, run.get(), kPlaneCount * heldRows * r1);
    heldRows = 0;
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
      // A white band's row stays white.
      if (tally->TakeBand(counts.data()))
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

  // The temporary file holds runs of runRows rows of each plane (the last
  // run the rows that are left). Plane by plane, its part of each run is
  // read and the parts leave together in writes of up to the run's size:
  // each write costs the host about as much as moving 70 KB, reads far
  // less. The run's buffer is free by now and takes the parts.
  void CopyPlanesToOutput() {
    const uint32_t base = static_cast<uint32_t>(PositionWatched(output));
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    const uint32_t capacity = kPlaneCount * runRows * r1;
    for (uint32_t j = 0; j < kPlaneCount; ++j) {
      SeekWatched(output, static_cast<int32_t>(base + j * planeBytes), FIO::kFromStart);
      uint32_t fill = 0;
      uint32_t done = 0;
      while (done < outLength) {
        const uint32_t rows = std::min<uint32_t>(runRows, outLength - done);
        const uint32_t bytes = rows * r1;
        if (fill + bytes > capacity) {
          WriteLargeWatched(output, run.get(), fill);
          fill = 0;
        }
        // A temporary file that has lost rows stops at the short read.
        SeekWatched(temp, static_cast<int32_t>(kPlaneCount * done * r1 + j * bytes),
                    FIO::kFromStart);
        ReadWatched(temp, run.get() + fill, bytes, bytes);
        fill += bytes;
        done += rows;
      }
      if (fill > 0) WriteLargeWatched(output, run.get(), fill);
    }
    SeekWatched(output, static_cast<int32_t>(base + kPlaneCount * planeBytes),
                FIO::kFromStart);  // behind plane 3
  }
};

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
  const uint32_t rowBytes = (width + 7u) / 8;
  const uint32_t rowsPerLoad = RowsPerLoad(rowBytes, length, kReadShare);
  // Every byte is read before it is used: no need to clear the buffer.
  auto rows = std::make_unique_for_overwrite<uint8_t[]>(rowsPerLoad * rowBytes);
  // The level's rows (one per band, the first band of one row) in whole
  // blocks, and one more for a rounding of the bands.
  const uint32_t mostLevelRows = MostLevelRows(length, vNum, vDen);
  const uint32_t sectionsPerRun =
      std::max<uint32_t>(1, kWriteShare / kPlaneCount / a.sectionLimit);
  const uint32_t sectionsNeeded = mostLevelRows / a.rowsPerSection + 1;
  a.runRows = std::min(sectionsPerRun, sectionsNeeded) * a.rowsPerSection;
  a.run = std::make_unique_for_overwrite<uint8_t[]>(kPlaneCount * a.runRows * a.r1);

  int32_t err = 0;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t count = std::min<uint32_t>(rowsPerLoad, length - done);
    const uint32_t bytes = count * rowBytes;
    ReadWatched(reader, rows.get(), bytes, bytes);
    for (uint32_t r = 0; r < count; ++r) {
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

  const uint32_t rowsPerLoad = RowsPerLoad(rowBytes, length, kReadShare);
  // Both buffers are written before they are read. The reduced rows leave
  // in runs of whole rows up to kWriteShare bytes, written where the
  // output stands.
  const auto in = std::make_unique_for_overwrite<uint8_t[]>(
      std::max<size_t>(1, static_cast<size_t>(rowsPerLoad) * rowBytes));
  const uint32_t mostRows = MostLevelRows(length, vNum, vDen);
  const uint32_t outCapacity =
      std::max<uint32_t>(newRowBytes, std::min(kWriteShare, mostRows * newRowBytes));
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(1, outCapacity));
  uint32_t outFill = 0;
  auto flush = [&] {
    WriteLargeWatched(output, out.get(), outFill);
    outFill = 0;
  };

  uint32_t loaded = 0;  // rows of the current load
  uint32_t pos = 0;     // row within it
  for (uint32_t row = 0; row < length; ++row) {
    if (pos >= loaded) {
      loaded = std::min<uint32_t>(rowsPerLoad, length - row);
      const uint32_t bytes = loaded * rowBytes;
      if (bytes > 0) ReadWatched(reader, in.get(), bytes, bytes);
      pos = 0;
    }
    if (err >= 0) {
      if (newRowBytes > 0) {
        if (outFill + newRowBytes > outCapacity) flush();
        const uint8_t* row = in.get() + pos * rowBytes;
        if (AllZero(row, rowBytes))
          ZeroShort(out.get() + outFill, newRowBytes);  // what scaling gives
        else
          scaler.Scale(row, out.get() + outFill);
        outFill += newRowBytes;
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
