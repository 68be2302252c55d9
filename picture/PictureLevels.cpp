// The level makers of CreatePICfile: CopyAndCrop (level 0), AverageImage
// (level 1) and ReducePlane (levels 2 to 5).

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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

Gather::Gather(FIO::Handle h, uint32_t position)
    : h_(h),
      start_(position),
      limit_(kAlign - position % kAlign),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kAlign)) {}

void Gather::Put(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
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
    SeekOrHalt(h_, static_cast<int32_t>(start_), 0);
    WriteWhole(h_, buffer_.get(), static_cast<uint16_t>(fill_));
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

  Gather out(output, static_cast<uint32_t>(PositionOrHalt(output)));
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
  return (hundredths >= t.light * area) + (hundredths >= t.dark * area) +
         (hundredths >= t.black * area);
}

// Loads and stores eight 8-bit lanes, lane i at bits 8 i to 8 i + 7.
uint64_t LoadLanes(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
void StoreLanes(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Bit 8 i set for each lane i of w that is not 0.
uint64_t NonzeroLanes(uint64_t w) {
  w |= w >> 4;
  w |= w >> 2;
  w |= w >> 1;
  return w & 0x0101010101010101u;
}

// The bytes of row[0 .. count) with a set bit, eight at a time: calls
// visit(b, value) for each, in order.
template <typename Visit>
void ForEachSetByte(const uint8_t* row, uint32_t count, Visit visit) {
  for (uint32_t b = 0; b < count; b += 8) {
    uint64_t word = 0;
    if (b + 8 <= count)
      word = LoadLanes(row + b);
    else
      for (uint32_t k = b; k < count; ++k) word |= static_cast<uint64_t>(row[k]) << (8 * (k - b));
    for (uint64_t lanes = NonzeroLanes(word); lanes != 0; lanes &= lanes - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(lanes)) / 8;
      visit(b + k, static_cast<uint8_t>(word >> (8 * k)));
    }
  }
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

  void WriteBlockToTemp() { WriteWhole(temp, block, kBlockSize); }

  // Three words a group: its light, dark and black limits. Cells past the
  // last are never reached, nor are the counts of the others above 126.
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
        l[3 * (i / 8) + t] |= least << (8 * (i % 8));
      }
    }
    return l.data();
  }

  // The tones of eight cells from their counts, 8-bit lanes below 127: a
  // lane's top bit tells whether the count reaches its limit.
  static void ToneEight(uint64_t counts8, const uint64_t* limit, uint8_t* planeBytes) {
    constexpr uint64_t kTop = 0x8080808080808080u;
    // The top bits of the lanes, the first lane's highest.
    auto eight = [](uint64_t tops) {
      return static_cast<uint8_t>(((tops >> 7) * 0x8040201008040201u) >> 56);
    };
    const uint64_t x = counts8 | kTop;
    const uint64_t l = (x - limit[0]) & kTop, d = (x - limit[1]) & kTop, b = (x - limit[2]) & kTop;
    planeBytes[0] = eight(l & ~d);
    planeBytes[kSectionSize] = eight(d & ~b);
    planeBytes[2 * kSectionSize] = eight(b);
  }

  // One level-1 row from the band's counts; leaves the counts 0 and the
  // band empty, as ClearCells would right after it.
  void EmitAveragedRow() {
    uint8_t* plane[kPlaneCount];
    for (uint16_t j = 0; j < kPlaneCount; ++j) {
      plane[j] = block + j * kSectionSize + fill;
      std::memset(plane[j], 0, r1);
    }
    if (tally->ByBytes()) {
      if (rowsInBand > mostRows) HALT();  // the counts could have passed their lanes
      tally->TakeBand(counts.data());
      const uint64_t* limit = LimitsFor(rowsInBand);
      for (uint32_t k = 0; k < r1; ++k) {
        const uint64_t group = LoadLanes(counts.data() + 8 * k);
        if (group == 0) continue;  // eight white cells
        StoreLanes(counts.data() + 8 * k, 0);
        ToneEight(group, limit + 3 * k, plane[0] + k);
      }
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
    SeekOrHalt(temp, 0, 0);
    const uint32_t base = static_cast<uint32_t>(PositionOrHalt(output));
    const uint32_t planeBytes = static_cast<uint32_t>(outLength) * r1;
    std::vector<Gather> planes;
    planes.reserve(kPlaneCount);
    for (uint32_t j = 0; j < kPlaneCount; ++j) planes.emplace_back(output, base + j * planeBytes);
    uint32_t left = outLength;
    while (left > 0) {
      ReadAtLeast(temp, block, kBlockSize, kBlockSize);
      const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(rowsPerSection, left));
      for (uint32_t j = 0; j < kPlaneCount; ++j)
        planes[j].Put(block + j * kSectionSize, static_cast<uint32_t>(rows) * r1);
      left -= rows;
    }
    for (Gather& g : planes) g.Flush();
    SeekOrHalt(output, static_cast<int32_t>(base + kPlaneCount * planeBytes), 0);  // behind plane 3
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
  // A pixel's count must fit its three bits, and a cell's count its 8-bit
  // lane, with the top bit to spare.
  uint32_t widest = 0;
  for (const Fast::Bin& b : share) widest = std::max<uint32_t>(widest, b.tally);
  if (maxRows > 7 || static_cast<uint64_t>(widest) * maxRows > kMostCount) return;

  // Each byte's run of cells and the pixels of each, as a key: four bits a
  // cell (the pixel count), the number of cells above them.
  firstCell_.resize(rowBytes);
  std::vector<uint64_t> keys(rowBytes);
  uint32_t cell = 0, used = 0;  // pixels of `cell` handed out so far
  for (uint32_t b = 0; b < rowBytes; ++b) {
    const uint32_t bits = std::min<uint32_t>(8, width - 8 * b);
    uint64_t key = 0;
    uint32_t runs = 0;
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
      key += uint64_t{1} << (4 * (runs - 1));
      ++used;
    }
    keys[b] = key | static_cast<uint64_t>(runs) << 32;
  }

  // One table of 256 words for each distinct key: what each byte value adds
  // to the cells, by Fast::TallyBits on that byte alone.
  std::vector<uint64_t> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  constexpr size_t kMostTables = 64;
  if (distinct.size() > kMostTables) return;
  tables_.resize(distinct.size() * 256);
  for (size_t t = 0; t < distinct.size(); ++t) {
    const uint64_t key = distinct[t];
    const uint32_t runs = static_cast<uint32_t>(key >> 32);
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
      for (uint32_t r = 0; r < runs; ++r) word |= static_cast<uint64_t>(local[r].tally) << (8 * r);
      tables_[t * 256 + v] = word;
    }
  }
  lanes_.resize(rowBytes);
  for (uint32_t b = 0; b < rowBytes; ++b) {
    const size_t t = static_cast<size_t>(
        std::lower_bound(distinct.begin(), distinct.end(), keys[b]) - distinct.begin());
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

void BandTally::TakeBand(uint8_t* counts) {
  if (!byBytes_) return;
  // A byte's count bits give its cells 1, 2 and 4 times what its tables
  // give for their values. The lanes of `carry` are the counts of the cells
  // from cell `base` on; a cell that goes on into the next byte with a
  // count bit is added to there. Bytes without a count bit add nothing.
  uint64_t carry = 0;
  uint32_t base = 0;
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  for (uint32_t w = 0; 8 * w < rowBytes; ++w) {
    uint64_t* p = planes_.data() + kPlanes * w;
    const uint64_t any = p[0] | p[1] | p[2];
    if (any == 0) continue;  // 64 pixels without a count
    uint64_t bits[kPlanes];
    for (uint32_t k = 0; k < kPlanes; ++k) {
      bits[k] = LoadLanes(reinterpret_cast<const uint8_t*>(&p[k]));
      p[k] = 0;
    }
    for (uint64_t lanes = NonzeroLanes(bits[0] | bits[1] | bits[2]); lanes != 0;
         lanes &= lanes - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(lanes));  // 8 times the byte
      const uint32_t b = 8 * w + k / 8;
      if (b >= rowBytes) break;
      const uint32_t moved = std::min<uint32_t>(firstCell_[b] - base, kLanes);
      carry = (carry >> (4 * moved)) >> (4 * moved);  // up to all 64 bits
      base = firstCell_[b];
      const uint64_t* t = lanes_[b];
      carry += t[(bits[0] >> k) & 0xFF] + (t[(bits[1] >> k) & 0xFF] << 1) +
               (t[(bits[2] >> k) & 0xFF] << 2);
      StoreLanes(counts + base, carry);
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
    feeds_[f].table = static_cast<uint32_t>(
        256 * (1 + (std::lower_bound(keys.begin(), keys.end(), feedKeys[f]) - keys.begin())));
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
  const uint8_t* t = tables_.data();
  if (pairs_) {
    const Feed* pf = pairFeeds_.data();
    ForEachSetByte(row, rowBytes, [&](uint32_t b, uint8_t v) {
      out[pf[2 * b].out] |= t[pf[2 * b].table + v];
      out[pf[2 * b + 1].out] |= t[pf[2 * b + 1].table + v];
    });
    return;
  }
  ForEachSetByte(row, rowBytes, [&](uint32_t b, uint8_t v) {
    for (uint32_t f = firstFeed_[b]; f < firstFeed_[b + 1]; ++f)
      out[feeds_[f].out] |= t[feeds_[f].table + v];
  });
}

namespace {
// Level-1 rows are read in loads of up to this many bytes (at least one
// row); level 1 is read four times, once for each reduced level.
constexpr uint16_t kReduceBuffer = 32768;
// Reduced rows are put together in runs of up to this many bytes.
constexpr uint16_t kReduceOutput = 8192;
}  // namespace

void ReducePlane(FIO::Handle reader, FIO::Handle output, uint16_t width, uint16_t length,
                 uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen, uint16_t& outLength,
                 uint16_t& outWidth) {
  outLength = 0;
  int32_t err = -(vDen / 2);
  const uint16_t rowBytes = static_cast<uint16_t>((width + 7u) / 8);
  const uint16_t newWidth = static_cast<uint16_t>(Fast::MulDiv(
      static_cast<int16_t>(width), static_cast<int16_t>(hNum), static_cast<int16_t>(hDen)));
  const uint16_t newRowBytes = static_cast<uint16_t>((newWidth + 7u) / 8);

  // The three planes of a level share their scaler.
  static std::optional<RowScaler> last;
  if (!last || !last->Matches(hNum, hDen, width)) last.emplace(hNum, hDen, width);
  const RowScaler& scaler = *last;
  const uint16_t rowsPerLoad = rowBytes == 0 ? 1 : std::max<uint16_t>(1, kReduceBuffer / rowBytes);
  // Both buffers are written before they are read.
  const auto in = std::make_unique_for_overwrite<uint8_t[]>(
      std::max<size_t>(1, static_cast<size_t>(rowsPerLoad) * rowBytes));
  const uint16_t outCapacity = std::max<uint16_t>(kReduceOutput, newRowBytes);
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(1, outCapacity));
  uint16_t outFill = 0;
  Gather gather(output, static_cast<uint32_t>(PositionOrHalt(output)));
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
