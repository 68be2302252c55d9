// The level makers of CreatePICfile: CopyAndCrop (level 0), AverageImage
// (level 1) and ReducePlane (levels 2 to 5).

#include <algorithm>
#include <cstring>
#include <optional>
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

// The tone (0 white, 1 light, 2 dark, 3 black) of a cell with count set
// pixels among area: percent = count * 100 DIV area reaches a threshold T
// exactly when count * 100 >= T * area.
uint32_t ToneOf(const Thresholds& t, uint32_t count, uint32_t area) {
  const uint32_t hundredths = count * 100;
  return (hundredths >= t.light * area) + (hundredths >= t.dark * area) + (hundredths >= t.black * area);
}

// Sections of this many temporary blocks go to the output together.
constexpr uint32_t kGatherBlocks = 8;

// Cells of up to this many pixels (width x rows of the band) take their
// tone from a table.
constexpr uint32_t kToneAreas = 64;

struct Averager {
  FIO::Handle output;
  FIO::Handle temp;
  Thresholds thresholds;
  std::vector<Fast::Bin> cells;
  // The band's count of each cell, from BandTally::TakeBand; 0 again once
  // the level-1 row is made. Padded to whole groups of eight and beyond.
  std::vector<uint16_t> counts;
  std::vector<uint8_t> tones;  // [area * (kToneAreas + 1) + count]
  // When every count stays below 32,768 (BandTally::ByBytes), eight cells
  // are toned at once: for each band length up to mostRows, and each group
  // of eight cells, the least counts that make them light, dark and black.
  bool byLanes = false;
  uint32_t mostRows = 0;
  std::vector<std::vector<uint64_t>> limits;
  uint16_t rowsInBand = 0;
  uint8_t* block = nullptr;
  uint16_t r1 = 0;             // bytes of a level-1 row
  uint16_t rowsPerSection = 0;
  uint16_t sectionLimit = 0;
  uint16_t fill = 0;
  uint16_t outLength = 0;

  void PrepareCounts() {
    counts.assign((cells.size() + 7) / 8 * 8 + 8, 0);
    tones.resize((kToneAreas + 1) * (kToneAreas + 1));
    for (uint32_t area = 0; area <= kToneAreas; ++area)
      for (uint32_t count = 0; count <= kToneAreas; ++count)
        tones[area * (kToneAreas + 1) + count] = static_cast<uint8_t>(ToneOf(thresholds, count, area));
  }

  void WriteBlockToTemp() { WriteWhole(temp, block, kBlockSize); }

  // Four cells' 16-bit values as the lanes of a word, the first lowest.
  static uint64_t Lanes(const uint16_t* v) {
    return v[0] | static_cast<uint64_t>(v[1]) << 16 | static_cast<uint64_t>(v[2]) << 32 |
           static_cast<uint64_t>(v[3]) << 48;
  }

  // Six words a group: light, dark and black limits of its first four
  // cells and of its last four. Cells past the last are never reached.
  const uint64_t* LimitsFor(uint32_t rows) {
    if (limits.size() <= rows) limits.resize(rows + 1);
    std::vector<uint64_t>& l = limits[rows];
    if (!l.empty()) return l.data();
    l.assign(6 * static_cast<size_t>(r1), 0);
    const uint32_t n = static_cast<uint32_t>(cells.size());
    const uint16_t percents[3] = {thresholds.light, thresholds.dark, thresholds.black};
    for (uint32_t i = 0; i < 8u * r1; ++i) {
      const uint32_t area = i < n ? cells[i].width * rows : 0;
      for (uint32_t t = 0; t < 3; ++t) {
        // The least count with count * 100 >= percent * area; a cell
        // without set pixels stays white.
        const uint64_t least = i < n ? std::max<uint32_t>(1, (percents[t] * area + 99) / 100) : 0x7FFF;
        l[6 * (i / 8) + 2 * t + (i / 4) % 2] |= least << (16 * (i % 4));
      }
    }
    return l.data();
  }

  // The tones of eight cells from their counts, 16-bit lanes below 32,768:
  // a lane's top bit tells whether the count reaches its limit.
  static void ToneEight(uint64_t low, uint64_t high, const uint64_t* limit, uint8_t* planeBytes) {
    constexpr uint64_t kTop = 0x8000800080008000u;
    // The top bits of four lanes, the first lane's highest, as four bits.
    auto four = [](uint64_t tops) {
      return static_cast<uint32_t>((((tops >> 15) * 0x0008000400020001u) >> 48) & 0xF);
    };
    uint32_t light = 0, dark = 0, black = 0;
    const uint64_t half[2] = {low, high};
    for (uint32_t h = 0; h < 2; ++h) {
      const uint64_t x = half[h] | kTop;
      const uint64_t l = (x - limit[h]) & kTop, d = (x - limit[2 + h]) & kTop, b = (x - limit[4 + h]) & kTop;
      light = light << 4 | four(l & ~d);
      dark = dark << 4 | four(d & ~b);
      black = black << 4 | four(b);
    }
    planeBytes[0] = static_cast<uint8_t>(light);
    planeBytes[kSectionSize] = static_cast<uint8_t>(dark);
    planeBytes[2 * kSectionSize] = static_cast<uint8_t>(black);
  }

  // One level-1 row from the band's counts; leaves the counts 0 and the
  // band empty, as ClearCells would right after it.
  void EmitAveragedRow() {
    uint8_t* plane[kPlaneCount];
    for (uint16_t j = 0; j < kPlaneCount; ++j) {
      plane[j] = block + j * kSectionSize + fill;
      std::memset(plane[j], 0, r1);
    }
    if (byLanes && rowsInBand <= mostRows) {
      const uint64_t* limit = LimitsFor(rowsInBand);
      for (uint32_t k = 0; k < r1; ++k) {
        uint16_t* group = counts.data() + 8 * k;
        const uint64_t low = Lanes(group), high = Lanes(group + 4);
        if ((low | high) == 0) continue;  // eight white cells
        std::memset(group, 0, 8 * sizeof *group);
        ToneEight(low, high, limit + 6 * k, plane[0] + k);
      }
      FinishRow();
      return;
    }
    // Bit 0 of the eight cells of a byte in white, light, dark, black.
    constexpr uint32_t kFirstCellOf[4] = {0x80u, 0x80u << 8, 0x80u << 16, 0x80u << 24};
    const uint32_t n = static_cast<uint32_t>(cells.size());
    for (uint32_t k = 0; k < r1; ++k) {
      uint64_t group[2];
      std::memcpy(group, counts.data() + 8 * k, sizeof group);
      if ((group[0] | group[1]) == 0) continue;  // eight white cells
      // The four tones of eight cells side by side: white in bits 0 to 7,
      // then light, dark and black. A cell without set pixels is white.
      uint32_t tones8 = 0;
      const uint32_t end = std::min(n, 8 * k + 8);
      for (uint32_t i = 8 * k; i < end; ++i) {
        const uint32_t count = counts[i];
        if (count == 0) continue;
        counts[i] = 0;
        const uint32_t area = static_cast<uint32_t>(cells[i].width) * rowsInBand;
        const uint32_t tone = area <= kToneAreas && count <= kToneAreas
                                  ? tones[area * (kToneAreas + 1) + count]
                                  : ToneOf(thresholds, count, area);
        tones8 |= kFirstCellOf[tone] >> (i & 7);
      }
      for (uint16_t j = 0; j < kPlaneCount; ++j) plane[j][k] = static_cast<uint8_t>(tones8 >> (8 * (j + 1)));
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
  // rows of every plane; a section's rows are consecutive rows of its plane.
  // The sections of several blocks are gathered for each plane, so that a
  // plane's rows go to the output in few transfers.
  void CopyPlanesToOutput() {
    SeekOrHalt(temp, 0, 0);
    int32_t base = PositionOrHalt(output);
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    const uint32_t gatherBytes = std::max<uint32_t>(sectionLimit, kGatherBlocks * sectionLimit);
    std::vector<uint8_t> gathered(static_cast<size_t>(kPlaneCount) * gatherBytes);
    uint32_t held = 0;  // bytes of each plane gathered
    auto flush = [&] {
      for (uint16_t j = 0; j < kPlaneCount && held > 0; ++j) {
        SeekOrHalt(output, static_cast<int32_t>(static_cast<uint32_t>(base) + j * planeBytes), 0);
        WriteWhole(output, gathered.data() + j * gatherBytes, static_cast<uint16_t>(held));
      }
      base = static_cast<int32_t>(static_cast<uint32_t>(base) + held);
      held = 0;
    };
    uint32_t left = outLength;
    while (left > 0) {
      ReadAtLeast(temp, block, kBlockSize, kBlockSize);
      const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerSection, left));
      const uint16_t bytes = static_cast<uint16_t>(rows * r1);
      if (held + bytes > gatherBytes) flush();
      for (uint16_t j = 0; j < kPlaneCount; ++j)
        std::memcpy(gathered.data() + j * gatherBytes + held, block + j * kSectionSize, bytes);
      held += bytes;
      left -= rows;
    }
    flush();
  }
};

// Level-0 rows are read several at a time into a buffer of this size (or
// one row, when a row is longer).
constexpr uint16_t kLoadBytes = 32768;

}  // namespace

BandTally::BandTally(const std::vector<Fast::Bin>& cells, uint16_t width, uint32_t maxRows)
    : width_(width), bins_(cells) {
  for (Fast::Bin& b : bins_) b.tally = 0;
  const uint32_t rowBytes = (width + 7u) / 8;
  if (rowBytes == 0 || bins_.empty()) return;

  // The pixels of each cell: Fast::TallyBits over a row of set pixels.
  std::vector<Fast::Bin> share = bins_;
  {
    const std::vector<uint8_t> ones(rowBytes, 0xFF);
    Fast::TallyBits(width, ones.data(), share.data());
  }
  // A pixel's count must fit its three bits, and a cell's count its 16-bit
  // lane, with the top bit to spare.
  uint32_t widest = 0;
  for (const Fast::Bin& b : share) widest = std::max<uint32_t>(widest, b.tally);
  if (maxRows > 7 || static_cast<uint64_t>(widest) * maxRows > 0x7FFF) return;

  // Each byte's run of cells and the pixels of each, as a key: four bits a
  // cell (the pixel count), the number of cells above them.
  firstCell_.resize(rowBytes);
  advance_.assign(rowBytes, 0);
  std::vector<uint32_t> keys(rowBytes);
  uint32_t cell = 0, used = 0;  // pixels of `cell` handed out so far
  for (uint32_t b = 0; b < rowBytes; ++b) {
    const uint32_t bits = std::min<uint32_t>(8, width - 8 * b);
    uint32_t key = 0, runs = 0;
    for (uint32_t x = 0; x < bits; ++x) {
      bool fresh = x == 0;
      while (used == share[cell].tally) {  // a cell without pixels left
        ++cell;
        used = 0;
        fresh = true;
      }
      if (fresh) {
        if (runs == kLanes) return;  // more cells than lanes: row by row
        if (runs == 0) firstCell_[b] = cell;
        ++runs;
      }
      key += 1u << (4 * (runs - 1));
      ++used;
    }
    keys[b] = key | runs << 16;
    if (b > 0) advance_[b - 1] = static_cast<uint8_t>(firstCell_[b] - firstCell_[b - 1]);
  }

  // One table of 256 words for each distinct key: what each byte value adds
  // to the cells, by Fast::TallyBits on that byte alone.
  std::vector<uint32_t> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  constexpr size_t kMostTables = 64;
  if (distinct.size() > kMostTables) return;
  tables_.resize(distinct.size() * 256);
  for (size_t t = 0; t < distinct.size(); ++t) {
    const uint32_t key = distinct[t];
    const uint32_t runs = key >> 16;
    Fast::Bin local[kLanes] = {};
    uint16_t bits = 0;
    for (uint32_t r = 0; r < runs; ++r) {
      local[r].width = static_cast<uint16_t>((key >> (4 * r)) & 0xF);
      bits = static_cast<uint16_t>(bits + local[r].width);
    }
    for (uint32_t v = 0; v < 256; ++v) {
      for (Fast::Bin& l : local) l.tally = 0;
      const uint8_t byte = static_cast<uint8_t>(v);
      Fast::TallyBits(bits, &byte, local);
      uint64_t word = 0;
      for (uint32_t r = 0; r < runs; ++r) word |= static_cast<uint64_t>(local[r].tally) << (16 * r);
      tables_[t * 256 + v] = word;
    }
  }
  lanes_.resize(rowBytes);
  for (uint32_t b = 0; b < rowBytes; ++b) {
    const size_t t = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), keys[b]) - distinct.begin());
    lanes_[b] = tables_.data() + t * 256;
  }
  planes_.assign(kPlanes * ((rowBytes + 7) / 8), 0);
  byBytes_ = true;
}

void BandTally::AddRow(const uint8_t* row) {
  if (!byBytes_) {
    Fast::TallyBits(width_, row, bins_.data());
    return;
  }
  // Adds the row's bits to the counts of 64 pixels at once, bit plane by
  // bit plane, with the carries of a binary addition.
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  for (uint32_t w = 0; 8 * w < rowBytes; ++w) {
    uint64_t x = 0;
    if (8 * w + 8 <= rowBytes)
      std::memcpy(&x, row + 8 * w, 8);
    else
      std::memcpy(&x, row + 8 * w, rowBytes - 8 * w);
    if (x == 0) continue;  // white stretches cost one look per 64 pixels
    uint64_t* p = planes_.data() + kPlanes * w;
    const uint64_t carry0 = p[0] & x;
    p[0] ^= x;
    const uint64_t carry1 = p[1] & carry0;
    p[1] ^= carry0;
    p[2] |= carry1;  // no count passes 7
  }
}

void BandTally::TakeBand(uint16_t* counts) {
  if (!byBytes_) {
    for (size_t c = 0; c < bins_.size(); ++c) {
      if (bins_[c].tally != 0) counts[c] = bins_[c].tally;
      bins_[c].tally = 0;
    }
    return;
  }
  // A byte's count bits give its cells 1, 2 and 4 times what its tables
  // give for their values. The lanes of `carry` are the counts of the cells
  // from the byte's first one on; a cell that goes on into the next byte
  // moves down to lane 0.
  uint64_t carry = 0;
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  for (uint32_t w = 0; 8 * w < rowBytes; ++w) {
    uint64_t* p = planes_.data() + kPlanes * w;
    if ((p[0] | p[1] | p[2] | carry) == 0) continue;  // 64 pixels without a count
    uint8_t bits[kPlanes][8];
    for (uint32_t k = 0; k < kPlanes; ++k) {
      std::memcpy(bits[k], &p[k], 8);
      p[k] = 0;
    }
    const uint32_t end = std::min<uint32_t>(8, rowBytes - 8 * w);
    for (uint32_t i = 0; i < end; ++i) {
      const uint32_t b = 8 * w + i;
      const uint64_t* t = lanes_[b];
      carry += t[bits[0][i]] + (t[bits[1][i]] << 1) + (t[bits[2][i]] << 2);
      if (carry != 0) {
        uint16_t* to = counts + firstCell_[b];
        for (uint32_t lane = 0; lane < kLanes; ++lane) to[lane] = static_cast<uint16_t>(carry >> (16 * lane));
      }
      const uint32_t half = 8u * advance_[b];  // up to all 64 bits
      carry = (carry >> half) >> half;
    }
  }
}

namespace {

// What AverageImage gives for each level-0 row: the rows of a band are
// tallied, and the band becomes a level-1 row when the accumulator says so.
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
  if (a.temp < 0) HALT();

  a.cells = BuildCells(width, hNum, hDen);
  outLength = 0;
  outWidth = static_cast<uint16_t>(a.cells.size());
  a.r1 = static_cast<uint16_t>((a.cells.size() + 7) / 8);
  // A level-1 row must fit a section (at most 2,622 bytes at 576/1800).
  if (a.r1 == 0 || a.r1 > kSectionSize) HALT();
  a.rowsPerSection = kSectionSize / a.r1;
  a.sectionLimit = static_cast<uint16_t>(a.rowsPerSection * a.r1);
  a.PrepareCounts();

  a.mostRows = MostRowsInBand(vNum, vDen);
  BandTally tally(a.cells, width, a.mostRows);
  a.byLanes = tally.ByBytes();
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
      tally.AddRow(rows.data() + r * rowBytes);
      ++a.rowsInBand;
      if (err >= 0) {
        tally.TakeBand(a.counts.data());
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

RowScaler::RowScaler(uint16_t num, uint16_t den, uint16_t width)
    : num_(num), den_(den), width_(width), copy_(num == den) {
  if (copy_) return;
  if (den == 0) HALT();
  bits_ = static_cast<uint32_t>(num) * width / den;
  const uint32_t rowBytes = (width + 7u) / 8;
  const uint32_t outBytes = (bits_ + 7) / 8;
  outBytes_ = outBytes;
  if (bits_ == 0) return;

  // Which output bits take a source bit, and which one: Fast::ScaleBitRow
  // on a row of set bits, then on rows whose bit i is bit k of i.
  std::vector<uint8_t> row(rowBytes), out(outBytes);
  auto bitOf = [&](uint32_t j) { return (out[j >> 3] >> (7 - (j & 7))) & 1u; };
  std::fill(row.begin(), row.end(), 0xFF);
  Fast::ScaleBitRow(num, den, row.data(), width, out.data());
  std::vector<bool> taken(bits_);
  for (uint32_t j = 0; j < bits_; ++j) taken[j] = bitOf(j) != 0;
  std::vector<uint32_t> source(bits_, 0);
  for (uint32_t k = 0; k < 16 && (1u << k) < width; ++k) {
    // Bit i of byte b is source bit 8 b + i: bits 0 to 2 of the index
    // repeat in every byte, the others are b's.
    constexpr uint8_t kLowIndexBits[3] = {0x55, 0x33, 0x0F};
    for (uint32_t b = 0; b < rowBytes; ++b)
      row[b] = k < 3 ? kLowIndexBits[k] : ((b >> (k - 3)) & 1u) != 0 ? 0xFF : 0;
    Fast::ScaleBitRow(num, den, row.data(), width, out.data());
    for (uint32_t j = 0; j < bits_; ++j) source[j] |= bitOf(j) << k;
  }

  // Each output byte takes bits from a run of source bytes; for each pair
  // a table from the source byte's value to the output bits it sets. A
  // table is named by eight nibbles: for output bit b, the bit of the
  // source byte it takes, or 8 for none. Source bytes only grow with the
  // output bits, so the pairs come out ordered by source byte.
  std::vector<uint32_t> feedKeys;
  std::vector<uint32_t> feedSource;
  for (uint32_t q = 0; q < outBytes; ++q) {
    uint32_t key = 0, byte = 0;
    bool open = false;
    for (uint32_t j = 8 * q; j < std::min(bits_, 8 * q + 8); ++j) {
      if (!taken[j]) continue;
      const uint32_t s = source[j] >> 3;
      if (!open || s != byte) {
        if (open) {
          feeds_.push_back({q, 0});
          feedKeys.push_back(key);
          feedSource.push_back(byte);
        }
        key = 0x88888888u;
        byte = s;
        open = true;
      }
      const uint32_t b = j & 7;
      key = (key & ~(0xFu << (4 * b))) | (source[j] & 7) << (4 * b);
    }
    if (open) {
      feeds_.push_back({q, 0});
      feedKeys.push_back(key);
      feedSource.push_back(byte);
    }
  }
  std::vector<uint32_t> keys = feedKeys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  constexpr size_t kMostTables = 256;
  if (keys.size() > kMostTables) {
    direct_ = true;
    feeds_.clear();
    return;
  }
  tables_.assign((keys.size() + 1) * 256, 0);
  for (size_t t = 0; t < keys.size(); ++t) {
    for (uint32_t b = 0; b < 8; ++b) {
      const uint32_t from = (keys[t] >> (4 * b)) & 0xF;
      if (from == 8) continue;
      for (uint32_t v = 0; v < 256; ++v)
        if ((v >> (7 - from)) & 1u) tables_[(t + 1) * 256 + v] |= static_cast<uint8_t>(0x80u >> b);
    }
  }
  firstFeed_.assign(rowBytes + 1, 0);
  for (size_t f = 0; f < feeds_.size(); ++f) {
    feeds_[f].table =
        static_cast<uint32_t>(256 * (1 + (std::lower_bound(keys.begin(), keys.end(), feedKeys[f]) - keys.begin())));
    ++firstFeed_[feedSource[f] + 1];
  }
  for (uint32_t b = 1; b <= rowBytes; ++b) firstFeed_[b] += firstFeed_[b - 1];

  // Shrinking, a source byte's bits go to at most two neighbouring output
  // bytes: then every source byte gets two feeds, the missing ones through
  // the table of zeros, and rows are scaled without a loop per byte.
  pairs_ = true;
  for (uint32_t b = 0; b < rowBytes && pairs_; ++b) {
    const uint32_t n = firstFeed_[b + 1] - firstFeed_[b];
    pairs_ = n < 2 || (n == 2 && feeds_[firstFeed_[b] + 1].out == feeds_[firstFeed_[b]].out + 1);
  }
  if (pairs_) {
    pairFeeds_.assign(2 * static_cast<size_t>(rowBytes), Feed{0, 0});
    for (uint32_t b = 0; b < rowBytes; ++b) {
      const uint32_t n = firstFeed_[b + 1] - firstFeed_[b];
      for (uint32_t f = 0; f < 2; ++f) {
        Feed& to = pairFeeds_[2 * b + f];
        to = f < n ? feeds_[firstFeed_[b] + f] : Feed{n > 0 ? feeds_[firstFeed_[b]].out : 0, 0};
      }
    }
  }
}

void RowScaler::Scale(const uint8_t* row, uint8_t* out) const {
  if (copy_) {
    std::memcpy(out, row, (width_ + 7u) / 8);
    return;
  }
  if (direct_) {
    Fast::ScaleBitRow(num_, den_, row, width_, out);
    return;
  }
  std::memset(out, 0, outBytes_);
  if (feeds_.empty()) return;
  const uint32_t rowBytes = static_cast<uint32_t>(firstFeed_.size()) - 1;
  if (pairs_) {
    const Feed* pf = pairFeeds_.data();
    const uint8_t* t = tables_.data();
    for (uint32_t b = 0; b < rowBytes; b += 8) {
      const uint32_t end = std::min(rowBytes, b + 8);
      uint64_t word = 0;
      if (end - b == 8)
        std::memcpy(&word, row + b, 8);
      else
        std::memcpy(&word, row + b, end - b);
      if (word == 0) continue;
      for (uint32_t k = b; k < end; ++k) {
        const uint8_t v = row[k];
        out[pf[2 * k].out] |= t[pf[2 * k].table + v];
        out[pf[2 * k + 1].out] |= t[pf[2 * k + 1].table + v];
      }
    }
    return;
  }
  auto feed = [&](uint32_t b) {
    const uint8_t v = row[b];
    for (uint32_t f = firstFeed_[b]; f < firstFeed_[b + 1]; ++f) out[feeds_[f].out] |= tables_[feeds_[f].table + v];
  };
  uint32_t b = 0;
  for (; b + 8 <= rowBytes; b += 8) {
    uint64_t word;
    std::memcpy(&word, row + b, 8);
    if (word == 0) continue;
    for (uint32_t k = b; k < b + 8; ++k)
      if (row[k] != 0) feed(k);
  }
  for (; b < rowBytes; ++b)
    if (row[b] != 0) feed(b);
}

namespace {
// Level-1 rows are read in loads of up to this many bytes (at least one
// row); level 1 is read four times, once for each reduced level.
constexpr uint16_t kReduceBuffer = 32768;
// Reduced rows are gathered and written in runs of up to this many bytes.
constexpr uint16_t kReduceOutput = 32768;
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

  // The three planes of a level share their scaler.
  static std::optional<RowScaler> last;
  if (!last || !last->Matches(hNum, hDen, width)) last.emplace(hNum, hDen, width);
  const RowScaler& scaler = *last;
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
