// Module CreatePICfile: the picture file writer. A picture file is a
// little-endian TIFF file with six image directories, one per level:
// level 0 the full-size bilevel image, level 1 a four-tone rendering at 0.32
// of the size in three one-bit planes, levels 2 to 5 reductions of level 1
// (2/3, 1/2, 1/3 and a thumbnail).

#ifndef TIFF2VOR_PICTURE_CREATEPICFILE_H_
#define TIFF2VOR_PICTURE_CREATEPICFILE_H_

#include <cstdint>
#include <span>

namespace CreatePICfile {

// The 12-byte TIFF directory entry, little-endian as stored.
struct DirEntry {
  uint16_t tag;
  uint16_t type;   // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
  uint32_t count;
  uint32_t value;  // the value itself when it fits in 4 bytes, else an offset
};

// Writes the picture file of the whole input image: empties outName, then
// WritePICfileArea of the window 0..width, 0..length. stripBytes is the byte
// length of one input row, stripOffset the offset of the first row;
// photometric 1 means the input's set bits are white. Stops with HALT on
// any failure; the partly written file is left with placeholders.
void WritePICfile(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                  std::span<const char> description, std::span<const char> make,
                  std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                  uint16_t width, uint16_t length, int32_t stripOffset);

void WritePICfileArea(std::span<const char> inName, std::span<const char> outName,
                      bool halftoned, std::span<const char> description,
                      std::span<const char> make, std::span<const char> model,
                      uint16_t photometric, uint16_t stripBytes, uint16_t left, uint16_t right,
                      uint16_t top, uint16_t bottom, int32_t stripOffset);

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_CREATEPICFILE_H_
