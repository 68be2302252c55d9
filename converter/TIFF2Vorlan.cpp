// The conversion run and the TIFF reader.

#include "converter/TIFF2Vorlan.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "database/Install2.h"
#include "picture/CreatePICfile.h"
#include "system/BIOS.h"
#include "system/CheckedIO.h"
#include "system/DOS.h"
#include "system/LittleEndian.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace TIFF2Vorlan {

char InputName[kNameSize];
char OutputName[kNameSize];
uint8_t TiffHeader[TIFFdef::kFileHeaderSize];
DirEntry Directory[kDirectoryEntries];
uint16_t EntryCount;
FIO::Handle InputFile = -1;
char Description[kDescriptionSize];
char Make[kTextSize];
char Model[kTextSize];
uint16_t Photometric;
uint16_t ImageWidth;
uint16_t ImageLength;
uint16_t StripBytes;
bool Halftoned;
int32_t StripOffset;

namespace {

constexpr uint32_t kLargestDimension = 65535;
// NewSubfileType bits that mark a reduced image (0) or a transparency mask (2).
constexpr uint32_t kNotFullSizeBits = 0x5;

using LittleEndian::Get16;
using LittleEndian::Get32;

// A refusal of the input: the message, no line end, and HALT. The input
// file is closed first, so that a run inside a longer-lived process (a test,
// a fuzzer) leaves no handle behind.
[[noreturn]] void Refuse(std::span<const char> message) {
  BIOS::WriteString(message);
  if (InputFile >= 0) {
    FIO::Close(InputFile);
    InputFile = -1;
  }
  HALT();
}

// A refusal of the command line: the message, a line end, Terminate (1).
[[noreturn]] void Warn(std::span<const char> message) {
  BIOS::WriteString(message);
  BIOS::WriteLn();
  System::Terminate(1);
}

// The input's length; 0 when it cannot be found, which leaves nothing of the
// file to read.
uint32_t InputFileSize() {
  uint32_t size = 0;
  CheckedIO::FileSize(InputFile, size);
  return size;
}

const DirEntry* FirstWithTag(std::span<const DirEntry> entries, uint16_t tag) {
  for (const DirEntry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// A number field as TIFF stores it: a SHORT in the low half of the value
// word, anything else as the whole word.
uint32_t NumberValue(const DirEntry& e) {
  return e.type == TIFFdef::kShort ? e.value & 0xFFFFu : e.value;
}

// The values of a StripOffsets or StripByteCounts field, read by its type
// (SHORT or LONG): from the value word when they fit in its four bytes,
// otherwise from the array the word points to, a chunk at a time.
class StripArray {
 public:
  StripArray() = default;

  // Accepts the field, or refuses it with the field's messages.
  void Take(const DirEntry& e, uint32_t fileSize, std::span<const char> typeMessage,
            std::span<const char> outsideMessage) {
    if (e.type != TIFFdef::kShort && e.type != TIFFdef::kLong) Refuse(typeMessage);
    entry_ = e;
    width_ = e.type == TIFFdef::kShort ? TIFFdef::kShortSize : TIFFdef::kLongSize;
    outside_ = outsideMessage;
    present_ = true;
    chunkFirst_ = chunkCount_ = 0;
    if (InValueWord()) return;
    const uint64_t end = static_cast<uint64_t>(e.value) + static_cast<uint64_t>(e.count) * width_;
    if (end > fileSize) Refuse(outsideMessage);
  }

  bool Present() const { return present_; }
  uint32_t Count() const { return present_ ? entry_.count : 0; }

  // Value i (i < Count()); the first value of an empty field is 0.
  uint32_t Value(uint32_t i) {
    if (entry_.count == 0) return 0;
    if (InValueWord()) {
      return width_ == TIFFdef::kShortSize ? (entry_.value >> (16 * i)) & 0xFFFFu : entry_.value;
    }
    if (i < chunkFirst_ || i >= chunkFirst_ + chunkCount_) Load(i);
    const uint8_t* b = chunk_ + (i - chunkFirst_) * width_;
    return width_ == TIFFdef::kShortSize ? Get16(b) : Get32(b);
  }

 private:
  static constexpr uint16_t kChunkBytes = 1024;

  bool InValueWord() const {
    return static_cast<uint64_t>(entry_.count) * width_ <= TIFFdef::kValueWordSize;
  }

  void Load(uint32_t i) {
    const uint32_t perChunk = kChunkBytes / width_;
    chunkFirst_ = i;
    chunkCount_ = std::min(perChunk, entry_.count - i);
    const uint32_t offset = entry_.value + i * width_;
    if (!CheckedIO::ReadAt(InputFile, offset, chunk_, static_cast<uint16_t>(chunkCount_ * width_)))
      Refuse(outside_);
  }

  DirEntry entry_{};
  uint32_t width_ = TIFFdef::kLongSize;
  std::span<const char> outside_;
  bool present_ = false;
  uint32_t chunkFirst_ = 0;
  uint32_t chunkCount_ = 0;
  uint8_t chunk_[kChunkBytes] = {};
};

// Checks that the rows the writer will read, stride bytes apart from the
// first strip on, are the image's rows as its strips hold them, and gives
// the stride. The writer reads row r at firstOffset + r * stride.
uint32_t CheckStripLayout(StripArray& offsets, StripArray& counts, bool rowsPerStripPresent,
                          uint32_t rowsPerStripValue, uint32_t width, uint32_t length,
                          uint32_t fileSize) {
  if (rowsPerStripPresent && rowsPerStripValue == 0) Refuse(kZeroRowsPerStrip);
  const uint32_t strips = offsets.Count();
  // Without RowsPerStrip, several strips share the rows out evenly; a file
  // with a strip per row keeps its strips' byte count as the stride.
  const bool oneRowPerStrip =
      rowsPerStripPresent ? rowsPerStripValue == 1 : strips > 1 && strips >= length;
  uint32_t rowsPerStrip = length;
  if (rowsPerStripPresent) {
    rowsPerStrip = std::min(rowsPerStripValue, length);
  } else if (strips > 1) {
    rowsPerStrip = (length + strips - 1) / strips;
  }
  const uint32_t rowBytes = (width + 7) / 8;
  const uint32_t stride = oneRowPerStrip ? counts.Value(0) : rowBytes;
  if (stride > kRowBufferBytes) Refuse(kRowTooLong);

  const uint32_t needed = (length + rowsPerStrip - 1) / rowsPerStrip;
  if (offsets.Count() < needed) Refuse(kFewOffsets);
  if (counts.Count() < needed) Refuse(kFewByteCounts);

  const uint64_t first = offsets.Value(0);
  uint64_t end = 0;
  for (uint32_t i = 0; i < needed; ++i) {
    const uint64_t firstRow = static_cast<uint64_t>(i) * rowsPerStrip;
    const uint64_t rows = std::min<uint64_t>(rowsPerStrip, length - firstRow);
    const uint64_t expected = first + firstRow * stride;
    if (offsets.Value(i) != expected) Refuse(kStripGap);
    const uint64_t bytes = (rows - 1) * stride + rowBytes;
    if (counts.Value(i) < bytes) Refuse(kStripShort);
    end = expected + bytes;
  }
  if (end > fileSize) Refuse(kDataOutside);
  return stride;
}

}  // namespace

bool IsTIFFFile(std::span<const char> name) {
  const FIO::Handle file = FIO::Open(name, FIO::kRead);
  if (file < 0) return false;
  uint8_t header[TIFFdef::kFileHeaderSize] = {};
  const bool whole = CheckedIO::ReadHere(file, header, TIFFdef::kFileHeaderSize);
  FIO::Close(file);
  return whole && Get16(header + TIFFdef::kByteOrderField) == TIFFdef::kIntelOrder &&
         Get16(header + TIFFdef::kVersionField) == TIFFdef::kVersion;
}

void FindFullSizeDirectory(std::span<DirEntry, kDirectoryEntries> entries, uint16_t& count) {
  int32_t start = 0;
  FIO::GetPos(InputFile, start);
  const uint32_t fileSize = InputFileSize();

  // The first directory without SubfileType that may be the full-size image;
  // taken only when no directory of the chain has SubfileType 1.
  DirEntry candidate[kDirectoryEntries];
  uint16_t candidateCount = 0;
  bool haveCandidate = false;

  std::set<uint32_t> seen;
  uint32_t offset = static_cast<uint32_t>(start);
  uint8_t raw[kDirectoryEntries * TIFFdef::kEntrySize];
  for (;;) {
    if (offset >= fileSize) Refuse(kDirectoryBeyondEnd);
    if (!seen.insert(offset).second) Refuse(kDirectoryLoop);
    if (!CheckedIO::ReadAt(InputFile, offset, raw, TIFFdef::kEntryCountSize))
      Refuse(kDirectoryCutOff);
    count = Get16(raw);
    if (count > kDirectoryEntries) Refuse(kTooManyEntries);
    if (!CheckedIO::ReadHere(InputFile, raw, static_cast<uint16_t>(count * TIFFdef::kEntrySize))) {
      Refuse(kDirectoryCutOff);
    }
    for (uint16_t i = 0; i < count; ++i) {
      entries[i] = TIFFdef::DecodeEntry(raw + i * TIFFdef::kEntrySize);
    }
    const std::span<const DirEntry> table(entries.data(), count);
    const DirEntry* subfile = FirstWithTag(table, TIFFdef::kSubfileTypeTag);
    if (subfile != nullptr && subfile->value == 1) return;
    if (subfile == nullptr && !haveCandidate) {
      const DirEntry* newSubfile = FirstWithTag(table, TIFFdef::kNewSubfileTypeTag);
      if (newSubfile == nullptr || (newSubfile->value & kNotFullSizeBits) == 0) {
        std::copy(table.begin(), table.end(), candidate);
        candidateCount = count;
        haveCandidate = true;
      }
    }
    uint8_t next[TIFFdef::kNextDirectorySize];
    if (!CheckedIO::ReadHere(InputFile, next, sizeof next)) Refuse(kDirectoryCutOff);
    offset = Get32(next);
    if (offset == 0) break;
  }
  if (!haveCandidate) Refuse(kNoFullSize);
  std::copy(candidate, candidate + candidateCount, entries.begin());
  count = candidateCount;
}

void GetTextField(const DirEntry& entry, std::span<char> text) {
  if (text.empty()) return;
  const uint32_t room = static_cast<uint32_t>(text.size() - 1);
  if (entry.count <= TIFFdef::kValueWordSize) {
    // The bytes stand in the value word; a NUL follows them even when the
    // writer counted none.
    const uint32_t n = std::min(entry.count, room);
    for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char>(entry.value >> (8 * i));
    text[n] = '\0';
    return;
  }
  text[0] = '\0';
  if (entry.value > 0x7FFFFFFFu) return;
  // A seek or read that fails, or a text that the end of the file cuts
  // short, is a file that cannot be read, not a shorter text: the picture
  // would carry the wrong one.
  const uint16_t n = static_cast<uint16_t>(std::min(entry.count, room));
  if (!CheckedIO::ReadAt(InputFile, entry.value, text.data(), n)) Refuse(kTextUnreadable);
  text[n] = '\0';
}

void ReadImageFields(bool& halftoned, std::span<char> description, std::span<char> make,
                     std::span<char> model, uint16_t& photometric, uint16_t& width,
                     uint16_t& length, uint16_t& stripBytes, int32_t& stripOffset) {
  halftoned = false;
  if (!description.empty()) description[0] = '\0';
  if (!make.empty()) make[0] = '\0';
  if (!model.empty()) model[0] = '\0';
  photometric = 0;
  width = 0;
  length = 0;
  stripBytes = 0;
  stripOffset = 0;

  const uint32_t fileSize = InputFileSize();
  StripArray offsets;
  StripArray counts;
  uint32_t firstOffset = 0;
  uint32_t firstCount = 0;
  bool rowsPerStripPresent = false;
  uint32_t rowsPerStrip = 0;

  for (uint16_t i = 0; i < EntryCount && i < kDirectoryEntries; ++i) {
    const DirEntry& e = Directory[i];
    switch (e.tag) {
      case TIFFdef::kImageWidthTag:
        if (NumberValue(e) > kLargestDimension) Refuse(kWidthTooLarge);
        width = static_cast<uint16_t>(NumberValue(e));
        break;
      case TIFFdef::kImageLengthTag:
        if (NumberValue(e) > kLargestDimension) Refuse(kLengthTooLarge);
        length = static_cast<uint16_t>(NumberValue(e));
        break;
      case TIFFdef::kBitsPerSampleTag:
        if (e.value != 1) Refuse(kBitsPerSample);
        break;
      case TIFFdef::kCompressionTag:
        if (e.value != 1) Refuse(kCompressed);
        break;
      case TIFFdef::kPhotometricInterpretationTag:
        photometric = static_cast<uint16_t>(e.value & 0xFFFFu);
        if (photometric > 1) Refuse(kColor);
        break;
      case TIFFdef::kThreshholdingTag:
        halftoned = e.value != 1;
        break;
      case TIFFdef::kFillOrderTag:
        if (e.value != 1) Refuse(kFillOrder);
        break;
      case TIFFdef::kImageDescriptionTag:
        GetTextField(e, description);
        break;
      case TIFFdef::kMakeTag:
        GetTextField(e, make);
        break;
      case TIFFdef::kModelTag:
        GetTextField(e, model);
        break;
      case TIFFdef::kStripOffsetsTag:
        offsets.Take(e, fileSize, kOffsetsType, kOffsetsOutside);
        firstOffset = offsets.Value(0);
        break;
      case TIFFdef::kOrientationTag:
        if (e.value != 1) Refuse(kOrientation);
        break;
      case TIFFdef::kSamplesPerPixelTag:
        if (e.value != 1) Refuse(kSamplesPerPixel);
        break;
      case TIFFdef::kRowsPerStripTag:
        rowsPerStripPresent = true;
        rowsPerStrip = NumberValue(e);
        break;
      case TIFFdef::kStripByteCountsTag:
        counts.Take(e, fileSize, kByteCountsType, kByteCountsOutside);
        firstCount = counts.Value(0);
        break;
      case TIFFdef::kMinSampleValueTag:
        if (e.value != 0) Refuse(kMinSampleValue);
        break;
      case TIFFdef::kMaxSampleValueTag:
        if (e.value != 1) Refuse(kMaxSampleValue);
        break;
      default:
        break;
    }
  }

  if (width == 0) Refuse(kNoWidth);
  if (length == 0) Refuse(kNoLength);
  if (firstOffset == 0) Refuse(kNoOffsets);
  // Judged on the whole count: a strip of 65,536 bytes is present.
  if (firstCount == 0) Refuse(kNoByteCounts);

  const uint32_t stride =
      CheckStripLayout(offsets, counts, rowsPerStripPresent, rowsPerStrip, width, length, fileSize);
  stripBytes = static_cast<uint16_t>(stride);
  stripOffset = static_cast<int32_t>(firstOffset);
}

void Main() {
  Install2::LoadSetup();

  // The command tail is not cut, so an argument may be longer than a name
  // buffer; it is taken whole enough to tell, and refused rather than cut.
  char first[2 * kNameSize];
  char second[2 * kNameSize];
  DOS::NextArg(first);
  DOS::NextArg(second);
  if (RawStrings::Length(first) == 0 || RawStrings::Length(second) == 0) Warn(kUsage);
  if (RawStrings::Length(first) >= kNameSize) Warn(kInputNameTooLong);
  if (RawStrings::Length(second) >= kNameSize) Warn(kOutputNameTooLong);
  RawStrings::Assign(first, InputName);
  RawStrings::Assign(second, OutputName);

  if (!IsTIFFFile(InputName)) {
    BIOS::WriteString(InputName);
    BIOS::WriteString(kNotTiff);
    BIOS::WriteLn();
    System::Terminate(1);
  }
  // Writing the picture would empty the very file it is made from.
  if (FIO::SameFile(InputName, OutputName)) Warn(kSameFile);

  InputFile = FIO::Open(InputName, FIO::kRead);
  if (InputFile < 0) {
    BIOS::WriteString(kCannotOpen);
    BIOS::WriteString(InputName);
    HALT();
  }
  FIO::Seek(InputFile, 0, FIO::kFromStart);
  std::memset(TiffHeader, 0, sizeof TiffHeader);
  FIO::ReadBlock(InputFile, TiffHeader, TIFFdef::kFileHeaderSize);
  // A first offset above the largest file position cannot be reached; the
  // reader would otherwise start wherever the file happened to stand.
  const uint32_t firstDirectory = Get32(TiffHeader + TIFFdef::kFirstDirectoryField);
  if (firstDirectory > 0x7FFFFFFFu) Refuse(kDirectoryBeyondEnd);
  FIO::Seek(InputFile, static_cast<int32_t>(firstDirectory), FIO::kFromStart);

  FindFullSizeDirectory(Directory, EntryCount);
  ReadImageFields(Halftoned, Description, Make, Model, Photometric, ImageWidth, ImageLength,
                  StripBytes, StripOffset);
  FIO::Close(InputFile);
  InputFile = -1;

  for (int i = 0; i < 8; ++i) BIOS::WriteLn();
  BIOS::WriteString(kConverting);

  CreatePICfile::WritePICfile(InputName, OutputName, Halftoned, Description, Make, Model,
                              Photometric, StripBytes, ImageWidth, ImageLength, StripOffset);
}

}  // namespace TIFF2Vorlan
