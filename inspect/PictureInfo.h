// Module PictureInfo: the inspector's description of a picture file: the
// file's size; for each of the six levels its width, length, bytes per row,
// resolution and where its rows or planes lie; and the three texts.

#ifndef TIFF2VOR_INSPECT_PICTUREINFO_H_
#define TIFF2VOR_INSPECT_PICTUREINFO_H_

#include <string>

#include "inspect/PictureFile.h"

namespace PictureInfo {

// The description, lines ended by "\n". Values that the writer never filled
// in (placeholders) show as "unset"; a level whose data cannot be found
// shows why instead.
std::string Describe(const PictureFile::Picture& picture);

}  // namespace PictureInfo

#endif  // TIFF2VOR_INSPECT_PICTUREINFO_H_
