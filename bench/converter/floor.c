/* The conversion's floor: the files and the byte moves of one conversion,
 * in transfers of the host's best size, computing none of the bytes. A
 * static program on the C library alone, so that its start-up is the least
 * a program can have.
 *
 * In order, as a conversion does them: the setup file read; SWAPFILE made
 * as a new file in the current folder (left alone when another run has
 * made it); the screen text written; the
 * input's first strip found from its header and first directory; the
 * output written under a temporary name beside it: the head (header,
 * resolutions, arrays and texts), level 0 copied from the input with its
 * arrays; level 0 read back through a second handle; level 1's planes
 * through a temporary file in TEMPDIR and on into the output with their
 * arrays; level 1 read back once for each of levels 2 to 5, which are
 * written with their arrays, and the text after them; the header written again at the front; the
 * output renamed into place, SWAPFILE removed. The bytes written are
 * whatever the buffer holds.
 *
 * The sizes come from a picture of the same page (bench.py reads them from
 * its directories): HEAD the bytes before level 0, Lk the image bytes of
 * level k, Ak the bytes of its strip arrays, TAIL the bytes after level 5.
 *
 * usage: conversion_floor IN.tif OUT.pic TEMPDIR SETUP HEAD L0 A0 ... L5 A5 TAIL
 */

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h> /* rename, snprintf */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* 512 KB: of 64 KB to 1 MB, the size at which the host moves a long page
 * fastest (from 512 KB on, the same). */
enum { kTransfer = 524288, kHeaderSize = 1484, kSetupMost = 65536 };

static unsigned char buffer[kTransfer];

static void Fail(const char* what) {
  (void)!write(2, "conversion_floor: ", 18);
  (void)!write(2, what, strlen(what));
  (void)!write(2, "\n", 1);
  exit(1);
}

static void ReadBytes(int fd, uint64_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, buffer, n < kTransfer ? n : kTransfer);
    if (got <= 0) Fail("read");
    n -= (uint64_t)got;
  }
}

static void WriteBytes(int fd, uint64_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, buffer, n < kTransfer ? n : kTransfer);
    if (put <= 0) Fail("write");
    n -= (uint64_t)put;
  }
}

/* n bytes from one file to another, a transfer at a time. */
static void CopyBytes(int from, int to, uint64_t n) {
  while (n > 0) {
    const ssize_t got = read(from, buffer, n < kTransfer ? n : kTransfer);
    if (got <= 0) Fail("read");
    if (write(to, buffer, (size_t)got) != got) Fail("write");
    n -= (uint64_t)got;
  }
}

static uint32_t Get16(const unsigned char* p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

/* The offset of the first strip of a little-endian TIFF file's first
 * directory. */
static uint32_t FirstStrip(int in) {
  unsigned char head[8];
  if (pread(in, head, 8, 0) != 8 || head[0] != 'I') Fail("input header");
  const uint32_t dir = Get32(head + 4);
  if (pread(in, buffer, 2 + 12 * 64, dir) < 2) Fail("input directory");
  const uint32_t entries = Get16(buffer);
  for (uint32_t e = 0; e < entries && e < 64; ++e) {
    const unsigned char* p = buffer + 2 + 12 * e;
    if (Get16(p) != 273) continue;
    const uint32_t type = Get16(p + 2), count = Get32(p + 4), value = Get32(p + 8);
    const uint32_t size = type == 3 ? 2 : 4;
    if (count * size <= 4) return size == 2 ? Get16(p + 8) : value;
    unsigned char first[4];
    if (pread(in, first, size, value) != (ssize_t)size) Fail("strip offsets");
    return size == 2 ? Get16(first) : Get32(first);
  }
  Fail("no strip offsets");
  return 0;
}

/* a, b and c one after the other into out. */
static void Join(char* out, size_t capacity, const char* a, size_t na, const char* b,
                 const char* c) {
  const size_t nb = strlen(b), nc = strlen(c);
  if (na + nb + nc + 1 > capacity) Fail("name too long");
  memcpy(out, a, na);
  memcpy(out + na, b, nb);
  memcpy(out + na + nb, c, nc + 1);
}

int main(int argc, char** argv) {
  if (argc != 19) {
    static const char usage[] =
        "usage: conversion_floor IN.tif OUT.pic TEMPDIR SETUP HEAD L0 A0 ... L5 A5 TAIL\n";
    (void)!write(2, usage, sizeof usage - 1);
    return 2;
  }
  const uint64_t head = strtoull(argv[5], NULL, 10), tail = strtoull(argv[18], NULL, 10);
  uint64_t level[6], arrays[6];
  for (int k = 0; k < 6; ++k) {
    level[k] = strtoull(argv[6 + 2 * k], NULL, 10);
    arrays[k] = strtoull(argv[7 + 2 * k], NULL, 10);
  }

  /* The setup file, whole. */
  const int setup = open(argv[4], O_RDONLY | O_CLOEXEC);
  if (setup < 0 || read(setup, buffer, kSetupMost) <= 0) Fail(argv[4]);
  close(setup);
  /* As a run does: a SWAPFILE already there (another run's) is left to the
   * run that made it. */
  const int swap = open("SWAPFILE", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (swap < 0 && errno != EEXIST) Fail("SWAPFILE");
  static const char screen[] = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n                     Converting picture file...";
  (void)!write(2, screen, sizeof screen - 1);

  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(argv[1]);
  const uint32_t firstStrip = FirstStrip(in);

  /* The output is written as .NAME.floor.tmp beside it. */
  char tempOut[4096], tempPlanes[4096], name[4096];
  const char* slash = strrchr(argv[2], '/');
  const size_t folder = slash == NULL ? 0 : (size_t)(slash - argv[2]) + 1;
  Join(name, sizeof name, ".", 1, argv[2] + folder, ".floor.tmp");
  Join(tempOut, sizeof tempOut, argv[2], folder, name, "");
  char planesName[32];
  snprintf(planesName, sizeof planesName, "/floor-planes-%ld", (long)getpid());
  Join(tempPlanes, sizeof tempPlanes, argv[3], strlen(argv[3]), planesName, "");

  const int out = open(tempOut, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) Fail(tempOut);
  WriteBytes(out, head);
  if (lseek(in, firstStrip, SEEK_SET) < 0) Fail("seek");
  CopyBytes(in, out, level[0]);
  close(in);
  WriteBytes(out, arrays[0]);

  /* Level 1 from level 0 read back, its planes through the temporary file. */
  const int reader = open(tempOut, O_RDONLY | O_CLOEXEC);
  if (reader < 0) Fail(tempOut);
  if (lseek(reader, (off_t)head, SEEK_SET) < 0) Fail("seek");
  ReadBytes(reader, level[0]);
  const int temp = open(tempPlanes, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (temp < 0) Fail(tempPlanes);
  WriteBytes(temp, level[1]);
  if (lseek(temp, 0, SEEK_SET) < 0) Fail("seek");
  CopyBytes(temp, out, level[1]);
  close(temp);
  unlink(tempPlanes);
  WriteBytes(out, arrays[1]);

  /* Levels 2 to 5, each from level 1 read back. */
  const off_t level1Start = (off_t)(head + level[0] + arrays[0]);
  for (int k = 2; k < 6; ++k) {
    if (lseek(reader, level1Start, SEEK_SET) < 0) Fail("seek");
    ReadBytes(reader, level[1]);
    WriteBytes(out, level[k] + arrays[k]);
  }
  WriteBytes(out, tail);
  close(reader);
  if (pwrite(out, buffer, kHeaderSize, 0) != kHeaderSize) Fail("write");
  if (close(out) != 0 || rename(tempOut, argv[2]) != 0) Fail(argv[2]);
  if (swap >= 0) {
    close(swap);
    unlink("SWAPFILE");
  }
  return 0;
}
