// Module PictureRender: one level of a picture file as an 8-bit grayscale
// PNG image. Level 0 is black and white (a set bit is black); levels 1 to 5
// show four tones: white (no plane), light 170 (plane 1), dark 85 (plane 2)
// and black 0 (plane 3). Rows are read and encoded one at a time, so the
// memory needed does not grow with the picture's length. The PNG file is
// written through FIO.

#ifndef TIFF2VOR_TOOLS_PICINSPECT_PICTURERENDER_H_
#define TIFF2VOR_TOOLS_PICINSPECT_PICTURERENDER_H_

#include <span>
#include <string>

#include "tools/picinspect/PictureFile.h"

namespace PictureRender {

// Why a rendering failed: the output could not be created, the level's
// rows are not all in the picture file, a write failed (a full disk) or the
// encoder refused; text says it in a few words ("level 2: rows lie outside
// the file", "write failed", the encoder's message).
struct Failure {
  enum Kind { kNone, kCannotCreate, kRowsMissing, kWriteFailed, kEncoder } kind = kNone;
  std::string text;
};

// What a short write means: the file layer hands over no error number.
constexpr const char* kShortWrite = "short write (the disk is full or the file too large)";

// Writes the planned level (width and length above 0) to outName; true when
// done, else false with failure filled in and no output file left behind.
// A stop raised inside the file layer (Ctrl-C) goes on after the output is
// removed.
bool Render(const PictureFile::Picture& picture, const PictureFile::Plan& plan,
            std::span<const char> outName, Failure& failure);

}  // namespace PictureRender

#endif  // TIFF2VOR_TOOLS_PICINSPECT_PICTURERENDER_H_
