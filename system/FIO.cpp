/*
 * Turns file requests into platform calls: the name is copied into a fixed buffer, the call is
 * made, and SetResult turns its outcome into FileResult. The block transfers also store the bytes
 * moved, so a caller must read these shared variables before its next call here overwrites them.
 * CopyFile and Rename are built from the other operations, and a copy that fails ends the program
 * through CopyFailure and FatalError.
 */
#include "system/FIO.h"

#include "platform/Platform.h"
#include "system/BIOS.h"
#include "system/RawStrings.h"

namespace FIO {

int16_t FileResult = 0;
uint16_t LastCount = 0;
uint32_t LargeCount = 0;

// LastError hands out the platform's code unconverted, so the build must fail if a Reason constant
// stops matching it.
static_assert(Reason::kFileNotFound == platform::kErrorFileNotFound &&
              Reason::kPathNotFound == platform::kErrorPathNotFound &&
              Reason::kAccessDenied == platform::kErrorAccessDenied &&
              Reason::kDiskFull == platform::kErrorDiskFull &&
              Reason::kFileExists == platform::kErrorFileExists);

namespace {

constexpr size_t kNameBuffer = kNameCapacity + 1;
constexpr uint16_t kCopyBlock = 4096;
constexpr int kCreateAttempts = 10;

// A span may end without a NUL, while the platform gets a bare array; this copy supplies the NUL
// and lasts until the calling function returns.
struct Name {
  char text[kNameBuffer];
  explicit Name(std::span<const char> name) { RawStrings::Assign(name, text); }
};

void SetResult(bool ok) { FileResult = ok ? 0 : -1; }

// A handle of 0 counts as a success. The value passes through so that a caller can record and
// return it in one statement.
Handle SetResult(Handle h) {
  FileResult = h < 0 ? -1 : 0;
  return h;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The message and as much of the name as fits its name buffer.
[[noreturn]] void CopyFailure(const char* message, const char* name, Handle a, Handle b) {
  // A prefix such as "Cannot open file " takes 17 of the 127 characters, which leaves 110 for the
  // name.
  char text[kNameBuffer];
  RawStrings::Assign(std::span<const char>(message, RawStrings::LengthRaw(message)), text);
  RawStrings::Append(std::span<const char>(name, RawStrings::LengthRaw(name)), text);
  // The handles would outlive the stop in a process that runs again.
  if (a >= 0) platform::DosClose(a);
  if (b >= 0) platform::DosClose(b);
  FatalError(1, text);
}

}  // namespace

void CreateDir(std::span<const char> name) {
  Name n(name);
  SetResult(platform::DosMakeDir(n.text));
}

void DeleteDir(std::span<const char> name) {
  Name n(name);
  SetResult(platform::DosRemoveDir(n.text));
}

Handle Create(std::span<const char> name) {
  Name n(name);
  return SetResult(platform::DosCreate(n.text));
}

Handle CreateNew(std::span<const char> name) {
  Name n(name);
  return SetResult(platform::DosCreateNew(n.text));
}

Handle CreateUnique(std::span<const char> name) {
  Name n(name);
  return SetResult(platform::DosCreateUnique(n.text));
}

Handle CreateTemp(std::span<const char> directory, std::span<char> resultName) {
  Name work(directory);
  Handle h = platform::DosCreateTemp(work.text, kNameBuffer);
  // The NUL needs a place too: a name of 20 characters fits an array of 21 but not one of 20.
  if (h >= 0 && RawStrings::Length(work.text) >= resultName.size()) {
    // A full name the caller cannot hold would leave a file no one can
    // delete: give it up and fail.
    platform::DosClose(h);
    platform::DosDelete(work.text);
    // The buffer held the new file's name; with the directory back in it, the Assign below returns
    // the directory.
    RawStrings::Assign(directory, work.text);
    h = platform::kNoHandle;
  }
  RawStrings::Assign(work.text, resultName);
  return SetResult(h);
}

Handle Open(std::span<const char> name, uint8_t access) {
  Name n(name);
  return SetResult(platform::DosOpen(n.text, access));
}

void Rename(std::span<const char> oldName, std::span<const char> newName) {
  Name from(oldName);
  Name to(newName);
  // Only the first characters decide: "c:\a" to "C:\b" is renamed in place, "a.tif" to "b.tif" is
  // copied and deleted.
  if (Fold(from.text[0]) == Fold(to.text[0])) {
    SetResult(platform::DosRename(from.text, to.text));
  } else {
    // A failed copy does not return, so the source is deleted only after each block read was
    // written in full.
    CopyFile(from.text, to.text);
    Delete(from.text);
  }
}

void CopyFile(std::span<const char> source, std::span<const char> destination) {
  Name from(source);
  Name to(destination);
  Handle in = Open(from.text, kRead);
  if (in < 0) CopyFailure("Cannot open file ", from.text, in, -1);
  Handle out = -1;
  for (int attempt = 0; attempt < kCreateAttempts && out < 0; ++attempt) out = Create(to.text);
  if (out < 0) CopyFailure("Cannot create file ", to.text, in, out);
  char buffer[kCopyBlock];
  // A file of 10,000 bytes arrives as 4096, 4096 and 1808 bytes; the fourth read gives 0 and ends
  // the loop.
  for (;;) {
    ReadBlock(in, buffer, kCopyBlock);
    // A failed read must not pass for the end of the file: Rename deletes
    // the source after the copy.
    if (FileResult != 0) CopyFailure("Read error on file ", from.text, in, out);
    uint16_t n = LastCount;
    // Leaving here also keeps a count of 0 from WriteBlock, where it would set the file's length.
    if (n == 0) break;
    WriteBlock(out, buffer, n);
    // A failed write leaves LastCount at 0 and a short one leaves it below n, so one comparison
    // catches both.
    if (LastCount != n) CopyFailure("Write error on file ", to.text, in, out);
  }
  Close(in);
  Close(out);
}

void Replace(std::span<const char> oldName, std::span<const char> newName) {
  Name from(oldName);
  Name to(newName);
  SetResult(platform::DosReplace(from.text, to.text));
}

uint16_t LastError() { return platform::DosLastError(); }

const char* LastErrorText() { return platform::DosLastErrorText(); }

int LastErrorNumber() { return platform::DosLastErrorNumber(); }

void Delete(std::span<const char> name) {
  Name n(name);
  SetResult(platform::DosDelete(n.text));
}

// Overwrites FileResult, so the outcome of a transfer must be read before its handle is closed.
void Close(Handle h) { SetResult(platform::DosClose(h)); }

void ReadBlock(Handle h, void* buffer, uint16_t count) {
  uint16_t moved = 0;
  SetResult(platform::DosRead(h, buffer, count, &moved));
  LastCount = FileResult == 0 ? moved : 0;
}

void WriteBlock(Handle h, const void* buffer, uint16_t count) {
  uint16_t moved = 0;
  SetResult(platform::DosWrite(h, buffer, count, &moved));
  LastCount = FileResult == 0 ? moved : 0;
}

void ReadLarge(Handle h, void* buffer, uint32_t count) {
  uint32_t moved = 0;
  SetResult(platform::DosReadLarge(h, buffer, count, &moved));
  LargeCount = FileResult == 0 ? moved : 0;
}

void WriteLarge(Handle h, const void* buffer, uint32_t count) {
  uint32_t moved = 0;
  SetResult(platform::DosWriteLarge(h, buffer, count, &moved));
  LargeCount = FileResult == 0 ? moved : 0;
}

void WriteText(Handle h, std::span<const char> text) {
  // An empty text becomes a write of 0 bytes, which sets the file's length to the current
  // position.
  WriteBlock(h, text.data(), RawStrings::Length(text));
}

void Seek(Handle h, int32_t position, uint8_t mode) {
  int32_t reached = 0;
  SetResult(platform::DosSeek(h, position, mode, &reached));
}

void GetPos(Handle h, int32_t& position) {
  position = -1;
  // Moving 0 bytes from the current position changes nothing but reports where the handle stands.
  SetResult(platform::DosSeek(h, 0, kFromCurrent, &position));
}

bool SameFile(std::span<const char> a, std::span<const char> b) {
  Name first(a), second(b);
  return platform::DosSameFile(first.text, second.text);
}

// FileResult ends as -1 after a failed open, otherwise as the outcome of the close.
bool Exists(std::span<const char> name) {
  Handle h = Open(name, kRead);
  if (h < 0) return false;
  Close(h);
  return true;
}

void FatalError(uint16_t /*code*/, std::span<const char> message) {
  char text[kNameBuffer];
  RawStrings::Assign(message, text);
  BIOS::WriteLn();
  BIOS::WriteString(text);
  BIOS::WriteLn();
  platform::Stop(1, true);
}

}  // namespace FIO
