// The level makers of CreatePICfile: CopyAndCrop (level 0), AverageImage
// (level 1) and ReducePlane (levels 2 to 5).

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "database/Install.h"
#include "memory/Memory.h"
#include "picture/PictureInternal.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/System.h"

namespace CreatePICfile {

void WriteWhole(FIO::Handle h, const void* buffer, uint16_t count) {
  FIO::WriteBlock(h, buffer, count);
  if (FIO::FileResult != 0 || FIO::LastCount != count) HALT();
}

void SeekOrHalt(FIO::Handle h, int32_t position, uint8_t mode) {
  FIO::Seek(h, position, mode);
  if (FIO::FileResult != 0) HALT();
}

int32_t PositionOrHalt(FIO::Handle h) {
  int32_t p = 0;
  FIO::GetPos(h, p);
  if (FIO::FileResult != 0) HALT();
  return p;
}

void CloseOrHalt(FIO::Handle h) {
  FIO::Close(h);
  if (FIO::FileResult != 0) HALT();
}

namespace {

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

  SeekOrHalt(input, firstRow, 0);
  SeekOrHalt(input, static_cast<int32_t>(static_cast<uint32_t>(top) * stride), 1);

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

  // Also clears the counts, as ClearCells would right after it.
  void EmitAveragedRow() {
    uint8_t* plane[kPlaneCount];
    for (uint16_t j = 0; j < kPlaneCount; ++j) plane[j] = block + j * kSectionSize + fill;
    const uint32_t n = static_cast<uint32_t>(cells.size());
    for (uint32_t k = 0; k < r1; ++k) {
      // The four tones of eight cells side by side: white in bits 0 to 7,
      // then light, dark and black.
      uint32_t tones = 0;
      const uint32_t end = std::min(n, 8 * k + 8);
      uint32_t counted = 0;
      for (uint32_t i = 8 * k; i < end; ++i) counted |= cells[i].tally;
      if (counted == 0) {  // eight white cells
        for (uint16_t j = 0; j < kPlaneCount; ++j) plane[j][k] = 0;
        continue;
      }
      for (uint32_t i = 8 * k; i < end; ++i) {
        // percent = tally * 100 DIV (width * rowsInBand) reaches a threshold
        // T exactly when tally * 100 >= T * width * rowsInBand.
        const uint32_t hundredths = static_cast<uint32_t>(cells[i].tally) * 100;
        const uint32_t area = static_cast<uint32_t>(cells[i].width) * rowsInBand;
        const uint32_t tone = (hundredths >= thresholds.light * area) + (hundredths >= thresholds.dark * area) +
                              (hundredths >= thresholds.black * area);
        tones |= (0x80u >> (i & 7)) << (8 * tone);
        cells[i].tally = 0;
      }
      for (uint16_t j = 0; j < kPlaneCount; ++j) plane[j][k] = static_cast<uint8_t>(tones >> (8 * (j + 1)));
    }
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
  // so each goes to the output in one transfer.
  void CopyPlanesToOutput() {
    SeekOrHalt(temp, 0, 0);
    int32_t base = PositionOrHalt(output);
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    uint32_t left = outLength;
    while (left > 0) {
      ReadAtLeast(temp, block, kBlockSize, kBlockSize);
      const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerSection, left));
      const uint16_t bytes = static_cast<uint16_t>(rows * r1);
      for (uint16_t j = 0; j < kPlaneCount; ++j) {
        SeekOrHalt(output, static_cast<int32_t>(static_cast<uint32_t>(base) + j * planeBytes), 0);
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

// TallyBits hands a row's pixels to the cells one bit at a time; a page of
// 8 million pixels then costs more than copying it. RowTally gives the same
// tallies a byte at a time: for each byte of a row, the cells that share it
// and the bits of the byte that each of them covers.
RowTally::RowTally(const std::vector<Fast::Bin>& cells, uint16_t width) {
  const uint32_t rowBytes = (width + 7u) / 8;
  byteStart_.assign(rowBytes + 1, 0);
  // Cells run left to right, so the masks come out in byte order.
  uint32_t x = 0;
  for (uint32_t c = 0; c < cells.size(); ++c) {
    const uint32_t end = std::min<uint32_t>(x + cells[c].width, width);
    while (x < end) {
      const uint32_t byte = x / 8;
      const uint32_t stop = std::min(end, 8 * byte + 8);
      masks_.push_back({c, static_cast<uint8_t>((0xFFu >> (x % 8)) & ~(0xFFu >> (stop - 8 * byte)))});
      ++byteStart_[byte + 1];
      x = stop;
    }
  }
  for (uint32_t b = 1; b <= rowBytes; ++b) byteStart_[b] += byteStart_[b - 1];
}

namespace {
// Set bits of each byte value (no popcount instruction is assumed).
constexpr auto kBitsSet = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>((v & 1) + t[v / 2]);
  return t;
}();
}  // namespace

void RowTally::Add(const uint8_t* row, Fast::Bin* cells) const {
  const uint32_t rowBytes = static_cast<uint32_t>(byteStart_.size() - 1);
  uint32_t b = 0;
  while (b < rowBytes) {
    if (b + 8 <= rowBytes) {
      uint64_t word;
      std::memcpy(&word, row + b, 8);
      if (word == 0) {  // white stretches cost one look per 64 pixels
        b += 8;
        continue;
      }
    }
    const uint8_t v = row[b];
    if (v != 0) {
      for (uint32_t e = byteStart_[b]; e < byteStart_[b + 1]; ++e)
        cells[masks_[e].cell].tally =
            static_cast<uint16_t>(cells[masks_[e].cell].tally + kBitsSet[v & masks_[e].mask]);
    }
    ++b;
  }
}

namespace {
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

  const RowTally tally(a.cells, width);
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
      tally.Add(rows.data() + r * rowBytes, a.cells.data());
      ++a.rowsInBand;
      if (err >= 0) {
        a.EmitAveragedRow();  // and ClearCells
        err -= vDen;
      }
      err += vNum;
    }
    done += count;
  }
  if (a.fill > 0) a.WriteBlockToTemp();

  a.CopyPlanesToOutput();
  outLength = a.outLength;

  // The planes are out; a temporary file that cannot be closed or deleted
  // does not make the picture wrong. A delete refused once is tried again,
  // so that a finished conversion leaves no temporary file.
  FIO::Close(a.temp);
  FIO::Delete(tempName);
  if (FIO::FileResult != 0) FIO::Delete(tempName);
  Memory::FreeLocked(block, handle, "AverageImage");
}

// ------------------------------------------------------------ ReducePlane

// ScaleBitRow steps through source and destination bit by bit for every
// row; the steps are the same for all rows of a plane, so they are taken
// once here.
RowScaler::RowScaler(uint16_t num, uint16_t den, uint16_t width)
    : copy_(num == den), rowBytes_((width + 7u) / 8), bits_(0) {
  if (copy_) return;
  if (den == 0) HALT();
  bits_ = static_cast<uint32_t>(num) * width / den;
  constexpr uint32_t kClear = UINT32_MAX;
  source_.assign(bits_, kClear);
  int64_t j = static_cast<int64_t>(bits_) - 1;
  int64_t i = static_cast<int64_t>(width) - 1;
  int64_t error = -static_cast<int64_t>(den / 2);
  while (i >= 0 && j >= 0) {
    if (error <= 0) {
      source_[static_cast<size_t>(j)] = static_cast<uint32_t>(i);
      error += den;
      --j;
    } else {
      --i;
      error -= num;
    }
  }
  out_.resize((bits_ + 7) / 8);
  for (uint32_t k = 0; k < out_.size(); ++k) {
    OutputByte& o = out_[k];
    o = OutputByte{};
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint32_t b = 0; b < 8 && 8 * k + b < bits_; ++b) {
      const uint32_t src = source_[8 * k + b];
      if (src == kClear) continue;
      lo = std::min(lo, src / 8);
      hi = std::max(hi, src / 8);
    }
    if (lo == UINT32_MAX) continue;  // nothing taken
    o.first = lo;
    o.bytes = static_cast<uint8_t>(hi - lo + 1 <= 8 ? hi - lo + 1 : 0);  // 0: too long a run
    for (uint32_t b = 0; b < 8 && 8 * k + b < bits_; ++b) {
      const uint32_t src = source_[8 * k + b];
      if (src == kClear) continue;
      o.taken |= static_cast<uint8_t>(0x80u >> b);
      o.offset[b] = static_cast<uint8_t>(src - 8 * lo);
    }
  }
}

void RowScaler::Scale(const uint8_t* row, uint8_t* out) const {
  if (copy_) {
    std::memcpy(out, row, rowBytes_);
    return;
  }
  for (uint32_t k = 0; k < out_.size(); ++k) {
    const OutputByte& o = out_[k];
    uint8_t v = 0;
    if (o.taken != 0 && o.bytes != 0) {
      uint64_t run = 0;
      for (uint32_t n = 0; n < o.bytes; ++n) run |= static_cast<uint64_t>(row[o.first + n]) << (56 - 8 * n);
      if (run != 0) {
        for (uint32_t b = 0; b < 8; ++b)
          v |= static_cast<uint8_t>(((run >> (63 - o.offset[b])) & 1u) << (7 - b));
        v &= o.taken;
      }
    } else if (o.taken != 0) {
      for (uint32_t b = 0; b < 8 && 8 * k + b < bits_; ++b) {
        const uint32_t i = source_[8 * k + b];
        if (o.taken & (0x80u >> b)) v |= static_cast<uint8_t>(((row[i >> 3] >> (7 - (i & 7))) & 1u) << (7 - b));
      }
    }
    out[k] = v;
  }
}

namespace {
// Level-1 rows are read in loads of up to this many bytes (at least one
// row); level 1 is read four times, once for each reduced level.
constexpr uint16_t kReduceBuffer = 8192;
// Reduced rows are gathered and written in runs of up to this many bytes.
constexpr uint16_t kReduceOutput = 8192;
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

  const RowScaler scaler(hNum, hDen, width);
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
        const uint8_t* row = in.data() + pos * rowBytes;
        if (AllZero(row, rowBytes))
          std::memset(out.data() + outFill, 0, newRowBytes);  // what scaling gives
        else
          scaler.Scale(row, out.data() + outFill);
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
