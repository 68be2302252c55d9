// Module PictureCheck: validates an opened picture file against the picture
// file layout of PictureFormat: the header block, the six directories and
// their chain, the 20 entries of each (tags in order, types, counts,
// values), the fixed data area (resolutions and the shared BitsPerSample and
// Compression arrays), the three texts, and the variable data area laid out
// front to back without gaps: every array, row and plane where it belongs,
// inside the file, and of the size its level's width and length give.
//
// Placeholders left by a writer that was stopped are reported once, as an
// unfinished file. A single-row level 0 keeps its one row offset and byte
// count in the StripOffsets and StripByteCounts value words (its 4-byte
// arrays are still written where they belong); that is what the writer does
// and what is accepted.

#ifndef TIFF2VOR_INSPECT_PICTURECHECK_H_
#define TIFF2VOR_INSPECT_PICTURECHECK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "inspect/PictureFile.h"

namespace PictureCheck {

// Every problem found, one line each, in file order; empty for a sound file.
std::vector<std::string> Check(const PictureFile::Picture& picture);

// What `picinspect check` says of one file, as lines that name it:
//   kSound       "x.pic: sound picture file"
//   kCannotOpen  PictureFile::CannotOpen: "cannot open x.pic: No such
//                file or directory"
//   kNotPicture  "x.pic is not a picture file"
//   kProblems    "x.pic: <problem>" for each, then "x.pic: 2 problems"
enum class Verdict { kSound, kCannotOpen, kNotPicture, kProblems };
struct FileReport {
  Verdict verdict = Verdict::kSound;
  std::vector<std::string> lines;
};
FileReport CheckFile(const std::string& name);

}  // namespace PictureCheck

#endif  // TIFF2VOR_INSPECT_PICTURECHECK_H_
