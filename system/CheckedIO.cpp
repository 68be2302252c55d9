/*
 * Turns FIO's two result variables into one answer: a transfer succeeds only when FileResult is 0
 * and LastCount equals the count asked for. The positioned calls seek first, then use the calls
 * that work at the current position. Both variables are shared, so they are tested before another
 * FIO call can overwrite them.
 */
#include "system/CheckedIO.h"

#include "system/System.h"

namespace CheckedIO {

namespace {

constexpr int64_t kLastPosition = 0x7FFFFFFF;
constexpr uint32_t kWritePiece = 32768;

bool SeekTo(FIO::Handle h, int64_t offset) {
  // Tested in 64 bits, before the cast could turn 2^31 into a negative position.
  if (offset < 0 || offset > kLastPosition) return false;
  FIO::Seek(h, static_cast<int32_t>(offset), FIO::kFromStart);
  return FIO::FileResult == 0;
}

}  // namespace

bool ReadAt(FIO::Handle h, int64_t offset, void* buffer, uint16_t count) {
  return SeekTo(h, offset) && ReadHere(h, buffer, count);
}

bool ReadHere(FIO::Handle h, void* buffer, uint16_t count) {
  if (count == 0) return true;
  FIO::ReadBlock(h, buffer, count);
  return FIO::FileResult == 0 && FIO::LastCount == count;
}

bool WriteHere(FIO::Handle h, const void* buffer, uint16_t count) {
  if (count == 0) return true;
  FIO::WriteBlock(h, buffer, count);
  return FIO::FileResult == 0 && FIO::LastCount == count;
}

bool WriteAt(FIO::Handle h, int64_t offset, const void* buffer, uint32_t length) {
  if (offset < 0 || offset > kLastPosition) return false;
  if (length == 0) return true;
  if (!SeekTo(h, offset)) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    // A piece must fit WriteHere's 16-bit count: 70000 bytes go as 32768, 32768 and 4464.
    const uint16_t n = static_cast<uint16_t>(length > kWritePiece ? kWritePiece : length);
    if (!WriteHere(h, p, n)) return false;
    p += n;
    length -= n;
  }
  return true;
}

bool FileSize(FIO::Handle h, uint32_t& size) {
  size = 0;
  int32_t here = 0;
  int32_t end = 0;
  FIO::GetPos(h, here);
  if (FIO::FileResult != 0) return false;
  FIO::Seek(h, 0, FIO::kFromEnd);
  if (FIO::FileResult != 0) return false;
  FIO::GetPos(h, end);
  if (FIO::FileResult != 0 || end < 0) return false;
  FIO::Seek(h, here, FIO::kFromStart);
  if (FIO::FileResult != 0) return false;
  // Set only after the old position is back, so a failure at any step leaves size 0.
  size = static_cast<uint32_t>(end);
  return true;
}

void WriteOrHalt(FIO::Handle h, const void* buffer, uint16_t count) {
  if (!WriteHere(h, buffer, count)) HALT();
}

void SeekOrHalt(FIO::Handle h, int32_t position, uint8_t origin) {
  FIO::Seek(h, position, origin);
  if (FIO::FileResult != 0) HALT();
}
}  // namespace CheckedIO
