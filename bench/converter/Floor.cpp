// The conversion's floor: moves exactly the bytes a conversion of the given
// page moves, in large transfers, and computes none of them. Input image
// read and written as level 0 with its strip arrays; level 0 read back
// through a second handle; the three level-1 planes through a temporary
// file and into the picture file; level 1 read back once for each of levels
// 2 to 5, which are written with their arrays; the header rewritten at the
// front. The bytes written are whatever the buffer holds.
//
// usage: conversion_floor IN.tif OUT.pic TEMPDIR

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/PictureInternal.h"

namespace {

constexpr size_t kTransfer = 131072;  // the host's cheapest size per byte
std::vector<uint8_t> buffer(kTransfer);

[[noreturn]] void Fail(const char* what) {
  perror(what);
  exit(1);
}

void ReadBytes(int fd, uint64_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, buffer.data(), std::min<uint64_t>(n, kTransfer));
    if (got <= 0) Fail("read");
    n -= static_cast<uint64_t>(got);
  }
}

void WriteBytes(int fd, uint64_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, buffer.data(), std::min<uint64_t>(n, kTransfer));
    if (put <= 0) Fail("write");
    n -= static_cast<uint64_t>(put);
  }
}

// Reads n bytes from one file and writes them to another, a transfer at a time.
void CopyBytes(int from, int to, uint64_t n) {
  while (n > 0) {
    const ssize_t got = read(from, buffer.data(), std::min<uint64_t>(n, kTransfer));
    if (got <= 0) Fail("read");
    if (write(to, buffer.data(), static_cast<size_t>(got)) != got) Fail("write");
    n -= static_cast<uint64_t>(got);
  }
}

// Rows kept by the accumulator of a level: one for each step at which it
// reaches 0, starting at start.
uint32_t KeptRows(uint32_t length, int32_t start, uint16_t num, uint16_t den) {
  uint32_t kept = 0;
  int32_t err = start;
  for (uint32_t y = 0; y < length; ++y) {
    if (err >= 0) {
      ++kept;
      err -= den;
    }
    err += num;
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: conversion_floor IN.tif OUT.pic TEMPDIR\n");
    return 2;
  }
  uint32_t width = 0, length = 0;
  uint64_t firstStrip = 0;
  {
    TIFF* t = TIFFOpen(argv[1], "rm");
    if (t == nullptr) return 1;
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length) ||
        !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets))
      return 1;
    firstStrip = offsets[0];
    TIFFClose(t);
  }
  // The sizes of the levels, as the writer makes them.
  const uint32_t r0 = (width + 7) / 8;
  const uint16_t w1 = static_cast<uint16_t>(
      CreatePICfile::BuildCells(static_cast<uint16_t>(width), 576, 1800).size());
  const uint32_t h1 = KeptRows(length, 0, 576, 1800);
  const uint64_t level1 = uint64_t{CreatePICfile::kPlaneCount} * h1 * ((w1 + 7u) / 8);
  uint16_t t = 0, u = 0;
  CreatePICfile::ThumbnailFraction(static_cast<uint16_t>(width), static_cast<uint16_t>(length), t,
                                   u);
  const uint32_t p[4] = {1, 3, 1, t}, q[4] = {1, 4, 2, 3u * u};

  const int in = open(argv[1], O_RDONLY);
  const int out = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) Fail(argv[2]);
  // Header, resolutions, shared arrays and texts; level 0 and its arrays.
  WriteBytes(out, CreatePICfile::kBitsPerSampleArray + 2 * CreatePICfile::kSharedArraySize);
  const off_t level0Start = lseek(out, 0, SEEK_CUR);
  if (lseek(in, static_cast<off_t>(firstStrip), SEEK_SET) < 0) Fail("seek");
  CopyBytes(in, out, uint64_t{r0} * length);
  close(in);
  WriteBytes(out, length > 1 ? 8ull * length : 0);

  // Level 1 from level 0 read back, its planes through the temporary file.
  const int reader = open(argv[2], O_RDONLY);
  if (reader < 0) Fail(argv[2]);
  if (lseek(reader, level0Start, SEEK_SET) < 0) Fail("seek");
  ReadBytes(reader, uint64_t{r0} * length);
  const std::string tempName = std::string(argv[3]) + "/floor-" + std::to_string(getpid());
  const int temp = open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (temp < 0) Fail(tempName.c_str());
  WriteBytes(temp, level1);
  if (lseek(temp, 0, SEEK_SET) < 0) Fail("seek");
  const off_t level1Start = lseek(out, 0, SEEK_CUR);
  CopyBytes(temp, out, level1);
  close(temp);
  unlink(tempName.c_str());
  WriteBytes(out, 24);

  // Levels 2 to 5, each from level 1 read back.
  for (int k = 0; k < 4; ++k) {
    const uint32_t num = 2 * p[k], den = 3 * q[k];
    if (lseek(reader, level1Start, SEEK_SET) < 0) Fail("seek");
    ReadBytes(reader, level1);
    const uint32_t wk = static_cast<uint32_t>(w1) * num / den;
    WriteBytes(out, uint64_t{CreatePICfile::kPlaneCount} *
                            KeptRows(h1, -static_cast<int32_t>(den / 2), static_cast<uint16_t>(num),
                                     static_cast<uint16_t>(den)) *
                            ((wk + 7) / 8) +
                        24);
  }
  close(reader);
  if (pwrite(out, buffer.data(), CreatePICfile::kHeaderSize, 0) != CreatePICfile::kHeaderSize)
    Fail("write");
  close(out);
  return 0;
}
