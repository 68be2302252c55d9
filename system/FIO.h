// Module FIO: the one layer through which the program touches files and
// directories. Each operation wraps one DOS handle service. Failures are
// never printed: FileResult (0 success, -1 failure) and LastCount (bytes
// moved by the last ReadBlock, WriteBlock or WriteText; 0 when it failed)
// tell the caller, who reads them right after the call. CopyFile and
// FatalError are the exceptions: they stop the program.
//
// Names are strings (text up to the first NUL or the array's end). Each is
// copied with Assign into a work buffer of kNameCapacity characters and a
// NUL, so a longer name is used as its first kNameCapacity characters.

#ifndef TIFF2VOR_SYSTEM_FIO_H_
#define TIFF2VOR_SYSTEM_FIO_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace FIO {

// The characters of a name that the file services take whole; every name
// buffer of the system holds this many and a NUL.
constexpr uint16_t kNameCapacity = 127;

// A name as a message shows it: '\' separates folders as '/' does, and is
// shown as '/', however the name was written.
constexpr char ShownChar(char c) { return c == '\\' ? '/' : c; }
inline std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) c = ShownChar(c);
  return shown;
}

using Handle = int16_t;  // -1: a failed open or create

// Access modes of Open.
enum Access : uint8_t {
  kRead = 0,
  kWrite = 1,
  kUpdate = 2,  // read and write
};

// Origins of Seek.
enum Origin : uint8_t {
  kFromStart = 0,
  kFromCurrent = 1,
  kFromEnd = 2,
};

extern int16_t FileResult;
extern uint16_t LastCount;

void CreateDir(std::span<const char> name);
void DeleteDir(std::span<const char> name);
// Creates the file, or empties an existing one, open for reading and writing.
Handle Create(std::span<const char> name);
// Creates the file only when no file of that name exists, open for reading
// and writing; -1 when one exists (it is left as it is) or it cannot be made.
Handle CreateNew(std::span<const char> name);
// As CreateNew, for a name the program has made unique itself: its folders
// are found without regard to case, its last component is created exactly
// as written, and only a file of that exact spelling counts as existing.
Handle CreateUnique(std::span<const char> name);
// Creates a new file with a unique name in directory (which ends with '\' or
// '/'; none is added). resultName receives the full name, or on failure the
// directory string (copied as Assign). A full name that resultName cannot
// hold is a failure: the file is removed again.
Handle CreateTemp(std::span<const char> directory, std::span<char> resultName);
Handle Open(std::span<const char> name, uint8_t access);  // an Access
// Renames in place when the first characters agree (a-z folded), else
// CopyFile and Delete; FileResult tells the outcome of the rename or delete.
void Rename(std::span<const char> oldName, std::span<const char> newName);
// Stops the program with FatalError ("Cannot open file ", "Cannot create
// file ", "Read error on file ", "Write error on file " and the name, cut
// so that the message keeps 127 characters) when it cannot copy; it closes
// its handles first and leaves a partly written destination as it is.
void CopyFile(std::span<const char> source, std::span<const char> destination);
// Puts the file oldName in the place of newName in one step, replacing a
// file of that name (never a folder); FileResult tells the outcome.
void Replace(std::span<const char> oldName, std::span<const char> newName);
void Delete(std::span<const char> name);
void Close(Handle h);
void ReadBlock(Handle h, void* buffer, uint16_t count);
// A count of 0 sets the file's length to the current position.
void WriteBlock(Handle h, const void* buffer, uint16_t count);
// Writes the text before its first NUL (the whole array when it has none).
void WriteText(Handle h, std::span<const char> text);
// ReadBlock and WriteBlock with a 32-bit count, each one transfer: for the
// copies of whole levels of a picture, which 16-bit counts would cut into
// many. They set FileResult and LargeCount (bytes moved, 0 when the call
// failed) and leave LastCount alone. A WriteLarge of 0 bytes writes nothing.
void ReadLarge(Handle h, void* buffer, uint32_t count);
void WriteLarge(Handle h, const void* buffer, uint32_t count);
extern uint32_t LargeCount;
void Seek(Handle h, int32_t position, uint8_t mode);  // an Origin
// Stores the current position; meaningless after a failure.
void GetPos(Handle h, int32_t& position);
// Open (name, kRead) and Close: FALSE for a name that cannot be opened for
// reading, a directory among them.
bool Exists(std::span<const char> name);
// TRUE when both names are existing files and name the same file (two
// spellings, or a link). Leaves FileResult and LastCount alone.
bool SameFile(std::span<const char> a, std::span<const char> b);
// The reason the last operation that failed gave, or the last write that
// came up short (a full disk): DOS's extended error code (those the callers
// tell apart are named in Reason) and the system's own text for it, such as "No such file or
// directory" ("" before any failure). Kept until the next failure.
namespace Reason {
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kDiskFull = 39;
constexpr uint16_t kFileExists = 80;
}  // namespace Reason
uint16_t LastError();
const char* LastErrorText();
// The host's own number for that reason (errno), for the companions that
// tell host reasons apart; 0 before any failure.
int LastErrorNumber();
// Shows the message (at most 127 characters) on its own line on the screen
// and stops the program: exit code 1, termination procedures run, no status
// line. The code has no effect.
[[noreturn]] void FatalError(uint16_t code, std::span<const char> message);

}  // namespace FIO

#endif  // TIFF2VOR_SYSTEM_FIO_H_
