/*
 * Turns a 1-bit page, put in row by row, to the way it is shown and hands each shown row to the
 * sink. Put passes orientations 1 and 2 on at once; for 3 and 4 it keeps the rows, which Finish
 * sends last to first; for 5 to 8 it gathers bands of kTile rows, and FlushBand transposes them
 * square by square for Finish to read back. Store and Load hide whether kept bytes lie in memory
 * or in the scratch file. All length rows must be put before Finish, and the sink must use a row
 * before returning, as its buffer is reused.
 */
#include "tools/vorconvert/Orient.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "host/Names.h"

namespace vorconvert {

namespace {

// Both sizes are exact only while kTile is a multiple of 8, so that a square's row is whole bytes.
constexpr uint32_t kTileBytes = Orienter::kTile * Orienter::kTile / 8;
constexpr size_t kSquareRowBytes = Orienter::kTile / 8;
// How much of a reversed page is read back at a time.
constexpr size_t kReadBack = 1u << 20;

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x16 becomes 0x61, 0x94 and at last 0x68.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Transposes the 8 x 8 pixels held as 8 row bytes, row 0 in the top byte
// and the leftmost pixel in each byte's top bit.
uint64_t Transpose8(uint64_t x) {
  // Each step swaps bits across the diagonal, in blocks of 1, 2, then 4 pixels. Row 0's last
  // pixel, bit 56, moves to bit 49, 35 and then 7, which is row 7's first pixel.
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// One square: kTile rows of in (stride bytes apart) into kTile rows of out
// (kSquareRowBytes each), in's column c becoming out's row c.
void TransposeSquare(const uint8_t* in, size_t stride, uint8_t* out) {
  for (size_t bi = 0; bi < kSquareRowBytes; ++bi) {
    for (size_t bj = 0; bj < kSquareRowBytes; ++bj) {
      uint64_t x = 0;
      for (size_t k = 0; k < 8; ++k) x = x << 8 | in[(8 * bi + k) * stride + bj];
      if (x == 0) {
        // The zeros must be written even for a blank block, since the caller reuses out from
        // square to square.
        for (size_t k = 0; k < 8; ++k) out[(8 * bj + k) * kSquareRowBytes + bi] = 0;
        continue;
      }
      x = Transpose8(x);
      for (size_t k = 0; k < 8; ++k) {
        out[(8 * bj + k) * kSquareRowBytes + bi] = static_cast<uint8_t>(x >> (56 - 8 * k));
      }
    }
  }
}

}  // namespace

// Mirrors in place and leaves the padding bits 0, whatever they held. With 12 bits, AB C0 becomes
// 03 D5 once reversed, and 3D 50 after the shift by 4.
void MirrorRow(uint8_t* row, uint32_t bits) {
  const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
  std::reverse(row, row + bytes);
  for (size_t i = 0; i < bytes; ++i) row[i] = ReverseBits(row[i]);
  // The padding, now at the front, shifts out to the end again.
  const unsigned pad = static_cast<unsigned>(bytes * 8 - bits);
  // This also keeps a row of no bits away from row[bytes - 1].
  if (pad == 0) return;
  for (size_t i = 0; i + 1 < bytes; ++i) {
    row[i] = static_cast<uint8_t>(row[i] << pad | row[i + 1] >> (8 - pad));
  }
  row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] << pad);
}

Orienter::Orienter(uint32_t width, uint32_t length, uint16_t orientation, std::string scratch,
                   OrientedRowSink sink)
    : width_(width),
      length_(length),
      orientation_(orientation),
      scratchPath_(std::move(scratch)),
      sink_(std::move(sink)),
      rowBytes_((static_cast<size_t>(width) + 7) / 8),
      row_(rowBytes_) {
  assert(orientation >= 1 && orientation <= 8);
  uint64_t kept = 0;
  if (orientation_ == 3 || orientation_ == 4) {
    kept = static_cast<uint64_t>(rowBytes_) * length_;
  } else if (SwapsSides(orientation_)) {
    squaresAcross_ = (width_ + kTile - 1) / kTile;
    squaresDown_ = (length_ + kTile - 1) / kTile;
    kept = static_cast<uint64_t>(squaresAcross_) * squaresDown_ * kTileBytes;
    band_.assign(static_cast<size_t>(squaresAcross_) * kSquareRowBytes * kTile, 0);
  }
  // An empty memory_ is what sends Store and Load to the scratch file, so it stays empty for a
  // page over kInMemory.
  if (kept > 0 && kept <= kInMemory) memory_.resize(kept);
}

Orienter::~Orienter() {
  if (scratch_ != nullptr) {
    std::fclose(scratch_);
    std::remove(scratchPath_.c_str());
  }
}

bool Orienter::Store(uint64_t at, const uint8_t* bytes, size_t count, std::string& error) {
  if (!memory_.empty()) {
    std::memcpy(memory_.data() + at, bytes, count);
    return true;
  }
  // The file is made at the first write, so a page that fits in memory leaves none behind.
  if (scratch_ == nullptr) {
    scratch_ = std::fopen(scratchPath_.c_str(), "w+b");
    if (scratch_ == nullptr) {
      error = "cannot create " + host::ShownName(scratchPath_) + " to turn the page: " + std::strerror(errno);
      return false;
    }
  }
  if (std::fseek(scratch_, static_cast<long>(at), SEEK_SET) != 0 ||
      std::fwrite(bytes, 1, count, scratch_) != count) {
    error = "cannot write " + host::ShownName(scratchPath_) + " to turn the page: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Orienter::Load(uint64_t at, uint8_t* bytes, size_t count, std::string& error) {
  if (!memory_.empty()) {
    std::memcpy(bytes, memory_.data() + at, count);
    return true;
  }
  // C requires a seek between writing and reading one stream, even where the position is already
  // right.
  if (std::fseek(scratch_, static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(bytes, 1, count, scratch_) != count) {
    error = "cannot read back " + scratchPath_ + " to turn the page";
    return false;
  }
  return true;
}

bool Orienter::Put(const uint8_t* row, std::string& error) {
  assert(rowsPut_ < length_);
  const uint32_t y = rowsPut_++;
  switch (orientation_) {
    case 1:
      sink_(row, rowBytes_);
      return true;
    case 2:
      std::memcpy(row_.data(), row, rowBytes_);
      MirrorRow(row_.data(), width_);
      sink_(row_.data(), rowBytes_);
      return true;
    case 3:
    case 4:
      return Store(static_cast<uint64_t>(y) * rowBytes_, row, rowBytes_, error);
    default:
      break;
  }
  uint8_t* into = band_.data() + static_cast<size_t>(y % kTile) * squaresAcross_ * kSquareRowBytes;
  std::memcpy(into, row, rowBytes_);
  // Mirrored before the transpose, the last stored column becomes the first shown row.
  if (orientation_ == 7 || orientation_ == 8) MirrorRow(into, width_);
  if (y % kTile == kTile - 1 || rowsPut_ == length_) return FlushBand(error);
  return true;
}

// Turns the squares of the gathered band and keeps each where the shown
// rows it holds are read back: the squares of one band of shown rows lie
// side by side.
bool Orienter::FlushBand(std::string& error) {
  const uint32_t band = (rowsPut_ - 1) / kTile;
  const size_t stride = static_cast<size_t>(squaresAcross_) * kSquareRowBytes;
  const uint32_t filled = rowsPut_ - band * kTile;
  if (filled < kTile) {
    // Rows left from the band before would otherwise end up in the padding bits of the shown rows.
    std::memset(band_.data() + filled * stride, 0, (kTile - filled) * stride);
  }
  uint8_t square[kTileBytes];
  for (uint32_t j = 0; j < squaresAcross_; ++j) {
    TransposeSquare(band_.data() + j * kSquareRowBytes, stride, square);
    // Squares are stored column by column: with 3 across and 2 down, band 1 fills slots 1, 3 and
    // 5. Finish can then read each band of shown rows in one piece.
    const uint64_t at = (static_cast<uint64_t>(j) * squaresDown_ + band) * kTileBytes;
    if (!Store(at, square, kTileBytes, error)) return false;
  }
  return true;
}

bool Orienter::Finish(std::string& error) {
  assert(rowsPut_ == length_);
  if (orientation_ == 3 || orientation_ == 4) return FinishReversed(error);
  if (SwapsSides(orientation_)) return FinishTransposed(error);
  return true;
}

bool Orienter::FinishReversed(std::string& error) {
  if (length_ == 0 || rowBytes_ == 0) return true;
  // At least one row, however long. With rows of 1,000 bytes a chunk is 1,048 rows, so 2,500 rows
  // are read as 1452 to 2499, 404 to 1451 and 0 to 403.
  const uint32_t chunk = static_cast<uint32_t>(std::max<size_t>(1, kReadBack / rowBytes_));
  std::vector<uint8_t> rows(static_cast<size_t>(std::min(chunk, length_)) * rowBytes_);
  for (uint32_t end = length_; end > 0;) {
    const uint32_t first = end > chunk ? end - chunk : 0;
    const size_t count = static_cast<size_t>(end - first) * rowBytes_;
    if (!Load(static_cast<uint64_t>(first) * rowBytes_, rows.data(), count, error)) return false;
    for (uint32_t y = end; y-- > first;) {
      uint8_t* row = rows.data() + static_cast<size_t>(y - first) * rowBytes_;
      if (orientation_ == 3) MirrorRow(row, width_);
      sink_(row, rowBytes_);
    }
    end = first;
  }
  return true;
}

bool Orienter::FinishTransposed(std::string& error) {
  const size_t shownBytes = (static_cast<size_t>(length_) + 7) / 8;
  const size_t bandBytes = static_cast<size_t>(squaresDown_) * kTileBytes;
  std::vector<uint8_t> squares(bandBytes);
  std::vector<uint8_t> shown(static_cast<size_t>(squaresDown_) * kSquareRowBytes);
  for (uint32_t j = 0; j < squaresAcross_; ++j) {
    if (!Load(static_cast<uint64_t>(j) * bandBytes, squares.data(), bandBytes, error)) {
      return false;
    }
    // The last squares may reach past width_; those columns are filling and are not shown.
    for (uint32_t r = 0; r < kTile && j * kTile + r < width_; ++r) {
      for (uint32_t i = 0; i < squaresDown_; ++i) {
        std::memcpy(shown.data() + i * kSquareRowBytes,
                    squares.data() + i * kTileBytes + r * kSquareRowBytes, kSquareRowBytes);
      }
      // A shown row holds a stored column from top to bottom; these two orientations need it from
      // bottom to top.
      if (orientation_ == 6 || orientation_ == 7) MirrorRow(shown.data(), length_);
      sink_(shown.data(), shownBytes);
    }
  }
  return true;
}

}  // namespace vorconvert
