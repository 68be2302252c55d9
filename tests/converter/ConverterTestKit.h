// Helpers of the converter tests: TIFF files built from bytes, TIFF files
// written and read by libtiff, and runs of the real TIFF2Vor program.

#ifndef TIFF2VOR_TESTS_CONVERTER_CONVERTERTESTKIT_H_
#define TIFF2VOR_TESTS_CONVERTER_CONVERTERTESTKIT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "system/TIFFdef.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace converter_kit {

namespace fs = std::filesystem;
using testfiles::Bytes;

using testfiles::List;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

// ------------------------------------------------ TIFF files from bytes
using TIFFdef::kAscii;
using TIFFdef::kLong;
using TIFFdef::kRational;
using TIFFdef::kShort;
using Entry = TIFFdef::DirEntry;

// An Intel-order TIFF file laid out by hand: header, data blocks and
// directories appended in the order the test adds them.
class TiffBytes {
 public:
  TiffBytes();
  uint32_t Add(const Bytes& data);  // returns the offset of the block
  uint32_t AddShorts(const std::vector<uint16_t>& values);
  uint32_t AddLongs(const std::vector<uint32_t>& values);
  uint32_t AddText(const std::string& text);  // the characters and a NUL
  // A directory: entry count, entries as given, next offset.
  uint32_t AddDirectory(const std::vector<Entry>& entries, uint32_t next = 0);
  void SetFirst(uint32_t offset) { Put32(4, offset); }
  void SetNext(uint32_t directory, uint32_t next);
  void Put16(uint32_t at, uint16_t v);
  void Put32(uint32_t at, uint32_t v);
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  Bytes bytes;
};

// Replaces the first entry with e's tag, or inserts e in tag order.
void Set(std::vector<Entry>& entries, Entry e);
void Drop(std::vector<Entry>& entries, uint16_t tag);

// The image of the small pages: width x length pixels, row y byte b holds
// a pattern that differs from row to row.
Bytes Pixels(uint32_t width, uint32_t length);

// A small bilevel page of 16 x 4 pixels, one row per strip, SubfileType 1,
// with the usual fields; edit changes the entries (and may add data) before
// the directory is written after the image data.
using Edit = std::function<void(std::vector<Entry>&, TiffBytes&)>;
constexpr uint32_t kPageWidth = 16;
constexpr uint32_t kPageLength = 4;
constexpr uint32_t kPageData = 8;  // offset of the first row
Bytes Page(const Edit& edit = {});

// -------------------------------------------------------- libtiff files
struct LibtiffPage {
  uint32_t width = 64;
  uint32_t length = 40;
  uint32_t rowsPerStrip = 0;  // 0: libtiff's default strip size
  uint16_t photometric = 0;   // 0 min-is-white, 1 min-is-black
  const char* description = "";
  uint32_t seed = 1;
};
// Writes the page with libtiff; returns its rows as stored ((width + 7) / 8
// bytes each).
std::vector<Bytes> WriteLibtiff(const fs::path& path, const LibtiffPage& page);

struct Level {
  uint32_t width = 0, length = 0;
  uint16_t samples = 0, planar = 0, bits = 0, photometric = 0;
  std::string description;
  std::vector<Bytes> rows;  // level 0 only: each row as libtiff reads it
};
// Reads every directory of the file with libtiff; errors end up in errors.
std::vector<Level> ReadLibtiff(const fs::path& path, std::string& errors);

// ------------------------------------------------------ the real program
// out is standard output, the run time's status lines; err is standard
// error, the teletype.
using RunResult = testfiles::Outcome;
// Runs TIFF2Vor with the arguments in folder cwd, ZV set to zv.
RunResult RunTIFF2Vor(const fs::path& cwd, const std::string& zv,
                      const std::vector<std::string>& args);
// Runs the converter through the fault helper: the failOpen-th open or
// create of the run fails (0: none), and the number of opens and creates
// the run made is written into countFile.
RunResult RunFaultRun(const fs::path& cwd, const std::string& zv, const std::string& countFile,
                      uint32_t failOpen, const std::vector<std::string>& args);
using testfiles::MakeProductDir;

constexpr char kHaltLine[] = "\r\n===>  HALT called\r\n";
constexpr char kWarningLine[] = "\r\n===>  warning\r\n";

}  // namespace converter_kit

#endif  // TIFF2VOR_TESTS_CONVERTER_CONVERTERTESTKIT_H_
