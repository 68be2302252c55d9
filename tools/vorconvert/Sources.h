// The registry of page sources: every input format the batch reads, asked
// in turn whether a file's first bytes are theirs. A new format is one
// line in Sources.cpp.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_SOURCES_H_
#define TIFF2VOR_TOOLS_VORCONVERT_SOURCES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

// The bytes of a file's head that a source is shown (PageSource::Recognizes).
constexpr size_t kHeadBytes = 64;

// Every source, in the order they are asked.
const std::vector<const PageSource*>& AllSources();

// The first source that recognizes head; nullptr when none does.
const PageSource* SourceFor(std::span<const uint8_t> head);

// The extensions -r looks for: every source's, in order, each once.
std::vector<std::string> SourceExtensions();

// The refusal of a file that no source recognizes.
constexpr const char* kUnknownFormat =
    "not in a format vorconvert reads (TIFF, PDF, PNG, JPEG, WebP, HEIF, BMP, PNM or GIF)";

// A file as the sources see it.
struct ScannedFile {
  const PageSource* source = nullptr;  // the file's; nullptr when none knows it
  bool unreadable = false;             // the file could not be read at all
  bool picture = false;                // the file is a picture file already
  FileScan scan;                       // its pages, or why it has none
};

// Reads path's head, picks its source and scans it: no source (error
// kUnknownFormat) when none recognizes the head, or error "cannot read:
// REASON" when the file cannot be read. A picture file is not scanned:
// picture set, error kAlreadyPicture.
constexpr const char* kAlreadyPicture = "is already a picture file";
ScannedFile ScanInput(const std::string& path, const SourceOptions& options);

// What path is by its head: "picture" for a picture file, the format of
// the source that recognizes it ("TIFF", "PDF", ...), "" for anything else
// or a file that cannot be read.
std::string FormatOf(const std::string& path);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_SOURCES_H_
