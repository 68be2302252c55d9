// Module CreatePICfile: the picture file writer. The file's layout, its
// entries and the temporary-name rule are PictureFormat's
// (picture/PictureFormat.h), which the writer's code uses as its own.

#ifndef TIFF2VOR_PICTURE_CREATEPICFILE_H_
#define TIFF2VOR_PICTURE_CREATEPICFILE_H_

#include <cstdint>
#include <span>

#include "picture/PictureFormat.h"
#include "system/Startup.h"

namespace CreatePICfile {

using namespace PictureFormat;

// Installs the termination procedure that removes the writer's temporary
// files at every end of the run.
void InitCreatePICfile();
inline const Startup::Step startupStep{31, InitCreatePICfile};

// Writes the picture file of the whole input image: WritePICfileArea of the
// window 0..width, 0..length into a new temporary (above), which then
// replaces outName. stripBytes is the byte length of one input row,
// stripOffset the offset of the first row; photometric 1 means the input's
// set bits are white.
//
// On any failure it stops with HALT. When a file of the writer (the output,
// its temporary, the temporary file of level 1) cannot be created, written
// or read, one line on the screen names the file and the system's reason
// first ("Cannot create output file nodir/x.pic: No such file or
// directory"). Whatever ends the run (a stop, Ctrl-C), an existing outName
// keeps its bytes, and the termination procedure that the module installs
// at start-up removes the temporary files; an existing outName that cannot
// be opened for writing (no permission, a folder) is not replaced.
void WritePICfile(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                  std::span<const char> description, std::span<const char> make,
                  std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                  uint16_t width, uint16_t length, int32_t stripOffset);

// Writes the picture file of the window left <= x < right, top <= y < bottom
// of the input image over outName (opened for writing, or created), without
// emptying it first: the file is written in place, and a stop leaves it
// partly written. A left edge inside a byte is moved down to that byte's
// first pixel, so level 0 is right - 8 * (left / 8) pixels wide and its rows
// are exactly the bytes its width needs. An empty window, a row stride of 0
// or above 12,288 bytes, or a window reaching past a row stop with HALT.
void WritePICfileArea(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                      std::span<const char> description, std::span<const char> make,
                      std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                      uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                      int32_t stripOffset);

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_CREATEPICFILE_H_
