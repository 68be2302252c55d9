// The files of a conversion: which handle belongs to which file, for the
// one line that tells the user what failed and why, and the temporary files
// that a stop must not leave behind.

#include <algorithm>
#include <cstring>

#include "picture/PictureInternal.h"
#include "system/BIOS.h"
#include "system/CheckedIO.h"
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
  if (Watched* w = Find(h)) *w = Watched{};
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
  if (!CheckedIO::WriteHere(h, buffer, count)) FailedOn(h, "write");
}

void SeekWatched(FIO::Handle h, int32_t position, uint8_t origin) {
  FIO::Seek(h, position, origin);
  if (FIO::FileResult != 0) FailedOn(h);
}

int32_t PositionWatched(FIO::Handle h) {
  int32_t p = 0;
  FIO::GetPos(h, p);
  if (FIO::FileResult != 0) FailedOn(h);
  return p;
}

void CloseWatched(FIO::Handle h) {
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
