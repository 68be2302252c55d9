// RowScaler: resamples rows of width bits by num/den exactly as
// Fast::ScaleBitRow does, for the reduced levels of the picture writer.
//
// Which source bit each output bit takes is read from Fast::ScaleBitRow
// itself, once per ratio and width. Each output byte takes its bits from a
// short run of source bytes; each such pair (source byte, output byte) is a
// feed, with a table of 256 bytes: for each value of the source byte, the
// output bits it sets. Scaling a row ORs, for every source byte with a set
// bit, its tables' entries into their output bytes; eight source bytes
// without a set bit cost one test.
//
// Worked example: 2/3 of 12 bits keeps source bits 1, 2, 4, 5, 7, 8, 10
// and 11 as the 8 bits of one output byte. Output byte 0 has two feeds:
// from source byte 0 (output bits 0 to 4 take its bits 1, 2, 4, 5, 7) and
// from source byte 1 (output bits 5, 6, 7 take its bits 0, 2, 3). In the
// first feed's table, value 6Ch (bits 1, 2, 4, 5 set) gives F0h; in the
// second's, value B0h (bits 0, 2, 3) gives 07h. Feeds that move the same
// bits to the same places share a table, so a ratio whose pattern repeats
// needs only a few.
//
// Where the processor extracts bits under a mask in one instruction (BMI2's
// PEXT, fast on it), a shrinking ratio is scaled 64 source bits at a time:
// for each source word a mask of the bits that output bits take (they take
// each source bit at most once, in order), and the extracted bits go one
// after the other into the output. In the example the mask of the one
// source word is 6DB0000000000000h (bits 1, 2, 4, 5, 7, 8, 10, 11 of a
// word loaded first byte highest). The tables remain the portable way,
// giving the same bytes.
//
// When the ratio shrinks, each source byte feeds at most two neighbouring
// output bytes; the scaler then gives every source byte exactly two feeds
// (a missing one through the table of zeros) and scales without a loop per
// byte. Ratios that would need more than 256 tables are scaled by
// Fast::ScaleBitRow itself.

#ifndef TIFF2VOR_PICTURE_ROWSCALER_H_
#define TIFF2VOR_PICTURE_ROWSCALER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace CreatePICfile {

class RowScaler {
 public:
  // How rows are scaled: kAny takes the fastest way the processor offers,
  // kPortable the tables (or Fast::ScaleBitRow) whatever it offers.
  enum class Way : uint8_t { kAny, kPortable };
  // Whether this processor offers the extraction by mask.
  static bool ExtractOffered();

  // Stops the program (HALT) when den is 0 and num differs from it.
  RowScaler(uint16_t num, uint16_t den, uint16_t width, Way way = Way::kAny);
  // True when rows are scaled by extraction under masks.
  bool Extracts() const { return extract_; }
  uint16_t Num() const { return num_; }
  uint16_t Den() const { return den_; }
  uint16_t Width() const { return width_; }
  uint32_t OutputBits() const { return bits_; }
  // Writes (OutputBits() + 7) / 8 bytes (or, when num = den, the row's
  // (width + 7) / 8 bytes unchanged). Reads only the row's bytes.
  void Scale(const uint8_t* row, uint8_t* out) const;

 private:
  struct Feed {
    uint32_t out;    // output byte
    uint32_t table;  // offset of its 256-byte table in tables_
  };
  // For each output bit, the source bit it takes, or kNoSource.
  static constexpr uint32_t kNoSource = 0xFFFFFFFFu;
  static constexpr size_t kMostTables = 256;

  // The steps of construction.
  std::vector<uint32_t> SourceBits() const;
  void MakeFeeds(const std::vector<uint32_t>& source, std::vector<uint32_t>& keys,
                 std::vector<uint32_t>& fromByte);
  bool MakeTables(const std::vector<uint32_t>& keys, std::vector<uint32_t>& distinct);
  void IndexFeeds(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& distinct,
                  const std::vector<uint32_t>& fromByte);
  void PairFeeds();
  bool MakeMasks(const std::vector<uint32_t>& source);
  void Extract(const uint8_t* row, uint8_t* out) const;

  uint16_t num_, den_, width_;
  bool copy_;
  bool direct_ = false;   // by Fast::ScaleBitRow
  bool pairs_ = false;    // every source byte feeds at most two output bytes
  bool extract_ = false;  // by masks, one a source word
  uint32_t bits_ = 0;
  uint32_t rowBytes_ = 0;
  uint32_t outBytes_ = 0;
  std::vector<uint32_t> firstFeed_;  // of each source byte, and the end: its feeds in feeds_
  std::vector<Feed> feeds_;          // ordered by source byte
  std::vector<Feed> pairFeeds_;      // two per source byte, when pairs_
  // 256 bytes a table, indexed by the source byte's value: the bits it
  // sets in the feed's output byte. Table 0 is all 0.
  std::vector<uint8_t> tables_;
  // Of each 64 source bits (loaded first byte highest): the bits that
  // output bits take, highest first.
  std::vector<uint64_t> masks_;
  std::vector<uint8_t> maskBits_;  // the bits of each mask
};

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_ROWSCALER_H_
