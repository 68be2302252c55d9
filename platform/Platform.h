// The host seam. The converter's modules reach Linux only through the
// services declared here; the companion programs reach it through host/,
// which shares the file replacement below. Only this folder and host/
// include POSIX headers.
//
// The services stand in for the ones the system was designed on:
//   - DOS handle services: 16-bit signed handles (-1 for a failed open or
//     create) over host file descriptors, DOS-style names ('\' and '/' both
//     separate components; an existing component is found without regard to
//     case, an exact-case match winning; a missing one is created as
//     written), access modes 0 read, 1 write, 2 read and write;
//   - the program segment prefix: the command tail rebuilt from argv, and the
//     environment block (the process environment);
//   - the video teletype (standard error, unbuffered, byte for byte) and
//     DOS standard output (where the run time writes its status lines);
//   - the clock, the keyboard, drives and directory scans;
//   - the run-time heap (C++ heap with the old 65,520-byte limit);
//   - stops: a stop unwinds to the program entry as a StopRequest exception;
//   - Ctrl-C, SIGTERM and SIGHUP: a handler only sets a flag; the stop with
//     status 1 is taken when the program next leaves a platform call.
//
// Test-only hooks (command tail, environment, file faults) are declared at
// the end; no user setting reaches them.

#ifndef TIFF2VOR_PLATFORM_PLATFORM_H_
#define TIFF2VOR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// ---------------------------------------------------------------- stops
// Thrown by every stop of the program (HALT, Terminate, FatalError, run-time
// errors, a deferred Ctrl-C). Only the program entry and tests catch it.
// quiet: the stop has already shown its own message (FatalError), so the
// entry writes no status line; the exit code is still 1.
struct StopRequest {
  uint16_t status;
  bool quiet = false;
};

[[noreturn]] void Stop(uint16_t status, bool quiet = false);

// Signals. InstallInterruptHandlers makes SIGINT, SIGTERM and SIGHUP set a
// flag. Each platform call checks the flag on its way out and, when set,
// clears it and throws StopRequest{1}. BeginTermination turns that check
// off for good, so termination procedures are never interrupted.
void InstallInterruptHandlers();
void BeginTermination();
// Checks the flag now (for long loops that make no platform call).
void PollInterrupt();

// ------------------------------------------------------- DOS handle files
using Handle = int16_t;
constexpr Handle kNoHandle = -1;

// Names are found without regard to case (Files.cpp). While names are kept
// (a program's run), a folder's spelling of a component, or that it has
// none, is looked up once and kept until the run changes that folder
// through this layer or renames or removes a folder; KeepNames(false) and
// KeepNames(true) both forget every kept name, so each run starts afresh.
void KeepNames(bool keep);

// Each returns kNoHandle / false on failure, with its reason kept for
// DosLastError. Names are NUL-terminated.
Handle DosCreate(const char* name);                // creates or empties; read+write
// Creates the file only when no file of that name exists (DOS's create new
// file); read+write. An existing file is left as it is (kErrorFileExists).
Handle DosCreateNew(const char* name);
// As DosCreateNew, for a name whose last component the program has made
// unique itself: the folders are found without regard to case, the last
// component is created exactly as written, and only a file of that exact
// spelling counts as existing (another spelling is not this run's file).
Handle DosCreateUnique(const char* name);
Handle DosOpen(const char* name, uint8_t access);  // 0 read, 1 write, 2 both
// dirAndName: in, a directory ending with '\' or '/'; out, that directory
// followed by the new unique file's name. capacity includes the NUL.
Handle DosCreateTemp(char* dirAndName, size_t capacity);
// A host path taken exactly as written, for the companion programs, which
// take Linux names as they are: no '\\' separates folders and no case is
// folded. The handle is one of the above for every other service. forWriting:
// created or emptied, read+write; else opened for reading (no folder).
Handle HostOpen(const char* path, bool forWriting);
bool DosClose(Handle h);
// transferred: bytes the host moved; 0 on failure.
bool DosRead(Handle h, void* buffer, uint16_t count, uint16_t* transferred);
// A count of 0 sets the file's length to the current position. A short
// write (full disk) returns true with transferred < count.
bool DosWrite(Handle h, const void* buffer, uint16_t count, uint16_t* transferred);
// DosRead and DosWrite with a 32-bit count, in as few host transfers as
// the host allows: for copies of whole levels, which 16-bit counts would
// cut into many small transfers. One file operation each, as a read or a
// write, for the fault switch. A write of 0 bytes writes nothing.
bool DosReadLarge(Handle h, void* buffer, uint32_t count, uint32_t* transferred);
bool DosWriteLarge(Handle h, const void* buffer, uint32_t count, uint32_t* transferred);
// mode 0 from start, 1 from current, 2 from end. Seeking past the end is
// allowed; a negative resulting position fails.
bool DosSeek(Handle h, int32_t offset, uint8_t mode, int32_t* newPosition);
bool DosDelete(const char* name);
// Fails when newName exists already (unless it only respells oldName).
bool DosRename(const char* oldName, const char* newName);
// Whether both names are existing files that are one and the same file
// (the same file reached through two spellings, a link, or "." and "..").
bool DosSameFile(const char* a, const char* b);
bool DosMakeDir(const char* name);
bool DosRemoveDir(const char* name);

// Replaces newName by oldName at once, as one step: an existing file of
// that name is replaced (a folder is not). Fails when oldName is missing.
bool DosReplace(const char* oldName, const char* newName);

// The host rename behind DosReplace, for host/ too: renames the host path
// from over to, replacing a file there in one step. A rename over a file
// holds the folder locked against every other create, rename and look-up
// in it, so the work it would do there is done before and after: from's
// pending blocks are sent to the disk first, and the replaced file is held
// open across the rename, so that its blocks are freed when it is let go,
// after the folder is released. False with errno set when the rename
// fails. No fault strikes it and it keeps no reason: DosReplace does both.
bool RenameOver(const char* from, const char* to);

// The reason the last file service that failed gave, or the one whose write
// came up short (a full disk): a DOS extended error code and the host's
// own text for it ("No such file or directory"). Kept until the next
// failure; nothing before the first.
constexpr uint16_t kErrorNone = 0;
constexpr uint16_t kErrorFileNotFound = 2;
constexpr uint16_t kErrorPathNotFound = 3;
constexpr uint16_t kErrorTooManyOpenFiles = 4;
constexpr uint16_t kErrorAccessDenied = 5;
constexpr uint16_t kErrorInvalidHandle = 6;
constexpr uint16_t kErrorGeneralFailure = 31;
constexpr uint16_t kErrorDiskFull = 39;
constexpr uint16_t kErrorFileExists = 80;
uint16_t DosLastError();
const char* DosLastErrorText();
// The host's own error number behind both (errno; 0 before any failure).
int DosLastErrorNumber();

// Current directory as a DOS path without drive: "\" for the root, else
// "\A\B" (no trailing separator). Returns false when it does not fit.
bool DosGetCurrentDir(char* out, size_t capacity);

// Directory scan (find first / find next). spec is a directory and a
// pattern with '*' and '?' wildcards, matched without regard to case.
struct DirMatch {
  char name[13];      // at most 12 characters and a NUL; longer names are skipped
  uint8_t attribute;  // bit 4 directory, bit 0 read-only
  uint16_t date;      // packed DOS date
  uint16_t time;      // packed DOS time
  uint32_t size;      // low 32 bits of the size
};
bool DosFindFirst(const char* spec, DirMatch* match);
bool DosFindNext(DirMatch* match);

// Free space of the file system holding the current directory.
bool DosDiskFree(uint32_t* freeBytes, uint16_t* clusterSize);

// ------------------------------------------------- command line, environment
// Rebuilds the command tail from argv[1..]: arguments joined by one blank;
// an argument that is empty, holds a blank or starts with a quote is
// enclosed in double quotes (single quotes when it holds a double quote).
// The tail is not cut at DOS's 127 characters: a program judges the length
// of each argument it takes (a name buffer holds 127 characters). The tail
// always ends with a carriage return (0Dh).
void SetCommandLine(int argc, const char* const* argv);
const char* CommandTail();  // NUL-terminated, ends with '\r' before the NUL

// The environment block: strings "NAME=value", ended by a null pointer.
const char* const* EnvironmentBlock();

// ------------------------------------------------------------------ clock
struct DateTime {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};
DateTime LocalNow();
uint32_t MillisecondsSinceStart();
// The running program's process number.
uint32_t ProcessId();
void SleepMilliseconds(uint32_t ms);

// ------------------------------------------------------- screen and output
// Standard error, a line at a time: a line goes out in one write when its
// '\n' is written, and what there is of an unfinished one before any other
// service of this layer returns, at a stop and at FlushScreen.
void TeletypeWrite(char c);
void FlushScreen();
void StandardOutputWrite(const char* text, size_t length);

// --------------------------------------------------------------- keyboard
// Reads one byte from standard input; 0 at end of input.
uint16_t ReadKeyboard();

// ----------------------------------------------------------------- heap
// The run-time heap: nullptr for 0 bytes; a request above 65,520 bytes or
// one the host cannot meet stops with status 7 ("heap overflow").
void* HeapAllocate(uint32_t size);
void HeapFree(void* block);
// Sets the host's heap up for a run: it grows in large steps, serves large
// blocks (a conversion's transfer buffers) from itself instead of fresh
// mappings, and keeps what it has grown to until the end. A run's memory
// then costs a few calls to the host, and a buffer freed and taken again
// is not mapped and faulted in anew; only the pages used are resident.
void PrepareHeap();

// ------------------------------------ test-only: command tail, environment
// Replace what SetCommandLine built and the process environment, so tests
// can hand NextArg a tail exactly as DOS would have (ending with '\r') and
// GetEnv a block of their choice. nullptr gives the process environment back.
void SetRawCommandTail(const char* tail);
void SetEnvironmentBlock(const char* const* block);

// --------------------------------------------------- test-only: file faults
// Every file service above is one file operation (create, create temp,
// open, read, write, seek, close, delete, rename, make or remove dir). When
// a fault is armed, the nth operation that its kind applies to (counting
// from 1 after arming) fails in the kind's way; with sticky, every later one
// fails too. kAny applies to all operations and fails each in its natural
// way: an open or create gives kNoHandle, a read or write transfers nothing
// and fails, the rest return false. The reason it gives is an input/output
// error, a full disk for kShortWrite.
namespace faults {

enum class Kind : uint8_t {
  kAny,          // any operation
  kShortWrite,   // writes: transfers half its bytes and succeeds (a full disk)
  kFailedWrite,  // writes: transfers nothing and fails
  kFailedRead,   // reads: transfers nothing and fails
  kFailedOpen,   // opens, creates and create-temps: kNoHandle
};
void Arm(Kind kind, uint32_t n, bool sticky = false);
void Disarm();
// Operations of the armed kind (of any kind when disarmed) since the last
// Arm, Disarm or ResetCount.
uint32_t OperationCount();
void ResetCount();
bool Fired();  // whether the armed fault has happened
}  // namespace faults

}  // namespace platform

#endif  // TIFF2VOR_PLATFORM_PLATFORM_H_
