// Module PictureRender: one level of a picture file as an 8-bit grayscale
// PNG image. Level 0 is black and white (a set bit is black); levels 1 to 5
// show four tones: white (no plane), light 170 (plane 1), dark 85 (plane 2)
// and black 0 (plane 3). Rows are read and encoded one at a time, so the
// memory needed does not grow with the picture's length. The PNG file is
// made by its Linux name as it is and written through FIO's handle services;
// the name "-" is standard output (the handle every program starts with).

#ifndef TIFF2VOR_INSPECT_PICTURERENDER_H_
#define TIFF2VOR_INSPECT_PICTURERENDER_H_

#include <string>

#include "inspect/PictureFile.h"

namespace PictureRender {

// The output name that means standard output.
constexpr char kStandardOutput[] = "-";

// Why a rendering failed, and the one line that says so, naming the file
// at fault:
//   kCannotCreate  "cannot create out.png: No such file or directory" (the
//                  reason the file layer kept)
//   kRowsMissing   "x.pic: level 2: rows lie outside the file"
//   kWriteFailed   "cannot write out.png: short write (the disk is full or
//                  the file too large)", or the file layer's reason when
//                  the write was refused ("Bad file descriptor")
//   kEncoder       "out.png: cannot encode: " and the encoder's message
struct Failure {
  enum Kind { kNone, kCannotCreate, kRowsMissing, kWriteFailed, kEncoder } kind = kNone;
  std::string line;
};

// Writes the planned level (width and length above 0) to outName; true when
// done, else false with failure filled in and no output file left behind.
// To standard output ("-") the bytes go as they are encoded, so a failure
// may follow some of them; its lines name "standard output".
// A stop raised inside the file layer (Ctrl-C) goes on after the output is
// removed.
bool Render(const PictureFile::Picture& picture, const PictureFile::Plan& plan,
            const std::string& outName, Failure& failure);

}  // namespace PictureRender

#endif  // TIFF2VOR_INSPECT_PICTURERENDER_H_
