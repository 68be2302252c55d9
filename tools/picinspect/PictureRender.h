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

// Writes the planned level (width and length above 0) to outName; returns
// "" or a one-line reason for the failure, after which no output file is
// left behind.
std::string Render(const PictureFile::Picture& picture, const PictureFile::Plan& plan,
                   std::span<const char> outName);

}  // namespace PictureRender

#endif  // TIFF2VOR_TOOLS_PICINSPECT_PICTURERENDER_H_
