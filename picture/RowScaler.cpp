// RowScaler: scaling bit rows through per-feed tables read from
// Fast::ScaleBitRow.

#include "picture/RowScaler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "picture/Lanes.h"
#include "picture/Processor.h"
#include "system/Fast.h"
#include "system/System.h"

namespace CreatePICfile {

namespace {

// Loads bytes p[0 .. n) of a word, n at most 8, the first byte highest; the
// missing bytes are 0.
uint64_t LoadHighFirst(const uint8_t* p, uint32_t n) {
  uint8_t bytes[8] = {};
  std::memcpy(bytes, p, n);
  uint64_t v = 0;
  for (uint8_t b : bytes) v = v << 8 | b;
  return v;
}

// Whether the processor extracts bits under a mask in one fast instruction:
// BMI2, except on processors that carry it out bit by bit in microcode
// (AMD family 17h and before).
bool ProbeExtract() {
  const ProcessorOffers& o = Offers();
  return o.bmi2 && (!o.amd || o.family >= 0x19);
}

}  // namespace

bool RowScaler::ExtractOffered() {
  static const bool offered = ProbeExtract();
  return offered;
}

RowScaler::RowScaler(uint16_t num, uint16_t den, uint16_t width, Way way)
    : num_(num), den_(den), width_(width), copy_(num == den) {
  if (copy_) return;
  if (den == 0) HALT();
  bits_ = static_cast<uint32_t>(num) * width / den;
  rowBytes_ = (width + 7u) / 8;
  outBytes_ = (bits_ + 7) / 8;
  if (bits_ == 0) return;

  const std::vector<uint32_t> source = SourceBits();
  if (way == Way::kAny && ExtractOffered() && MakeMasks(source)) {
    extract_ = true;
    return;
  }
  std::vector<uint32_t> keys, fromByte, distinct;
  MakeFeeds(source, keys, fromByte);
  if (!MakeTables(keys, distinct)) {
    direct_ = true;
    feeds_.clear();
    return;
  }
  IndexFeeds(keys, distinct, fromByte);
  PairFeeds();
}

// Fast::ScaleBitRow on a row of set bits tells which output bits take a
// source bit at all; on rows whose bit i is bit k of i, for each k, which
// one.
std::vector<uint32_t> RowScaler::SourceBits() const {
  std::vector<uint8_t> row(rowBytes_), out(outBytes_);
  auto bitOf = [&](uint32_t j) { return (out[j >> 3] >> (7 - (j & 7))) & 1u; };
  std::fill(row.begin(), row.end(), 0xFF);
  Fast::ScaleBitRow(num_, den_, row.data(), width_, out.data());
  std::vector<uint32_t> source(bits_, 0);
  std::vector<bool> taken(bits_);
  for (uint32_t j = 0; j < bits_; ++j) taken[j] = bitOf(j) != 0;
  for (uint32_t k = 0; k < 16 && (1u << k) < width_; ++k) {
    // Bit i of byte b is source bit 8 b + i: bits 0 to 2 of the index
    // repeat in every byte, the others are b's.
    constexpr uint8_t kLowIndexBits[3] = {0x55, 0x33, 0x0F};
    for (uint32_t b = 0; b < rowBytes_; ++b)
      row[b] = k < 3 ? kLowIndexBits[k] : ((b >> (k - 3)) & 1u) != 0 ? 0xFF : 0;
    Fast::ScaleBitRow(num_, den_, row.data(), width_, out.data());
    for (uint32_t j = 0; j < bits_; ++j) source[j] |= bitOf(j) << k;
  }
  for (uint32_t j = 0; j < bits_; ++j)
    if (!taken[j]) source[j] = kNoSource;
  return source;
}

// The feeds of each output byte, one per run of its bits taken from the same
// source byte; for each, its key and source byte. A key is eight nibbles:
// nibble b is the bit of the source byte that output bit b takes, or 8 for
// none. Source bytes only grow with the output bits, so the feeds come out
// ordered by source byte.
void RowScaler::MakeFeeds(const std::vector<uint32_t>& source, std::vector<uint32_t>& keys,
                          std::vector<uint32_t>& fromByte) {
  for (uint32_t q = 0; q < outBytes_; ++q) {
    uint32_t key = 0, byte = 0;
    bool open = false;
    for (uint32_t j = 8 * q; j < std::min(bits_, 8 * q + 8); ++j) {
      if (source[j] == kNoSource) continue;
      const uint32_t s = source[j] >> 3;
      if (!open || s != byte) {
        if (open) {
          feeds_.push_back({q, 0});
          keys.push_back(key);
          fromByte.push_back(byte);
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
      keys.push_back(key);
      fromByte.push_back(byte);
    }
  }
}

// One table for each distinct key, after the table of zeros; false when
// there would be more than kMostTables.
bool RowScaler::MakeTables(const std::vector<uint32_t>& keys, std::vector<uint32_t>& distinct) {
  distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() > kMostTables) return false;
  tables_.assign((distinct.size() + 1) * 256, 0);
  for (size_t t = 0; t < distinct.size(); ++t) {
    for (uint32_t b = 0; b < 8; ++b) {
      const uint32_t from = (distinct[t] >> (4 * b)) & 0xF;
      if (from == 8) continue;
      for (uint32_t v = 0; v < 256; ++v)
        if ((v >> (7 - from)) & 1u) tables_[(t + 1) * 256 + v] |= static_cast<uint8_t>(0x80u >> b);
    }
  }
  return true;
}

// Each feed pointed at its key's table, and the feeds of each source byte
// found through firstFeed_.
void RowScaler::IndexFeeds(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& distinct,
                           const std::vector<uint32_t>& fromByte) {
  firstFeed_.assign(rowBytes_ + 1, 0);
  for (size_t f = 0; f < feeds_.size(); ++f) {
    feeds_[f].table = static_cast<uint32_t>(
        256 *
        (1 + (std::lower_bound(distinct.begin(), distinct.end(), keys[f]) - distinct.begin())));
    ++firstFeed_[fromByte[f] + 1];
  }
  for (uint32_t b = 1; b <= rowBytes_; ++b) firstFeed_[b] += firstFeed_[b - 1];
}

// When every source byte feeds at most two neighbouring output bytes, two
// feeds for each, the missing ones through the table of zeros.
void RowScaler::PairFeeds() {
  pairs_ = true;
  for (uint32_t b = 0; b < rowBytes_ && pairs_; ++b) {
    const uint32_t n = firstFeed_[b + 1] - firstFeed_[b];
    pairs_ = n < 2 || (n == 2 && feeds_[firstFeed_[b] + 1].out == feeds_[firstFeed_[b]].out + 1);
  }
  if (!pairs_) return;
  pairFeeds_.assign(2 * static_cast<size_t>(rowBytes_), Feed{0, 0});
  for (uint32_t b = 0; b < rowBytes_; ++b) {
    const uint32_t n = firstFeed_[b + 1] - firstFeed_[b];
    for (uint32_t f = 0; f < 2; ++f) {
      Feed& to = pairFeeds_[2 * b + f];
      to = f < n ? feeds_[firstFeed_[b] + f] : Feed{n > 0 ? feeds_[firstFeed_[b]].out : 0, 0};
    }
  }
}

// One mask a source word, when every output bit takes a source bit and
// each a later one than the bit before (a shrinking ratio); else false.
bool RowScaler::MakeMasks(const std::vector<uint32_t>& source) {
  for (uint32_t j = 0; j < bits_; ++j)
    if (source[j] == kNoSource || (j > 0 && source[j] <= source[j - 1])) return false;
  masks_.assign((rowBytes_ + 7) / 8, 0);
  for (uint32_t j = 0; j < bits_; ++j)
    masks_[source[j] / 64] |= uint64_t{1} << (63 - source[j] % 64);
  maskBits_.resize(masks_.size());
  for (size_t w = 0; w < masks_.size(); ++w)
    maskBits_[w] = static_cast<uint8_t>(std::popcount(masks_[w]));
  return true;
}

#if defined(__x86_64__)
namespace {

// The output bits so far that do not yet fill a word, at the top of
// `bits`; each full word goes out first byte highest.
struct BitStream {
  uint64_t bits = 0;
  uint32_t count = 0;
  uint8_t* out;
};

// n: the bits of the mask.
__attribute__((target("bmi2"))) inline void Append(BitStream& s, uint64_t source, uint64_t mask,
                                                   uint32_t n) {
  if (n == 0) return;
  const uint64_t bits = _pext_u64(source, mask) << (64 - n);  // at the top
  s.bits |= bits >> s.count;
  if (s.count + n < 64) {
    s.count += n;
    return;
  }
  const uint64_t word = __builtin_bswap64(s.bits);
  std::memcpy(s.out, &word, 8);
  s.out += 8;
  const uint32_t spent = 64 - s.count;  // of the n bits
  s.bits = spent == 64 ? 0 : bits << spent;
  s.count = s.count + n - 64;
}

}  // namespace

__attribute__((target("bmi2"))) void RowScaler::Extract(const uint8_t* row, uint8_t* out) const {
  BitStream s{0, 0, out};
  const uint32_t whole = rowBytes_ / 8;
  for (uint32_t w = 0; w < whole; ++w) {
    uint64_t v;
    std::memcpy(&v, row + 8 * w, 8);
    Append(s, __builtin_bswap64(v), masks_[w], maskBits_[w]);
  }
  if (whole < masks_.size())
    Append(s, LoadHighFirst(row + 8 * whole, rowBytes_ - 8 * whole), masks_[whole],
           maskBits_[whole]);
  for (uint8_t* end = out + outBytes_; s.out < end; s.bits <<= 8)
    *s.out++ = static_cast<uint8_t>(s.bits >> 56);
}
#else
void RowScaler::Extract(const uint8_t*, uint8_t*) const {}
#endif

void RowScaler::Scale(const uint8_t* row, uint8_t* out) const {
  if (copy_) {
    std::memcpy(out, row, (width_ + 7u) / 8);
    return;
  }
  if (extract_) {
    Extract(row, out);
    return;
  }
  if (direct_) {
    Fast::ScaleBitRow(num_, den_, row, width_, out);
    return;
  }
  std::memset(out, 0, outBytes_);
  if (feeds_.empty()) return;
  const uint8_t* t = tables_.data();
  if (pairs_) {
    const Feed* pf = pairFeeds_.data();
    ForEachSetByte(row, rowBytes_, [&](uint32_t b, uint8_t v) {
      out[pf[2 * b].out] |= t[pf[2 * b].table + v];
      out[pf[2 * b + 1].out] |= t[pf[2 * b + 1].table + v];
    });
    return;
  }
  ForEachSetByte(row, rowBytes_, [&](uint32_t b, uint8_t v) {
    for (uint32_t f = firstFeed_[b]; f < firstFeed_[b + 1]; ++f)
      out[feeds_[f].out] |= t[feeds_[f].table + v];
  });
}

}  // namespace CreatePICfile
