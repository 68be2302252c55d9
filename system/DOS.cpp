#include "system/DOS.h"

#include "platform/Platform.h"
#include "system/Alarm.h"
#include "system/RawStrings.h"

namespace DOS {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr size_t kKeyBuffer = 128;
constexpr size_t kScanSpec = 128;
constexpr uint16_t kDriveC = 2;  // drive numbers count A as 0

// The argument cursor: an index into the command tail.
size_t cursor = 0;

char scanSpec[kScanSpec];
bool scanFirst = false;
bool scanOpen = false;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends text to the string in out, never past the array (as Assign).
void Put(std::span<char> out, const char* text) {
  RawStrings::Append(std::span<const char>(text, RawStrings::LengthRaw(text)), out);
}

}  // namespace

void InitDOS() {
  // Linux gives every process more than 40 handles, so the handle table
  // needs no enlarging; only the cursor is placed.
  cursor = 0;
  scanOpen = false;
}

void NextArg(std::span<char> argument) {
  const char* tail = platform::CommandTail();
  size_t capacity = argument.size();
  if (capacity > 0) argument[0] = '\0';
  while (tail[cursor] == ' ') ++cursor;
  if (tail[cursor] == kCarriageReturn || tail[cursor] == '\0') return;
  char close = ' ';
  if (tail[cursor] == '"' || tail[cursor] == '\'') {
    close = tail[cursor];
    ++cursor;
  }
  size_t n = 0;
  while (tail[cursor] != close && tail[cursor] != kCarriageReturn && tail[cursor] != '\0') {
    // The whole argument is consumed; only what fits is kept.
    if (n + 1 < capacity) argument[n++] = tail[cursor];
    ++cursor;
  }
  if (close != ' ' && tail[cursor] == close) ++cursor;
  if (capacity > 0) argument[n] = '\0';
}

bool GetEnv(std::span<const char> name, std::span<char> value) {
  char key[kKeyBuffer + 1];
  RawStrings::Assign(name, std::span<char>(key, kKeyBuffer));
  Put(key, "=");
  size_t keyLength = RawStrings::LengthRaw(key);
  for (const char* const* entry = platform::EnvironmentBlock(); *entry != nullptr; ++entry) {
    // The whole string is looked at, however long: the value is copied as
    // Assign copies, so it cannot overrun the caller's array.
    const char* text = *entry;
    size_t k = 0;
    while (k < keyLength && text[k] != '\0' && Fold(text[k]) == Fold(key[k])) ++k;
    if (k < keyLength) continue;
    const char* rest = text + keyLength;
    if (*rest == '\0') return false;
    if (value.empty()) return true;
    size_t n = 0;
    for (; rest[n] != '\0' && n + 1 < value.size(); ++n) value[n] = Fold(rest[n]);
    value[n] = '\0';
    return true;
  }
  return false;
}

uint16_t GetPackedDate() {
  platform::DateTime now = platform::LocalNow();
  return static_cast<uint16_t>((now.year - 1980) * 512 + now.month * 32 + now.day);
}

uint16_t GetPackedTime() {
  platform::DateTime now = platform::LocalNow();
  return static_cast<uint16_t>(now.hour * 2048 + now.minute * 32);
}

// The host has one drive, the file system the program runs in: C.
char GetCurrentDrive() { return 'C'; }

void GetCurrentDir(std::span<char> path) {
  RawStrings::Assign("C:\\", path);
  char dir[kKeyBuffer];
  if (!platform::DosGetCurrentDir(dir, sizeof dir)) return;
  if (dir[1] == '\0') return;  // the root: "C:\" alone
  Put(path, dir + 1);
  Put(path, "\\");
}

void GetDriveDir(char drive, std::span<char> path) {
  RawStrings::Assign("\\", path);
  if (Fold(drive) != 'C') return;  // no such drive: the error is ignored
  char dir[kKeyBuffer];
  if (!platform::DosGetCurrentDir(dir, sizeof dir)) return;
  Put(path, dir + 1);
}

void StartDirScan(std::span<const char> directory, std::span<const char> pattern) {
  uint16_t dirLength = RawStrings::Length(directory);
  uint16_t patternLength = RawStrings::Length(pattern);
  scanSpec[0] = '\0';
  scanFirst = true;
  size_t needed = dirLength + 1u + patternLength;
  // A search pattern that does not fit is not cut short (it would name other
  // files): the scan then finds nothing.
  scanOpen = needed < kScanSpec;
  if (!scanOpen) return;
  RawStrings::Assign(directory, scanSpec);
  if (dirLength > 0 && !IsSeparator(directory[dirLength - 1]) &&
      !(patternLength > 0 && IsSeparator(pattern[0]))) {
    Put(scanSpec, "\\");
  }
  RawStrings::Append(pattern, scanSpec);
}

bool NextDirEntry(std::span<char> name, bool& isDirectory, bool& readOnly, uint16_t& date,
                  uint16_t& time, uint32_t& size) {
  if (!scanOpen) return false;
  platform::DirMatch match{};
  for (;;) {
    bool found =
        scanFirst ? platform::DosFindFirst(scanSpec, &match) : platform::DosFindNext(&match);
    scanFirst = false;
    if (!found) {
      scanOpen = false;
      return false;
    }
    if (match.name[0] != '.') break;
  }
  for (char& c : match.name) {
    if (c == '\x05') c = '\xE5';  // DOS stores a leading E5h as 05h
  }
  RawStrings::Assign(match.name, name);
  isDirectory = (match.attribute & 0x10) != 0;
  readOnly = (match.attribute & 0x01) != 0;
  date = match.date;
  time = match.time;
  size = match.size;
  return true;
}

void Delay(uint16_t hundredths) {
  Alarm::SetAlarm(static_cast<uint32_t>(hundredths) * 10);
  Alarm::WaitAlarm();
}

void Beep() { platform::StandardOutputWrite("\a", 1); }

void GetDiskFree(uint16_t drive, uint32_t& freeBytes, uint16_t& clusterSize) {
  freeBytes = 0;
  clusterSize = 0;
  if (drive != 0 && drive != kDriveC + 1) return;  // 0 current, 3 C
  uint32_t bytes = 0;
  uint16_t cluster = 0;
  if (platform::DosDiskFree(&bytes, &cluster)) {
    freeBytes = bytes;
    clusterSize = cluster;
  }
}

bool DriveExists(uint16_t drive) { return drive == kDriveC; }

uint16_t ReadKey() { return platform::ReadKeyboard(); }

void SplitPath(std::span<const char> path, uint16_t& count, std::span<PathPart> parts) {
  count = 0;
  if (parts.empty()) return;
  count = 1;
  size_t part = 0;
  size_t at = 0;
  uint16_t length = RawStrings::Length(path);
  parts[0][0] = '\0';
  for (uint16_t i = 0; i < length; ++i) {
    char c = path[i];
    if (IsSeparator(c)) {
      if (i + 1 == length) break;           // a trailing separator adds no part
      if (part + 1 >= parts.size()) break;  // parts beyond the array are dropped
      ++part;
      ++count;
      at = 0;
      parts[part][0] = '\0';
      continue;
    }
    if (at < sizeof(PathPart) - 1) {
      parts[part][at++] = c;
      parts[part][at] = '\0';
    }
  }
}

void JoinPath(uint16_t count, std::span<const PathPart> parts, std::span<char> path) {
  RawStrings::Assign("", path);
  for (size_t k = 0; k < count && k < parts.size(); ++k) {
    RawStrings::Append(parts[k], path);
    Put(path, "\\");
  }
}

bool DriveReady(char drive) { return Fold(drive) == 'C'; }

}  // namespace DOS
