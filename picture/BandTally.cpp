// BandTally: counts of a band by bit planes and per-byte tables.

#include "picture/BandTally.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "picture/Lanes.h"
#include "picture/Processor.h"

namespace CreatePICfile {

namespace {

// The pixels of each cell: Fast::TallyBits over a row of set pixels.
std::vector<uint16_t> PixelsOfCells(const std::vector<Fast::Bin>& cells, uint16_t width) {
  std::vector<Fast::Bin> share = cells;
  const std::vector<uint8_t> ones((width + 7u) / 8, 0xFF);
  Fast::TallyBits(width, ones.data(), share.data());
  std::vector<uint16_t> pixels(share.size());
  for (size_t i = 0; i < share.size(); ++i) pixels[i] = share[i].tally;
  return pixels;
}

// A byte's cut into cells as one key: the number of cells above bit 32, and
// below it four bits a cell, the pixels of that cell in the byte.
uint32_t CellsOfCut(uint64_t cut) { return static_cast<uint32_t>(cut >> 32); }
uint32_t PixelsInCut(uint64_t cut, uint32_t cell) {
  return static_cast<uint32_t>((cut >> (4 * cell)) & 0xF);
}

}  // namespace

bool BandTally::WideOffered() { return Offers().avx2; }

BandTally::BandTally(const std::vector<Fast::Bin>& cells, uint16_t width, uint32_t maxRows, Way way)
    : wide_(way == Way::kAny && WideOffered()), width_(width), bins_(cells) {
  for (Fast::Bin& b : bins_) b.tally = 0;
  if (width == 0 || bins_.empty()) return;
  const std::vector<uint16_t> pixels = PixelsOfCells(bins_, width);
  std::vector<uint64_t> cuts;
  std::vector<uint64_t> distinct;
  if (!CountsFitLanes(pixels, maxRows) || !CutBytes(pixels, cuts) || !FewCuts(cuts, distinct))
    return;
  words_ = static_cast<uint32_t>((firstCell_.size() + 7) / 8);
  planes_.assign(kPlanes * words_ + kPadWords, 0);
  byBytes_ = true;
  // Bands taken 32 cells at a time need no tables.
  if (wide_ && MakeWindows(pixels)) return;
  windows_.clear();
  MakeTables(cuts, distinct);
}

// A pixel's count must fit its three bits, and a cell's count its 8-bit
// lane with the top bit to spare.
bool BandTally::CountsFitLanes(const std::vector<uint16_t>& pixels, uint32_t maxRows) {
  const uint32_t widest = *std::max_element(pixels.begin(), pixels.end());
  return maxRows <= kMostRows && static_cast<uint64_t>(widest) * maxRows <= kMostCount;
}

// The cut of each byte into cells, and the first cell of each byte; false
// when a byte covers more cells than a word has lanes.
bool BandTally::CutBytes(const std::vector<uint16_t>& pixels, std::vector<uint64_t>& cuts) {
  const uint32_t rowBytes = (width_ + 7u) / 8;
  firstCell_.resize(rowBytes);
  cuts.resize(rowBytes);
  uint32_t cell = 0, used = 0;  // pixels of `cell` handed out so far
  for (uint32_t b = 0; b < rowBytes; ++b) {
    const uint32_t bits = std::min<uint32_t>(8, width_ - 8 * b);
    uint64_t key = 0;
    uint32_t runs = 0;
    for (uint32_t x = 0; x < bits; ++x) {
      bool fresh = x == 0;
      while (used == pixels[cell]) {  // a cell without pixels left
        ++cell;
        used = 0;
        fresh = true;
      }
      if (fresh) {
        if (runs == kLanes) return false;
        if (runs == 0) firstCell_[b] = cell;
        ++runs;
      }
      key += uint64_t{1} << (4 * (runs - 1));
      ++used;
    }
    cuts[b] = key | static_cast<uint64_t>(runs) << 32;
  }
  return true;
}

// The distinct cuts, in order; false when there are more than kMostTables.
bool BandTally::FewCuts(const std::vector<uint64_t>& cuts, std::vector<uint64_t>& distinct) {
  distinct = cuts;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return distinct.size() <= kMostTables;
}

// One table for each distinct cut, filled by Fast::TallyBits on each byte
// value alone, and each byte pointed at its cut's table.
void BandTally::MakeTables(const std::vector<uint64_t>& cuts,
                           const std::vector<uint64_t>& distinct) {
  tables_.resize(distinct.size() * 256);
  for (size_t t = 0; t < distinct.size(); ++t) {
    const uint32_t runs = CellsOfCut(distinct[t]);
    Fast::Bin local[kLanes] = {};
    uint16_t bits = 0;
    for (uint32_t r = 0; r < runs; ++r) {
      local[r].width = static_cast<uint16_t>(PixelsInCut(distinct[t], r));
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
  lanes_.resize(cuts.size());
  for (size_t b = 0; b < cuts.size(); ++b) {
    const size_t t = static_cast<size_t>(
        std::lower_bound(distinct.begin(), distinct.end(), cuts[b]) - distinct.begin());
    lanes_[b] = tables_.data() + t * 256;
  }
}

// Where each cell's last pixel lies, 16 cells to a window of 16 bytes;
// false when some 16 cells end in more.
bool BandTally::MakeWindows(const std::vector<uint16_t>& pixels) {
  constexpr uint32_t kRun = 16;
  const uint32_t cells = static_cast<uint32_t>(pixels.size());
  const uint32_t runs = (cells + 2 * kRun - 1) / (2 * kRun) * 2;
  picks_.resize(runs * kRun);
  after_.resize(runs * kRun);
  windows_.resize(runs);
  std::vector<uint32_t> byteOf(runs * kRun);
  uint32_t end = 0;  // pixels of the cells up to this one
  for (uint32_t c = 0; c < runs * kRun; ++c) {
    if (c < cells) end += pixels[c];
    byteOf[c] = end == 0 ? 0 : (end - 1) / 8;
    after_[c] = end == 0 ? 0xFF : static_cast<uint8_t>(0xFFu >> ((end - 1) % 8 + 1));
  }
  for (uint32_t r = 0; r < runs; ++r) {
    const uint32_t first = byteOf[r * kRun];
    if (byteOf[r * kRun + kRun - 1] - first >= kRun) return false;
    windows_[r] = first;
    for (uint32_t c = r * kRun; c < (r + 1) * kRun; ++c)
      picks_[c] = static_cast<uint8_t>(byteOf[c] - first);
  }
  // A cell's pixels start in the byte the one before it ends in.
  blocks_.resize(runs);
  for (uint32_t v = 0; v < runs / 2; ++v) {
    blocks_[2 * v] = static_cast<uint16_t>((v == 0 ? 0 : byteOf[2 * kRun * v - 1]) / 32);
    blocks_[2 * v + 1] = static_cast<uint16_t>(byteOf[2 * kRun * v + 2 * kRun - 1] / 32);
  }
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  sums_.assign((rowBytes + 31) / 32 * 32 + kRun, 0);
  inked_.assign((rowBytes + 31) / 32 + 1, 0);
  return true;
}

namespace {

// Adds the row's words from word `from` on to the counts of 64 pixels at
// once, bit plane by bit plane, with the carries of a binary addition;
// the last, partial word from its bytes alone. Whole words without a test
// for white ones: the loop then runs several words at once.
inline void AddWords(uint64_t* p0, uint64_t* p1, uint64_t* p2, const uint8_t* row,
                     uint32_t rowBytes, uint32_t from) {
  const uint32_t whole = rowBytes / 8;
  auto add = [&](uint32_t w, uint64_t x) {
    const uint64_t carry0 = p0[w] & x;
    p0[w] ^= x;
    const uint64_t carry1 = p1[w] & carry0;
    p1[w] ^= carry0;
    p2[w] |= carry1;  // no count passes 7
  };
  for (uint32_t w = from; w < whole; ++w) {
    uint64_t x;
    std::memcpy(&x, row + 8 * w, 8);
    add(w, x);
  }
  const uint32_t rest = rowBytes - 8 * whole;
  if (rest == 0) return;
  uint64_t x = 0;
  if (std::endian::native == std::endian::little && whole > 0) {
    // The 8 bytes that end the row, its last rest bytes brought down to
    // lanes 0 on: one load in place of a copy of any length.
    std::memcpy(&x, row + rowBytes - 8, 8);
    x >>= 8 * (8 - rest);
  } else {
    std::memcpy(&x, row + 8 * whole, rest);
  }
  add(whole, x);
}

}  // namespace

void BandTally::AddRow(const uint8_t* row) {
  if (!byBytes_) {
    Fast::TallyBits(width_, row, bins_.data());
    return;
  }
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  if (wide_) {
    AddRowWide(row, rowBytes);
    return;
  }
  uint64_t* p0 = planes_.data();
  AddWords(p0, p0 + words_, p0 + 2 * words_, row, rowBytes, 0);
}

namespace {

// The tones of eight cells from their counts, 8-bit lanes below 127: a
// lane's top bit tells whether the count reaches its limit.
void ToneEight(uint64_t counts8, uint64_t light, uint64_t dark, uint64_t black, uint8_t* l,
               uint8_t* d, uint8_t* b) {
  constexpr uint64_t kTop = 0x8080808080808080u;
  // The top bits of the lanes, the first lane's highest.
  auto eight = [](uint64_t tops) {
    return static_cast<uint8_t>(((tops >> 7) * 0x8040201008040201u) >> 56);
  };
  const uint64_t x = counts8 | kTop;
  const uint64_t tl = (x - light) & kTop, td = (x - dark) & kTop, tb = (x - black) & kTop;
  *l = eight(tl & ~td);
  *d = eight(td & ~tb);
  *b = eight(tb);
}

}  // namespace

void BandTally::Tone(uint8_t* counts, const uint64_t* limits, uint32_t groups,
                     uint8_t* const plane[3]) const {
  uint32_t k = 0;
  if (wide_) {
    k = groups / 4 * 4;
    ToneWide(counts, limits, groups, k, plane);
  }
  for (; k < groups; ++k) {
    const uint64_t group = LoadLanes(counts + 8 * k);
    if (group == 0) continue;  // eight white cells
    StoreLanes(counts + 8 * k, 0);
    ToneEight(group, limits[k], limits[groups + k], limits[2 * groups + k], plane[0] + k,
              plane[1] + k, plane[2] + k);
  }
}

#if defined(__x86_64__)

namespace {

// Adds 256 bits x to the counts whose bit planes are *a0, *a1 and *a2.
__attribute__((target("avx2"))) inline void AddBits(__m256i* a0, __m256i* a1, __m256i* a2,
                                                    __m256i x) {
  const __m256i b0 = _mm256_loadu_si256(a0);
  const __m256i b1 = _mm256_loadu_si256(a1);
  const __m256i carry0 = _mm256_and_si256(b0, x);
  const __m256i carry1 = _mm256_and_si256(b1, carry0);
  _mm256_storeu_si256(a0, _mm256_xor_si256(b0, x));
  _mm256_storeu_si256(a1, _mm256_xor_si256(b1, carry0));
  _mm256_storeu_si256(a2, _mm256_or_si256(_mm256_loadu_si256(a2), carry1));  // no count passes 7
}

}  // namespace

// The planes' update of AddRow, 256 pixels (four words) at a time, the
// last up to 256 pixels a word at a time (masked 256-bit loads and stores
// are slow on some processors that have AVX2). 256 white pixels add
// nothing: a text page's rows are mostly white.
__attribute__((target("avx2"))) void BandTally::AddRowWide(const uint8_t* row, uint32_t rowBytes) {
  auto* const a0 = reinterpret_cast<__m256i*>(planes_.data());
  auto* const a1 = reinterpret_cast<__m256i*>(planes_.data() + words_);
  auto* const a2 = reinterpret_cast<__m256i*>(planes_.data() + 2 * words_);
  const auto* const bits = reinterpret_cast<const __m256i*>(row);
  const uint32_t blocks = rowBytes / 32;
  for (uint32_t i = 0; i < blocks; ++i) {
    const __m256i x = _mm256_loadu_si256(bits + i);
    if (!_mm256_testz_si256(x, x)) AddBits(a0 + i, a1 + i, a2 + i, x);
  }
  uint64_t* const p0 = planes_.data();
  AddWords(p0, p0 + words_, p0 + 2 * words_, row, rowBytes, 4 * blocks);
}

namespace {

// The lanes of each group of eight in the opposite order: the mask of the
// top bits then holds each group's first lane in its byte's highest bit.
__attribute__((target("avx2"))) inline __m256i GroupsReversed(__m256i v) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(v, order);
}

// One bit a lane of x (counts with their top bits set, groups reversed):
// whether the count reaches its lane of the four limit words.
__attribute__((target("avx2"))) inline uint32_t Reaches(__m256i x, const uint64_t* limit) {
  const __m256i l = GroupsReversed(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_sub_epi8(x, l)));
}

}  // namespace

// Tone, 32 counts (four groups) at a time, for the first wide groups (a
// multiple of four) of groups: a lane's top bit after (count | 80h) - limit tells whether the
// count reaches the limit, and the lanes' top bits come out as one bit each
// (movemask), each group's first lane highest.
__attribute__((target("avx2"))) void BandTally::ToneWide(uint8_t* counts, const uint64_t* limits,
                                                         uint32_t groups, uint32_t wide,
                                                         uint8_t* const plane[3]) const {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  for (uint32_t k = 0; k < wide; k += 4) {
    auto* at = reinterpret_cast<__m256i*>(counts + 8 * k);
    const __m256i c = _mm256_loadu_si256(at);
    if (_mm256_testz_si256(c, c)) continue;  // 32 white cells
    _mm256_storeu_si256(at, _mm256_setzero_si256());
    const __m256i x = GroupsReversed(_mm256_or_si256(c, top));
    const uint32_t light = Reaches(x, limits + k), dark = Reaches(x, limits + groups + k),
                   black = Reaches(x, limits + 2 * groups + k);
    const uint32_t tones[3] = {light & ~dark, dark & ~black, black};
    for (uint32_t t = 0; t < 3; ++t) {
      // Byte g of the mask is group g's: the lanes' bits in the host's order.
      uint8_t bytes[4];
      for (uint32_t g = 0; g < 4; ++g) bytes[g] = static_cast<uint8_t>(tones[t] >> (8 * g));
      std::memcpy(plane[t] + k, bytes, 4);
    }
  }
}

namespace {

// Of each byte of the planes p0, p1 and p2, its set bits weighted 1, 2 and
// 4: the sum of the counts of its pixels.
__attribute__((target("avx2"))) inline __m256i WeightedBits(__m256i p0, __m256i p1, __m256i p2) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i ones = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                        1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i twos = _mm256_add_epi8(ones, ones);
  const __m256i fours = _mm256_add_epi8(twos, twos);
  const __m256i low =
      _mm256_add_epi8(_mm256_add_epi8(_mm256_shuffle_epi8(ones, _mm256_and_si256(p0, nibble)),
                                      _mm256_shuffle_epi8(twos, _mm256_and_si256(p1, nibble))),
                      _mm256_shuffle_epi8(fours, _mm256_and_si256(p2, nibble)));
  const __m256i high = _mm256_add_epi8(
      _mm256_add_epi8(
          _mm256_shuffle_epi8(ones, _mm256_and_si256(_mm256_srli_epi16(p0, 4), nibble)),
          _mm256_shuffle_epi8(twos, _mm256_and_si256(_mm256_srli_epi16(p1, 4), nibble))),
      _mm256_shuffle_epi8(fours, _mm256_and_si256(_mm256_srli_epi16(p2, 4), nibble)));
  return _mm256_add_epi8(low, high);
}

__attribute__((target("avx2"))) inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bytes pick of the 16 from p + low (in the low half) and of the 16 from
// p + high (in the high half).
__attribute__((target("avx2"))) inline __m256i Picked(const uint8_t* p, uint32_t low, uint32_t high,
                                                      __m256i pick) {
  const __m256i windows = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + high)), 1);
  return _mm256_shuffle_epi8(windows, pick);
}

}  // namespace

// TakeBand 32 cells at a time: first the running counts of the bytes, then
// of the cells from them. A band without a set bit leaves every count 0.
__attribute__((target("avx2"))) bool BandTally::TakeBandWide(uint8_t* counts) {
  // The members through locals: the stores into counts could otherwise be
  // any of them, for the compiler.
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  const auto* p0 = reinterpret_cast<const uint8_t*>(planes_.data());
  const uint8_t* p1 = p0 + 8 * words_;
  const uint8_t* p2 = p1 + 8 * words_;
  uint8_t* const sums = sums_.data();
  uint16_t* const inked = inked_.data();

  // Running sums of 32 bytes: within each half by doubling steps, then the
  // low half's total into the high half, then the total before them. The
  // bytes past the row's end sum what the planes hold there, never read.
  const __m256i lastOfHalf = _mm256_set1_epi8(15);
  __m256i before = _mm256_setzero_si256();  // the running count so far, in every byte
  uint16_t blocks = 0;                      // with a set bit so far
  for (uint32_t b = 0; b < rowBytes; b += 32) {
    inked[b / 32] = blocks;
    const __m256i b0 = Load(p0 + b), b1 = Load(p1 + b), b2 = Load(p2 + b);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(b0, b1), b2);
    if (_mm256_testz_si256(any, any)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), before);
      continue;
    }
    ++blocks;
    __m256i x = WeightedBits(b0, b1, b2);
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 1));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 8));
    const __m256i halves = _mm256_shuffle_epi8(x, lastOfHalf);
    x = _mm256_add_epi8(x, _mm256_permute2x128_si256(halves, halves, 0x08));  // low into high
    x = _mm256_add_epi8(x, before);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), x);
    before = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xFF), _mm256_set1_epi8(7));
  }
  inked[(rowBytes + 31) / 32] = blocks;
  if (blocks == 0) return false;  // the planes are 0 already

  // The running count of each cell, less that of the one before it (the
  // previous 32 cells' last, for the first).
  const uint32_t* const windows = windows_.data();
  const uint16_t* const span = blocks_.data();
  const uint8_t* const picks = picks_.data();
  const uint8_t* const afters = after_.data();
  const uint32_t cells = static_cast<uint32_t>(bins_.size());
  const uint32_t vectors = static_cast<uint32_t>(windows_.size() / 2);
  __m256i previous = _mm256_setzero_si256();
  for (uint32_t v = 0; v < vectors; ++v) {
    const uint32_t w0 = windows[2 * v], w1 = windows[2 * v + 1];
    if (inked[span[2 * v + 1] + 1] == inked[span[2 * v]]) {
      // White: the counts stay 0, and the last cell's running count is
      // that of the byte it ends in.
      previous = _mm256_set1_epi8(static_cast<char>(sums[w1 + picks[32 * v + 31]]));
      continue;
    }
    const __m256i pick = Load(picks + 32 * v);
    const __m256i after = Load(afters + 32 * v);
    const __m256i tail = WeightedBits(_mm256_and_si256(Picked(p0, w0, w1, pick), after),
                                      _mm256_and_si256(Picked(p1, w0, w1, pick), after),
                                      _mm256_and_si256(Picked(p2, w0, w1, pick), after));
    const __m256i running = _mm256_sub_epi8(Picked(sums, w0, w1, pick), tail);
    const __m256i shifted =
        _mm256_alignr_epi8(running, _mm256_permute2x128_si256(previous, running, 0x21), 15);
    const __m256i c = _mm256_sub_epi8(running, shifted);
    previous = running;
    if (32 * v + 32 <= cells) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts + 32 * v), c);
    } else {
      uint8_t last[32];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), c);
      std::memcpy(counts + 32 * v, last, cells - 32 * v);
    }
  }
  std::memset(planes_.data(), 0, sizeof(uint64_t) * kPlanes * words_);
  return true;
}

#else

void BandTally::AddRowWide(const uint8_t*, uint32_t) {}
bool BandTally::TakeBandWide(uint8_t*) { return true; }
void BandTally::ToneWide(uint8_t*, const uint64_t*, uint32_t, uint32_t, uint8_t* const[3]) const {}

#endif

bool BandTally::TakeBand(uint8_t* counts) {
  if (!byBytes_) return true;
  if (!windows_.empty()) return TakeBandWide(counts);
  // A byte's count bits give its cells 1, 2 and 4 times what its tables
  // give for their values. The lanes of `carry` are the counts of the cells
  // from cell `base` on; a cell that goes on into the next byte with a
  // count bit is added to there. Bytes without a count bit add nothing.
  // The row's arrays are read through locals: the stores into counts could
  // otherwise be any of them, for the compiler.
  const uint32_t rowBytes = static_cast<uint32_t>(firstCell_.size());
  const uint32_t* const first = firstCell_.data();
  const uint64_t* const* const lanes = lanes_.data();
  uint64_t* const p0 = planes_.data();
  uint64_t* const p1 = p0 + words_;
  uint64_t* const p2 = p1 + words_;
  uint64_t carry = 0;
  uint32_t base = 0;
  bool inked = false;
  for (uint32_t w = 0; w < words_; ++w) {
    if ((p0[w] | p1[w] | p2[w]) == 0) continue;  // 64 pixels without a count
    inked = true;
    const uint64_t b0 = LoadLanes(reinterpret_cast<const uint8_t*>(p0 + w));
    const uint64_t b1 = LoadLanes(reinterpret_cast<const uint8_t*>(p1 + w));
    const uint64_t b2 = LoadLanes(reinterpret_cast<const uint8_t*>(p2 + w));
    p0[w] = p1[w] = p2[w] = 0;
    for (uint64_t nonzero = NonzeroLanes(b0 | b1 | b2); nonzero != 0; nonzero &= nonzero - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(nonzero));  // 8 times the byte
      const uint32_t b = 8 * w + k / 8;
      if (b >= rowBytes) break;
      const uint32_t moved = std::min<uint32_t>(first[b] - base, kLanes);
      carry = (carry >> (4 * moved)) >> (4 * moved);  // up to all 64 bits
      base = first[b];
      const uint64_t* t = lanes[b];
      carry += t[(b0 >> k) & 0xFF] + (t[(b1 >> k) & 0xFF] << 1) + (t[(b2 >> k) & 0xFF] << 2);
      StoreLanes(counts + base, carry);
    }
  }
  return inked;
}

}  // namespace CreatePICfile
