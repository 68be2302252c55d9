// Module CreatePICfile: the picture file, written front to back in one
// pass with placeholders in its directories, which are rewritten at the end.

#include "picture/CreatePICfile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "picture/PictureInternal.h"
#include "platform/Platform.h"
#include "system/BIOS.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/LittleEndian.h"
#include "system/Math.h"
#include "system/RawStrings.h"
#include "system/Rects.h"
#include "system/System.h"

namespace CreatePICfile {

namespace {

// The scale variables: level 1 is 576/1800 = (3 x 64 x 900 / 300) / (2 x 900)
// of level 0, and levels 2 to 5 are (2 p) / (3 q) of level 1.
uint16_t scaleThree = 3;
uint16_t scaleTwo = 2;

// Scale pairs (p, q) of levels 2 to 5; level 5's is (t, 3 u).
struct ScalePair {
  uint16_t p, q;
};
ScalePair levelScale[kLevelCount];

constexpr uint16_t kThumbnailBox = 1350;

using LittleEndian::Put16;
using LittleEndian::Put32;

// Writes 32-bit numbers in runs, so that a long array costs few transfers;
// every run is checked.
class LongWriter {
 public:
  // count: the numbers it is given at most, for the size of its buffer.
  LongWriter(FIO::Handle h, uint32_t count) : out_(h, 4 * count) {}
  void Put(uint32_t v) {
    if (fill_ == sizeof run_) Pass();
    Put32(run_ + fill_, v);
    fill_ += 4;
  }
  void Flush() {
    Pass();
    out_.Flush();
  }

 private:
  void Pass() {
    out_.Put(run_, fill_);
    fill_ = 0;
  }
  Gather out_;
  uint8_t run_[1024];
  uint32_t fill_ = 0;
};

// The array values of a strip entry: with one element the value itself goes
// into the value word, as TIFF readers take a count-1 LONG.
void SetArrayEntry(DirEntry& e, uint32_t count, uint32_t arrayOffset, uint32_t firstValue) {
  e.count = count;
  e.value = count == 1 ? firstValue : arrayOffset;
}

// A text entry (steps for Make, Model and ImageDescription): up to three
// characters stand in the value word, longer texts are written here once.
void PutText(PictureHeader& header, Entry which, std::span<const char> text, FIO::Handle output) {
  const uint16_t length = RawStrings::Length(text);
  const uint32_t n = static_cast<uint32_t>(length) + 1;
  uint32_t value = 0;
  if (n <= kInlineTextMax) {
    for (uint16_t i = 0; i < length; ++i)
      value |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  } else {
    value = static_cast<uint32_t>(PositionWatched(output));
    WriteWatched(output, text.data(), length);
    const char nul = 0;
    WriteWatched(output, &nul, 1);
  }
  for (PictureDirectory& d : header.directories) {
    d.entries[which].count = n;
    d.entries[which].value = value;
  }
}

void WriteHeader(const PictureHeader& header, FIO::Handle output) {
  uint8_t bytes[kHeaderSize];
  EncodeHeader(header, bytes);
  WriteWatched(output, bytes, kHeaderSize);
}

constexpr char kOutputFile[] = "output file";

FIO::Handle OpenForWriting(std::span<const char> name, std::span<const char> shown) {
  FIO::Handle h = FIO::Open(name, FIO::kWrite);
  if (h <= 0) h = FIO::Create(name);
  if (h <= 0) FileFailure("create", kOutputFile, shown);
  WatchFile(h, kOutputFile, "write", shown);
  return h;
}

FIO::Handle Reopen(std::span<const char> name, uint8_t access, std::span<const char> shown) {
  const FIO::Handle h = FIO::Open(name, access);
  if (h < 0) FileFailure(access == FIO::kRead ? "read" : "write", kOutputFile, shown);
  WatchFile(h, kOutputFile, access == FIO::kRead ? "read" : "write", shown);
  return h;
}

void CloseUnchecked(FIO::Handle h) {
  ForgetFile(h);
  FIO::Close(h);
}

// The folder part of a name as written (up to and with its last separator)
// and the rest.
// The temporary of outName, created as a new file and kept for removal at
// a stop; its name in temp. An existing outName that could not be replaced
// is refused first, before a byte is written.
FIO::Handle CreateTemporaryOutput(std::span<const char> outName, std::span<char> temp) {
  const FIO::Handle existing = FIO::Open(outName, FIO::kWrite);
  if (existing >= 0) {
    FIO::Close(existing);
  } else if (FIO::LastError() != FIO::Reason::kFileNotFound) {
    FileFailure("create", kOutputFile, outName);
  }
  const uint32_t pid = platform::ProcessId();
  constexpr uint32_t kAttempts = 1000;
  for (uint32_t n = 0; n < kAttempts; ++n) {
    if (!TemporaryName(outName, pid, n, temp)) {
      // Said here: the file layer would have cut the name short.
      BIOS::WriteLn();
      BIOS::WriteString("Cannot create output file ");
      BIOS::WriteString(outName);
      BIOS::WriteString(": File name too long for its temporary name");
      BIOS::WriteLn();
      HALT();
    }
    const FIO::Handle h = FIO::CreateUnique(temp);
    if (h >= 0) {
      KeepTemporary(temp);
      return h;
    }
    if (FIO::LastError() != FIO::Reason::kFileExists) break;
  }
  FileFailure("create", kOutputFile, outName);
}

// The three strip offsets and byte counts of a level of three planes; the
// output stands behind plane 3.
void PutPlaneArrays(PictureDirectory& d, FIO::Handle output, uint32_t planeStart,
                    uint32_t planeBytes, uint16_t width, uint16_t length) {
  LongWriter w(output, kPlaneCount);
  d.entries[kStripOffsets].value = static_cast<uint32_t>(PositionWatched(output));
  for (uint32_t j = 0; j < kPlaneCount; ++j) w.Put(planeStart + j * planeBytes);
  w.Flush();
  d.entries[kStripByteCounts].value = static_cast<uint32_t>(PositionWatched(output));
  for (uint32_t j = 0; j < kPlaneCount; ++j) w.Put(planeBytes);
  w.Flush();
  d.entries[kImageWidth].value = width;
  d.entries[kImageLength].value = length;
  d.entries[kRowsPerStrip].value = length;
}

}  // namespace

void EncodeHeader(const PictureHeader& header, uint8_t* bytes) {
  Put16(bytes + TIFFdef::kByteOrderField, header.byteOrder);
  Put16(bytes + TIFFdef::kVersionField, header.magic);
  Put32(bytes + TIFFdef::kFirstDirectoryField, header.firstDirectory);
  for (uint16_t k = 0; k < kLevelCount; ++k) {
    const PictureDirectory& d = header.directories[k];
    uint8_t* p = bytes + DirectoryOffset(k);
    Put16(p, d.entryCount);
    for (uint16_t i = 0; i < kEntryCount; ++i)
      TIFFdef::EncodeEntry(d.entries[i], bytes + EntryOffset(k, i));
    Put32(p + kNextDirectoryField, d.next);
  }
}

void InitDirectories(PictureHeader& header) {
  header.byteOrder = TIFFdef::kIntelOrder;
  header.magic = TIFFdef::kVersion;
  header.firstDirectory = DirectoryOffset(0);
  for (uint16_t k = 0; k < kLevelCount; ++k) {
    PictureDirectory& d = header.directories[k];
    d.entryCount = kEntryCount;
    for (uint16_t i = 0; i < kEntryCount; ++i) {
      const EntryLayout& l = kEntries[i];
      d.entries[i] =
          DirEntry{l.tag, l.type, k == 0 ? l.count0 : l.count1, k == 0 ? l.value0 : l.value1};
    }
    d.next = k + 1 < kLevelCount ? DirectoryOffset(k + 1) : 0;
  }
}

void ThumbnailFraction(uint16_t width, uint16_t length, uint16_t& t, uint16_t& u) {
  if (width <= 32767 && length <= 32767) {
    Rects::Ratio r{};
    Rects::FitScale(static_cast<int16_t>(width), static_cast<int16_t>(length), kThumbnailBox,
                    kThumbnailBox, true, r);
    t = static_cast<uint16_t>(r.num);
    u = static_cast<uint16_t>(r.den);
  } else {
    // 16-bit signed division would wrap here.
    int32_t num = 0, den = 0;
    Rects::FitScale(int32_t{width}, int32_t{length}, int32_t{kThumbnailBox}, int32_t{kThumbnailBox},
                    true, num, den);
    t = static_cast<uint16_t>(num);
    u = static_cast<uint16_t>(den);
  }
}

namespace {

void WriteArea(std::span<const char> inName, std::span<const char> outName,
               std::span<const char> shown, bool halftoned, std::span<const char> description,
               std::span<const char> make, std::span<const char> model, uint16_t photometric,
               uint16_t stripBytes, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
               int32_t stripOffset);

}  // namespace

void WritePICfile(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                  std::span<const char> description, std::span<const char> make,
                  std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                  uint16_t width, uint16_t length, int32_t stripOffset) {
  RemoveTemporaryFiles();  // of a call that was stopped without the run ending
  char temp[FIO::kNameCapacity + 1];
  const FIO::Handle h = CreateTemporaryOutput(outName, temp);
  FIO::Close(h);
  WriteArea(inName, temp, outName, halftoned, description, make, model, photometric, stripBytes, 0,
            width, 0, length, stripOffset);
  FIO::Replace(temp, outName);
  if (FIO::FileResult != 0) FileFailure("write", kOutputFile, outName);
  DropTemporary(temp);
}

void WritePICfileArea(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                      std::span<const char> description, std::span<const char> make,
                      std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                      uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                      int32_t stripOffset) {
  WriteArea(inName, outName, outName, halftoned, description, make, model, photometric, stripBytes,
            left, right, top, bottom, stripOffset);
}

namespace {

void WriteArea(std::span<const char> inName, std::span<const char> outName,
               std::span<const char> shown, bool halftoned, std::span<const char> description,
               std::span<const char> make, std::span<const char> model, uint16_t photometric,
               uint16_t stripBytes, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
               int32_t stripOffset) {
  // The window is widened to whole bytes on the left, so level 0 holds the
  // pixels from the byte of pixel left on, and its rows are exactly the
  // (width + 7) / 8 bytes that its width needs.
  if (right <= left || bottom <= top) HALT();
  const uint16_t leftByte = left / 8;
  const uint16_t rightByte = static_cast<uint16_t>((right + 7u) / 8);
  const uint16_t areaWidth = static_cast<uint16_t>(right - leftByte * 8);
  const uint16_t areaLength = static_cast<uint16_t>(bottom - top);
  const uint16_t r0 = static_cast<uint16_t>(rightByte - leftByte);

  const FIO::Handle input = FIO::Open(inName, FIO::kRead);
  if (input < 0) HALT();
  FIO::Handle output = OpenForWriting(outName, shown);

  PictureHeader header;
  InitDirectories(header);
  WriteHeader(header, output);

  // Resolutions.
  {
    uint8_t bytes[kResolutionAreaSize];
    const uint32_t base = static_cast<uint32_t>(PositionWatched(output));
    for (uint16_t k = 0; k < kLevelCount; ++k) {
      const uint32_t dpi = k == 0 ? kLevel0Resolution : kReducedResolution;
      uint8_t* x = bytes + kResolutionSize * k;
      header.directories[k].entries[kXResolution].value = base + kResolutionSize * k;
      header.directories[k].entries[kYResolution].value =
          base + kResolutionSize * k + TIFFdef::kRationalSize;
      uint8_t* y = x + TIFFdef::kRationalSize;
      Put32(x, dpi);
      Put32(x + TIFFdef::kLongSize, 1);
      Put32(y, dpi);
      Put32(y + TIFFdef::kLongSize, 1);
    }
    WriteWatched(output, bytes, kResolutionAreaSize);
  }

  // The shared BitsPerSample and Compression values of levels 1 to 5.
  for (Entry which : {kBitsPerSample, kCompression}) {
    const uint32_t at = static_cast<uint32_t>(PositionWatched(output));
    for (uint16_t k = 1; k < kLevelCount; ++k) header.directories[k].entries[which].value = at;
    uint8_t ones[kSharedArraySize];
    for (uint16_t j = 0; j < kPlaneCount; ++j) Put16(ones + TIFFdef::kShortSize * j, 1);
    WriteWatched(output, ones, sizeof ones);
  }

  PutText(header, kMake, make, output);
  PutText(header, kModel, model, output);

  // Level 0.
  PictureDirectory& d0 = header.directories[0];
  const int32_t rowsStart = PositionWatched(output);
  CopyAndCrop(input, output, stripBytes, photometric, leftByte, rightByte, top, bottom,
              stripOffset);
  {
    LongWriter w(output, areaLength);
    SetArrayEntry(d0.entries[kStripByteCounts], areaLength,
                  static_cast<uint32_t>(PositionWatched(output)), r0);
    for (uint32_t i = 0; i < areaLength; ++i) w.Put(r0);
    w.Flush();
    SetArrayEntry(d0.entries[kStripOffsets], areaLength,
                  static_cast<uint32_t>(PositionWatched(output)), static_cast<uint32_t>(rowsStart));
    for (uint32_t i = 0; i < areaLength; ++i) w.Put(static_cast<uint32_t>(rowsStart) + i * r0);
    w.Flush();
  }
  d0.entries[kImageWidth].value = areaWidth;
  d0.entries[kImageLength].value = areaLength;

  // Level 1, read back from level 0 through a second handle.
  int32_t p = PositionWatched(output);
  FIO::Close(input);
  CloseWatched(output);
  output = Reopen(outName, FIO::kWrite, shown);
  FIO::Handle reader = Reopen(outName, FIO::kRead, shown);
  SeekWatched(reader, rowsStart, FIO::kFromStart);
  SeekWatched(output, p, FIO::kFromStart);
  const uint32_t level1Start = static_cast<uint32_t>(p);

  scaleThree = 3;
  scaleTwo = 2;
  const uint16_t num1 =
      static_cast<uint16_t>(Fast::MulDiv(static_cast<int16_t>(scaleThree * 64), 900, 300));  // 576
  const uint16_t den1 = static_cast<uint16_t>(scaleTwo * 900);                               // 1800
  uint16_t w1 = 0, h1 = 0;
  AverageImage(reader, output, halftoned, areaWidth, areaLength, num1, den1, num1, den1, h1, w1);
  const uint32_t p1 = static_cast<uint32_t>(h1) * ((w1 + 7u) / 8);
  PutPlaneArrays(header.directories[1], output, level1Start, p1, w1, h1);

  CloseUnchecked(reader);
  p = PositionWatched(output);
  CloseWatched(output);
  output = Reopen(outName, FIO::kWrite, shown);
  SeekWatched(output, p, FIO::kFromStart);
  reader = Reopen(outName, FIO::kRead, shown);

  // Levels 2 to 5, each from level 1.
  uint16_t t = 0, u = 0;
  ThumbnailFraction(areaWidth, areaLength, t, u);
  levelScale[2] = {1, 1};
  levelScale[3] = {3, 4};
  levelScale[4] = {1, 2};
  levelScale[5] = {t, static_cast<uint16_t>(3 * u)};
  for (uint16_t k = 2; k < kLevelCount; ++k) {
    const uint32_t hNum = static_cast<uint32_t>(scaleTwo) * levelScale[k].p;
    const uint32_t hDen = static_cast<uint32_t>(scaleThree) * levelScale[k].q;
    // ReducePlane's MulDiv takes 16-bit signed factors; the reduced fraction
    // keeps them small (t at most 36).
    if (hNum == 0 || hNum > 32767 || hDen == 0 || hDen > 32767) HALT();
    SeekWatched(reader, static_cast<int32_t>(level1Start), FIO::kFromStart);
    const uint32_t planeStart = static_cast<uint32_t>(PositionWatched(output));
    uint16_t wk = 0, hk = 0;
    const RowScaler scaler(static_cast<uint16_t>(hNum), static_cast<uint16_t>(hDen), w1);
    for (uint16_t j = 0; j < kPlaneCount; ++j)
      ReducePlane(reader, output, scaler, h1, static_cast<uint16_t>(hNum),
                  static_cast<uint16_t>(hDen), hk, wk);
    const uint32_t pk = static_cast<uint32_t>(hk) * ((wk + 7u) / 8);
    PutPlaneArrays(header.directories[k], output, planeStart, pk, wk, hk);
  }

  PutText(header, kImageDescription, description, output);

  SeekWatched(output, 0, FIO::kFromStart);
  WriteHeader(header, output);
  CloseUnchecked(reader);
  CloseWatched(output);
}

}  // namespace

}  // namespace CreatePICfile
