// BandTally: the counts of set pixels in the cells of a band of level-0
// rows, exactly as Fast::TallyBits (width, row, cells) gives them row by
// row, for the level-1 averaging of the picture writer.
//
// A band is summed pixel by pixel, 64 pixels at a time, into three bit
// planes: bit x of plane k is bit k of how many rows of the band have pixel
// x set (so a band holds at most 7 rows). When the band's level-1 row is
// made, each byte of the planes goes to the cells it covers through a
// table of what each value of that byte gives those cells.
//
// Worked example: 16 pixels at the level-1 ratio 576/1800 make cells of
// 3, 3, 3, 3 and 4 pixels. Byte 0 (pixels 0 to 7) covers 3 pixels of cell 0,
// 3 of cell 1 and 2 of cell 2; byte 1 covers 1 pixel of cell 2, 3 of cell 3
// and 4 of cell 4. So the first cell of byte 0 is cell 0, of byte 1 cell 2,
// and each byte has a table of 256 words, one per byte value, holding the
// set pixels of each of its cells in an 8-bit lane: in byte 0's table,
// value E5h (1110 0101) is the word 00010103h (3 in cell 0, 1 in cell 1,
// 1 in cell 2). A band whose planes hold, for byte 0, the bytes p0, p1, p2
// adds t[p0] + 2 t[p1] + 4 t[p2] to cells 0, 1, 2. Bytes that share the
// same cut into cells (the same pixel counts per cell) share one table:
// at 576/1800 the cut repeats every 25 bytes.
//
// The byte-wise way is taken when no byte covers more than 8 cells, the
// tables are few (at most 64), the band is at most 7 rows, and
// no cell's count could pass 126 (a lane keeps its top bit clear, so that
// the writer can compare eight counts at once). Otherwise bands are
// tallied by Fast::TallyBits row by row into Bins().
//
// Where the processor has AVX2 (checked once, at the first tally), rows
// are added to the planes 256 pixels at a time and counts are toned 32 at
// a time; the 64-bit words remain the portable way, giving the same counts
// and tones.
//
// With AVX2 a band is also taken 32 cells at a time, without the tables,
// when the last pixels of every 16 cells lie within 16 bytes of the row
// (at 576/1800 they lie within 7). A pass over the
// planes gives, for each byte, the band's count of its pixels and of all
// pixels before it, modulo 256 (each byte's count is its three planes' set
// bits weighted 1, 2 and 4, from a table of the set bits of each nibble).
// A cell's running count is that of the byte its last pixel is in, less the
// weighted set bits after that pixel in the byte; its count is its running
// count less the previous cell's, exact since no count passes 126. In the
// worked example, cell 2 ends at pixel 8 (bit 7 of byte 1): its running
// count is byte 1's, less the set bits of byte 1 under mask 7Fh. 32 bytes
// of the planes without a set bit, and 32 cells whose pixels all lie in
// such bytes, are passed at the cost of a test: a text page's bands are
// mostly white.

#ifndef TIFF2VOR_PICTURE_BANDTALLY_H_
#define TIFF2VOR_PICTURE_BANDTALLY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/Fast.h"

namespace CreatePICfile {

class BandTally {
 public:
  // How rows are added and counts toned: kAny the fastest way the processor
  // offers, kPortable 64-bit words whatever it offers.
  enum class Way : uint8_t { kAny, kPortable };
  // Whether this processor offers the 256-bit way (AVX2).
  static bool WideOffered();

  // cells as BuildCells gives them, covering the row; a band holds at
  // most maxRows rows.
  BandTally(const std::vector<Fast::Bin>& cells, uint16_t width, uint32_t maxRows,
            Way way = Way::kAny);
  // True when rows are added and counts toned 256 bits at a time.
  bool Wide() const { return wide_; }
  // True when, too, bands are taken 32 cells at a time.
  bool WideBands() const { return !windows_.empty(); }
  void AddRow(const uint8_t* row);
  // By bytes, every band count is at most MostCount(). TakeBand then writes
  // the band's count of each cell whose count is not 0 into counts[cell],
  // and starts a new band; counts holds 0 for every cell before, and
  // SpareCounts() more elements after the cells; these and the cells
  // without a count may be written with 0; false when the band had no set
  // pixel, so that no count was written (the caller may then pass it by).
  // Row by row, the band's counts are the tallies of Bins(), which the
  // caller sets to 0 again, and TakeBand is true.
  bool ByBytes() const { return byBytes_; }
  bool TakeBand(uint8_t* counts);
  std::vector<Fast::Bin>& Bins() { return bins_; }
  static constexpr uint32_t SpareCounts() { return kLanes; }
  static constexpr uint32_t MostCount() { return kMostCount; }

  // Tones groups of eight counts (each below 127), counts[8 k .. 8 k + 8)
  // for k below groups, and sets them to 0. limits holds three runs of
  // groups words, for light, dark and black: in word k, lane i is the
  // least count of cell 8 k + i for that tone. The tone of cell 8 k + i
  // sets bit 7 - i of byte k of plane[0] (light), plane[1] (dark) or
  // plane[2] (black), whose bytes are 0 before; a white cell sets none.
  void Tone(uint8_t* counts, const uint64_t* limits, uint32_t groups,
            uint8_t* const plane[3]) const;

 private:
  static constexpr uint32_t kLanes = 8;        // cells a byte may share: 8-bit lanes of a word
  static constexpr uint32_t kMostCount = 126;  // a lane's top bit to spare
  static constexpr uint32_t kPlanes = 3;       // bits of a pixel's count in a band
  static constexpr uint32_t kMostRows = 7;     // what three count bits hold
  static constexpr size_t kMostTables = 64;

  // The steps of construction; each false one leaves the tally row by row.
  static bool CountsFitLanes(const std::vector<uint16_t>& pixels, uint32_t maxRows);
  bool CutBytes(const std::vector<uint16_t>& pixels, std::vector<uint64_t>& cuts);
  static bool FewCuts(const std::vector<uint64_t>& cuts, std::vector<uint64_t>& distinct);
  void MakeTables(const std::vector<uint64_t>& cuts, const std::vector<uint64_t>& distinct);

  bool MakeWindows(const std::vector<uint16_t>& pixels);

  void AddRowWide(const uint8_t* row, uint32_t rowBytes);
  bool TakeBandWide(uint8_t* counts);
  void ToneWide(uint8_t* counts, const uint64_t* limits, uint32_t groups, uint32_t wide,
                uint8_t* const plane[3]) const;

  bool byBytes_ = false;
  bool wide_ = false;
  uint16_t width_;
  std::vector<Fast::Bin> bins_;      // when tallied row by row
  std::vector<uint32_t> firstCell_;  // of each byte of a row: the cell its first pixel is in
  // Of each byte: its table, 256 words (one per byte value), each the
  // value's set pixels in each of the byte's cells, one 8-bit lane a cell
  // from firstCell_ on. Not made when bands are taken 32 cells at a time.
  std::vector<const uint64_t*> lanes_;
  std::vector<uint64_t> tables_;  // 256 words per distinct cut of a byte into cells
  // The three bit planes of the band's counts, one after the other, each a
  // word for each 64 pixels: plane k holds bit k of every pixel's count.
  std::vector<uint64_t> planes_;
  uint32_t words_ = 0;                      // of a plane; kPadWords more follow the third
  static constexpr uint32_t kPadWords = 4;  // what 256-bit loads past a plane's end may read

  // Taking bands 32 cells at a time (WideBands): of each run of 16 cells,
  // the first byte of the 16 that their last pixels lie in; of each cell,
  // where its last pixel's byte lies in that run (a cell past the last
  // repeats the last cell), and the bits of that byte after its last
  // pixel (FFh for a cell that ends before pixel 0).
  // Of each 32 cells, too, the first and the last block of 32 bytes that
  // their pixels lie in: 32 cells within white blocks have no count.
  std::vector<uint32_t> windows_;
  std::vector<uint8_t> picks_;
  std::vector<uint8_t> after_;
  std::vector<uint16_t> blocks_;
  std::vector<uint8_t> sums_;    // of each byte: the band's running count, modulo 256
  std::vector<uint16_t> inked_;  // of each block: the blocks before it with a set bit
};

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_BANDTALLY_H_
