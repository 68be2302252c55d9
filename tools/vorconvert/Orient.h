// The orientation stage: turns a page of bilevel rows, as its file stores
// them, into the rows a viewer shows, for the TIFF/EXIF orientations
//
//   1 as stored           5 transposed (stored row r is shown column r)
//   2 mirrored left-right 6 turned 90 degrees clockwise
//   3 turned 180 degrees  7 transposed the other way (across the other diagonal)
//   4 mirrored top-bottom 8 turned 90 degrees anticlockwise
//
// so that, with S the stored page (width w, length h) and D the shown one,
// D(x, y) is S(x, y), S(w-1-x, y), S(w-1-x, h-1-y), S(x, h-1-y), S(y, x),
// S(y, h-1-x), S(w-1-y, h-1-x) and S(w-1-y, x). 5 to 8 swap width and length.
//
// Rows are packed as everywhere in vorconvert: (width + 7) / 8 bytes, the
// leftmost pixel in the top bit, padding bits 0; the bits move as they are,
// whatever a set bit means. Orientations 1 and 2 pass each row on at once;
// 3 and 4 keep the page and give it back bottom first; 5 to 8 cut the page
// into squares of kTile x kTile pixels, turn each square and keep it where
// its shown rows find it, then give the shown rows a band of kTile rows at a
// time. A page of up to kInMemory bytes is kept in memory; a larger one in
// the scratch file named at construction, so that the stage holds about
// 2 x kTile rows of the wider side (at most 2 MiB) for any page up to
// 65535 x 65535 pixels.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_ORIENT_H_
#define TIFF2VOR_TOOLS_VORCONVERT_ORIENT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vorconvert {

// Receives the shown rows, top to bottom, of (shown width + 7) / 8 bytes.
using OrientedRowSink = std::function<void(const uint8_t* row, size_t bytes)>;

// Whether an orientation of 5 to 8 swaps width and length.
constexpr bool SwapsSides(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

class Orienter {
 public:
  static constexpr uint32_t kTile = 128;             // pixels on a square's side
  static constexpr uint64_t kInMemory = 4ull << 20;  // the largest page kept in memory

  // width and length of the page as stored; orientation 1 to 8; scratch:
  // the file to create (and remove again) when the page is too large for
  // memory.
  Orienter(uint32_t width, uint32_t length, uint16_t orientation, std::string scratch,
           OrientedRowSink sink);
  ~Orienter();
  Orienter(const Orienter&) = delete;
  Orienter& operator=(const Orienter&) = delete;

  uint32_t ShownWidth() const { return SwapsSides(orientation_) ? length_ : width_; }
  uint32_t ShownLength() const { return SwapsSides(orientation_) ? width_ : length_; }

  // The next stored row, top to bottom; false with error set (one line)
  // when the scratch file fails.
  bool Put(const uint8_t* row, std::string& error);
  // After the page's last row: passes on the shown rows not passed yet.
  bool Finish(std::string& error);

 private:
  bool Store(uint64_t at, const uint8_t* bytes, size_t count, std::string& error);
  bool Load(uint64_t at, uint8_t* bytes, size_t count, std::string& error);
  bool FlushBand(std::string& error);
  bool FinishReversed(std::string& error);
  bool FinishTransposed(std::string& error);

  uint32_t width_;
  uint32_t length_;
  uint16_t orientation_;
  std::string scratchPath_;
  OrientedRowSink sink_;
  size_t rowBytes_;
  uint32_t rowsPut_ = 0;
  std::vector<uint8_t> row_;      // a mirrored row
  std::vector<uint8_t> memory_;   // the kept page, when it fits
  std::FILE* scratch_ = nullptr;  // the kept page, when it does not
  // 5 to 8: the band of kTile stored rows being gathered, padded to whole
  // squares, and the counts of squares across and down.
  std::vector<uint8_t> band_;
  uint32_t squaresAcross_ = 0;
  uint32_t squaresDown_ = 0;
};

// Turns bits bits of row (packed as above) around in place: pixel x goes
// to bits - 1 - x; padding bits stay 0.
void MirrorRow(uint8_t* row, uint32_t bits);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_ORIENT_H_
