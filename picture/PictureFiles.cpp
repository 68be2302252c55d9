// The files of a conversion: which handle belongs to which file, for the
// one line that tells the user what failed and why, and the temporary files
// that a stop must not leave behind.

#include <algorithm>
#include <cstring>

#include "picture/PictureInternal.h"
#include "system/BIOS.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace CreatePICfile {

namespace {

constexpr size_t kNameBuffer = FIO::kNameCapacity + 1;

struct Watched {
  FIO::Handle h = -1;
  const char* role = "";
  const char* use = "";
  char shown[kNameBuffer] = {};
};

// The writer has the input, the output, its reader and the temporary file
// of level 1 open at most; the two spare slots are for safety.
constexpr int kWatchedSlots = 6;
Watched watched[kWatchedSlots];

// The output's temporary and the temporary file of level 1.
constexpr int kTemporarySlots = 2;
char temporaries[kTemporarySlots][kNameBuffer];

Watched* Find(FIO::Handle h) {
  for (Watched& w : watched) {
    if (w.h == h && h >= 0) return &w;
  }
  return nullptr;
}

// Small writes that follow one another in a watched file are held and
// leave together, in one write: the picture's header, its values and
// arrays and the planes of its small levels are many short stretches of
// the file side by side. Bytes are held for one handle at a time, and go
// out before that handle is moved elsewhere, closed or forgotten, before
// another handle's write is held, and before a read of the bytes they
// cover. While bytes are held, the file layer's position stays at their
// start.
constexpr uint32_t kHeldBytes = 32768;
struct Held {
  FIO::Handle h = -1;
  uint32_t start = 0;  // file position of the first byte held
  uint32_t fill = 0;
  uint8_t bytes[kHeldBytes];
};
Held held;

void WriteOut(FIO::Handle h, const void* buffer, uint32_t count) {
  FIO::WriteLarge(h, buffer, count);
  if (FIO::FileResult != 0 || FIO::LargeCount != count) FailedOn(h, "write");
}

// Writes what is held; the file layer's position then stands behind it.
void Release() {
  if (held.fill == 0) return;
  const FIO::Handle h = held.h;
  const uint32_t n = held.fill;
  held.fill = 0;
  WriteOut(h, held.bytes, n);
}

void ReleaseFor(FIO::Handle h) {
  if (held.fill > 0 && held.h == h) Release();
}

// At a stop: the held bytes of h go out as far as they can, unchecked, so
// that a file written in place holds what the run got to.
void WriteHeldAtStop(FIO::Handle h) {
  if (held.fill == 0 || held.h != h) return;
  const uint32_t n = held.fill;
  held.fill = 0;
  FIO::WriteLarge(h, held.bytes, n);
}

// Whether a and b are handles of one file: watched for the same name. The
// writer watches every handle it has on its output and temporary files; the
// one it does not watch is the input's.
bool SameFile(FIO::Handle a, FIO::Handle b) {
  const Watched* x = Find(a);
  const Watched* y = Find(b);
  return x != nullptr && y != nullptr && std::strcmp(x->shown, y->shown) == 0;
}

// The file layer's position of h, with held bytes counted.
int32_t PositionOf(FIO::Handle h) {
  if (held.fill > 0 && held.h == h) return static_cast<int32_t>(held.start + held.fill);
  int32_t p = 0;
  FIO::GetPos(h, p);
  if (FIO::FileResult != 0) FailedOn(h);
  return p;
}

void WriteThrough(FIO::Handle h, const void* buffer, uint32_t count) {
  if (count == 0) return;
  if (Find(h) == nullptr) {
    WriteOut(h, buffer, count);
    return;
  }
  if (held.fill > 0 && held.h == h && held.fill + count <= kHeldBytes) {
    std::memcpy(held.bytes + held.fill, buffer, count);
    held.fill += count;
    return;
  }
  const int32_t at = PositionOf(h);
  Release();
  if (count >= kHeldBytes) {
    WriteOut(h, buffer, count);
    return;
  }
  held.h = h;
  held.start = static_cast<uint32_t>(at);
  std::memcpy(held.bytes, buffer, count);
  held.fill = count;
}

}  // namespace

void InitCreatePICfile() { System::InstallTermProc(RemoveTemporaryFiles); }

void WatchFile(FIO::Handle h, const char* role, const char* use, std::span<const char> shown) {
  Watched* w = Find(h);
  if (w == nullptr) {
    for (Watched& free : watched) {
      if (free.h < 0) {
        w = &free;
        break;
      }
    }
  }
  if (w == nullptr) HALT();  // more files than the writer ever has open
  w->h = h;
  w->role = role;
  w->use = use;
  RawStrings::Assign(shown, w->shown);
}

void ForgetFile(FIO::Handle h) {
  Watched* w = Find(h);
  if (w == nullptr) return;
  ReleaseFor(h);  // stops the run on a failure, so w still stands for h
  *w = Watched{};
}

void KeepTemporary(std::span<const char> name) {
  for (auto& slot : temporaries) {
    if (slot[0] == '\0') {
      RawStrings::Assign(name, slot);
      return;
    }
  }
  HALT();
}

void DropTemporary(std::span<const char> name) {
  for (auto& slot : temporaries) {
    if (slot[0] != '\0' && RawStrings::Length(name) == RawStrings::LengthRaw(slot) &&
        std::memcmp(slot, name.data(), RawStrings::LengthRaw(slot)) == 0) {
      slot[0] = '\0';
      return;
    }
  }
}

void RemoveTemporaryFiles() {
  for (Watched& w : watched) {
    WriteHeldAtStop(w.h);
    if (w.h >= 0) FIO::Close(w.h);
    w = Watched{};
  }
  for (auto& slot : temporaries) {
    if (slot[0] == '\0') continue;
    FIO::Delete(slot);
    // A delete refused once is tried again: no temporary may outlive the run.
    if (FIO::FileResult != 0) FIO::Delete(slot);
    slot[0] = '\0';
  }
}

void FileFailure(const char* verb, const char* role, std::span<const char> shown) {
  const char* reason = FIO::LastErrorText();
  BIOS::WriteLn();
  BIOS::WriteString(std::span<const char>("Cannot "));
  BIOS::WriteString(std::span<const char>(verb, std::strlen(verb) + 1));
  BIOS::WriteChar(' ');
  BIOS::WriteString(std::span<const char>(role, std::strlen(role) + 1));
  BIOS::WriteChar(' ');
  const uint16_t length = RawStrings::Length(shown);
  for (uint16_t i = 0; i < length; ++i) BIOS::WriteChar(FIO::ShownChar(shown[i]));
  if (*reason != '\0') {
    BIOS::WriteString(std::span<const char>(": "));
    BIOS::WriteString(std::span<const char>(reason, std::strlen(reason) + 1));
  }
  BIOS::WriteLn();
  HALT();
}

void WriteWatched(FIO::Handle h, const void* buffer, uint16_t count) {
  WriteThrough(h, buffer, count);
}

void WriteLargeWatched(FIO::Handle h, const void* buffer, uint32_t count) {
  WriteThrough(h, buffer, count);
}

void ReadWatched(FIO::Handle h, void* buffer, uint32_t count, uint32_t needed) {
  if (held.fill > 0 && SameFile(h, held.h)) {
    // Held bytes that the read could reach go out first.
    int32_t at = 0;
    FIO::GetPos(h, at);
    if (FIO::FileResult != 0 || static_cast<uint64_t>(at) + count > held.start) Release();
  }
  FIO::ReadLarge(h, buffer, count);
  if (FIO::FileResult != 0 || FIO::LargeCount < needed) FailedOn(h, "read");
}

void SeekWatched(FIO::Handle h, int32_t position, uint8_t origin) {
  if (held.fill > 0 && held.h == h) {
    if (origin == FIO::kFromStart && position == PositionOf(h)) return;
    Release();
  }
  FIO::Seek(h, position, origin);
  if (FIO::FileResult != 0) FailedOn(h);
}

int32_t PositionWatched(FIO::Handle h) { return PositionOf(h); }

void CloseWatched(FIO::Handle h) {
  ReleaseFor(h);
  FIO::Close(h);
  if (FIO::FileResult != 0) FailedOn(h, "write");
  ForgetFile(h);
}

void FailedOn(FIO::Handle h, const char* verb) {
  const Watched* w = Find(h);
  if (w == nullptr) HALT();
  // Copied out: the line names the file even when the slot is reused.
  Watched failed = *w;
  FileFailure(verb != nullptr ? verb : failed.use, failed.role, failed.shown);
}

}  // namespace CreatePICfile
