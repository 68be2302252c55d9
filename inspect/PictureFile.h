// Module PictureFile: reading a picture file for the inspector. It opens the
// file by its Linux name as it is (host::OpenForReading) and reads it
// through FIO's handle services, keeps the first 1592 bytes (the 1484-byte header block
// and the fixed data area) and decodes the six directories from them, and
// reads everything else through small windows, so that a picture of any
// length is inspected in bounded memory.
//
// The layout itself is PictureFormat's (picture/PictureFormat.h) and the
// field names TIFF's (system/TIFFdef.h); this module only adds the reading.

#ifndef TIFF2VOR_INSPECT_PICTUREFILE_H_
#define TIFF2VOR_INSPECT_PICTUREFILE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/PictureFormat.h"
#include "system/FIO.h"
#include "system/LittleEndian.h"
#include "system/TIFFdef.h"

namespace PictureFile {

using PictureFormat::kEntryCount;
using PictureFormat::kLevelCount;
using PictureFormat::kPlaneCount;

// The first bytes of the file that the directories and the fixed data area
// occupy: everything up to the long Make text.
constexpr uint32_t kHeadSize = PictureFormat::kTextArea;

// The field name of directory entry index (0 to 19), as TIFF names its tag.
const char* EntryName(uint16_t index);

using LittleEndian::Get16;
using LittleEndian::Get32;

struct Picture {
  std::string name;  // as given to Open
  FIO::Handle handle = -1;
  uint32_t size = 0;             // bytes in the file
  uint8_t head[kHeadSize] = {};  // the file's first bytes; 0 past its end
  uint16_t entryCount[kLevelCount] = {};
  TIFFdef::DirEntry entries[kLevelCount][kEntryCount] = {};
  uint32_t nextDirectory[kLevelCount] = {};

  const TIFFdef::DirEntry& At(uint16_t level, uint16_t index) const {
    return entries[level][index];
  }
};

enum class Opened { kOk, kCannotOpen, kNotPicture };

// Opens name (a Linux name of any length, taken as it is) for reading and
// decodes its header block. kNotPicture when the file does not
// begin with the picture file's header ("II", 42, 8); the handle is then
// closed again. Everything past those 8 bytes is left to Check and Plan to
// judge.
Opened Open(const std::string& name, Picture& picture);
void Close(Picture& picture);

// The line that says why Open gave kCannotOpen for name, made right after
// it: "cannot open x.pic: No such file or directory", the reason the file
// layer kept.
std::string CannotOpen(const std::string& name);

// name as a message shows it: as host::ShownName shows a name.
std::string Shown(const std::string& name);

// Reads count bytes at offset; true only when the file holds all of them.
bool ReadAt(const Picture& picture, uint32_t offset, void* buffer, uint16_t count);

// Text entry index (kImageDescription, kMake, kModel) of level 0: its text,
// or false when the entry does not describe a readable text.
bool ReadText(const Picture& picture, uint16_t index, std::string& text);

// A read-only window of up to kWindowSize bytes over the file, reloaded
// wherever a request falls outside it. Several windows may share a picture's
// handle: each seeks before it reads.
class Window {
 public:
  static constexpr uint16_t kWindowSize = 32768;
  explicit Window(const Picture& picture) : picture_(picture), bytes_(kWindowSize) {}
  // The count bytes at offset (count at most kWindowSize), or nullptr when
  // the file does not hold them all.
  const uint8_t* Get(uint32_t offset, uint16_t count);

 private:
  const Picture& picture_;
  std::vector<uint8_t> bytes_;
  uint32_t start_ = 0;
  uint32_t held_ = 0;
};

// Where the pixels of one level lie, taken from its directory.
struct Plan {
  uint16_t level = 0;
  uint32_t width = 0, length = 0;
  uint32_t rowBytes = 0;  // (width + 7) DIV 8
  // Level 0: the row offsets are the StripOffsets array at rowOffsets, or,
  // for a single row, rowOffsets itself (held in the value word).
  uint32_t rowOffsets = 0;
  bool singleRow = false;
  // Levels 1 to 5: the three planes (light, dark, black), one strip each.
  uint32_t planeOffset[kPlaneCount] = {};
  uint32_t planeBytes = 0;
};

// Fills plan for level; returns "" or a one-line reason why the level's
// pixels cannot be read (a broken directory, data outside the file).
std::string PlanLevel(const Picture& picture, uint16_t level, Plan& plan);

// Gray tones of the rendering: level 0 is black and white; levels 1 to 5
// show white, light, dark and black, one tone per plane.
constexpr uint8_t kWhite = 255;
constexpr uint8_t kLight = 170;
constexpr uint8_t kDark = 85;
constexpr uint8_t kBlack = 0;

// The rows of a planned level, one after another, as 8-bit gray pixels.
class Rows {
 public:
  Rows(const Picture& picture, const Plan& plan);
  // Fills gray with the next row's width pixels; false when the file does not
  // hold the row.
  bool Next(uint8_t* gray);

 private:
  const Plan& plan_;
  uint32_t row_ = 0;
  Window offsets_;
  Window planes_[kPlaneCount];
};

}  // namespace PictureFile

#endif  // TIFF2VOR_INSPECT_PICTUREFILE_H_
