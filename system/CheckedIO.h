// Module CheckedIO: whole transfers over FIO, for callers to whom a short
// read or write is as much a failure as an error. Each call gives its
// outcome in one of two shapes: TRUE or FALSE, the caller deciding what a
// failure means; or, for the names ending in OrHalt, HALT on any failure,
// for a caller whose file would otherwise be silently wrong (the swap file).
//
// Offsets are file positions, 0 to 2^31 - 1; an offset outside that range
// is a failure before the file is touched. FileResult and LastCount are left
// as the last FIO call set them.

#ifndef TIFF2VOR_SYSTEM_CHECKEDIO_H_
#define TIFF2VOR_SYSTEM_CHECKEDIO_H_

#include <cstdint>

#include "system/FIO.h"

namespace CheckedIO {

// Seeks to offset and reads count bytes there; TRUE only when all of them
// arrived. A count of 0 only seeks.
bool ReadAt(FIO::Handle h, int64_t offset, void* buffer, uint16_t count);
// Reads count bytes at the current position; TRUE only when all of them
// arrived. A count of 0 reads nothing and is TRUE.
bool ReadHere(FIO::Handle h, void* buffer, uint16_t count);

// Writes count bytes at the current position; TRUE only when all of them
// were written. A count of 0 writes nothing (FIO would cut the file there)
// and is TRUE.
bool WriteHere(FIO::Handle h, const void* buffer, uint16_t count);
// Seeks to offset and writes length bytes there, in pieces of at most
// 32 KB; TRUE only when every piece was written whole. A length of 0 touches
// nothing and is TRUE.
bool WriteAt(FIO::Handle h, int64_t offset, const void* buffer, uint32_t length);

// The file's length in size, the position left where it was; FALSE (size 0)
// when the position or the end cannot be found.
bool FileSize(FIO::Handle h, uint32_t& size);

// The same write, and a seek, stopping with HALT on a failure.
void WriteOrHalt(FIO::Handle h, const void* buffer, uint16_t count);
void SeekOrHalt(FIO::Handle h, int32_t position, uint8_t origin);  // an FIO::Origin

}  // namespace CheckedIO

#endif  // TIFF2VOR_SYSTEM_CHECKEDIO_H_
