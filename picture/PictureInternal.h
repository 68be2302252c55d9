// The level makers of module CreatePICfile, exposed for its own tests. The
// writer (CreatePICfile.cpp) is their only caller in the program.
//
//   CopyAndCrop   level 0: the input rows (or a whole-byte window of them),
//                 complemented when the input's set bits are white;
//   AverageImage  level 1: cells of about 3.125 x 3.125 pixels of level 0,
//                 each rendered white, light, dark or black into three planes;
//   ReducePlane   levels 2 to 5: a nearest-neighbour reduction of one plane.
//
// All of them stop the program with HALT when a transfer comes up short.

#ifndef TIFF2VOR_PICTURE_PICTUREINTERNAL_H_
#define TIFF2VOR_PICTURE_PICTUREINTERNAL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/BandTally.h"
#include "picture/CreatePICfile.h"
#include "picture/RowScaler.h"
#include "system/CheckedIO.h"
#include "system/FIO.h"
#include "system/Fast.h"

namespace CreatePICfile {

// The work buffers of CopyAndCrop and AverageImage, from the memory manager.
constexpr uint16_t kBlockSize = 12288;
// AverageImage gathers each plane in its own third of the block.
constexpr uint16_t kSectionSize = 4096;

// The files of a conversion (PictureFiles.cpp), so that a failure names
// its file and the system's reason, and no stop leaves a temporary behind.
// A watched handle is closed by the module's termination procedure, a kept
// temporary deleted by it. role is "output file" or "temporary file"; use
// the failing operation's verb for reads and writes on it ("write" or
// "read"); shown the name for the user.
void WatchFile(FIO::Handle h, const char* role, const char* use, std::span<const char> shown);
void ForgetFile(FIO::Handle h);
void KeepTemporary(std::span<const char> name);
void DropTemporary(std::span<const char> name);  // kept no longer (renamed or deleted)
// Closes and forgets every watched handle and deletes every kept temporary;
// the termination procedure, and what a writer does before it starts over.
void RemoveTemporaryFiles();
// "Cannot <verb> <role> <shown>: <reason>" on its own line, then HALT.
[[noreturn]] void FileFailure(const char* verb, const char* role, std::span<const char> shown);
// The same for a watched handle with verb (its own use when nullptr); a
// handle not watched (the input) stops with HALT and no line.
[[noreturn]] void FailedOn(FIO::Handle h, const char* verb = nullptr);

// The most bytes one transfer of level data moves (level 0's rows, their
// read-backs, the planes and their temporary file): large enough that the
// host's cost per call no longer shows, small enough that the few buffers
// of this size keep the run's memory small and flat.
constexpr uint32_t kTransfer = 512 * 1024;

// File operations on a watched file whose failure would leave a silently
// wrong picture: each stops the program with HALT after the line of
// FailedOn that names the file and the reason. Short writes that follow one
// another on a watched handle may be held and written together: the held
// bytes go out when the handle is moved elsewhere, closed (CloseWatched) or
// forgotten (ForgetFile), at another handle's write, and before a read that
// could reach them; their failure is reported then.
void WriteWatched(FIO::Handle h, const void* buffer, uint16_t count);
void WriteLargeWatched(FIO::Handle h, const void* buffer, uint32_t count);
// Reads count bytes; a failed read or fewer than needed arriving stops the
// program, since rows made of stale buffer bytes would be a silently wrong
// picture.
void ReadWatched(FIO::Handle h, void* buffer, uint32_t count, uint32_t needed);
void SeekWatched(FIO::Handle h, int32_t position, uint8_t origin);  // an FIO::Origin
int32_t PositionWatched(FIO::Handle h);
void CloseWatched(FIO::Handle h);

// Bytes of one stretch of the picture file from where the handle stands,
// gathered so that they leave in writes that end on kTransfer boundaries of
// the file: few large writes in place of many small ones. The stretch is
// written by this gather alone while it lives, its writes following one
// another without seeks; each write is checked as WriteWatched checks.
// most: the bytes the stretch holds at most, so that a short one takes a
// buffer of its size.
class Gather {
 public:
  explicit Gather(FIO::Handle h, uint32_t most = kTransfer);
  void Put(const void* bytes, uint32_t count);
  // Writes what is held; the handle then stands behind it (or where it was,
  // when nothing was held).
  void Flush();

 private:
  void Write(const uint8_t* bytes, uint32_t count);
  FIO::Handle h_;
  uint32_t start_;  // file position of the first byte held
  uint32_t fill_ = 0;
  uint32_t limit_;     // bytes up to the next boundary
  uint32_t capacity_;  // of the buffer
  std::unique_ptr<uint8_t[]> buffer_;
};

// The whole 1484-byte header in structured form, and its stored bytes.
struct PictureDirectory {
  uint16_t entryCount;
  DirEntry entries[kEntryCount];
  uint32_t next;
};
struct PictureHeader {
  uint16_t byteOrder;  // "II"
  uint16_t magic;
  uint32_t firstDirectory;
  PictureDirectory directories[kLevelCount];
};
void EncodeHeader(const PictureHeader& header, uint8_t* bytes);  // kHeaderSize bytes
// Every entry as it stands before any value is known (placeholders).
void InitDirectories(PictureHeader& header);

// Level 0. Writes rows top..bottom-1 of the input, bytes leftByte..
// rightByte-1 of each, at the output's position. The input rows are stride
// bytes apart from firstRow on. HALT when stride is 0 or above kBlockSize,
// when the window is empty or passes the end of a row, when image data is
// missing from the input, and when a write comes up short.
void CopyAndCrop(FIO::Handle input, FIO::Handle output, uint16_t stride, uint16_t photometric,
                 uint16_t leftByte, uint16_t rightByte, uint16_t top, uint16_t bottom,
                 int32_t firstRow);

// The horizontal partition of a row of width pixels into cells by the ratio
// hNum/hDen: one Bin per cell, widths adding up to width, tallies 0.
std::vector<Fast::Bin> BuildCells(uint16_t width, uint16_t hNum, uint16_t hDen);

// Level 1 from level 0 (rows of (width + 7) / 8 bytes at the reader's
// position), written as plane 1, 2, 3 at the output's position, which is
// left at the end of plane 3. Returns the level's size. The planes pass
// through a temporary file in Install::TempDirectory(), deleted at the end.
void AverageImage(FIO::Handle reader, FIO::Handle output, bool halftoned, uint16_t width,
                  uint16_t length, uint16_t hNum, uint16_t hDen, uint16_t vNum, uint16_t vDen,
                  uint16_t& outLength, uint16_t& outWidth);

// One reduced plane: reads exactly length rows of (scaler.Width() + 7) / 8
// bytes from the reader and writes the rows kept by vNum/vDen, scaled by the
// scaler, to the output. The three planes of a level share one scaler.
void ReducePlane(FIO::Handle reader, FIO::Handle output, const RowScaler& scaler, uint16_t length,
                 uint16_t vNum, uint16_t vDen, uint16_t& outLength, uint16_t& outWidth);

// The thumbnail fraction t/u of a level 0 of width x length pixels: the
// smaller of 1350/width and 1350/length, reduced with limit 36. Sizes up to
// 32,767 use the 16-bit rule; larger ones the same rule in 32 bits.
void ThumbnailFraction(uint16_t width, uint16_t length, uint16_t& t, uint16_t& u);

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_PICTUREINTERNAL_H_
