// Module TIFF2Vorlan: the converter's main module. One run loads the setup,
// takes the two file names from the command line, checks that the input is
// an Intel-order TIFF file, finds its full-size image directory, takes the
// fields the picture writer needs and hands them to WritePICfile.
//
// Input accepted: byte order "II" and 42; a full-size directory (the first
// whose first SubfileType is 1, else the first with no SubfileType whose
// NewSubfileType has neither bit 0 nor bit 2 set); one bit per sample, one
// sample per pixel, no compression, fill order 1, orientation 1, minimum
// sample value 0 and maximum 1, photometric 0 or 1; width and length at
// most 65,535; rows laid out one after another from the first strip on.
// Everything else is refused with a one-line message before the output file
// is touched.
//
// Image rows: with RowsPerStrip 1 each strip is one row and the stride is
// the first strip's byte count; otherwise the stride is (ImageWidth + 7)
// DIV 8 and rows run on from strip to strip. Either way the strips must lie
// one after another without gaps, each with the bytes its rows need, inside
// the file, and a row must fit the writer's 12,288-byte buffer.
//
// Ends: a conversion returns (exit code 0); a missing argument, an overlong
// name or a file that is no Intel TIFF ends with Terminate (1); every other
// refusal with HALT.

#ifndef TIFF2VOR_CONVERTER_TIFF2VORLAN_H_
#define TIFF2VOR_CONVERTER_TIFF2VORLAN_H_

#include <cstdint>
#include <span>

#include "system/FIO.h"
#include "system/TIFFdef.h"

namespace TIFF2Vorlan {

using TIFFdef::DirEntry;

constexpr uint16_t kNameSize = FIO::kNameCapacity + 1;
constexpr uint16_t kDirectoryEntries = 100;
constexpr uint16_t kDescriptionSize = 512;
constexpr uint16_t kTextSize = 128;
constexpr uint16_t kRowBufferBytes = 12288;  // the writer's row buffer

// ------------------------------------------------------ module variables
extern char InputName[kNameSize];
extern char OutputName[kNameSize];
extern uint8_t TiffHeader[TIFFdef::kFileHeaderSize];  // byte order, version, first directory offset
extern DirEntry Directory[kDirectoryEntries];
extern uint16_t EntryCount;
extern FIO::Handle InputFile;
extern char Description[kDescriptionSize];
extern char Make[kTextSize];
extern char Model[kTextSize];
extern uint16_t Photometric;
extern uint16_t ImageWidth;
extern uint16_t ImageLength;
extern uint16_t StripBytes;  // the row stride handed to the writer
extern bool Halftoned;
extern int32_t StripOffset;  // offset of the first row

// ------------------------------------------------------------ the messages
inline constexpr char kUsage[] = "Usage:   TIFF2Vor <inputTIFFfilename> <outputVorlanfilename>";
inline constexpr char kNotTiff[] = " is not a Valid TIFF format file.";
inline constexpr char kCannotOpen[] = "Cannot open TIFF file ";
inline constexpr char kConverting[] = "                     Converting picture file...";
inline constexpr char kInputNameTooLong[] = "Input file name longer than 127 characters";
inline constexpr char kOutputNameTooLong[] = "Output file name longer than 127 characters";
static_assert(FIO::kNameCapacity == 127, "the two messages above give the capacity");
inline constexpr char kSameFile[] =
    "Input and output name the same file: the input is not overwritten";

inline constexpr char kNoFullSize[] = "Cannot find full-size image directory";
inline constexpr char kDirectoryBeyondEnd[] = "Image directory offset beyond end of file";
inline constexpr char kDirectoryCutOff[] = "Image directory cut off by end of file";
inline constexpr char kDirectoryLoop[] = "Image directory chain loops back";
inline constexpr char kTooManyEntries[] = "Image directory has more than 100 entries";

inline constexpr char kBitsPerSample[] = "BitsPerSample # 1";
inline constexpr char kCompressed[] = "Cannot handle Compressed data";
inline constexpr char kColor[] = "Cannot handle color interpretations";
inline constexpr char kFillOrder[] = "FillOrder MUST be 1";
inline constexpr char kOrientation[] = "Orientation must be 1";
inline constexpr char kSamplesPerPixel[] = "SamplePerPixel must be 1";
inline constexpr char kMinSampleValue[] = "MinSampleValue must be 0";
inline constexpr char kMaxSampleValue[] = "MaxSampleValue must be 1";
inline constexpr char kWidthTooLarge[] = "ImageWidth must be at most 65535";
inline constexpr char kLengthTooLarge[] = "ImageLength must be at most 65535";
inline constexpr char kNoWidth[] = "Cannot find ImageWidth entry";
inline constexpr char kNoLength[] = "Cannot find ImageLength entry";
inline constexpr char kNoOffsets[] = "Cannot find StripOffsets entry";
inline constexpr char kNoByteCounts[] = "Cannot find StripByteCounts entry";

inline constexpr char kOffsetsType[] = "StripOffsets must be SHORT or LONG";
inline constexpr char kByteCountsType[] = "StripByteCounts must be SHORT or LONG";
inline constexpr char kZeroRowsPerStrip[] = "RowsPerStrip must not be 0";
inline constexpr char kRowTooLong[] = "Cannot handle rows longer than 12288 bytes";
inline constexpr char kFewOffsets[] = "StripOffsets has too few strips";
inline constexpr char kFewByteCounts[] = "StripByteCounts has too few strips";
inline constexpr char kOffsetsOutside[] = "StripOffsets array beyond end of file";
inline constexpr char kByteCountsOutside[] = "StripByteCounts array beyond end of file";
inline constexpr char kStripGap[] = "StripOffsets must follow each other without gaps";
inline constexpr char kStripShort[] = "StripByteCounts too small for the strip's rows";
inline constexpr char kDataOutside[] = "StripOffsets point beyond end of file";
inline constexpr char kTextUnreadable[] = "Cannot read text field";

// ------------------------------------------------------------ procedures
// TRUE when the file opens, holds at least 8 bytes and begins with "II"
// and 42.
bool IsTIFFFile(std::span<const char> name);

// Reads the directory chain from the current position of InputFile and
// leaves the full-size image directory in entries and count; otherwise
// writes its message (no line end) and stops with HALT. Never reads past a
// directory's 100 entries, past the end of the file or round a loop.
void FindFullSizeDirectory(std::span<DirEntry, kDirectoryEntries> entries, uint16_t& count);

// The text of an ASCII field: up to HIGH(text) bytes, from the value word
// when count is at most 4, else from the file; always NUL-terminated.
void GetTextField(const DirEntry& entry, std::span<char> text);

// Takes the image's fields from Directory and EntryCount, checks the strip
// layout against the file, and returns the values for the writer (stripBytes
// is the row stride); otherwise writes the field's message (no line end) and
// stops with HALT.
void ReadImageFields(bool& halftoned, std::span<char> description, std::span<char> make,
                     std::span<char> model, uint16_t& photometric, uint16_t& width,
                     uint16_t& length, uint16_t& stripBytes, int32_t& stripOffset);

// The run: LoadSetup, the two names, the header check, the reader, the
// eight empty lines and "Converting picture file...", WritePICfile.
void Main();

}  // namespace TIFF2Vorlan

#endif  // TIFF2VOR_CONVERTER_TIFF2VORLAN_H_
